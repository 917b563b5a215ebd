// The vector engine of one instruction set. This file is compiled once per set (see
// dsp/simd/InstructionSets.cmake), each time with that set's compiler options, so
// Highway's static target is that set and everything here and in the headers lands in
// its own namespace (tavik::simd::N_AVX3, N_AVX2, N_SSE4, N_NEON): the copies never
// meet at link time. TAVIK_KERNELS names the accessor of this copy.

#include "dsp/simd/Kernels.h"

#include "dsp/Tavik.h"
#include "dsp/simd/Curves.h"
#include "dsp/simd/Loops.h"

namespace tavik::simd
{
namespace HWY_NAMESPACE
{
namespace
{
// Leaves the upper halves of the vector registers clean: legacy SSE code running after
// a kernel (the host's, the C library's) would otherwise pay on every instruction.
// GCC 12 misses the vzeroupper on some exit paths of the loops.
HWY_INLINE void cleanUpperState()
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    _mm256_zeroupper();
#endif
}

void curveKernel (float* destination, const float* source, int count, int curve, float gain)
{
    const VF g = splat (gain);
    const auto n = static_cast<size_t> (count);

    switch (curve)
    {
        case Tavik::arctan: shapeChannel (destination, source, n, Arctan { g }); break;
        case Tavik::tanhyp: shapeChannel (destination, source, n, Tanhyp { g }); break;
        case Tavik::gauss: shapeChannel (destination, source, n, Gauss { g }); break;
        case Tavik::fres: shapeChannel (destination, source, n, FresCosine { g }); break;
        case Tavik::circ: shapeChannel (destination, source, n, Circ { g }); break;
        default: break;
    }

    cleanUpperState();
}

void linkedKernel (float* left, float* right, int count, int curve, float gain)
{
    const VF g = splat (gain);
    const auto n = static_cast<size_t> (count);

    switch (curve)
    {
        case Tavik::nosat: linkChannels (left, right, n, LinkedNosat {}); break;
        case Tavik::arctan: linkChannels (left, right, n, Arctan { g }); break;
        case Tavik::tanhyp: linkChannels (left, right, n, Tanhyp { g }); break;
        // The erf of the curve stands in for the incomplete-gamma form: it lies within that
        // form's own error bound of the scalar result, at a fixed cost per sample.
        case Tavik::gauss: linkChannels (left, right, n, Gauss { g }); break;
        case Tavik::fres: linkChannels (left, right, n, FresSine { g }); break;
        case Tavik::circ: linkChannels (left, right, n, LinkedCirc { g }); break;
        default: break;
    }

    cleanUpperState();
}
} // namespace
} // namespace HWY_NAMESPACE

const Kernels& TAVIK_KERNELS() noexcept
{
    static constexpr Kernels kernels { HWY_NAMESPACE::curveKernel, HWY_NAMESPACE::linkedKernel };
    return kernels;
}
} // namespace tavik::simd

