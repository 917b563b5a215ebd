/*
 * Implements the tavik-render command. It parses the arguments, then prints usage, writes plot
 * pictures, or renders an input WAV (or the built-in test signal) through the hosted plug-in.
 * Paths are checked before the plug-in loads. One job is built per file to write; each applies its
 * preset and curve on top of the option settings, renders block by block into a WAV committed
 * through a temporary file, and prints the settings the plug-in reports with input and output
 * levels and distortion per channel. Every failure is a RenderError, which main turns into a
 * message and exit code 1.
 */
#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include "tools/host/TavikHost.h"
#include "tools/render/AudioFiles.h"
#include "tools/render/HostedTavik.h"
#include "tools/render/Options.h"
#include "tools/render/Plot.h"
#include "tools/render/TestSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
using tavik::render::RenderError;

[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

juce::String decibels (float level)
{
    // Converts amplitude to decibels with two decimals: 0.5 gives -6.02 and 1 gives 0. A level of
    // zero gives "-inf" instead of taking log10(0).
    return level > 0.0f ? juce::String (20.0 * std::log10 (static_cast<double> (level)), 2) : juce::String ("-inf");
}

/** Peak and RMS level of each of two channels, gathered block by block. */
class Levels
{
public:
    void add (const juce::AudioBuffer<float>& block, int n)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = block.getReadPointer (channel);

            for (int i = 0; i < n; ++i)
            {
                const auto magnitude = std::abs (samples[i]);
                peak[channel] = juce::jmax (peak[channel], magnitude);
                sumOfSquares[channel] += static_cast<double> (samples[i]) * samples[i];
            }
        }

        frames += n;
    }

    juce::String describe (int channel) const
    {
        // RMS is taken over every frame added so far; before any frame it is 0, which prints as
        // "-inf". A full-scale square wave reads 0 dBFS for both peak and RMS.
        const auto rms = frames > 0 ? static_cast<float> (std::sqrt (sumOfSquares[channel] / static_cast<double> (frames))) : 0.0f;
        return "peak " + decibels (peak[channel]) + " dBFS  RMS " + decibels (rms) + " dBFS";
    }

private:
    float peak[2] {};
    double sumOfSquares[2] {};
    juce::int64 frames = 0;
};

/** How far each of two channels is from a scaled copy of its input: the energy of the
    output less its best least-squares fit a·input, relative to the output's energy,
    gathered block by block from the sums of input², output² and input·output. */
class Distortion
{
public:
    void add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int n)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* in = input.getReadPointer (channel);
            const auto* out = output.getReadPointer (channel);

            for (int i = 0; i < n; ++i)
            {
                inIn[channel] += static_cast<double> (in[i]) * in[i];
                outOut[channel] += static_cast<double> (out[i]) * out[i];
                inOut[channel] += static_cast<double> (in[i]) * out[i];
            }
        }
    }

    juce::String describe (int channel) const
    {
        if (outOut[channel] == 0.0)
            return "distortion -inf dB";

        // This is the share of output energy explained by the best scale a = inOut/inIn, i.e. the
        // squared correlation. For output = 0.5·input, it is 0.25S²/(S·0.25S) = 1, leaving a
        // residual of 0. A silent input explains nothing, so the residual is 1 and the result is 0
        // dB.
        const auto fitted = inIn[channel] > 0.0 ? inOut[channel] * inOut[channel] / (inIn[channel] * outOut[channel]) : 0.0;
        const auto residual = 1.0 - fitted;

        // Rounding leaves about 1e-16 of an output that is an exact copy.
        if (residual < 1.0e-12)
            return "distortion below -120 dB";

        // For example, a residual of 0.01 reads -20.00 dB.
        return "distortion " + juce::String (10.0 * std::log10 (residual), 2) + " dB";
    }

private:
    double inIn[2] {};
    double outOut[2] {};
    double inOut[2] {};
};

/** One file to render: the preset and the curve set for it on top of the options' other
    settings, and the name of the file (without -o). */
struct Job
{
    juce::String name;
    const tavik::presets::FactoryPreset* preset = nullptr;
    std::optional<int> curve;
};

