// The loops that run the curves over blocks: chunks of whole vectors, each staged
// curve's stages over a whole chunk in turn, the linked mode's passes, and a block's last
// partial vector through a zero-padded copy, so that every sample takes the same path
// wherever it sits in a block.

#pragma once

#include "dsp/simd/VectorMath.h"

#include <stddef.h>

#include <type_traits>
#include <utility>

namespace tavik::simd
{
namespace HWY_NAMESPACE
{
namespace
{
constexpr size_t chunkVectors = 16;

template <typename Curve, typename = void>
struct IsStaged : std::false_type
{
};

template <typename Curve>
struct IsStaged<Curve, std::void_t<decltype (std::declval<const Curve&>().stage (VF()))>> : std::true_type
{
};

// fn (first vector, number of vectors) over a block's whole vectors, a chunk of at most
// chunkVectors at a time.
template <typename Fn>
HWY_INLINE void forEachChunk (size_t vectors, Fn fn)
{
    for (size_t done = 0; done < vectors; done += chunkVectors)
        fn (done, vectors - done < chunkVectors ? vectors - done : chunkVectors);
}

// The curve over at most chunkVectors whole vectors; destination may be source. A staged
// curve runs its first stage over all of them, then its second: done vector by vector,
// its chain would be longer than the processor can overlap with the next vectors'.
template <typename Curve>
HWY_INLINE void applyCurve (Curve curve, float* destination, const float* source, size_t vectors)
{
    const DF df;
    const size_t lanes = hn::Lanes (df);

    if constexpr (IsStaged<Curve>::value)
    {
        HWY_ALIGN float first[chunkVectors * maxLanes];
        HWY_ALIGN float second[chunkVectors * maxLanes];

        for (size_t i = 0; i < vectors * lanes; i += lanes)
        {
            const Staged staged = curve.stage (hn::LoadU (df, source + i));
            hn::Store (staged.first, df, first + i);
            hn::Store (staged.second, df, second + i);
        }

        for (size_t i = 0; i < vectors * lanes; i += lanes)
        {
            const Staged staged { hn::Load (df, first + i), hn::Load (df, second + i) };
            hn::StoreU (curve.finish (staged, hn::LoadU (df, source + i)), df, destination + i);
        }
    }
    else
    {
        for (size_t i = 0; i < vectors * lanes; i += lanes)
            hn::StoreU (curve (hn::LoadU (df, source + i)), df, destination + i);
    }
}

template <typename Curve>
void shapeChannel (float* destination, const float* source, size_t count, Curve curve)
{
    const size_t lanes = hn::Lanes (DF());
    const size_t vectors = count / lanes;

    forEachChunk (vectors, [&] (size_t first, size_t chunk)
                  { applyCurve (curve, destination + first * lanes, source + first * lanes, chunk); });

    const size_t i = vectors * lanes;
    if (i < count)
    {
        HWY_ALIGN float tail[maxLanes] = {};
        for (size_t j = i; j < count; ++j)
            tail[j - i] = source[j];

        applyCurve (curve, tail, tail, 1);

        for (size_t j = i; j < count; ++j)
            destination[j] = tail[j - i];
    }
}

// The level and the factor without the divider, which the square root keeps busy. On
// targets with fused multiply-adds the sum over √2 is rounded exactly as the division
// rounds it: with 1/√2 split into two floats, sum·high + sum·low with only the second
// product rounded gives the correctly rounded quotient for every float of [1, 4)
// (checked one by one; other binades scale exactly), so for every sum but those below
// about 5e-31, a level 300 dB down, where the low product underflows. 1/v is the
// hardware's estimate refined by one Newton step, within an ulp, so the factor is within
// two of the scalar one. A level of ∞ keeps ∞ and its reciprocal 0, as in the division.
HWY_INLINE VF overSqrtTwo (VF sum)
{
#if HWY_NATIVE_FMA
    return hn::MulAdd (sum, splat (0.707106769f), sum * splat (2.4203235e-08f));
#else
    return sum / splat (sqrtTwo);
#endif
}

HWY_INLINE VF reciprocal (VF v)
{
#if HWY_NATIVE_FMA && HWY_ARCH_X86
    const VF estimate = hn::ApproximateReciprocal (v);
    // ∞·0 leaves NaN in the step, and at v = ∞ any finite step keeps the estimate 0: the
    // maximum returns its second operand for NaN, and a step is never below −1. (A test
    // into a mask would take a slot of the multipliers, which the factor pass is bound by.)
    // At v = 0 the result is NaN, which the caller never uses.
    const VF step = hn::Max (hn::NegMulAdd (v, estimate, splat (1.0f)), splat (-1.0f));
    return hn::MulAdd (estimate, step, estimate);
#else
    // NEON's estimate has 8 bits: one step would not do.
    return splat (1.0f) / v;
#endif
}

// The block as the linked loop takes it, in runs of whole vectors: its chunks of at most
// chunkVectors, then a zero-padded copy of its last partial vector, so that every frame
// takes the same path wherever it sits in a block.
struct Frames
{
    float* left;
    float* right; // null for a block without a right channel
    size_t vectors;
};

class Runs
{
public:
    Runs (float* leftToUse, float* rightToUse, size_t count)
        : left (leftToUse), right (rightToUse), vectors (count / hn::Lanes (DF())),
          chunks ((vectors + chunkVectors - 1) / chunkVectors), tail (count - vectors * hn::Lanes (DF()))
    {
        const size_t first = vectors * hn::Lanes (DF());
        for (size_t j = 0; j < tail; ++j)
        {
            tailLeft[j] = left[first + j];
            tailRight[j] = right != nullptr ? right[first + j] : 0.0f;
        }
    }

