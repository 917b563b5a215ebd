// Writes the factory presets from the built bundles: a VST3 preset file for each,
// holding the state that the hosted component saves with the preset's values set, and
// the LV2 bundle's presets with their manifest entries.

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include "tools/host/TavikHost.h"
#include "tools/presets/Lv2Presets.h"
#include "tools/presets/Vst3PresetFile.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

juce::AudioProcessorParameter& parameter (juce::AudioProcessor& processor, const char* name)
{
    auto* found = tavik::host::findParameter (processor, name);

    if (found == nullptr)
        fail (juce::String ("the hosted plug-in has no parameter \"") + name + "\"");

    return *found;
}

/** Sets a parameter and checks what the plug-in reports back, so that a preset file
    never holds a value other than the table's. */
void set (juce::AudioProcessor& processor, const char* name, float value)
{
    const auto reported = tavik::host::setRealValue (parameter (processor, name), value).getFloatValue();

    if (std::abs (reported - value) > 1.0e-4f)
        fail (juce::String ("the plug-in reports ") + name + " " + juce::String (reported) + " after being set to " + juce::String (value));
}

void writeVst3Presets (const juce::File& bundle, const juce::File& module, const juce::File& folder)
{
    std::string error;
    const auto classId = tavik::presets::componentClassId (module.getFullPathName().toStdString(), error);

    if (classId.empty())
        fail ("cannot read the class ID of " + module.getFullPathName() + ": " + error);

    juce::String loadError;
    const auto instance = tavik::host::loadVst3 (bundle, 48000.0, 512, loadError);

    if (instance == nullptr)
        fail ("cannot load " + bundle.getFullPathName() + ": " + loadError);

    // The folder holds the current table's files only, as it is installed whole.
    if (! folder.deleteRecursively() || ! folder.createDirectory())
        fail ("cannot make the folder " + folder.getFullPathName());

    for (const auto& preset : tavik::presets::factoryPresets)
    {
        set (*instance, tavik::params::sourceName, static_cast<float> (preset.source));
        set (*instance, tavik::params::satTypeName, static_cast<float> (preset.satType));
        set (*instance, tavik::params::gainName, preset.gain);

        const auto state = tavik::host::componentState (*instance);
        const auto* begin = static_cast<const unsigned char*> (state.getData());
        const auto bytes = tavik::presets::vstPresetFile (classId, { begin, begin + state.getSize() });
        const auto file = folder.getChildFile (juce::String (preset.name) + ".vstpreset");

        if (state.isEmpty() || ! file.replaceWithData (bytes.data(), bytes.size()))
            fail ("cannot write " + file.getFullPathName());
    }
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4 && argc != 5)
    {
        std::cerr << "Usage: tavik-write-presets VST3_BUNDLE VST3_MODULE PRESET_FOLDER [LV2_BUNDLE]\n"
                     "Writes a VST3 preset file for each factory preset into PRESET_FOLDER, from the\n"
                     "state of the bundle's component, and the presets into LV2_BUNDLE.\n";
        return 2;
    }

    tavik::host::initialiseX11();
    juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        writeVst3Presets (juce::File (argv[1]), juce::File (argv[2]), juce::File (argv[3]));

        if (argc == 5)
            if (const auto error = tavik::presets::writeLv2Presets (juce::File (argv[4])); error.isNotEmpty())
                fail (error);
    }
    catch (const std::runtime_error& error)
    {
        std::cerr << "tavik-write-presets: " << error.what() << std::endl;
        return 1;
    }

    return 0;
}
