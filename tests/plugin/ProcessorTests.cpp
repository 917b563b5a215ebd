#include "dsp/BlockProcessing.h"
#include "plugin/Parameters.h"
#include "plugin/TutorialProcessor.h"
#include "tests/support/LayoutProposals.h"
#include "tests/support/SavedStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using tavik::testing::setReal;

juce::RangedAudioParameter& parameter (TutorialProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

juce::AudioBuffer<float> testBlock (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 1.5f * std::sin (0.05f * static_cast<float> (i) * static_cast<float> (c + 1)) - 0.1f * static_cast<float> (c));
    return buffer;
}

uint32_t bitsOf (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}
} // namespace

TEST (ProcessorIdentity, NameProgramsMidiAndTail)
{
    TutorialProcessor p;
    EXPECT_EQ (p.getName(), "RORUD Ozizazev");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (ProcessorIdentity, StereoBusesAndOnlyStereoLayouts)
{
    TutorialProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // In-process nothing stands between a host and the processor: a bus switched off
    // is refused like any other layout that is not stereo both ways.
    auto proposals = tavik::testing::layoutProposals();
    proposals.push_back ({ "input off, stereo out", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false });

    for (const auto& proposal : proposals)
    {
        SCOPED_TRACE (proposal.what);
        EXPECT_EQ (p.checkBusesLayoutSupported (proposal.layout()), proposal.supported);
        EXPECT_EQ (p.setBusesLayout (proposal.layout()), proposal.supported);
        EXPECT_EQ (p.getTotalNumInputChannels(), 2);
        EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    }
}

TEST (Parameters, ListInHostOrderWithRangesAndDefaults)
{
    TutorialProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 3);

    struct Expected { const char* id; const char* name; float end, interval, skew, normalisedDefault; int steps; };
    // Normalised defaults: 1/2, 1/5 and (1/30)^0.5 = 0.18257418583505536 (exact to double).
    const Expected expected[] = {
        { "source", "Source", 2.0f, 1.0f, 1.0f, 0.5f, 3 },
        { "satType", "SatType", 5.0f, 1.0f, 1.0f, 0.2f, 6 },
        { "gain", "Gain", 30.0f, 0.2f, 0.5f, 0.18257419f, 151 },
    };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected[i].id);
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, expected[i].end);
        EXPECT_EQ (range.interval, expected[i].interval);
        EXPECT_EQ (range.skew, expected[i].skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (ranged->getDefaultValue(), expected[i].normalisedDefault);
        EXPECT_FLOAT_EQ (ranged->getValue(), expected[i].normalisedDefault);
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getValue()), 1.0f);
        EXPECT_EQ (ranged->getNumSteps(), expected[i].steps);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isDiscrete());
        EXPECT_FALSE (ranged->isBoolean());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    EXPECT_EQ (p.parameters.getParameter ("unknown"), nullptr);
    EXPECT_EQ (p.parameters.getRawParameterValue ("unknown"), nullptr);
}

// Each parameter, written as a host writes it (a normalised value to the parameter at
// its place in the host's list), must be what the next block is shaped with. From
// stereo TANHYP at gain 4 one parameter moves at a time, so that a value read from the
// wrong parameter, or not read at all, shapes the block differently. The normalised
// values come from the ranges as hosts see them: 0 to 2 and 0 to 5 in whole steps, and
// 0 to 30 dB under a skew of 0.5, so the square root of the share of 30.
TEST (Parameters, ValuesWrittenByTheHostAreTheOnesProcessed)
{
    enum Index { source, satType, gain };
    struct Case { const char* what; int index; float normalised; int mode, curve; float gainValue; };
    const Case cases[] = {
        { "the starting values only", -1, 0.0f, tavik::stereo, Tavik::tanhyp, 4.0f },
        { "source mono", source, 0.0f, tavik::monoLeft, Tavik::tanhyp, 4.0f },
        { "source linked", source, 1.0f, tavik::linked, Tavik::tanhyp, 4.0f },
        { "satType NOSAT", satType, 0.0f, tavik::stereo, Tavik::nosat, 4.0f },
        { "satType GAUSS", satType, 0.6f, tavik::stereo, Tavik::gauss, 4.0f },
        { "satType CIRC", satType, 1.0f, tavik::stereo, Tavik::circ, 4.0f },
        { "gain 0", gain, 0.0f, tavik::stereo, Tavik::tanhyp, 0.0f },
        { "gain 3", gain, std::sqrt (3.0f / 30.0f), tavik::stereo, Tavik::tanhyp, 3.0f },
        { "gain 30", gain, 1.0f, tavik::stereo, Tavik::tanhyp, 30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TutorialProcessor p;
        auto& hostList = p.getParameters();
        ASSERT_EQ (hostList.size(), 3);
        hostList[source]->setValueNotifyingHost (0.5f);
        hostList[satType]->setValueNotifyingHost (0.4f);
        hostList[gain]->setValueNotifyingHost (std::sqrt (4.0f / 30.0f));

        if (c.index >= 0)
            hostList[c.index]->setValueNotifyingHost (c.normalised);

        auto buffer = testBlock (2, 256);
        auto expected = buffer;
        Tavik engine;
        tavik::processBlock (engine, expected.getWritePointer (0), expected.getWritePointer (1), 256, c.mode, c.curve, c.gainValue);

        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 256 * sizeof (float)), 0) << "channel " << ch;
    }
}

