/*
 * The scalar engine. process maps each sample through one curve with a C library call, and
 * processLinked scales both channels by one factor taken from their joint level. Each picks the
 * curve once in a switch and hands a lambda to a template loop. FRES writes its Fresnel integrals
 * into the saturator's fresnelS and fresnelC, so every call on one saturator writes those same two
 * members.
 */
#include "dsp/ScalarReference.h"

#include "dsp/SpecialFunctions.h"
#include "dsp/Tavik.h"

#include <cmath>
#include <cstring>

namespace tavik::reference
{
namespace
{
template <typename Curve>
void shape (float* destination, const float* source, int count, Curve curve)
{
    // Each source sample is read before its destination sample is written, index by index, so
    // destination may equal source.
    for (int i = 0; i < count; ++i)
        destination[i] = curve (source[i]);
}

// One pass over the block with the curve fixed, so the loop carries no switch.
// Without a right channel the right input counts as silence and nothing is written.
template <typename Curve>
void linkedLoop (const Tavik& saturator, float* left, float* right, int numSamples, Curve curve)
{
    const float sqrtTwo = saturator.sqrtTwo;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : 0.0f;
        // For l = r = 1 the sum is 2, so v = √(2/√2) ≈ 1.189.
        const float v = std::sqrt ((r * r + l * l) / sqrtTwo);

        float outLeft = 0.0f, outRight = 0.0f;

        // A silent pair would divide by zero in k, so it is written as 0 instead.
        if (v != 0.0f)
        {
            // With NOSAT, curve(v) = v gives k = √2, so a sample of 1 becomes about 1.414.
            const float k = sqrtTwo * curve (v) / v;
            outLeft = l * k;
            outRight = r * k;
        }

        left[i] = outLeft;
        if (right != nullptr)
            right[i] = outRight;
    }
}
} // namespace

void process (Tavik& saturator, float* destination, const float* source, float gain, int curve, int count)
{
    if (count <= 0)
        return;

    const float halfPi = saturator.halfPi;
    const float sqrtTwo = saturator.sqrtTwo;

    switch (curve)
    {
        case Tavik::nosat:
            if (destination != source)
                std::memmove (destination, source, static_cast<size_t> (count) * sizeof (float));
            break;

        case Tavik::arctan:
            // Scaling by π/2 inside and dividing by it outside gives a slope of gain at 0 and a
            // limit of ±1.
            shape (destination, source, count, [gain, halfPi] (float x) { return std::atan (x * gain * halfPi) / halfPi; });
            break;

        case Tavik::tanhyp:
            shape (destination, source, count, [gain] (float x) { return std::tanh (x * gain); });
            break;

        case Tavik::gauss:
            shape (destination, source, count, [gain] (float x) { return std::erf (x * gain); });
            break;

        case Tavik::fres:
            shape (destination, source, count, [gain, sqrtTwo, &saturator] (float x) {
                // Only the cosine integral is used here, divided by 0.72 in double precision.
                fresnl_integral (x * gain * sqrtTwo, &saturator.fresnelS, &saturator.fresnelC);
                return static_cast<float> (static_cast<double> (saturator.fresnelC) / 0.72);
            });
            break;

        case Tavik::circ:
            shape (destination, source, count, [gain, halfPi] (float x) {
                // Inputs at or beyond ±1 take the angle ±π/2, which keeps asin inside its domain.
                if (x >= 1.0f)
                    return std::sin (halfPi * gain);
                if (x <= -1.0f)
                    return -std::sin (halfPi * gain);
                return std::sin (std::asin (x) * gain);
            });
            break;

        default:
            break;
    }
}

void processLinked (Tavik& saturator, float* left, float* right, int numSamples, int curve, float gain)
{
    if (numSamples <= 0)
        return;

    const float halfPi = saturator.halfPi;
    const float sqrtTwo = saturator.sqrtTwo;

    switch (curve)
    {
        case Tavik::nosat:
            linkedLoop (saturator, left, right, numSamples, [] (float v) { return v; });
            break;

        case Tavik::arctan:
            linkedLoop (saturator, left, right, numSamples,
                        [=] (float v) { return std::atan (v * gain * halfPi) / halfPi; });
            break;

        case Tavik::tanhyp:
            linkedLoop (saturator, left, right, numSamples, [=] (float v) { return std::tanh (v * gain); });
            break;

        case Tavik::gauss:
            // GAUSS uses erf_incgamma here, where process uses std::erf.
            linkedLoop (saturator, left, right, numSamples, [=] (float v) { return erf_incgamma (v * gain); });
            break;

        case Tavik::fres:
            linkedLoop (saturator, left, right, numSamples, [=, &saturator] (float v) {
                fresnl_integral (v * gain * sqrtTwo, &saturator.fresnelS, &saturator.fresnelC);
                // The linked FRES takes the Fresnel sine integral, where process takes the cosine
                // one.
                return static_cast<float> (static_cast<double> (saturator.fresnelS) / 0.72);
            });
            break;

        case Tavik::circ:
            linkedLoop (saturator, left, right, numSamples, [=] (float v) {
                // v comes from a square root, so only the upper clamp is needed.
                const float theta = v >= 1.0f ? halfPi : std::asin (v);
                return std::sin (theta * gain);
            });
            break;

        default:
            break;
    }
}
} // namespace tavik::reference
