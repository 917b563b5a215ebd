// Loads saved states into the built bundle in a process of its own, as a host opening a
// project does, so that a test survives what would take a host down.
//
//   tavik_state_replay save BUNDLE SOURCE SATTYPE GAIN OUT
//       the component state of a fresh instance at these settings, written to OUT
//   tavik_state_replay load BUNDLE FILE...
//       each file's bytes handed to a fresh instance as its component state, audio run
//       through it, then one line per file: the settings the plug-in holds
//       ("source satType gain"), or "none" when its state holds no settings.
//
// Exit status 0 when every load left finite audio, 1 on wrong use or a bundle that does
// not load, 2 when the audio after a load was not finite.

#include "tools/host/TavikHost.h"

#include "plugin/Parameters.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundle)
{
    juce::String error;
    auto plugin = tavik::host::loadVst3 (juce::File (bundle), sampleRate, blockSize, error);

    if (plugin == nullptr)
        std::fprintf (stderr, "cannot load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
    else
        plugin->prepareToPlay (sampleRate, blockSize);

    return plugin;
}

bool runsFinite (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = 1.5f * std::sin (0.01f * static_cast<float> (block * blockSize + i));
            audio.setSample (0, i, x);
            audio.setSample (1, i, -0.5f * x);
        }

        plugin.processBlock (audio, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (audio.getSample (channel, i)))
                    return false;
    }

    return true;
}

int save (const juce::StringArray& args)
{
    auto plugin = load (args[1]);

    if (plugin == nullptr)
        return 1;

    tavik::host::setRealValue (*tavik::host::findParameter (*plugin, tavik::params::sourceName), args[2].getFloatValue());
    tavik::host::setRealValue (*tavik::host::findParameter (*plugin, tavik::params::satTypeName), args[3].getFloatValue());
    tavik::host::setRealValue (*tavik::host::findParameter (*plugin, tavik::params::gainName), args[4].getFloatValue());

    const auto state = tavik::host::componentState (*plugin);
    return juce::File (args[5]).replaceWithData (state.getData(), state.getSize()) ? 0 : 1;
}

int replay (const juce::StringArray& args)
{
    bool finite = true;

    for (int i = 2; i < args.size(); ++i)
    {
        auto plugin = load (args[1]);
        juce::MemoryBlock bytes;

        if (plugin == nullptr || ! juce::File (args[i]).loadFileAsData (bytes))
            return 1;

        tavik::host::setComponentState (*plugin, bytes);
        finite = runsFinite (*plugin) && finite;

        auto values = tavik::host::processorValues (*plugin);

        if (values.empty())
            std::printf ("none\n");
        else
            std::printf ("%.9g %.9g %.9g\n", values[tavik::params::sourceId], values[tavik::params::satTypeId], values[tavik::params::gainId]);
        std::fflush (stdout);
    }

    return finite ? 0 : 2;
}
} // namespace

int main (int argc, char** argv)
{
    tavik::host::initialiseX11();
    juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.size() == 6 && args[0] == "save")
        return save (args);

    if (args.size() >= 3 && args[0] == "load")
        return replay (args);

    std::fprintf (stderr, "usage: tavik_state_replay save BUNDLE SOURCE SATTYPE GAIN OUT | load BUNDLE FILE...\n");
    return 1;
}
