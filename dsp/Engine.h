#pragma once

#include "dsp/simd/InstructionSets.h"

class Tavik;

namespace tavik
{

/** The engines that Tavik::process and processBlock can run on: the scalar engine,
    which runs on every CPU, and one vector engine per instruction set of the table in
    dsp/simd/InstructionSets.cmake, each Highway code compiled for that set. A build
    carries the sets of its architecture and picks the fastest one that the CPU
    supports once, at first use. */
enum class Isa : int
{
    scalar = 0, // plain C++ and the C library: every CPU
#define TAVIK_ISA_ENUMERATOR(name, displayName) name,
    TAVIK_EVERY_ISA (TAVIK_ISA_ENUMERATOR)
#undef TAVIK_ISA_ENUMERATOR
};

/** The engines that this build carries, slowest first. */
constexpr Isa allIsas[] = {
    Isa::scalar,
#define TAVIK_CARRIED_ENUMERATOR(name, cpuCheck) Isa::name,
    TAVIK_CARRIED_ISAS (TAVIK_CARRIED_ENUMERATOR)
#undef TAVIK_CARRIED_ENUMERATOR
};

/** True if this build carries the given engine and this CPU can run it. */
bool isSupported (Isa isa) noexcept;

/** The engine that Tavik::process and processBlock run on: the last one of allIsas
    that this CPU supports. */
Isa fastestIsa() noexcept;

const char* nameOf (Isa isa) noexcept;

namespace engine
{
/** Tavik::process on a chosen engine, which must be supported. The scalar engine is
    tavik::reference::process, which works in the saturator's scratch members; the
    vector engines leave the saturator alone. */
void process (Isa isa, Tavik& saturator, float* destination, const float* source, float gain, int curve, int count);

/** The linked channel mode's loop (tavik::reference::processLinked) on a chosen engine,
    which must be supported. The vector engines take an accurate erf for GAUSS, which
    stays within the incomplete-gamma form's own error bound of it and costs the same
    for every sample. */
void processLinked (Isa isa, Tavik& saturator, float* left, float* right, int numSamples, int curve, float gain);
} // namespace engine

} // namespace tavik
