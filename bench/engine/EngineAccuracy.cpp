// Worst errors of the vector engine's curves in ulps, on every instruction set of this
// CPU: against the exact function of the same float argument (double precision, whose
// own error is 2⁻²⁹ of a float ulp) and against the scalar reference (the C library in
// float). Gain 1, so each curve's argument is the sample itself (ARCTAN's is x·halfPi
// rounded, CIRC's the rounded arcsine, as in the scalar formulas). Every float of
// 2⁻²⁰…16 (and of −16…−2⁻²⁰ through the odd symmetry) with a stride given as argument,
// 1 by default: every float. FRES has no exact counterpart in the C library and is
// measured against the scalar reference alone.

#include "dsp/Engine.h"
#include "dsp/ScalarReference.h"
#include "dsp/Tavik.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using tavik::Isa;

constexpr float halfPi = 1.57079637f;

double ulpOf (double value)
{
    const auto magnitude = static_cast<float> (std::abs (value));
    if (magnitude == 0.0f)
        return 0x1p-149;
    return static_cast<double> (std::nextafter (magnitude, INFINITY) - magnitude);
}

// The curve of the scalar formula with every C library function exact.
double exact (int curve, float x)
{
    switch (curve)
    {
        case Tavik::arctan: return std::atan (static_cast<double> (x * 1.0f * halfPi)) / halfPi;
        case Tavik::tanhyp: return std::tanh (static_cast<double> (x));
        case Tavik::gauss: return std::erf (static_cast<double> (x));
        case Tavik::circ:
        {
            const float angle = x >= 1.0f ? halfPi : static_cast<float> (std::asin (static_cast<double> (x)));
            return std::sin (static_cast<double> (angle * 1.0f));
        }
        default: return NAN;
    }
}
} // namespace

int main (int argc, char** argv)
{
    const long stride = argc > 1 ? std::max (1L, std::atol (argv[1])) : 1;

    std::vector<float> x;
    for (float v = 0x1p-20f; v < 16.0f;)
    {
        x.push_back (v);
        for (long i = 0; i < stride; ++i)
            v = std::nextafter (v, INFINITY);
    }
    const int n = static_cast<int> (x.size());

    std::printf ("%zu arguments from 2^-20 to 16, gain 1; worst error in ulps (at x)\n\n", x.size());
    std::printf ("%-8s %-7s %26s %26s\n", "isa", "curve", "vs exact", "vs scalar reference");

    const int curves[] = { Tavik::arctan, Tavik::tanhyp, Tavik::gauss, Tavik::fres, Tavik::circ };
    for (const int curve : curves)
    {
        std::vector<double> truth (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            truth[i] = exact (curve, x[i]);

        Tavik saturator;
        std::vector<float> reference (x.size());
        tavik::reference::process (saturator, reference.data(), x.data(), 1.0f, curve, n);

        for (const Isa isa : tavik::allIsas)
        {
            if (isa == Isa::scalar || ! tavik::isSupported (isa))
                continue;

            std::vector<float> y (x.size());
            tavik::engine::process (isa, saturator, y.data(), x.data(), 1.0f, curve, n);

            double worstExact = 0.0, worstReference = 0.0;
            float atExact = 0.0f, atReference = 0.0f;
            for (size_t i = 0; i < x.size(); ++i)
            {
                const double e = std::abs (static_cast<double> (y[i]) - truth[i]) / ulpOf (truth[i]);
                const double r = std::abs (static_cast<double> (y[i]) - reference[i]) / ulpOf (reference[i]);
                if (e > worstExact)
                    worstExact = e, atExact = x[i];
                if (r > worstReference)
                    worstReference = r, atReference = x[i];
            }
            const char* const names[] = { "NOSAT", "ARCTAN", "TANHYP", "GAUSS", "FRES", "CIRC" };
            char versusExact[32] = "-";
            if (! std::isnan (truth.front()))
                std::snprintf (versusExact, sizeof (versusExact), "%.2f (%13.9g)", worstExact,
                               static_cast<double> (atExact));
            std::printf ("%-8s %-7s %26s %10.2f (%13.9g)\n", tavik::nameOf (isa), names[curve], versusExact,
                         worstReference, static_cast<double> (atReference));
        }
    }
    return 0;
}
