// The curves on vectors of samples, as the loops (Loops.h) take them: a curve either
// maps a vector at once (operator()) or, where its chain of dependent operations is
// long, in two stages (stage() leaves two vectors, finish() takes them and the input
// again). Each takes the scalar engine's steps around the vector maths (VectorMath.h).
// A new curve is a struct here (and one in the linked section for the linked mode)
// and a case in each kernel of Kernels.cpp.

#pragma once

#include "dsp/simd/VectorMath.h"

namespace tavik::simd
{
namespace HWY_NAMESPACE
{
namespace
{
//==============================================================================
// The curves of one channel's samples x.

struct Arctan
{
    VF gain;

    HWY_INLINE Staged stage (VF x) const
    {
        const VF a = x * gain * splat (halfPi);
        return { arctanReduce (a), a };
    }

    HWY_INLINE VF finish (Staged staged, VF) const { return arctanOverHalfPi (staged.first, staged.second); }
};

struct Tanhyp
{
    VF gain;

    HWY_INLINE Staged stage (VF x) const
    {
        // x·2g is exactly twice the scalar argument x·g.
        const VF a = x * (gain + gain);
        return { tanhStage (a), a };
    }

    HWY_INLINE VF finish (Staged staged, VF) const { return tanhFinish (staged.first, staged.second); }
};

struct Gauss
{
    VF gain;

    HWY_INLINE Staged stage (VF x) const { return erfStage (x * gain); }

    HWY_INLINE VF finish (Staged staged, VF x) const { return erfFinish (staged, x * gain); }
};

struct Circ
{
    VF gain;

    HWY_INLINE Staged stage (VF x) const
    {
        // Samples at or beyond ±1 hold the angle ±π/2; NaN goes to the arcsine. Both
        // functions work on magnitudes, so the curve is exactly odd.
        const VF t = hn::Abs (x);
        const VF angle = hn::IfThenElse (hn::Ge (t, splat (1.0f)), splat (halfPi), arcsine (t));
        return { hn::CopySign (angle, x) * gain, angle };
    }

    HWY_INLINE VF finish (Staged staged, VF) const { return sine (staged.first); }
};

struct FresCosine
{
    VF gain;
    HWY_INLINE VF operator() (VF x) const
    {
        return fresScale (fresnel<false> (x * gain * splat (sqrtTwo)));
    }
};

//==============================================================================
// The linked curves of the joint level v ≥ 0.

struct LinkedCirc
{
    VF gain;

    HWY_INLINE Staged stage (VF v) const
    {
        const VF angle = hn::IfThenElse (hn::Ge (v, splat (1.0f)), splat (halfPi), arcsine (v));
        return { angle * gain, angle };
    }

    HWY_INLINE VF finish (Staged staged, VF) const { return sine (staged.first); }
};

struct FresSine
{
    VF gain;
    HWY_INLINE VF operator() (VF v) const
    {
        return fresScale (fresnel<true> (v * gain * splat (sqrtTwo)));
    }
};
} // namespace
} // namespace HWY_NAMESPACE
} // namespace tavik::simd
