#pragma once

#include "dsp/BlockProcessing.h"

/** The factory presets, in one table for every format: tools/presets writes them as
    VST3 preset files and as the LV2 bundle's presets, and tavik-render renders through
    them. Values are the parameters' own: "source" and "satType" by index, "gain" on its
    0.2 grid. */
namespace tavik::presets
{
struct FactoryPreset
{
    const char* name;
    int source;
    int satType;
    float gain;
};

// Chosen from what each curve does to a 1 kHz sine at -6 dBFS (harmonics relative to
// the fundamental); README lists what they do to tavik-render's test signal.
inline constexpr FactoryPreset factoryPresets[] {
    // 3rd harmonic at -29 dB, 5th at -56 dB; peaks 1.3 dB below what the gain alone makes.
    { "Gentle tape warmth", stereo, Tavik::tanhyp, 1.4f },
    // Odd harmonics that fall slowly (3rd -15 dB, 5th -25 dB, 7th -33 dB); peaks at -1.9 dBFS.
    { "Firm drive", stereo, Tavik::arctan, 4.0f },
    // Flat tops: within 0.5 % of full scale for half of each period, crest factor 0.8 dB.
    { "Hard clip", stereo, Tavik::gauss, 6.0f },
    // Every peak above -10 dBFS folds back; a -6 dBFS peak comes out at half scale.
    { "Fold-back", stereo, Tavik::circ, 5.0f },
    // Both channels scaled by the curve of their joint level: a centred signal gets a
    // 3rd harmonic at -31 dB and peaks 0.9 dB below the mode's +3 dB.
    { "Linked bus glue", linked, Tavik::tanhyp, 1.0f },
};
} // namespace tavik::presets
