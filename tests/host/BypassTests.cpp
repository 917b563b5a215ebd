// The host's bypass of the built bundles, through the framework's hosting: the VST3
// wrapper's bypass parameter, and the LV2 "enabled" port that the framework's LV2 host
// shows as a bypass parameter. Bypassed, the plug-in hands back what it was given.

#include "tests/host/BundleUnderTest.h"
#include "tests/host/HostedRendering.h"
#include "tools/host/TavikHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A bundle format, named, and how to load the built bundle of it. */
struct Format
{
    const char* name;
    std::unique_ptr<juce::AudioPluginInstance> (*load) (juce::String& error);

    friend void PrintTo (const Format& format, std::ostream* os) { *os << format.name; }
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param.name;
}

/** Both channels in ±1.5: a sine and noise across the range where the curves bend, and
    values that a copy made by arithmetic rather than by moving bits could change (signed
    zeros, a subnormal, the smallest normal), thirds, the ends and the float just below
    1.5. The length leaves the last block short. */
juce::AudioBuffer<float> testSignal()
{
    constexpr int length = 3 * blockSize + 77;
    juce::AudioBuffer<float> signal (2, length);
    const float special[] = { 0.0f, -0.0f, 1.0e-40f, -std::numeric_limits<float>::min(),
                              1.5f, -1.5f, 1.0f / 3.0f, -2.0f / 3.0f, std::nextafter (1.5f, 0.0f), 1.0e-30f };
    std::uint32_t state = 0x2545F491u;

    for (int i = 0; i < length; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float uniform = static_cast<float> (state >> 8) / static_cast<float> (1u << 24);
        signal.setSample (0, i, 1.5f * std::sin (0.021f * static_cast<float> (i) + 0.3f));
        signal.setSample (1, i, 3.0f * uniform - 1.5f);
    }

    for (int i = 0; i < static_cast<int> (std::size (special)); ++i)
    {
        signal.setSample (0, 5 * i, special[i]);
        signal.setSample (1, length - 1 - 7 * i, -special[i]);
    }

    return signal;
}

class HostBypass : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = GetParam().load (error);

        if (plugin == nullptr && error.contains ("in its place"))
            GTEST_SKIP() << "an installed Tavik.lv2 (/usr/lib/lv2 or /usr/local/lib/lv2) hides the built one: " << error;

        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    /** The input through the prepared instance, block by block, as a host plays it. */
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (input);
        tavik::testing::playInBlocks (*plugin, output, { blockSize });
        return output;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Stereo TANHYP at gain 8 changes nearly every sample. The bypass is switched on, off and
// on again between blocks while the instance plays, as a host's button or automation
// does it: each pass must be the input itself while it is on, and what the plug-in made
// of the input before the bypass was ever touched while it is off.
TEST_P (HostBypass, PassesTheInputThroughBitForBitOnlyWhileOn)
{
    const std::pair<const char*, float> settings[] = { { "Source", 1.0f }, { "SatType", 2.0f }, { "Gain", 8.0f } };
    for (const auto& [name, value] : settings)
    {
        auto* parameter = tavik::host::findParameter (*plugin, name);
        ASSERT_NE (parameter, nullptr) << name;
        ASSERT_EQ (tavik::host::setRealValue (*parameter, value).getFloatValue(), value) << name;
    }

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host sees no parameter flagged as bypass";
    ASSERT_TRUE (plugin->getParameters().contains (bypass));
    EXPECT_EQ (bypass->getValue(), 0.0f) << "a fresh instance must start active";

    const auto input = testSignal();
    const auto shaped = play (input);
    int changed = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            changed += shaped.getSample (channel, i) != input.getSample (channel, i) ? 1 : 0;

    ASSERT_GT (changed, input.getNumSamples()) << "the setting must change the signal for the bypass to show";

    struct Step { float value; bool bypassed; };
    const Step steps[] = { { 1.0f, true }, { 0.0f, false }, { 1.0f, true } };

    for (int step = 0; step < static_cast<int> (std::size (steps)); ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step) + (steps[step].bypassed ? ": bypassed" : ": active"));
        bypass->setValueNotifyingHost (steps[step].value);
        EXPECT_EQ (bypass->getValue(), steps[step].value);

        const auto output = play (input);
        EXPECT_TRUE (tavik::testing::sameBits (output, steps[step].bypassed ? input : shaped));
    }
}

// The LV2 tests' program has the LV2 bundle; the VST3 one is checked in the host
// tests' program, which cross builds have too.
#ifdef TAVIK_LV2_BUNDLE
std::unique_ptr<juce::AudioPluginInstance> loadLv2Bundle (juce::String& error)
{
    // ~/.lv2 is on the LV2 library's search path and scripts/run installs a Tavik.lv2
    // there: an empty home while the library looks leaves only the built bundle.
    const char* ownHome = std::getenv ("HOME");
    const std::optional<std::string> savedHome = ownHome != nullptr ? std::optional<std::string> (ownHome) : std::nullopt;
    const juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    auto plugin = tavik::host::loadLv2 (juce::File (TAVIK_LV2_BUNDLE), sampleRate, blockSize, error);

    if (savedHome.has_value())
        setenv ("HOME", savedHome->c_str(), 1);
    else
        unsetenv ("HOME");

    return plugin;
}

INSTANTIATE_TEST_SUITE_P (Bundle, HostBypass, ::testing::Values (Format { "LV2", &loadLv2Bundle }), formatName);
#else
std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle (juce::String& error)
{
    return tavik::host::loadVst3 (tavik::testing::bundleUnderTest(), sampleRate, blockSize, error);
}

INSTANTIATE_TEST_SUITE_P (Bundle, HostBypass, ::testing::Values (Format { "VST3", &loadVst3Bundle }), formatName);
#endif
} // namespace