// A fresh instance is stereo ARCTAN at gain 1: in its parameters, and in what it does
// to a block.
TEST (Parameters, FreshInstanceIsStereoArctanGainOne)
{
    TutorialProcessor p;
    EXPECT_EQ (p.parameters.getRawParameterValue ("source")->load(), 1.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("satType")->load(), 1.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("gain")->load(), 1.0f);

    auto buffer = testBlock (2, 300);
    auto expected = buffer;
    Tavik engine;
    tavik::processBlock (engine, expected.getWritePointer (0), expected.getWritePointer (1), 300, tavik::stereo, Tavik::arctan, 1.0f);

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), 300 * sizeof (float)), 0) << "channel " << c;
}

TEST (Parameters, HostValuesSnapAndClamp)
{
    struct Case { const char* id; float normalised; float expectedReal; };
    const Case fromHost[] = {
        { "source", 0.75f, 2.0f },  // 1.5 real: halves round up
        { "source", 0.74f, 1.0f },
        { "source", 1.0f, 2.0f },
        { "source", 0.0f, 0.0f },
        { "satType", 0.5f, 3.0f },  // 2.5 real
        { "satType", 0.85f, 4.0f },
        { "gain", 1.0f, 30.0f },
        { "gain", 0.0f, 0.0f },
        { "gain", -0.5f, 0.0f },
        { "gain", 1.5f, 30.0f },
    };
    for (const auto& c : fromHost)
    {
        TutorialProcessor p;
        auto& param = parameter (p, c.id);
        param.setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (c.id)->load(), c.expectedReal) << c.id << " " << c.normalised;
    }

    struct RealCase { float real; float expected; };
    const RealCase gains[] = { { 2.23f, 2.2f }, { 45.0f, 30.0f }, { -3.0f, 0.0f }, { 0.31f, 0.4f }, { 0.29f, 0.2f }, { 29.95f, 30.0f } };
    for (const auto& g : gains)
    {
        TutorialProcessor p;
        setReal (p, "gain", g.real);
        EXPECT_FLOAT_EQ (p.gainParam->load(), g.expected) << g.real;
    }

    // The gain's grid is the whole multiples of the float nearest 0.2, each product
    // rounded to float, up to 30: the values that saved states write and read back.
    TutorialProcessor p;
    auto& gain = parameter (p, "gain");
    for (int step = 0; step <= 150; ++step)
    {
        const float onGrid = std::min (0.2f * static_cast<float> (step), 30.0f);
        gain.setValueNotifyingHost (std::sqrt (static_cast<float> (step) / 150.0f));
        EXPECT_EQ (bitsOf (p.parameters.getRawParameterValue ("gain")->load()), bitsOf (onGrid)) << "step " << step;
    }
}

TEST (Parameters, TextConversion)
{
    TutorialProcessor p;
    auto& source = parameter (p, "source");
    auto& gain = parameter (p, "gain");
    EXPECT_EQ (source.getCurrentValueAsText(), "1");
    EXPECT_EQ (gain.getCurrentValueAsText(), "1.0");
    EXPECT_EQ (gain.getText (gain.convertTo0to1 (2.2f), 100), "2.2");
    EXPECT_EQ (parameter (p, "satType").getText (0.2f * 4.0f, 100), "4");
    EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getValueForText ("4.2")), 4.2f);
    EXPECT_FLOAT_EQ (source.convertFrom0to1 (source.getValueForText ("2")), 2.0f);
}

TEST (ProcessorLifecycle, PrepareWritesTheChannelModeToStandardError)
{
    struct Case { float source; const char* line; };
    for (const auto& c : { Case { 1.0f, "1\n" }, Case { 0.0f, "0\n" }, Case { 2.0f, "2\n" } })
    {
        TutorialProcessor p;
        setReal (p, "source", c.source);
        setReal (p, "satType", 4.0f);
        setReal (p, "gain", 7.0f);
        ::testing::internal::CaptureStderr();
        p.prepareToPlay (44100.0, 512);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ (p.currentSource, static_cast<int> (c.source));
        EXPECT_EQ (p.currentSatType, 4);
        EXPECT_FLOAT_EQ (p.currentGain, 7.0f);
        p.releaseResources();
    }
}

