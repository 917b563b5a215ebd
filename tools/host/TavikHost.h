#pragma once

#include "tools/host/X11Setup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

/** What every program that hosts the Tavik bundle needs from the framework. */
namespace tavik::host
{

/** The plug-in classes of a VST3 bundle as a host lists them; empty when the path
    holds no loadable VST3 module. */
juce::OwnedArray<juce::PluginDescription> describeVst3 (const juce::File& bundle);

/** Loads the first plug-in class of a VST3 bundle through the framework's VST3
    hosting, synchronously. Call on the message thread. On failure returns null
    and describes the reason in error, without repeating the path. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle,
                                                     double sampleRate,
                                                     int blockSize,
                                                     juce::String& error);

/** The URI under which the Tavik LV2 bundle declares its plug-in. */
inline constexpr const char* lv2Uri = TAVIK_LV2_URI;

/** Loads the Tavik plug-in of an LV2 bundle through the framework's LV2 hosting,
    synchronously; the same contract as loadVst3. Fails rather than hand back a
    different Tavik.lv2 (one in ~/.lv2 or /usr/lib/lv2 declares the same URI and
    the LV2 library keeps the first it finds). */
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle,
                                                    double sampleRate,
                                                    int blockSize,
                                                    juce::String& error);

/** The hosted parameter whose name is exactly name, or null. A hosted VST3
    plug-in's parameter IDs are the wrapper's numeric IDs, so names are what
    identify the plug-in's own parameters from the host side. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor,
                                              const juce::String& name);

/** Sets a hosted parameter to a real value, converted to the normalised value by
    the plug-in's own text conversion, and returns the text that the plug-in
    reports for the value it took; for a mode or curve listed by name (the LV2's),
    the number of the step it took. */
juce::String setRealValue (juce::AudioProcessorParameter& parameter, float realValue);

/** The bytes that a hosted VST3 instance's component saves (IComponent::getState),
    as a host keeps them in its project. */
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin);

/** Hands bytes to a hosted VST3 instance as a host restoring a project does: to the
    component's IComponent::setState, then to the controller. */
void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes);

/** The raw parameter values saved in the plug-in's own part of a hosted instance's
    state, by parameter ID; empty if that part holds no Tavik state. */
std::map<juce::String, double> processorValues (juce::AudioPluginInstance& plugin);

} // namespace tavik::host
