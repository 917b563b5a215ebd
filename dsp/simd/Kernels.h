#pragma once

#include "dsp/simd/InstructionSets.h"

namespace tavik::simd
{
/** The vector engine of one instruction set. Curves 1 to 5 only (NOSAT and unknown
    curves never get here), count > 0, destination equal to source or not
    overlapping it; right may be null. */
struct Kernels
{
    void (*curve) (float* destination, const float* source, int count, int curve, float gain);
    void (*linked) (float* left, float* right, int count, int curve, float gain);
};

// One accessor per instruction set that this build carries (sse4Kernels() and so on),
// each defined by that set's copy of Kernels.cpp.
#define TAVIK_DECLARE_KERNELS(name, cpuCheck) const Kernels& name##Kernels() noexcept;
TAVIK_CARRIED_ISAS (TAVIK_DECLARE_KERNELS)
#undef TAVIK_DECLARE_KERNELS
} // namespace tavik::simd
