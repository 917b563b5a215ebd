/*
 * Host-side helpers for a loaded plug-in: loading a VST3, finding a parameter by name, setting a
 * parameter from a real value, and reading or writing the VST3 component state. State passes
 * through the framework's host XML. componentState unwraps its IComponent part, setComponentState
 * wraps bytes back into the same shape, and processorValues parses the unwrapped bytes as the
 * plug-in's own parameter tree.
 */
#include "tools/host/TavikHost.h"

#include "plugin/Parameters.h"

#include <cmath>

juce::OwnedArray<juce::PluginDescription> tavik::host::describeVst3 (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::VST3PluginFormat().findAllTypesForFile (descriptions, bundle.getFullPathName());
    return descriptions;
}

std::unique_ptr<juce::AudioPluginInstance> tavik::host::loadVst3 (const juce::File& bundle,
                                                                  double sampleRate,
                                                                  int blockSize,
                                                                  juce::String& error)
{
    // Both a bundle directory and a single module file are accepted.
    if (! bundle.isDirectory() && ! bundle.existsAsFile())
    {
        error = "no such file or directory";
        return {};
    }

    const auto descriptions = describeVst3 (bundle);

    if (descriptions.isEmpty())
    {
        error = "it holds no VST3 plug-in";
        return {};
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    // Only the first class is created. A failure that leaves error empty gets the generic message
    // below.
    auto instance = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be created";

    return instance;
}

juce::AudioProcessorParameter* tavik::host::findParameter (juce::AudioProcessor& processor,
                                                          const juce::String& name)
{
    // The first parameter whose name, read at up to 1024 characters, equals name is returned.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

juce::String tavik::host::setRealValue (juce::AudioProcessorParameter& parameter, float realValue)
{
    // The LV2 lists the mode and the curve by name: there the value goes in as the name
    // of the step it snaps to, and comes back as that step's number.
    const auto* names = parameter.getName (64) == tavik::params::sourceName   ? &tavik::params::channelModeNames()
                      : parameter.getName (64) == tavik::params::satTypeName ? &tavik::params::curveNames()
                                                                              : nullptr;

    // The step path is taken only when the parameter's current text is one of the names. The value
    // then rounds to the nearest step and is clamped to the list, so 1.6 gives step 2 and -3 gives
    // step 0.
    if (names != nullptr && names->contains (parameter.getText (parameter.getValue(), 1024)))
    {
        const auto step = juce::jlimit (0, names->size() - 1, static_cast<int> (std::floor (realValue + 0.5f)));
        parameter.setValueNotifyingHost (parameter.getValueForText ((*names)[step]));
        return juce::String (names->indexOf (parameter.getText (parameter.getValue(), 1024)));
    }

    // Any other parameter receives the value as text, such as "0.4", parsed by the plug-in's own
    // conversion.
    parameter.setValueNotifyingHost (parameter.getValueForText (juce::String (realValue)));
    return parameter.getText (parameter.getValue(), 1024);
}

// The framework's VST3 host keeps the component's and the controller's states, base64,
// in XML of its own.
juce::MemoryBlock tavik::host::componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);

    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;

    // Anything other than host XML with an IComponent child yields an empty block.
    if (head != nullptr && head->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());

    return component;
}

void tavik::host::setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    // The controller is handed the same bytes as the component.
    state.createNewChildElement ("IEditController")->addTextElement (bytes.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

std::map<juce::String, double> tavik::host::processorValues (juce::AudioPluginInstance& plugin)
{
    const auto component = componentState (plugin);
    const auto tree = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());

    // Empty when the bytes are not a tree whose root tag is the plug-in's state type.
    if (tree == nullptr || ! tree->hasTagName (tavik::params::stateType))
        return {};

    std::map<juce::String, double> values;

    // Each PARAM child maps its id to its value. If an id repeats, the last one is kept.
    for (auto* child : tree->getChildWithTagNameIterator ("PARAM"))
        values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");

    return values;
}
