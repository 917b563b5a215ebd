// The LV2 bundle in a host that bounds nothing: no bufs:boundedBlockLength, a maximum
// block length that is missing or smaller than the blocks it then runs, and control
// ports that it sets to whatever it likes. The plug-in must instantiate, shape every
// block as the engine does and do it without allocating on the audio thread.

#include "dsp/BlockProcessing.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/fuzz/Lv2StateHost.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using tavik::lv2::BlockLengths;
using tavik::lv2::Lv2StateHost;
using tavik::test::RealtimeCounts;
using tavik::test::RealtimeGuard;

constexpr uint32_t longestBlock = 8192;

struct Settings
{
    int mode;
    int curve;
    float gain;
};

/** Left and right of a two-second test signal: a swept sine on the left and a louder,
    slower one on the right, both driving every curve well into its bend. */
std::vector<float> testSignal (size_t length, int channel)
{
    std::vector<float> samples (length);

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = (double) i / Lv2StateHost::sampleRate;
        samples[i] = channel == 0 ? (float) (0.9 * std::sin (2.0 * M_PI * (110.0 + 400.0 * t) * t))
                                  : (float) (1.3 * std::sin (2.0 * M_PI * 73.0 * t));
    }

    return samples;
}

/** Runs the signal through the host in blocks of the given lengths, cycled, with the
    settings on the control ports, and returns both outputs. Every run is watched: none
    may allocate or free. */
std::vector<std::vector<float>> renderInBlocks (Lv2StateHost& host, const std::vector<std::vector<float>>& input,
                                                const std::vector<uint32_t>& lengths, long& allocations)
{
    std::vector<std::vector<float>> output (2, std::vector<float> (input[0].size()));
    size_t done = 0;

    for (size_t block = 0; done < input[0].size(); ++block)
    {
        const auto frames = (uint32_t) std::min<size_t> (lengths[block % lengths.size()], input[0].size() - done);

        for (int c = 0; c < 2; ++c)
            std::memcpy (host.input ((size_t) c), input[(size_t) c].data() + done, frames * sizeof (float));

        RealtimeCounts counts;
        {
            RealtimeGuard guard;
            host.run (frames);
            counts = guard.counts();
        }
        allocations += counts.allocations + counts.frees;

        for (int c = 0; c < 2; ++c)
            std::memcpy (output[(size_t) c].data() + done, host.output ((size_t) c), frames * sizeof (float));

        done += frames;
    }

    return output;
}

/** The engine's own block processing on the whole signal at once: the curves keep no
    state, so the plug-in's blocks must not change a single bit of it. The gain is the
    step of 0.2 nearest to it, in single precision, as a parameter with that step keeps it. */
std::vector<std::vector<float>> reference (std::vector<std::vector<float>> signal, Settings settings)
{
    const auto gain = 0.2f * std::floor (settings.gain / 0.2f + 0.5f);
    Tavik saturator;
    tavik::processBlock (saturator, signal[0].data(), signal[1].data(), (int) signal[0].size(),
                         settings.mode, settings.curve, gain);
    return signal;
}

