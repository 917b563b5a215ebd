// The built bundle loaded through the framework's VST3 hosting, as a host uses it.

#include "dsp/BlockProcessing.h"
#include "plugin/Parameters.h"
#include "tests/host/BundleUnderTest.h"
#include "tests/host/HostedRendering.h"
#include "tests/support/LayoutProposals.h"
#include "tools/host/TavikHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace
{
// The rate and block size at which every instance is loaded, prepared and rendered.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Resolved once, on the first call, and shared by every test.
const juce::File& bundle()
{
    static const juce::File file (tavik::testing::bundleUnderTest());
    return file;
}

juce::AudioBuffer<float> testInput()
{
    // 5 × 512 + 123 = 2683 samples: five whole blocks and a short 123-sample last block.
    return tavik::testing::rampAndSine (5 * blockSize + 123);
}

class HostedTavik : public ::testing::Test
{
protected:
    // Each test gets its own freshly loaded instance, so settings never carry over from one test
    // to the next.
    void SetUp() override
    {
        juce::String error;
        plugin = tavik::host::loadVst3 (bundle(), sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    juce::AudioProcessorParameter& parameter (const char* name)
    {
        auto* found = tavik::host::findParameter (*plugin, name);

        // A missing name throws, because a reference cannot be null. gtest counts the uncaught
        // exception as a failure of the test.
        if (found == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + name);

        return *found;
    }

    /** Renders the test input through the hosted plug-in as it is set, and directly
        through the block processing with the values that the plug-in holds. */
    void expectRendersLikeTheBlockProcessing (int mode, int curve)
    {
        // The processor's own values, keyed by parameter id. The direct rendering takes its gain
        // from here, not from the host's normalised value.
        auto values = tavik::host::processorValues (*plugin);
        ASSERT_EQ (values.size(), 3u);
        EXPECT_EQ (values[tavik::params::sourceId], mode);
        EXPECT_EQ (values[tavik::params::satTypeId], curve);

        const auto input = testInput();
        // Both renderings start from the same input with the same block size, so any bit that
        // differs comes from the hosted path.
        EXPECT_TRUE (tavik::testing::sameBits (tavik::testing::renderHosted (*plugin, input, sampleRate, blockSize),
                                               tavik::testing::renderDirect (input, mode, curve, (float) values[tavik::params::gainId], blockSize)));
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST (HostedDescription, NamesThePluginAsAHostListsIt)
{
    const auto descriptions = tavik::host::describeVst3 (bundle());
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Tavik");
    EXPECT_EQ (description.manufacturerName, "KELVOR");
    EXPECT_EQ (description.version, "0.9.0");
    // Checked with contains rather than equality, so other text may surround Fx.
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (HostedTavik, HasOneStereoBusEachWay)
{
    EXPECT_EQ (plugin->getName(), "Tavik");
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST_F (HostedTavik, ListsThreeContinuousParametersThenTheWrappersBypass)
{
    struct Expected
    {
        const char* name;
        float defaultValue;
    };

    // The processor has no bypass parameter of its own, so the VST3 wrapper appends
    // one. Its parameters are not discrete, so the wrapper reports no step count and
    // the host sees the framework's default.
    const Expected expected[] = { { "Source", 0.5f }, { "SatType", 0.2f }, { "Gain", 0.18257419f } };

    const auto& parameters = plugin->getParameters();
    // The three processor parameters, plus the appended bypass at index 3.
    ASSERT_EQ (parameters.size(), 4);

    for (int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (expected[index].name);
        const auto& p = *parameters[index];
        EXPECT_EQ (p.getName (64), expected[index].name);
        EXPECT_EQ (p.getLabel(), "");
        EXPECT_FLOAT_EQ (p.getDefaultValue(), expected[index].defaultValue);
        EXPECT_FLOAT_EQ (p.getValue(), expected[index].defaultValue);
        EXPECT_EQ (p.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        EXPECT_FALSE (p.isDiscrete());
        EXPECT_TRUE (p.isAutomatable());
    }

    const auto& bypass = *parameters[3];
    EXPECT_EQ (plugin->getBypassParameter(), &bypass);
    EXPECT_EQ (bypass.getName (64), "Bypass");
    EXPECT_EQ (bypass.getNumSteps(), 2);
    EXPECT_TRUE (bypass.isDiscrete());
    EXPECT_EQ (bypass.getDefaultValue(), 0.0f);
}

TEST_F (HostedTavik, ShowsValuesAsThePluginSnapsThem)
{
    struct Case
    {
        const char* name;
        float normalised;
        const char* text;
    };

    // Source snaps to three values, with 0.75 rounding up to 2. SatType snaps to six values, with
    // 0.5 giving 3. Gain shows 30 × normalised² to one decimal, so sqrt(2.23/30) shows 2.2.
    const Case cases[] = {
        { "Source", 0.0f, "0" },   { "Source", 0.5f, "1" },    { "Source", 0.75f, "2" },  { "Source", 1.0f, "2" },
        { "SatType", 0.0f, "0" },  { "SatType", 0.2f, "1" },   { "SatType", 0.5f, "3" },  { "SatType", 1.0f, "5" },
        { "Gain", 0.0f, "0.0" },   { "Gain", 0.18257419f, "1.0" }, { "Gain", 1.0f, "30.0" },
        { "Gain", std::sqrt (2.23f / 30.0f), "2.2" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parameter (c.name).getText (c.normalised, 64), c.text) << c.name << " at " << c.normalised;
}

TEST_F (HostedTavik, ReadsTextBackThroughThePluginsConversion)
{
    struct Case
    {
        const char* name;
        const char* text;
        float normalised;
    };

    // Gain text maps back to sqrt(value / 30) after snapping to one decimal, so "2.23" reads as
    // 2.2. Out-of-range text clamps, with 45 going to 1 and -3 to 0. SatType 3 of 5 gives 0.6.
    const Case cases[] = {
        { "Source", "2", 1.0f },
        { "SatType", "3", 0.6f },
        { "Gain", "1", 0.18257419f },
        { "Gain", "7.4", std::sqrt (7.4f / 30.0f) },
        { "Gain", "2.23", std::sqrt (2.2f / 30.0f) },
        { "Gain", "45", 1.0f },
        { "Gain", "-3", 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (c.name).getValueForText (c.text), c.normalised, 1.0e-6f) << c.name << " \"" << c.text << "\"";
}

TEST_F (HostedTavik, HostValueOfThreeQuartersOnSourceRendersLinked)
{
    // 0.75 must snap to source 2. The render check then requires that value to equal
    // tavik::linked, and the untouched curve to equal Tavik::arctan.
    parameter ("Source").setValueNotifyingHost (0.75f);
    EXPECT_EQ (parameter ("Source").getText (parameter ("Source").getValue(), 64), "2");
    expectRendersLikeTheBlockProcessing (tavik::linked, Tavik::arctan);
}

TEST_F (HostedTavik, RefusesLayoutsWithoutTwoChannelsEachWay)
{
    // Every proposal, accepted or refused, must leave both buses stereo. Rendering afterwards at
    // the default settings must still match the block processing.
    for (const auto& proposal : tavik::testing::layoutProposals())
    {
        SCOPED_TRACE (proposal.what);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (proposal.layout()), proposal.supported);
        EXPECT_EQ (plugin->setBusesLayout (proposal.layout()), proposal.supported);
        EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }

    expectRendersLikeTheBlockProcessing (tavik::stereo, Tavik::arctan);
}

TEST_F (HostedTavik, StateRestoresTheValuesInAFreshInstance)
{
    // A freshly loaded instance holds 1.0 for each processor value.
    EXPECT_EQ (tavik::host::processorValues (*plugin), (std::map<juce::String, double> { { "gain", 1.0 }, { "satType", 1.0 }, { "source", 1.0 } }));

    // setRealValue returns the text the parameter shows after the change.
    EXPECT_EQ (tavik::host::setRealValue (parameter ("Source"), 0.0f), "0");
    EXPECT_EQ (tavik::host::setRealValue (parameter ("SatType"), 4.0f), "4");
    EXPECT_EQ (tavik::host::setRealValue (parameter ("Gain"), 7.4f), "7.4");

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto saved = tavik::host::processorValues (*plugin);

    juce::String error;
    auto fresh = tavik::host::loadVst3 (bundle(), sampleRate, blockSize, error);
    ASSERT_NE (fresh, nullptr) << error;
    // The saved state goes into a second instance loaded from the same bundle, with no other
    // settings applied to it.
    fresh->setStateInformation (state.getData(), (int) state.getSize());

    const char* names[] = { "Source", "SatType", "Gain" };

    for (auto* name : names)
    {
        auto& original = parameter (name);
        auto& restored = *tavik::host::findParameter (*fresh, name);
        // Both the text and the normalised value must match the original instance.
        EXPECT_EQ (restored.getText (restored.getValue(), 64), original.getText (original.getValue(), 64)) << name;
        EXPECT_FLOAT_EQ (restored.getValue(), original.getValue()) << name;
    }

    // The processor values must equal the map saved before reloading, with gain kept at 7.4.
    EXPECT_EQ (tavik::host::processorValues (*fresh), saved);
    EXPECT_FLOAT_EQ ((float) saved.at ("gain"), 7.4f);
}

using RenderCase = std::tuple<int, int, float>;

class HostedRendering : public HostedTavik, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (HostedRendering, IsBitExactWithTheBlockProcessing)
{
    const auto [mode, curve, gain] = GetParam();

    // Integer settings must come back as their own integer text, which shows they landed on the
    // intended step.
    EXPECT_EQ (tavik::host::setRealValue (parameter ("Source"), (float) mode), juce::String (mode));
    EXPECT_EQ (tavik::host::setRealValue (parameter ("SatType"), (float) curve), juce::String (curve));
    tavik::host::setRealValue (parameter ("Gain"), gain);

    expectRendersLikeTheBlockProcessing (mode, curve);
}

// 3 modes × 6 curves × 4 gains gives 72 cases, with gains at zero, unity, a fraction and the top
// of the range.
INSTANTIATE_TEST_SUITE_P (EveryModeAndCurve,
                          HostedRendering,
                          ::testing::Combine (::testing::Range (0, 3),
                                              ::testing::Range (0, 6),
                                              ::testing::Values (0.0f, 1.0f, 4.2f, 30.0f)),
                          [] (const ::testing::TestParamInfo<RenderCase>& test)
                          {
                              // Each name joins the mode, the curve and the gain to one decimal,
                              // then drops every character gtest forbids in names. Gain 4.2
                              // becomes gain42, and 0.0 becomes gain00.
                              const auto name = tavik::params::channelModeNames()[std::get<0> (test.param)]
                                              + "_" + tavik::params::curveNames()[std::get<1> (test.param)]
                                              + "_gain" + juce::String (std::get<2> (test.param), 1);
                              return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_").toStdString();
                          });
} // namespace
