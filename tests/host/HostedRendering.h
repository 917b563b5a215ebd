#pragma once

#include "dsp/BlockProcessing.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::testing
{
/** Two channels of different content spanning the curves' interesting range: a ramp
    from -2 to 2 on the left, a louder sine on the right. A length that is not a whole
    number of blocks makes the last block short. */
inline juce::AudioBuffer<float> rampAndSine (int length)
{
    juce::AudioBuffer<float> input (2, length);

    for (int i = 0; i < length; ++i)
    {
        input.setSample (0, i, -2.0f + 4.0f * (float) i / (float) (length - 1));
        input.setSample (1, i, 1.5f * std::sin (0.013f * (float) i));
    }

    return input;
}

/** Plays the stereo buffer in place through a prepared instance, in consecutive blocks
    of the given sizes, cycled, as a host's audio thread hands them over. */
inline void playInBlocks (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < buffer.getNumSamples();)
    {
        const int n = std::min (sizes[next++ % sizes.size()], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
        plugin.processBlock (block, midi);
        start += n;
    }
}

/** The input through a hosted instance, block by block, between a preparation and a
    release as a host does it. */
inline juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                              double sampleRate, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    plugin.prepareToPlay (sampleRate, blockSize);
    playInBlocks (plugin, output, { blockSize });
    plugin.releaseResources();
    return output;
}

/** The stereo input through the block processing itself, in blocks of blockSize
    samples, at the given settings: what a hosted instance must give back. */
inline juce::AudioBuffer<float> renderDirect (const juce::AudioBuffer<float>& input, int mode, int curve, float gain, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    Tavik saturator {};

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, output.getNumSamples() - start);
        tavik::processBlock (saturator, output.getWritePointer (0, start), output.getWritePointer (1, start), n, mode, curve, gain);
    }

    return output;
}

/** Success when two stereo renderings hold the same bits in every sample; else the
    first sample where they differ. */
inline ::testing::AssertionResult sameBits (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != 2 || expected.getNumChannels() != 2 || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << actual.getNumChannels() << " channels of " << actual.getNumSamples() << " samples instead of "
                                             << expected.getNumChannels() << " of " << expected.getNumSamples();

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (std::memcmp (actual.getReadPointer (channel, i), expected.getReadPointer (channel, i), sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << channel << " sample " << i << ": " << actual.getSample (channel, i)
                                                     << " instead of " << expected.getSample (channel, i);

    return ::testing::AssertionSuccess();
}
} // namespace tavik::testing
