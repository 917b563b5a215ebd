#pragma once

#include "dsp/Tavik.h"

namespace tavik
{

/** The engines that Tavik::process and processBlock can run on. The scalar engine runs
    on every CPU; each vector engine is Highway code compiled for one instruction set.
    An x86-64 build carries the three x86 engines and picks the fastest one that the
    CPU supports once, at first use; an AArch64 build carries the NEON engine, which
    every 64-bit ARM CPU can run; any other build carries the scalar engine alone. */
enum class Isa : int
{
    scalar = 0, // plain C++ and the C library: every CPU
    sse4 = 1,   // x86-64: SSSE3, SSE4.1 and SSE4.2
    avx2 = 2,   // x86-64: AVX2 with FMA, BMI2 and F16C
    avx512 = 3, // x86-64: AVX-512 F, VL, DQ and BW
    neon = 4    // AArch64: Advanced SIMD, without the crypto extension
};

/** The engines that this build carries, slowest first. */
#if defined(__x86_64__) || defined(_M_X64)
constexpr Isa allIsas[] = { Isa::scalar, Isa::sse4, Isa::avx2, Isa::avx512 };
#elif defined(__aarch64__)
constexpr Isa allIsas[] = { Isa::scalar, Isa::neon };
#else
constexpr Isa allIsas[] = { Isa::scalar };
#endif

/** True if this build carries the given engine and this CPU can run it. */
bool isSupported (Isa isa) noexcept;

/** The engine that Tavik::process and processBlock run on: the last one of allIsas
    that this CPU supports. */
Isa fastestIsa() noexcept;

const char* nameOf (Isa isa) noexcept;

namespace engine
{
/** Tavik::process on a chosen instruction set, which must be supported. */
void process (Isa isa, float* destination, const float* source, float gain, int curve, int count);

/** processLinked on a chosen instruction set, which must be supported. */
void processLinked (Isa isa, float* left, float* right, int numSamples, int curve, float gain);
} // namespace engine

/** The scalar engine, one C library call per sample: the reference that the vector
    engine is measured against. Same contracts as the functions of the same names;
    FRES leaves its last Fresnel integrals in the saturator's scratch members. */
namespace reference
{
void process (Tavik& saturator, float* destination, const float* source, float gain, int curve, int count);

void processLinked (Tavik& saturator, float* left, float* right, int numSamples, int curve, float gain);

void processBlock (Tavik& saturator, float* left, float* right, int numSamples, int channelMode, int curve,
                   float gain);
} // namespace reference

} // namespace tavik
