#include "dsp/Engine.h"

#include "dsp/ScalarReference.h"
#include "dsp/Tavik.h"
#include "dsp/simd/Kernels.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tavik
{
namespace
{
// The vector engine of an instruction set, or null where the scalar engine runs.
//
// Every vector engine beats the scalar one for every curve in every mode (engine
// benchmark, isa rows; the closest, linked CIRC on SSE4, is 1.5 times as fast), so none
// is routed back to the scalar engine.
const simd::Kernels* kernelsFor (Isa isa) noexcept
{
    switch (isa)
    {
#define TAVIK_KERNELS_OF(name, cpuCheck) \
    case Isa::name: return &simd::name##Kernels();
        TAVIK_CARRIED_ISAS (TAVIK_KERNELS_OF)
#undef TAVIK_KERNELS_OF
        default: break;
    }
    return nullptr;
}

#if defined(__x86_64__)
bool cpuidHasF16c() noexcept
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid (1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

bool cpuRuns (Isa isa) noexcept
{
#if defined(__x86_64__)
    // Also checks that the operating system saves the wider registers.
    __builtin_cpu_init();
#endif

    switch (isa)
    {
        case Isa::scalar: return true;
#define TAVIK_CPU_RUNS(name, cpuCheck) \
    case Isa::name: return cpuCheck;
        TAVIK_CARRIED_ISAS (TAVIK_CPU_RUNS)
#undef TAVIK_CPU_RUNS
        default: break;
    }
    return false;
}

Isa detectFastest() noexcept
{
    Isa fastest = Isa::scalar;
    for (const Isa isa : allIsas)
        if (cpuRuns (isa))
            fastest = isa;
    return fastest;
}

// Chosen during static initialisation. Anything that runs before that reads the
// zero-initialised value, the scalar engine, which every CPU runs.
const Isa fastest = detectFastest();
} // namespace

bool isSupported (Isa isa) noexcept
{
    return cpuRuns (isa);
}

Isa fastestIsa() noexcept
{
    return fastest;
}

const char* nameOf (Isa isa) noexcept
{
    switch (isa)
    {
#define TAVIK_NAME_OF(name, displayName) \
    case Isa::name: return displayName;
        TAVIK_EVERY_ISA (TAVIK_NAME_OF)
#undef TAVIK_NAME_OF
        case Isa::scalar: break;
    }
    return "scalar";
}

namespace engine
{
void process (Isa isa, Tavik& saturator, float* destination, const float* source, float gain, int curve, int count)
{
    const auto* kernels = kernelsFor (isa);
    if (kernels == nullptr)
    {
        reference::process (saturator, destination, source, gain, curve, count);
        return;
    }

    if (count <= 0 || curve < Tavik::nosat || curve >= Tavik::numCurves)
        return;

    if (curve == Tavik::nosat)
    {
        if (destination != source)
            std::memmove (destination, source, static_cast<size_t> (count) * sizeof (float));
        return;
    }

    kernels->curve (destination, source, count, curve, gain);
}

void processLinked (Isa isa, Tavik& saturator, float* left, float* right, int numSamples, int curve, float gain)
{
    const auto* kernels = kernelsFor (isa);
    if (kernels == nullptr)
    {
        reference::processLinked (saturator, left, right, numSamples, curve, gain);
        return;
    }

    if (numSamples <= 0 || curve < Tavik::nosat || curve >= Tavik::numCurves)
        return;

    kernels->linked (left, right, numSamples, curve, gain);
}
} // namespace engine
} // namespace tavik