::testing::AssertionResult bitIdentical (const std::vector<std::vector<float>>& actual,
                                         const std::vector<std::vector<float>>& expected)
{
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < expected[c].size(); ++i)
            if (std::memcmp (&actual[c][i], &expected[c][i], sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << c << " frame " << i << ": "
                                                     << actual[c][i] << " instead of " << expected[c][i];

    return ::testing::AssertionSuccess();
}

void setPorts (Lv2StateHost& host, Settings settings)
{
    host.control ("source") = (float) settings.mode;
    host.control ("satType") = (float) settings.curve;
    host.control ("gain") = settings.gain;
}

struct HostCase
{
    const char* name;
    BlockLengths blocks;
};

class Lv2WithoutBoundedBlocks : public ::testing::TestWithParam<HostCase>
{
};

TEST_P (Lv2WithoutBoundedBlocks, ShapesBlocksOfAnyLengthAsTheEngineDoesWithoutAllocating)
{
    Lv2StateHost host (TAVIK_LV2_BUNDLE, tavik::lv2::pluginUri, GetParam().blocks);

    const std::vector<std::vector<float>> input { testSignal (96000, 0), testSignal (96000, 1) };
    const std::vector<uint32_t> lengths { 1, 7, 512, 4096, 4097, longestBlock, 333, 8191, 64 };
    const Settings cases[] = { { 2, 2, 4.2f }, { 1, 4, 12.6f }, { 0, 5, 3.0f }, { 2, 3, 30.0f } };

    for (const auto& settings : cases)
    {
        SCOPED_TRACE ("mode " + std::to_string (settings.mode) + ", curve " + std::to_string (settings.curve)
                      + ", gain " + std::to_string (settings.gain));
        setPorts (host, settings);

        long allocations = 0;
        const auto output = renderInBlocks (host, input, lengths, allocations);

        EXPECT_TRUE (bitIdentical (output, reference (input, settings)));

        if (RealtimeGuard::available())
            EXPECT_EQ (allocations, 0) << "allocations and frees on the audio thread";
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts,
                          Lv2WithoutBoundedBlocks,
                          ::testing::Values (HostCase { "NoMaximumInItsOptions", { longestBlock, false, 0 } },
                                             HostCase { "AMaximumItRunsPast", { longestBlock, false, 256 } },
                                             HostCase { "ItsBoundAtTheLongestBlock", { longestBlock, true, longestBlock } }),
                          [] (const ::testing::TestParamInfo<HostCase>& info) { return std::string (info.param.name); });

// What a host leaves on a control port goes to the parameter as the same value would
// through the VST3: held within the range, snapped to its steps; a value that is no
// number at all leaves the parameter as it was.
TEST (Lv2ControlPorts, TakeOnlyValuesThatMakeSense)
{
    Lv2StateHost host (TAVIK_LV2_BUNDLE, tavik::lv2::pluginUri, { 2048, false, 0 });
    const std::vector<std::vector<float>> input { testSignal (2048, 0), testSignal (2048, 1) };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Step
    {
        float source, satType, gain;
        Settings expected;
    };

    const Step steps[] = {
        { 2.0f, 2.0f, 4.2f, { 2, 2, 4.2f } },
        { nan, nan, nan, { 2, 2, 4.2f } },
        { 7.0f, -3.0f, 1.0e30f, { 2, 0, 30.0f } },
        { 0.6f, 4.4f, -inf, { 1, 4, 30.0f } },
        { -1.0e30f, 5.5f, 2.23f, { 0, 5, 2.2f } },
        { inf, 1.0f, inf, { 0, 1, 2.2f } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (std::to_string (step.source) + " " + std::to_string (step.satType) + " " + std::to_string (step.gain));
        host.control ("source") = step.source;
        host.control ("satType") = step.satType;
        host.control ("gain") = step.gain;

        long allocations = 0;
        const auto output = renderInBlocks (host, input, { 2048 }, allocations);
        EXPECT_TRUE (bitIdentical (output, reference (input, step.expected)));
    }
}
// A project saved before the parameters were control ports holds the plug-in's block
// and no port values for them. The host restores it into a fresh instance whose ports
// hold their defaults and runs: the plug-in keeps what the project holds, and follows
// the ports from the first time the host moves one.
TEST (Lv2ControlPorts, AStateSavedBeforeThemOutlivesTheHostsDefaults)
{
    std::ifstream file (std::string (TAVIK_FIXTURES) + "/lv2-state-before-control-ports.ttl");
    const std::string turtle { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    const auto key = turtle.find (tavik::lv2::stateKey + "> \"");
    ASSERT_NE (key, std::string::npos) << turtle;
    const auto begin = key + tavik::lv2::stateKey.size() + 3;
    const auto text = turtle.substr (begin, turtle.find ('"', begin) - begin);

    Lv2StateHost host (TAVIK_LV2_BUNDLE, tavik::lv2::pluginUri, { 2048, false, 0 });
    std::vector<uint8_t> value (text.begin(), text.end());
    value.push_back (0);
    ASSERT_EQ (host.restore ({ { tavik::lv2::stateKey, value, LV2_ATOM__String } }), LV2_STATE_SUCCESS);

    const std::vector<std::vector<float>> input { testSignal (2048, 0), testSignal (2048, 1) };
    long allocations = 0;

    for (int block = 0; block < 2; ++block)
        EXPECT_TRUE (bitIdentical (renderInBlocks (host, input, { 2048 }, allocations), reference (input, { 2, 2, 4.8f })))
            << "block " << block;

    host.control ("gain") = 8.0f;
    EXPECT_TRUE (bitIdentical (renderInBlocks (host, input, { 2048 }, allocations), reference (input, { 2, 2, 8.0f })));
}
} // namespace
