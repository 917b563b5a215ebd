#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tavik::render
{

/** The Tavik VST3 hosted as a host loads it, with its three parameters, each set
    through the plug-in's own value conversion and read back as the plug-in reports
    it. Failures throw RenderError (tools/render/Options.h). */
class HostedTavik
{
public:
    /** Blocks never hold more frames than this. */
    static constexpr int blockSize = 512;

    HostedTavik (const juce::File& bundle, double sampleRate);

    void loadState (const juce::MemoryBlock& state);
    juce::MemoryBlock saveState();

    void setCurve (int curve);
    void setChannelMode (int mode);
    void setGain (float value);

    int curve() const;
    int channelMode() const;
    juce::String gainText() const;

    /** A run of blocks: prepare, then process each block in turn, then release. */
    void prepare (double sampleRate);
    void process (juce::AudioBuffer<float>& block);
    void release();

private:
    void setChoice (juce::AudioProcessorParameter& parameter, int index);
    juce::AudioProcessorParameter* parameter (const juce::String& name);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorParameter* source = nullptr;
    juce::AudioProcessorParameter* satType = nullptr;
    juce::AudioProcessorParameter* gain = nullptr;
    juce::MidiBuffer midi;
};

} // namespace tavik::render