    size_t size() const { return chunks + (tail != 0 ? 1 : 0); }

    Frames operator[] (size_t run)
    {
        if (run == chunks)
            return { tailLeft, right != nullptr ? tailRight : nullptr, 1 };

        const size_t first = run * chunkVectors;
        const size_t offset = first * hn::Lanes (DF());
        return { left + offset, right != nullptr ? right + offset : nullptr,
                 vectors - first < chunkVectors ? vectors - first : chunkVectors };
    }

    // Copies the shaped tail back into the block.
    void finish()
    {
        const size_t first = vectors * hn::Lanes (DF());
        for (size_t j = 0; j < tail; ++j)
        {
            left[first + j] = tailLeft[j];
            if (right != nullptr)
                right[first + j] = tailRight[j];
        }
    }

private:
    float* left;
    float* right;
    size_t vectors, chunks, tail;
    HWY_ALIGN float tailLeft[maxLanes] = {};
    HWY_ALIGN float tailRight[maxLanes] = {};
};

// The joint level of the vector at sample i.
HWY_INLINE void storeLevel (const Frames& frames, float* levels, size_t i)
{
    const DF df;
    const VF l = hn::LoadU (df, frames.left + i);
    const VF r = frames.right != nullptr ? hn::LoadU (df, frames.right + i) : hn::Zero (df);
    hn::Store (hn::Sqrt (overSqrtTwo (r * r + l * l)), df, levels + i);
}

// The common factor of the vector at sample i, applied to both channels.
HWY_INLINE void applyFactor (const Frames& frames, const float* levels, const float* values, size_t i)
{
    const DF df;
    const VF v = hn::Load (df, levels + i);
    const VF k = splat (sqrtTwo) * hn::Load (df, values + i) * reciprocal (v);
    // All bits set where v is not +0 (a NaN level is not zero and goes through the curve):
    // x | −x is negative for every x but 0. Integer operations, where a comparison into a
    // mask would take a slot of the multipliers.
    const hn::RebindToSigned<DF> di;
    const auto bits = hn::BitCast (di, v);
    const VF nonZero = hn::BitCast (df, hn::ShiftRight<31> (hn::Or (bits, hn::Neg (bits))));
    hn::StoreU (hn::And (nonZero, hn::LoadU (df, frames.left + i) * k), df, frames.left + i);
    if (frames.right != nullptr)
        hn::StoreU (hn::And (nonZero, hn::LoadU (df, frames.right + i) * k), df, frames.right + i);
}

// Each run in passes: the curve of each level (two passes for a staged curve), then the
// factors and the samples, and beside them the levels of the next run. Done vector by
// vector, the chain from the samples through the level, the curve and the factor back
// to the samples is longer than the processor can overlap with the next vectors'; each
// pass alone has short chains. The levels' square roots occupy the divider for longer
// than their few multiplications take the multipliers, so each run's levels are taken
// beside the previous run's factors (only the first run's in a pass of their own).
template <typename Curve>
void linkChannels (float* left, float* right, size_t count, Curve curve)
{
    const size_t lanes = hn::Lanes (DF());
    Runs runs (left, right, count);
    if (runs.size() == 0)
        return;

    HWY_ALIGN float levels[2][chunkVectors * maxLanes];
    HWY_ALIGN float values[chunkVectors * maxLanes];

    Frames current = runs[0];
    for (size_t i = 0; i < current.vectors * lanes; i += lanes)
        storeLevel (current, levels[0], i);

    for (size_t run = 0; run < runs.size(); ++run)
    {
        const float* level = levels[run % 2];
        float* nextLevel = levels[(run + 1) % 2];
        const Frames next = run + 1 < runs.size() ? runs[run + 1] : Frames { nullptr, nullptr, 0 };

        applyCurve (curve, values, level, current.vectors);

        const size_t both = (current.vectors < next.vectors ? current.vectors : next.vectors) * lanes;
        for (size_t i = 0; i < both; i += lanes)
        {
            applyFactor (current, level, values, i);
            storeLevel (next, nextLevel, i);
        }
        for (size_t i = both; i < current.vectors * lanes; i += lanes)
            applyFactor (current, level, values, i);
        for (size_t i = both; i < next.vectors * lanes; i += lanes)
            storeLevel (next, nextLevel, i);

        current = next;
    }

    runs.finish();
}

// The linked NOSAT, whose curve value is the level v itself.
struct LinkedNosat
{
};

// NOSAT: k = √2·v/v is √2 itself or a neighbour whenever v is finite and not zero
// (√2·v rounded, divided by v, lies within 0.71 ulp of √2), so L·√2 stays within
// 2 ulps of L·k. v = √q is zero, or finite, exactly when q is (DAZ treats a
// denormal q as zero in the comparison as in the root), so neither the square root nor
// the division by v is needed; silence stays silent and a non-finite v gives NaN.
void linkChannels (float* left, float* right, size_t count, LinkedNosat)
{
    const DF df;
    const size_t lanes = hn::Lanes (df);
    Runs runs (left, right, count);

    for (size_t run = 0; run < runs.size(); ++run)
    {
        const Frames frames = runs[run];
        for (size_t i = 0; i < frames.vectors * lanes; i += lanes)
        {
            const VF l = hn::LoadU (df, frames.left + i);
            const VF r = frames.right != nullptr ? hn::LoadU (df, frames.right + i) : hn::Zero (df);
            const VF q = (r * r + l * l) / splat (sqrtTwo);
            // q − q is 0 for a finite q and NaN otherwise.
            const VF k = splat (sqrtTwo) + (q - q);
            const auto nonZero = hn::Not (hn::Eq (q, hn::Zero (df)));
            hn::StoreU (hn::IfThenElseZero (nonZero, l * k), df, frames.left + i);
            if (frames.right != nullptr)
                hn::StoreU (hn::IfThenElseZero (nonZero, r * k), df, frames.right + i);
        }
    }

    runs.finish();
}
} // namespace
} // namespace HWY_NAMESPACE
} // namespace tavik::simd