juce::MemoryBlock readState (const juce::File& file)
{
    const auto name = file.getFullPathName();
    juce::MemoryBlock state;

    if (! file.existsAsFile() || ! file.loadFileAsData (state))
        fail ("cannot read state file " + name);

    // Being readable is not enough: the file must also decode as the processor's binary XML with
    // root VST3PluginState, or it is refused before any plug-in loads.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        fail ("state file " + name + " is not a saved plug-in state");

    return state;
}

juce::File findBundle (const tavik::render::Options& options)
{
    if (options.plugin != juce::File())
    {
        if (! options.plugin.exists())
            fail ("no plug-in bundle at " + options.plugin.getFullPathName());

        return options.plugin;
    }

    // Beside an installed program first (bin/../lib/vst3), so that a packaged copy,
    // wherever its root was unpacked, finds the bundle that came with it.
    const auto program = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // For a program at prefix/bin/tavik-render, the first candidate is prefix/lib/vst3/Tavik.vst3.
    // The first candidate that is a directory wins; the rest are only fallbacks.
    const juce::File candidates[] { program.getParentDirectory().getSiblingFile ("lib/vst3/Tavik.vst3"),
                                    juce::File (TAVIK_BUILT_BUNDLE),
                                    home.getChildFile (".vst3/Tavik.vst3"),
                                    juce::File ("/usr/lib/vst3/Tavik.vst3"),
                                    juce::File ("/usr/local/lib/vst3/Tavik.vst3") };

    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    fail ("no Tavik.vst3 found (see --help for where it is looked for; give --plugin)");
}

void checkWritable (const juce::File& target)
{
    if (target.isDirectory())
        fail ("output " + target.getFullPathName() + " is a directory");

    // This is checked before the plug-in loads, so a bad path fails early; the file itself need
    // not exist yet.
    if (! target.getParentDirectory().isDirectory())
        fail ("output directory " + target.getParentDirectory().getFullPathName() + " does not exist");
}

/** Renders the whole input into output, one block at a time. */
void render (tavik::render::HostedTavik& tavik, tavik::render::InputAudio& input, tavik::render::WavOutput& output,
             Levels& inputLevels, Levels& outputLevels, Distortion& distortion)
{
    constexpr int blockSize = tavik::render::HostedTavik::blockSize;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::AudioBuffer<float> dry (2, blockSize);

    // Each call prepares at the input's rate and releases at the end, so every job is a separate
    // run from frame 0.
    tavik.prepare (input.sampleRate());

    for (juce::int64 start = 0; start < input.length(); start += blockSize)
    {
        const auto n = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), input.length() - start));
        // The allocated storage is kept and only the visible length shrinks. An input of 1100
        // frames runs as blocks of 512, 512 and 76, and the plug-in sees 76 frames on the last
        // one.
        block.setSize (2, n, false, false, true);
        input.read (block, start, n);
        inputLevels.add (block, n);

        // process overwrites block in place, so this dry copy is what the output is compared
        // against for distortion.
        for (int channel = 0; channel < 2; ++channel)
            dry.copyFrom (channel, 0, block, channel, 0, n);

        tavik.process (block);

        outputLevels.add (block, n);
        distortion.add (dry, block, n);
        output.write (block, n);
    }

    tavik.release();
}

