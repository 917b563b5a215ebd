// Vector maths for the kernels: float functions on whole vectors of Highway's static
// target. Kernels.cpp includes this once per instruction set, so everything here lands
// in that set's namespace.
//
// Each function states its valid range and its accuracy, in ulps of the result: the
// worst error that tavik_engine_accuracy (bench/engine/EngineAccuracy.cpp) finds over
// every float from 2⁻²⁰ to 16 as the curve that uses the function feeds it, with fused
// multiply-adds and, in brackets, without them (SSE4). The C library functions that
// the scalar engine calls are about as accurate, so a curve differs from the scalar
// one by little more than the C library's own error; the engine's tests hold every
// curve within 4 ulps of it.
//
// The scalar engine's own single-precision steps are repeated lane by lane, with the
// same roundings in the same order (no contraction into fused multiply-adds, see
// dsp/CMakeLists.txt); only this file's own approximations use fused multiply-adds.
// Every polynomial table below is printed by fit_polynomials.py.

#pragma once

#include "dsp/FresnelCoefficients.h"

#include <hwy/highway.h>

#include <stddef.h>

namespace tavik::simd
{
namespace HWY_NAMESPACE
{
namespace
{
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
using DD = hn::Repartition<double, DF>; // half as many lanes as DF
using VD = hn::Vec<DD>;
using DH = hn::Rebind<float, DD>; // one half of a DF vector

// The constants of Tavik, bit for bit.
constexpr float halfPi = 1.57079637f;
constexpr float sqrtTwo = 1.41421354f;

constexpr double pi = 3.14159265358979323846;

constexpr size_t maxLanes = hn::MaxLanes (DF());

HWY_INLINE VF splat (float value) { return hn::Set (DF(), value); }
HWY_INLINE VD splat (double value) { return hn::Set (DD(), value); }

// A function taken in two stages, which the loops run over a whole chunk each (see
// Loops.h): the first leaves two vectors for the second.
struct Staged
{
    VF first, second;
};

//==============================================================================
// Polynomials and rounding helpers.


// c[0]·tⁿ⁻¹ + … + c[n−1] with fused multiply-adds where the target has them: for this
// file's own approximations and evaluation orders, never for the scalar engine's formulas.
template <size_t n>
HWY_INLINE VF polynomial (VF t, const float (&c)[n])
{
    VF result = splat (c[0]);
    for (size_t i = 1; i < n; ++i)
        result = hn::MulAdd (result, t, splat (c[i]));
    return result;
}

// The same as polynomial(), as t⁴ times the leading coefficients plus the last four: two
// chains of half the length side by side, for the two multiplications that make t⁴.
template <size_t n>
HWY_INLINE VF polynomialInHalves (VF t, const float (&c)[n])
{
    static_assert (n > 4);
    VF high = splat (c[0]);
    for (size_t i = 1; i < n - 4; ++i)
        high = hn::MulAdd (high, t, splat (c[i]));
    VF low = splat (c[n - 4]);
    for (size_t i = n - 3; i < n; ++i)
        low = hn::MulAdd (low, t, splat (c[i]));
    const VF t2 = t * t;
    return hn::MulAdd (t2 * t2, high, low);
}

// c[0]·tⁿ⁻¹ + … + c[n−1] and tⁿ + c[0]·tⁿ⁻¹ + … + c[n−1] with the scalar engine's roundings.
template <size_t n>
HWY_INLINE VF horner (VF t, const float (&c)[n])
{
    VF result = splat (c[0]);
    for (size_t i = 1; i < n; ++i)
        result = result * t + splat (c[i]);
    return result;
}

template <size_t n>
HWY_INLINE VF monic (VF t, const float (&c)[n])
{
    VF result = t + splat (c[0]);
    for (size_t i = 1; i < n; ++i)
        result = result * t + splat (c[i]);
    return result;
}

// Adding 1.5·2²³ rounds a float below 2²² to an integer, which then sits in the low
// bits of the sum.
constexpr float roundingShifter = 12582912.0f;

// The smaller of t and limit, and NaN for NaN: x86's minimum returns its second operand
// when either is NaN, while ARM's returns the number.
HWY_INLINE VF atMost (VF t, float limit)
{
#if HWY_ARCH_X86
    return hn::Min (splat (limit), t);
#else
    return hn::IfThenElse (hn::Gt (t, splat (limit)), splat (limit), t);
#endif
}

//==============================================================================
// The arctangent.


// atan(a)/halfPi in float. Above 1, atan a = π/2 − atan(1/a), so r = a or −1/a lies
// within ±1: one division. atan(r)/halfPi is r/halfPi + r³·P(r²), P of degree 8 fitted
// with mpmath (1e-8) and evaluated in halves, so that the rounding of P touches only the
// smaller part. halfPi exceeds π/2 by a factor 1 − baseScale, which the constant part
// carries.
constexpr float arctanPoly[] = { -0.001519609591923654f, 0.008599313907325268f, -0.022836530581116676f,
                                 0.03978981450200081f,   -0.05511141195893288f, 0.07024312019348145f,
                                 -0.09090019017457962f,  0.12732228636741638f,  -0.21220657229423523f };
constexpr float inverseHalfPi = 0.6366197466850281f;
constexpr float baseScale = -2.7827534054836178e-08f; // (π/2)/halfPi − 1

// atan(a)/halfPi in two stages: arctanReduce (a), then arctanOverHalfPi (that, a).
// Valid range: every float; ±∞ give ±1, NaN gives NaN.
// Max error: 1.8 ulps (2.1) for a = x·halfPi.
HWY_INLINE VF arctanReduce (VF a)
{
    const VF t = hn::Abs (a);
    const VF one = splat (1.0f);
    // Beyond 1, r = −1/t: its sign bit marks that range, even at t = ∞, where r = −0.
    return hn::IfThenElse (hn::Gt (t, one), hn::Neg (one), t) / hn::Max (t, one);
}

HWY_INLINE VF arctanOverHalfPi (VF r, VF a)
{
    const DF df;
    const hn::RebindToSigned<DF> di;
    const VF z = r * r;
    const VF p = hn::MulAdd (r, splat (inverseHalfPi), (r * z) * polynomialInHalves (z, arctanPoly));

    const VF base = hn::And (hn::BitCast (df, hn::BroadcastSignBit (hn::BitCast (di, r))), splat (1.0f));
    // An infinite a gives the result 1 − 2.8e-8, which rounds to 1. Never negative:
    // the sign of a goes straight on.
    return hn::CopySignToAbs (base + hn::MulAdd (base, splat (baseScale), p), a);
}

//==============================================================================
// The exponential and the hyperbolic tangent.


// (e^x − 1)/2 for |x| below 80: x = n·ln 2 + r with |r| ≤ ln(2)/2, e^r − 1 = r + r²·P(r)
// with P of degree 5 fitted with mpmath (relative error 1.7e-9 of the whole), and
// (e^x − 1)/2 = 2ⁿ⁻¹·(e^r − 1) + (2ⁿ⁻¹ − ½) in one rounding. r takes ln 2 rounded to float,
// off by 2e-9: |n| stays below 30, so r errs by at most 6e-8, where 2ⁿ makes the error
// negligible against the result; 2ⁿ⁻¹ is built in the exponent bits from the n that the
// shifter leaves.
constexpr float expm1Poly[] = { 0.00019890991097781807f, 0.0013933649752289057f, 0.00833331048488617f,
                                0.04166646674275398f,    0.1666666716337204f,    0.5f };
constexpr float log2e = 1.44269502f;
constexpr float ln2 = 0.693147182f;

HWY_INLINE VF halfExpMinusOne (VF x)
{
    const DF df;
    const hn::RebindToSigned<DF> di;
    const VF shifted = hn::MulAdd (x, splat (log2e), splat (roundingShifter));
    const VF n = shifted - splat (roundingShifter);
    const VF r = hn::NegMulAdd (n, splat (ln2), x);
    const VF scale = hn::BitCast (df, hn::Add (hn::ShiftLeft<23> (hn::BitCast (di, shifted)),
                                               hn::BitCast (di, splat (0.5f))));
    const VF rMinusOne = hn::MulAdd (r * r, polynomial (r, expm1Poly), r);
    return hn::MulAdd (scale, rMinusOne, scale - splat (0.5f));
}

// tanh t = h/(h + 1) with h = (e^2t − 1)/2: accurate for every t, with no cancellation
// near 0, where h is about t, and no branch. From 2t = 20 on, tanh rounds to 1.
// Below h = 1 the quotient q is refined as h − h·q, which shrinks its error (mostly the
// rounding of h + 1) by the factor h.
// In two stages on a = 2t: h = tanhStage (a), then tanhFinish (h, a).
// Valid range: every float; NaN gives NaN.
// Max error: 1.9 ulps (2.0).
HWY_INLINE VF tanhStage (VF a)
{
    return halfExpMinusOne (atMost (hn::Abs (a), 20.0f));
}

HWY_INLINE VF tanhFinish (VF h, VF a)
{
    const VF one = splat (1.0f);
    const VF quotient = h / (h + one);
    const VF refined = hn::NegMulAdd (h, quotient, h);
    return hn::CopySignToAbs (hn::IfThenElse (hn::Lt (h, one), refined, quotient), a);
}

//==============================================================================
// The arcsine and the sine.


// sin r = r + r·r²·P(r²) and cos r = 1 + r²·P(r²) on |r| ≤ π/2, degree 4: fits made with
// mpmath (errors 5e-10 and 9e-10), the sine's around P's constant term as rounded to
// float, which would otherwise miss sin(halfPi) = 1.
constexpr float cosinePoly[] = { -2.629739412896015e-07f, 2.4774573830654845e-05f, -0.0013888651737943292f,
                                 0.0416666604578495f, -0.5f };
constexpr float sinePoly[] = { -2.5636198941469956e-08f, 2.7633345780486707e-06f, -0.00019843185145873576f,
                               0.008333350531756878f, -0.1666666716337204f };

// asin(√z)/√z − 1 = z·P(z) on [0, ¼], degree 5, fitted with mpmath (4e-9).
constexpr float arcsinePoly[] = { 0.03369084745645523f, 0.017149237915873528f, 0.031100662425160408f,
                                  0.04459940269589424f, 0.07500094175338745f, 0.1666666567325592f };

// π/2 = halfPi + halfPiRest to 2e-15, for the arcsine.
constexpr float halfPiRest = -4.371138828673793e-08f;
// π = piHead + piTail + piRest to 4e-15, with 8 and 12 significant bits in the first two,
// so that their products with a count of half turns below 2¹² are exact.
constexpr float piHead = 3.140625f;
constexpr float piTail = 0.0009675025939941406f;
constexpr float piRest = 1.5099580252808664e-07f;
constexpr float inversePi = 0.31830987334251404f;

// z − s·s exactly, for s the rounded root of z: fused where the target can, else with
// s split into halves of 12 bits, whose products are exact.
HWY_INLINE VF squareResidual (VF z, VF s)
{
#if HWY_NATIVE_FMA
    return hn::NegMulAdd (s, s, z);
#else
    const DF df;
    const hn::RebindToSigned<DF> di;
    const VF sHigh = hn::And (s, hn::BitCast (df, hn::Set (di, -4096)));
    const VF sLow = s - sHigh;
    return ((z - sHigh * sHigh) - splat (2.0f) * sHigh * sLow) - sLow * sLow;
#endif
}

// asin t for 0 ≤ t < 1; NaN from 1 on, where the callers put the clamp angle instead.
// Valid range: [0, 1).
// Max error: 0.64 ulp over every float of the range.
// Above ½ it is π/2 − 2·asin s with s = √((1 − t)/2), where the rounding of s alone
// would cost more than half an ulp: the residual z − s² restores it (the exact root is
// s + (z − s²)/2s), and π/2 − 2s is summed with its rounding error.
HWY_INLINE VF arcsine (VF t)
{
    const auto high = hn::Gt (t, splat (0.5f));
    const VF z = hn::IfThenElse (high, (splat (1.0f) - t) * splat (0.5f), t * t);
    const VF s = hn::IfThenElse (high, hn::Sqrt (z), t);
    const VF p = s * (z * polynomial (z, arcsinePoly));

    const VF residual = squareResidual (z, s);
    const VF twoS = s + s;
    const VF head = splat (halfPi) - twoS;
    const VF tail = splat (halfPiRest) - hn::MulAdd (residual, hn::ApproximateReciprocalSqrt (z), p + p);
    const VF folded = head + (tail + ((splat (halfPi) - head) - twoS));

    return hn::IfThenElse (high, folded, s + p);
}

// sin a, reduced by half turns exactly: sin a = ±sin r with r = |a| − kπ, |r| ≤ π/2,
// one polynomial and no quadrant selection. ±halfPi gives exactly ±1.
// Valid range: |a| below 2¹²·π, far beyond any angle that CIRC meets (gain 30 gives 47).
// Max error: 2 ulps (2) for sin (asin (x)·g), against the sine of the correctly
// rounded arcsine.
HWY_INLINE VF sine (VF a)
{
    const DF df;
    const hn::RebindToSigned<DF> di;
    const VF t = hn::Abs (a);
    // The count k of half turns, rounded by the shifter into the low bits of the sum.
    const VF shifted = hn::MulAdd (t, splat (inversePi), splat (roundingShifter));
    const VF k = shifted - splat (roundingShifter);
    const VF r = hn::NegMulAdd (k, splat (piRest), hn::NegMulAdd (k, splat (piTail), hn::NegMulAdd (k, splat (piHead), t)));
    const VF z = r * r;
    const VF y = hn::MulAdd (r * z, polynomial (z, sinePoly), r);

    // An odd count, and a negative angle, flip the sign.
    const VF odd = hn::BitCast (df, hn::ShiftLeft<31> (hn::BitCast (di, shifted)));
    return hn::Xor (y, hn::And (hn::Xor (odd, a), hn::SignBit (df)));
}

//==============================================================================
// The error function.


// erf in eight pieces of width ½ on [0, 4): about the middle c of a piece, erf(c + d) =
// head + d·Q(d) with head = erf(c) rounded to float, so that the last step rounds once; the
// first piece, about 0, as t + t·Q(t), which keeps tiny arguments exact to the last bit.
// Q of degree 6 fitted with mpmath (at most 0.46 of a unit roundoff of erf). The pieces'
// coefficients come from in-register tables, one lookup each. Beyond erfLimit, where erf
// rounds to 1 from 3.92 on, the last piece gives exactly 1.
//
// Rows: the powers of d from the sixth down, then the heads and the middles; eight
// entries each, the rest of a row zero up to the widest vector.
constexpr size_t tableStride = 16;
alignas (64) constexpr float erfPieces[][tableStride] = {
    { -0.017933283001184464f, 0.015717007219791412f, 0.003329481231048703f, -0.006053965073078871f,
      -0.0007345409831032157f, 0.0006361727137118578f, 0.00017314629803877324f, 1.704808346403297e-05f },
    { -0.008070566691458225f, -0.0289874579757452f, 0.01908803917467594f, 0.007155497092753649f,
      -0.005141740664839745f, -0.0028470829129219055f, -0.001702497131191194f, 0.0006758217932656407f },
    { 0.115913987159729f, -0.05301520228385925f, -0.04714721813797951f, 0.006630183197557926f,
      0.010661081410944462f, 0.0027562198229134083f, 0.0003136834129691124f, 1.8342181647312827e-05f },
    { -0.0005739073385484517f, 0.15090301632881165f, -0.005991272162646055f, -0.04792725294828415f,
      -0.01886596530675888f, -0.0031468914821743965f, -0.0001519003271823749f, -7.92546707089059e-05f },
    { -0.3760763704776764f, 0.026783684268593788f, 0.1675349473953247f, 0.09015709161758423f, 0.02172449789941311f,
      0.002760383766144514f, 0.00019581077503971756f, 7.969900252646767e-06f },
    { -1.622423383196292e-06f, -0.48220357298851013f, -0.2956550121307373f, -0.09236041456460953f,
      -0.016075406223535538f, -0.0016148783033713698f, -9.803279681364074e-05f, -1.7630800357437693e-06f },
    { 0.12837918102741241f, 0.6429311037063599f, 0.23652112483978271f, 0.05277499556541443f, 0.007142319343984127f,
      0.0005862772813998163f, 2.918902646342758e-05f, 8.814321859063057e-07f },
    { 0.0f, 0.7111556529998779f, 0.9229001402854919f, 0.9866716861724854f, 0.9985373020172119f,
      0.9998993873596191f, 0.9999957084655762f, 0.9999998807907104f },
    { 0.0f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f, 3.25f, 3.75f }
};
constexpr size_t erfHeads = 7;
constexpr size_t erfMiddles = 8;
constexpr float erfLimit = 3.99f;

// The piece of each lane from an index in the low bits of a float, as the rounding shifter
// leaves it, and the entries of eight-entry tables for those pieces. Vectors of four
// lanes look up each half of a table and choose.
class Pieces
{
public:
    explicit Pieces (VF shifted)
    {
        const DF df;
        const hn::RebindToSigned<DF> di;
        const auto bits = hn::BitCast (di, shifted);
        index = hn::IndicesFromVec (df, hn::And (bits, hn::Set (di, maxLanes < 8 ? 3 : 7)));
        if constexpr (maxLanes < 8)
            upper = hn::RebindMask (df, hn::Ne (hn::And (bits, hn::Set (di, 4)), hn::Zero (di)));
    }

