// Compiled once per instruction set with -ffast-math -fopenmp-simd: GCC then turns the
// C library calls of each "omp simd" loop into calls of libmvec's vector functions
// for that set (_ZGVdN8v_atanf on AVX2, _ZGVeN16v_atanf on AVX-512, ...).
// TAVIK_REFERENCE_LOOPS names the accessor of this copy.

#include "bench/engine/ReferenceLoops.h"

#include <math.h>

namespace tavik::bench
{
namespace
{
constexpr float halfPi = 1.57079637f;

void arctan (float* __restrict destination, const float* __restrict source, int count, float gain)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        destination[i] = atanf (source[i] * gain * halfPi) / halfPi;
}

void tanhyp (float* __restrict destination, const float* __restrict source, int count, float gain)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        destination[i] = tanhf (source[i] * gain);
}

void gauss (float* __restrict destination, const float* __restrict source, int count, float gain)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        destination[i] = erff (source[i] * gain);
}

void circ (float* __restrict destination, const float* __restrict source, int count, float gain)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
    {
        const float x = source[i];
        const float angle = x >= 1.0f ? halfPi : x <= -1.0f ? -halfPi : asinf (x);
        destination[i] = sinf (angle * gain);
    }
}

// tanh t = t·P(t²)/Q(t²) on |t| ≤ 9, a relative-error fit of degrees 6 and 3 (6.7e-9,
// dsp/simd/fit_polynomials.py); beyond 9 the clamp gives 1 to within an ulp.
void rationalTanh (float* __restrict destination, const float* __restrict source, int count, float gain)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
    {
        const float t = fminf (fmaxf (source[i] * gain, -9.0f), 9.0f);
        const float z = t * t;
        const float p = ((((((-8.493403327652568e-14f * z + 5.279907067112788e-11f) * z - 2.0229533603810523e-08f) * z
                            + 1.1155414540553465e-05f)
                               * z
                           + 0.00310406438075006f)
                              * z
                          + 0.13084107637405396f)
                             * z
                         + 1.0f);
        const float q = ((0.0002546301402617246f * z + 0.02449561096727848f) * z + 0.46417436003685f) * z + 1.0f;
        destination[i] = t * p / q;
    }
}
} // namespace

const ReferenceLoops& TAVIK_REFERENCE_LOOPS() noexcept
{
    static constexpr ReferenceLoops loops { arctan, tanhyp, gauss, circ, rationalTanh };
    return loops;
}
} // namespace tavik::bench