// The processor is a thin shell around the engine: every mode and curve must give
// exactly the samples of the engine called on the same block, with the values in
// force read from the parameters.
TEST (ProcessorBlock, EveryModeAndCurveMatchesTheEngine)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        for (int curve = 0; curve < Tavik::numCurves; ++curve)
        {
            SCOPED_TRACE (tavik::params::channelModeNames()[mode] + " " + tavik::params::curveNames()[curve]);
            TutorialProcessor p;
            setReal (p, "source", static_cast<float> (mode));
            setReal (p, "satType", static_cast<float> (curve));
            setReal (p, "gain", 4.2f);

            auto buffer = testBlock (2, 300);
            auto expected = buffer;
            Tavik engine;
            // 4.2 on the gain's grid: 21 steps of the float 0.2.
            tavik::processBlock (engine, expected.getWritePointer (0), expected.getWritePointer (1), 300, mode, curve, 0.2f * 21.0f);

            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);

            EXPECT_EQ (p.currentSource, mode);
            EXPECT_EQ (p.currentSatType, curve);
            EXPECT_FLOAT_EQ (p.currentGain, 4.2f);
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), 300 * sizeof (float)), 0) << "channel " << c;
        }
    }
}

// The curves as they are defined, in double precision: what the processor makes of a
// block must stay within float rounding of them. ARCTAN's scale and CIRC's ceiling come
// from π/2, the linked level and scale from √2, so a constant that drifts shows here.
TEST (ProcessorBlock, ShapesAsTheCurvesAreDefined)
{
    constexpr double halfPi = juce::MathConstants<double>::halfPi;
    const auto curve = [] (int satType, double gain, double x)
    {
        return satType == Tavik::arctan ? std::atan (x * gain * halfPi) / halfPi
             : std::abs (x) >= 1.0      ? std::copysign (std::sin (gain * halfPi), x)
                                        : std::sin (gain * std::asin (x));
    };

    struct Case { int mode, curve, gainSteps; };
    const Case cases[] = {
        { tavik::stereo, Tavik::arctan, 10 },
        { tavik::stereo, Tavik::circ, 3 },
        { tavik::linked, Tavik::arctan, 5 },
        { tavik::linked, Tavik::circ, 3 },
    };

    for (const auto& c : cases)
    {
        const float gain = 0.2f * static_cast<float> (c.gainSteps);
        SCOPED_TRACE (tavik::params::channelModeNames()[c.mode] + " " + tavik::params::curveNames()[c.curve] + " gain " + juce::String (gain));
        TutorialProcessor p;
        setReal (p, "source", static_cast<float> (c.mode));
        setReal (p, "satType", static_cast<float> (c.curve));
        setReal (p, "gain", gain);

        const auto input = testBlock (2, 256);
        auto buffer = input;
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        for (int i = 0; i < 256; ++i)
        {
            const double left = input.getSample (0, i);
            const double right = input.getSample (1, i);
            double expected[2] = { curve (c.curve, gain, left), curve (c.curve, gain, right) };

            if (c.mode == tavik::linked)
            {
                const double level = std::sqrt ((left * left + right * right) / std::sqrt (2.0));
                const double scale = level > 0.0 ? std::sqrt (2.0) * curve (c.curve, gain, level) / level : 0.0;
                expected[0] = left * scale;
                expected[1] = right * scale;
            }

            // Each engine is a few float roundings from the definition, and CIRC's
            // arcsine near 1 magnifies those of the linked level: some thirty ulps of
            // the value leave room for them, and a constant wrong in its fifth digit
            // still shows.
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (buffer.getSample (ch, i), expected[ch], 4.0e-6 * std::abs (expected[ch]) + 1.0e-9) << "channel " << ch << " sample " << i;
        }
    }
}

