#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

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

/** The input through a hosted instance, block by block, between a preparation and a
    release as a host does it. */
inline juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                              double sampleRate, int blockSize)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    plugin.prepareToPlay (sampleRate, blockSize);

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        plugin.processBlock (block, midi);
    }

    plugin.releaseResources();
    return output;
}
} // namespace tavik::testing