int run (const juce::StringArray& arguments)
{
    using namespace tavik;

    const auto options = render::parseArguments (arguments, juce::File::getCurrentWorkingDirectory());

    if (options.showHelp)
    {
        std::cout << render::usage();
        return 0;
    }

    if (options.plotDirectory != juce::File())
    {
        for (const auto& picture : render::plot::writePictures (findBundle (options), options.plotDirectory))
            std::cout << picture.getFullPathName() << "\n";

        return 0;
    }

    // One input serves every job, and each render reads it again from the start.
    const auto input = options.input != juce::File() ? render::openWav (options.input)
                                                     : render::wrapAudio (render::makeTestSignal(), render::testSignalSampleRate);
    const auto sampleRate = input->sampleRate();

    const auto stateToLoad = options.stateToLoad != juce::File() ? readState (options.stateToLoad)
                                                                 : juce::MemoryBlock();

    if (options.output != juce::File())
        checkWritable (options.output);

    if (options.stateToSave != juce::File())
        checkWritable (options.stateToSave);

    if (options.outputDirectory.existsAsFile())
        fail ("output directory " + options.outputDirectory.getFullPathName() + " is a file");

    // The plug-in is loaded at the input's rate, only after every path check has passed.
    render::HostedTavik tavik (findBundle (options), sampleRate);

    if (! stateToLoad.isEmpty())
        tavik.loadState (stateToLoad);

    std::vector<Job> jobs;

    // Precedence is: every preset; one preset, with the curve option on top; one curve; every
    // curve; otherwise one file named after the plug-in's current curve, which a loaded state may
    // have set. Every-preset jobs carry no curve, so each keeps its preset's own.
    if (options.everyPreset)
        for (const auto& preset : presets::factoryPresets)
            jobs.push_back ({ preset.name, &preset, {} });
    else if (options.preset)
        jobs.push_back ({ presets::factoryPresets[*options.preset].name, &presets::factoryPresets[*options.preset], options.curve });
    else if (options.curve)
        jobs.push_back ({ params::curveNames()[*options.curve], nullptr, options.curve });
    else if (options.rendersEveryCurve())
        for (int curve = 0; curve < params::curveNames().size(); ++curve)
            jobs.push_back ({ params::curveNames()[curve], nullptr, curve });
    else
        jobs.push_back ({ params::curveNames()[tavik.curve()], nullptr, {} });

    const auto outputFor = [&] (const Job& job)
    {
        return options.output != juce::File() ? options.output
                                              : options.outputDirectory.getChildFile (job.name + ".wav");
    };

    // All targets are checked before the first render, so no file is written when a later one
    // would fail this way.
    for (const auto& job : jobs)
        if (outputFor (job).isDirectory())
            fail ("output " + outputFor (job).getFullPathName() + " is a directory");

    // The directory is only needed when no single output file is given.
    if (options.output == juce::File() && ! options.outputDirectory.isDirectory() && ! options.outputDirectory.createDirectory())
        fail ("cannot create output directory " + options.outputDirectory.getFullPathName());

    for (const auto& job : jobs)
    {
        // The preset sets all three parameters first, so the option values below override it.
        // Settings stay on the instance into the next job unless changed.
        if (job.preset != nullptr)
        {
            tavik.setChannelMode (job.preset->source);
            tavik.setCurve (job.preset->satType);
            tavik.setGain (job.preset->gain);
        }

        // A fresh instance starts at "Stereo L+R" and gain 1, the defaults offered here.
        if (options.channelMode)
            tavik.setChannelMode (*options.channelMode);

        if (options.gain)
            tavik.setGain (*options.gain);

        if (job.curve)
            tavik.setCurve (*job.curve);

        // The state is written for every job, so the file ends up holding the last job's state.
        if (options.stateToSave != juce::File())
        {
            render::writeFileAtomically (options.stateToSave, tavik.saveState());
        }

        const auto target = outputFor (job);
        Levels inputLevels, outputLevels;
        Distortion distortion;
        // If rendering throws, output is destroyed uncommitted and its temporary file removed; the
        // target is only replaced by commit.
        render::WavOutput output (target, sampleRate);
        render (tavik, *input, output, inputLevels, outputLevels, distortion);
        output.commit();

        if (job.preset != nullptr)
            std::cout << job.preset->name << ": ";

        // These are read back from the plug-in, not taken from the requested values.
        std::cout << params::curveNames()[tavik.curve()] << ", " << params::channelModeNames()[tavik.channelMode()]
                  << ", gain " << tavik.gainText() << " -> " << target.getFullPathName() << "\n";

        for (int channel = 0; channel < 2; ++channel)
            std::cout << "  " << (channel == 0 ? "L" : "R") << "  in: " << inputLevels.describe (channel)
                      << "   out: " << outputLevels.describe (channel) << "   " << distortion.describe (channel) << "\n";
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    tavik::host::initialiseX11();
    juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        // Report lines already printed reach stdout before the error goes to stderr.
        std::cout.flush();
        std::cerr << "tavik-render: " << error.what() << std::endl;
        return 1;
    }
}