// A host can leave any float in a parameter: setValue (NaN), as a VST3 or LV2 host may
// pass it on, stores NaN, and a raw value outside the range reaches the processor as it
// is. A value that is not finite selects the parameter's default, a finite one outside
// the range the nearest end; within the range the value is read as ever. Each case
// first renders a block at a valid value other than the expected one, so that a bad
// value which merely keeps the previous setting fails too.
TEST (ProcessorBlock, ValuesThatAreNotFiniteOrOutOfRangeSelectAValidSetting)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    enum class Route { hostNormalised, raw };
    struct Case { const char* id; Route route; float value; float selected; };
    const Case cases[] = {
        { "source", Route::hostNormalised, nan, 1.0f },
        { "source", Route::raw, nan, 1.0f },
        { "source", Route::raw, -nan, 1.0f },
        { "source", Route::raw, inf, 1.0f },
        { "source", Route::raw, -inf, 1.0f },
        { "source", Route::raw, -0.5f, 0.0f },
        { "source", Route::raw, -3.0f, 0.0f },
        { "source", Route::raw, 2.9f, 2.0f },
        { "source", Route::raw, 3.0f, 2.0f },
        { "source", Route::raw, 1.0e30f, 2.0f },
        { "source", Route::raw, 1.7f, 1.0f },
        { "satType", Route::hostNormalised, nan, 1.0f },
        { "satType", Route::raw, nan, 1.0f },
        { "satType", Route::raw, inf, 1.0f },
        { "satType", Route::raw, -inf, 1.0f },
        { "satType", Route::raw, -1.0f, 0.0f },
        { "satType", Route::raw, 6.0f, 5.0f },
        { "satType", Route::raw, 1024.0f, 5.0f },
        { "satType", Route::raw, 3.99f, 3.0f },
        { "gain", Route::hostNormalised, nan, 1.0f },
        { "gain", Route::raw, nan, 1.0f },
        { "gain", Route::raw, inf, 1.0f },
        { "gain", Route::raw, -inf, 1.0f },
        { "gain", Route::raw, -2.0f, 0.0f },
        { "gain", Route::raw, -1.0e-30f, 0.0f },
        { "gain", Route::raw, 45.0f, 30.0f },
        { "gain", Route::raw, std::numeric_limits<float>::max(), 30.0f },
        { "gain", Route::raw, 4.3f, 4.3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + (c.route == Route::raw ? " raw " : " normalised ") + juce::String (c.value));
        TutorialProcessor p;
        // Stereo TANHYP at gain 4 tells every mode, curve and gain apart.
        setReal (p, "source", 1.0f);
        setReal (p, "satType", 2.0f);
        setReal (p, "gain", 4.0f);

        auto& param = parameter (p, c.id);
        const float last = param.getNormalisableRange().end;
        setReal (p, c.id, c.selected == last ? 0.0f : last);
        juce::MidiBuffer midi;
        auto before = testBlock (2, 256);
        p.processBlock (before, midi);

        auto* raw = p.parameters.getRawParameterValue (c.id);
        if (c.route == Route::hostNormalised)
            param.setValue (c.value);
        else
            raw->store (c.value);
        const float held = raw->load();
        ASSERT_TRUE (bitsOf (held) == bitsOf (c.value) || (std::isnan (held) && std::isnan (c.value))) << "the value under test must reach the processor, not " << held;

        const juce::String id (c.id);
        const int mode = id == tavik::params::sourceId ? static_cast<int> (c.selected) : tavik::stereo;
        const int curve = id == tavik::params::satTypeId ? static_cast<int> (c.selected) : Tavik::tanhyp;
        const float gain = id == tavik::params::gainId ? c.selected : 4.0f;

        auto buffer = testBlock (2, 256);
        auto expected = buffer;
        Tavik engine;
        tavik::processBlock (engine, expected.getWritePointer (0), expected.getWritePointer (1), 256, mode, curve, gain);
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 256 * sizeof (float)), 0) << "channel " << ch;
    }
}

TEST (ProcessorBlock, ParameterChangesTakeEffectAtTheNextBlock)
{
    TutorialProcessor p;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 4);
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (1, 0, 0.5f);

    setReal (p, "satType", 2.0f);
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), std::tanh (0.5f));

    setReal (p, "source", 0.0f);
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (1, 0, 0.5f);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentSource, 0);
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);
}

TEST (ProcessorBlock, ZeroLengthAndNarrowBuffersAreSafe)
{
    TutorialProcessor p;
    setReal (p, "source", 2.0f);
    setReal (p, "satType", 3.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    juce::AudioBuffer<float> none (0, 64);
    p.processBlock (none, midi);

    // One channel: shaped as if the right channel were silent.
    for (int mode = 0; mode < 3; ++mode)
    {
        setReal (p, "source", static_cast<float> (mode));
        auto mono = testBlock (1, 64);
        auto expected = mono;
        Tavik engine;
        tavik::processBlock (engine, expected.getWritePointer (0), nullptr, 64, mode, 3, 1.0f);
        p.processBlock (mono, midi);
        EXPECT_EQ (std::memcmp (mono.getReadPointer (0), expected.getReadPointer (0), 64 * sizeof (float)), 0) << mode;
    }
}

TEST (ProcessorBlock, DenormalsAreFlushedOnlyDuringTheCall)
{
    TutorialProcessor p;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 1);
    const float denormal = 1.0e-40f;
    buffer.setSample (0, 0, denormal);
    buffer.setSample (1, 0, denormal);
    // ARCTAN at gain 1 keeps a denormal denormal unless the input is read as zero.
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);

    volatile float tiny = denormal;
    EXPECT_GT (tiny * 2.0f, 0.0f) << "the caller's floating-point mode must be restored";
}
