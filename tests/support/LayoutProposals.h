#pragma once

// The bus layouts that hosts propose to an effect with one bus each way, both buses on,
// and whether Tavik takes each: two channels in and two out, nothing else.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tavik::testing
{
struct LayoutProposal
{
    const char* what;
    juce::AudioChannelSet input, output;
    bool supported;

    juce::AudioProcessor::BusesLayout layout() const
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (input);
        buses.outputBuses.add (output);
        return buses;
    }
};

inline std::vector<LayoutProposal> layoutProposals()
{
    using Set = juce::AudioChannelSet;

    return {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, mono out", Set::mono(), Set::mono(), false },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "5.1 both ways", Set::create5point1(), Set::create5point1(), false },
        { "mono in, 5.1 out", Set::mono(), Set::create5point1(), false },
    };
}
} // namespace tavik::testing
