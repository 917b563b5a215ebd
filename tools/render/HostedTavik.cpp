/*
 * Wraps a VST3 plug-in instance, loaded through the host helpers, for rendering. The constructor
 * loads it with the fixed block size, looks up three parameters by name and switches it to
 * non-realtime mode, failing with RenderError at any step. Setters go through host::setRealValue
 * and check the text the plug-in reports back, and getters parse that text. prepare, process for
 * each block, and release bracket each run.
 */
#include "tools/render/HostedTavik.h"

#include "plugin/Parameters.h"
#include "tools/host/TavikHost.h"
#include "tools/render/Options.h"

#include <cmath>

namespace tavik::render
{
namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

int choice (const juce::AudioProcessorParameter& parameter, const juce::StringArray& names)
{
    const auto text = parameter.getText (parameter.getValue(), 64);
    const int index = text.getIntValue();

    // The text must be a bare decimal index within names. "-1", "2.0" or a label fails, and so
    // does an index past the last name.
    if (! text.containsOnly ("0123456789") || index >= names.size())
        fail ("the plug-in reports an unknown " + parameter.getName (64) + " " + text);

    return index;
}
} // namespace

HostedTavik::HostedTavik (const juce::File& bundle, double sampleRate)
{
    juce::String error;
    instance = host::loadVst3 (bundle, sampleRate, blockSize, error);

    if (instance == nullptr)
        fail ("cannot load " + bundle.getFullPathName() + ": " + error);

    source = parameter (params::sourceName);
    satType = parameter (params::satTypeName);
    gain = parameter (params::gainName);
    instance->setNonRealtime (true);
}

void HostedTavik::loadState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

juce::MemoryBlock HostedTavik::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void HostedTavik::setCurve (int curve)      { setChoice (*satType, curve); }
void HostedTavik::setChannelMode (int mode) { setChoice (*source, mode); }

void HostedTavik::setGain (float value)
{
    const auto reported = host::setRealValue (*gain, value);

    // Half a gain step plus a little rounding slack is allowed, so a value the plug-in snapped to
    // its nearest step passes, while one moved further fails.
    if (std::abs (reported.getFloatValue() - value) > 0.5f * params::gainInterval + 1.0e-4f)
        fail ("the plug-in reports gain " + reported + " after being set to " + juce::String (value));
}

int HostedTavik::curve() const              { return choice (*satType, params::curveNames()); }
int HostedTavik::channelMode() const        { return choice (*source, params::channelModeNames()); }
juce::String HostedTavik::gainText() const  { return gain->getText (gain->getValue(), 64); }

void HostedTavik::prepare (double sampleRate) { instance->prepareToPlay (sampleRate, blockSize); }
void HostedTavik::release()                   { instance->releaseResources(); }

void HostedTavik::process (juce::AudioBuffer<float>& block)
{
    // The same buffer is reused for every block and the plug-in may leave events in it, so each
    // block starts with no MIDI.
    midi.clear();
    instance->processBlock (block, midi);
}

void HostedTavik::setChoice (juce::AudioProcessorParameter& parameter, int index)
{
    const auto reported = host::setRealValue (parameter, static_cast<float> (index));

    // This is an exact text match: after setting 2, only "2" passes.
    if (reported != juce::String (index))
        fail ("the plug-in reports " + parameter.getName (64) + " " + reported + " after being set to " + juce::String (index));
}

juce::AudioProcessorParameter* HostedTavik::parameter (const juce::String& name)
{
    auto* found = host::findParameter (*instance, name);

    if (found == nullptr)
        fail ("the hosted plug-in has no parameter \"" + name + "\"");

    return found;
}

} // namespace tavik::render