    HWY_INLINE VF operator() (const float (&table)[tableStride]) const
    {
        const DF df;
        if constexpr (maxLanes < 8)
            return hn::IfThenElse (upper, hn::TableLookupLanes (hn::Load (df, table + 4), index),
                                   hn::TableLookupLanes (hn::Load (df, table), index));
        else
            return hn::TableLookupLanes (hn::Load (df, table), index);
    }

private:
    decltype (hn::IndicesFromVec (DF(), hn::Zero (hn::RebindToSigned<DF>()))) index;
    hn::Mask<DF> upper;
};

// erf z in two stages: erfStage (z) leaves |z| clamped and its piece, erfFinish (that, z)
// evaluates the piece.
// Valid range: every float; NaN gives NaN.
// Max error: 1.0 ulp (1.1).
HWY_INLINE Staged erfStage (VF z)
{
    // NaN passes through, in whichever piece the low bits of its payload pick.
    const VF t = atMost (hn::Abs (z), erfLimit);
    // The piece round(2t − ½): a point on a border may go to either neighbour.
    return { t, hn::MulAdd (t, splat (2.0f), splat (-0.5f)) + splat (roundingShifter) };
}

HWY_INLINE VF erfFinish (Staged staged, VF z)
{
    const VF t = staged.first;
    const Pieces piece (staged.second);
    const VF d = t - piece (erfPieces[erfMiddles]); // exact: Sterbenz, or a middle of 0
    VF q = piece (erfPieces[0]);
    for (size_t power = 1; power < erfHeads; ++power)
        q = hn::MulAdd (q, d, piece (erfPieces[power]));
    const VF head = hn::IfThenElse (hn::Eq (staged.second, splat (roundingShifter)), t, piece (erfPieces[erfHeads]));
    return hn::CopySignToAbs (hn::MulAdd (q, d, head), z);
}

//==============================================================================
// The Fresnel integrals. The branches and their limits are fresnl_integral's, and so
// is the power series, step for step: its rational functions lose several ulps to
// cancellation in float, and any other evaluation order would lose them elsewhere.
// The auxiliary functions and the sine and cosine of the phase are this file's own.


// The auxiliary functions in u = 1/t², t = πx²: f = 1 − u·F(u)/Q(u) and g·t = 1 − u·G(u)/Q(u),
// one denominator for both, fitted with mpmath (1.6e-8 over x² ≥ 2.5625, where the
// series ends). Cephes' own pair costs four times as much for precision that a float
// cannot hold.
constexpr float auxiliaryF[] = { -4712760.5f, 1163526.125f, 114309.0f, 1325.9296875f, 3.0000855922698975f };
constexpr float auxiliaryG[] = { -10023706.0f, 2438301.5f, 451664.84375f, 6211.5751953125f, 14.99972915649414f };
constexpr float auxiliaryQ[] = { 1176898.0f, 51339.515625f, 477.0101318359375f, 1.0f };

// π in three parts for double precision: the first has 21 significant bits and the
// second 22, so that their products with a count of half turns below 2³¹ are exact.
constexpr double piHigh = 3.141592025756836;
constexpr double piMid = 6.278328328335192e-07;
constexpr double piLow = 1.2446744343793226e-13;
constexpr double doubleShifter = 6755399441055744.0; // 1.5·2⁵², rounds to integers below 2⁵¹
// π and 1/0.72 as float heads and tails.
constexpr float piNearest = 3.1415927410125732f;
constexpr float piNearestTail = -8.742277657347586e-08f;
constexpr float fresScaleHead = 1.3888888359069824f;
constexpr float fresScaleTail = 5.298190686175985e-08f;

// float(π·x) within about half an ulp, as fresnl_integral rounds it from double.
HWY_INLINE VF timesPi (VF x)
{
    return hn::MulAdd (x, splat (piNearest), x * splat (piNearestTail));
}

// The phase θ reduced by half turns, θ = kπ + r with |r| ≤ π/2, in double precision:
// r as a float and (−1)ᵏ as the sign of a zero. θ is the scalar routine's, bit for
// bit: πx²/2 rounded to float from double in the auxiliary range, (πa)·a/2 in double
// beyond it. The reduction is exact up to k = 2³¹, past every phase of the auxiliary
// range; beyond, the reduced phase is off by about θ·2⁻⁵², which the integrals divide
// by πa again (below 2⁻²⁹ up to a = 2²⁴, where the oscillation stops showing).
HWY_INLINE void fresnelPhase (VF x2, VF ax, VF& r, VF& parity)
{
    const DH dh;
    const hn::RebindToSigned<DD> di;

    auto reduce = [&] (VD square, VD a, VD& reduced, VD& sign)
    {
        const VD rounded = hn::PromoteTo (DD(), hn::DemoteTo (dh, square * splat (pi / 2.0)));
        const VD exact = a * splat (pi) * a * splat (0.5);
        const VD theta = hn::IfThenElse (hn::Gt (a, splat (static_cast<double> (tavik::fresnel::asymptotic))), exact,
                                         rounded);
        const VD shifted = hn::MulAdd (theta, splat (1.0 / pi), splat (doubleShifter));
        const VD k = shifted - splat (doubleShifter);
        reduced = hn::NegMulAdd (k, splat (piLow), hn::NegMulAdd (k, splat (piMid), hn::NegMulAdd (k, splat (piHigh), theta)));
        sign = hn::BitCast (DD(), hn::ShiftLeft<63> (hn::BitCast (di, shifted)));
    };

    VD lowR, lowSign, highR, highSign;
    reduce (hn::PromoteTo (DD(), hn::LowerHalf (dh, x2)), hn::PromoteTo (DD(), hn::LowerHalf (dh, ax)), lowR, lowSign);
    reduce (hn::PromoteTo (DD(), hn::UpperHalf (dh, x2)), hn::PromoteTo (DD(), hn::UpperHalf (dh, ax)), highR, highSign);
    r = hn::Combine (DF(), hn::DemoteTo (dh, highR), hn::DemoteTo (dh, lowR));
    parity = hn::Combine (DF(), hn::DemoteTo (dh, highSign), hn::DemoteTo (dh, lowSign));
}

// S(x) or C(x), as fresnl_integral computes them: the power series below x² = 2.5625,
// the auxiliary functions up to |x| = 36974 and the asymptotic form beyond, which the
// auxiliary form reaches by itself there (u is below 1e-19: f is 1 and g·cos θ far below
// an ulp), given the asymptotic form's phase. Each of the two evaluations runs only
// when a lane needs it; the others enter it with a harmless argument, since an infinity
// or an overflowing power there would cost far more.
// Valid range: every float; ±∞ give ±½, NaN gives NaN.
// Max error: the series bit for bit; beyond it 3 ulps (4) from fresnl_integral, about
// as far as its own float auxiliary functions are from the exact ones.
template <bool sineIntegral>
HWY_INLINE VF fresnel (VF x)
{
    using namespace tavik::fresnel;
    const DF df;
    const VF absX = hn::Abs (x);
    const VF xSquared = x * x;
    const VF half = splat (0.5f);

    const auto infinite = hn::IsInf (x);
    const auto series = hn::Lt (xSquared, splat (seriesLimit));
    // NaN takes the auxiliary functions, as in the scalar routine.
    const auto auxiliary = hn::Not (hn::Or (infinite, series));

    VF result = half;

    if (! hn::AllFalse (df, auxiliary))
    {
        const VF x2 = hn::IfThenElse (auxiliary, xSquared, splat (4.0f));
        const VF ax = hn::IfThenElse (auxiliary, absX, splat (2.0f));

        VF r, parity;
        fresnelPhase (x2, ax, r, parity);
        const VF z = r * r;
        const VF sinR = hn::MulAdd (r * z, polynomial (z, sinePoly), r);
        const VF cosR = hn::MulAdd (z, polynomial (z, cosinePoly), splat (1.0f));

        const VF reciprocalT = splat (1.0f) / timesPi (x2);
        const VF u = reciprocalT * reciprocalT;
        const VF q = polynomial (u, auxiliaryQ);
        const VF f = hn::NegMulAdd (u, polynomial (u, auxiliaryF), q); // f·Q
        const VF g = reciprocalT * hn::NegMulAdd (u, polynomial (u, auxiliaryG), q); // g·Q

        // C = ½ + (f sin θ − g cos θ)/πa, S = ½ − (f cos θ + g sin θ)/πa, with sin θ and
        // cos θ both (−1)ᵏ times those of r.
        const VF numerator = sineIntegral ? hn::MulAdd (g, sinR, f * cosR) : hn::NegMulAdd (g, cosR, f * sinR);
        const VF term = numerator / hn::Xor (q * timesPi (ax), parity);
        // From a = 2²⁴ on, 1/πa is below an ulp of ½ and the oscillation no longer shows;
        // NaN goes on.
        const VF visible = hn::IfThenZeroElse (hn::Ge (ax, splat (16777216.0f)), term);
        result = hn::IfThenElse (auxiliary, sineIntegral ? half - visible : half + visible, result);
    }

    if (! hn::AllFalse (df, series))
    {
        const VF x2 = hn::IfThenElseZero (series, xSquared);
        const VF ax = hn::IfThenElseZero (series, absX);
        const VF t = x2 * x2;
        const VF value = sineIntegral ? ax * x2 * horner (t, sn) / monic (t, sd) : ax * horner (t, cn) / horner (t, cd);
        result = hn::IfThenElse (series, value, result);
    }

    return hn::IfThenElse (hn::Lt (x, hn::Zero (df)), hn::Neg (result), result);
}

// float(double(value) / 0.72), the FRES scale, within about half an ulp.
HWY_INLINE VF fresScale (VF value)
{
    return hn::MulAdd (value, splat (fresScaleHead), value * splat (fresScaleTail));
}
} // namespace
} // namespace HWY_NAMESPACE
} // namespace tavik::simd
