/*
 * Turns the command-line words after the program name into an Options record and builds the help
 * text. parseArguments walks the arguments once: each option takes its value through the value
 * lambda, names become indices through findName, and the gain goes through parseGain. After the
 * loop it rejects combinations that cannot be rendered together, always by throwing RenderError
 * with a one-line message. The preset names used for checking and for the help text both come from
 * presetNames, so they always agree.
 */
#include "tools/render/Options.h"

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// Wraps each name in double quotes and separates them with commas, e.g. {a, b} gives "a", "b"; an
// empty array gives just two quote marks.
juce::String quotedList (const juce::StringArray& names)
{
    return "\"" + names.joinIntoString ("\", \"") + "\"";
}

// Keeps the order of factoryPresets, so an index that findName returns here can be used directly
// as an index into factoryPresets.
juce::StringArray presetNames()
{
    juce::StringArray names;

    for (const auto& preset : tavik::presets::factoryPresets)
        names.add (preset.name);

    return names;
}

float parseGain (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    // Cleared first so that an ERANGE left over from an earlier call is not taken as an overflow
    // of this one.
    errno = 0;
    const double value = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);

    // Rejects empty text, trailing characters ("1.5x" leaves end at the x), out-of-range values
    // and text such as "inf" or "nan" that strtod parses to a non-finite value.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
        throw tavik::render::RenderError ("gain \"" + text.toStdString() + "\" is not a number");

    // Both bounds are inclusive, so 0 and gainMaximum itself are accepted.
    if (value < 0.0 || value > tavik::params::gainMaximum)
        throw tavik::render::RenderError ("gain " + text.toStdString() + " is outside 0 to 30");

    return static_cast<float> (value);
}
} // namespace

std::optional<int> tavik::render::findName (const juce::StringArray& names, const juce::String& name)
{
    // Compares the trimmed name with each entry, ignoring case, and takes the first match; e.g. "
    // b " among {"A", "B"} gives 1.
    const int index = names.indexOf (name.trim(), true);

    if (index < 0)
        return std::nullopt;

    return index;
}

tavik::render::Options tavik::render::parseArguments (const juce::StringArray& arguments,
                                                      const juce::File& workingDirectory)
{
    Options options;
    // This default holds unless a later --out-dir replaces it.
    options.outputDirectory = workingDirectory;

    // i also advances inside value(), so an option's value is never seen as an argument of its
    // own.
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Takes the next argument, whatever it is, as this option's value; "--gain --curve"
        // therefore parses "--curve" as a gain. An option in last place throws.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= arguments.size())
                throw RenderError ("option " + argument.toStdString() + " needs a value");

            return arguments[++i];
        };

        const auto file = [&] { return workingDirectory.getChildFile (value()); };

        // Help does not stop the loop: later arguments are still parsed and can still throw. Only
        // the combination checks are skipped.
        if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
        }
        else if (argument == "--curve")
        {
            const auto name = value();
            // Given twice, the later option replaces the earlier one; this holds for every option
            // here.
            options.curve = findName (params::curveNames(), name);

            if (! options.curve)
                throw RenderError ("unknown curve \"" + name.toStdString() + "\" (expected one of "
                                  + quotedList (params::curveNames()).toStdString() + ")");
        }
        else if (argument == "--mode")
        {
            const auto name = value();
            options.channelMode = findName (params::channelModeNames(), name);

            if (! options.channelMode)
                throw RenderError ("unknown channel mode \"" + name.toStdString() + "\" (expected one of "
                                  + quotedList (params::channelModeNames()).toStdString() + ")");
        }
        else if (argument == "--gain")
        {
            options.gain = parseGain (value());
        }
        else if (argument == "--preset")
        {
            const auto name = value();
            options.preset = findName (presetNames(), name);

            if (! options.preset)
                throw RenderError ("unknown preset \"" + name.toStdString() + "\" (expected one of "
                                  + quotedList (presetNames()).toStdString() + ")");
        }
        else if (argument == "--presets")
        {
            options.everyPreset = true;
        }
        else if (argument == "--state")
        {
            options.stateToLoad = file();
        }
        else if (argument == "--save-state")
        {
            options.stateToSave = file();
        }
        else if (argument == "--plugin")
        {
            options.plugin = file();
        }
        else if (argument == "--out-dir")
        {
            options.outputDirectory = file();
        }
        else if (argument == "--plot")
        {
            options.plotDirectory = file();
        }
        else if (argument == "-o" || argument == "--output")
        {
            options.output = file();
        }
        else if (argument.startsWith ("-"))
        {
            throw RenderError ("unknown option " + argument.toStdString() + " (see --help)");
        }
        else if (options.input != juce::File())
        {
            throw RenderError ("more than one input file given (" + argument.toStdString() + ")");
        }
        else
        {
            options.input = workingDirectory.getChildFile (argument);
        }
    }

    if (options.showHelp)
        return options;

    // Presence is what counts: "--gain 1" is rejected with --plot even though 1 is the default.
    if (options.plotDirectory != juce::File()
        && (options.input != juce::File() || options.curve || options.channelMode || options.gain || options.preset
            || options.everyPreset || options.stateToLoad != juce::File() || options.stateToSave != juce::File()
            || options.output != juce::File()))
        throw RenderError ("--plot draws fixed settings: give only --plugin with it");

    // --presets takes every parameter from each preset, so any option that sets a parameter or
    // names a single output conflicts with it; --mode does too.
    if (options.everyPreset
        && (options.curve || options.channelMode || options.gain || options.preset || options.stateToLoad != juce::File()
            || options.stateToSave != juce::File() || options.output != juce::File()))
        throw RenderError ("--presets renders the factory presets as they are: give no --curve, --mode, --gain, "
                           "--preset, --state, --save-state or -o with it");

    // Both would set every parameter at once, so only one source is allowed.
    if (options.preset && options.stateToLoad != juce::File())
        throw RenderError ("--preset and --state both set every parameter: give one of them");

    // With no curve, preset or state file, six files are written, so one output name cannot apply.
    // For example, "--mode Linked -o x.wav" is rejected because a mode alone selects no curve.
    if (options.rendersEveryCurve() && options.output != juce::File())
        throw RenderError ("-o names a single output: give --curve, --preset or --state with it");

    if (options.rendersEveryCurve() && options.stateToSave != juce::File())
        throw RenderError ("--save-state saves a single setting: give --curve, --preset or --state with it");

    return options;
}

// The preset list is appended when the text is built, from the same names that --preset accepts.
juce::String tavik::render::usage()
{
    return "Usage: tavik-render [options] [INPUT.wav]\n"
           "\n"
           "Renders a WAV file through the Tavik VST3 plug-in, hosted as a host would load it,\n"
           "and writes the result as a stereo 32-bit float WAV at the input's sample rate.\n"
           "A mono input feeds both channels. Without INPUT.wav a built-in test signal is used\n"
           "(4 s at 48 kHz: a decaying chord, then a 20 Hz to 20 kHz sweep, peak -6 dBFS).\n"
           "Without --curve, --preset, --presets and --state the input is rendered through\n"
           "every curve into NOSAT.wav, ARCTAN.wav, TANHYP.wav, GAUSS.wav, FRES.wav and CIRC.wav.\n"
           "\n"
           "Options:\n"
           "  --curve NAME       NOSAT, ARCTAN, TANHYP, GAUSS, FRES or CIRC\n"
           "  --mode NAME        \"mono(L)\", \"Stereo L+R\" (default) or \"Linked\"\n"
           "  --gain G           linear gain from 0 to 30, in steps of 0.2 (default 1)\n"
           "  --preset NAME      start from a factory preset (listed below); --curve, --mode\n"
           "                     and --gain given as well override its values; the output\n"
           "                     is NAME.wav unless -o is given\n"
           "  --presets          render through every factory preset, each into NAME.wav\n"
           "  --state FILE       start from a state saved with --save-state; --curve, --mode\n"
           "                     and --gain given as well override its values\n"
           "  --save-state FILE  save the plug-in's state once the parameters are set\n"
           "  -o, --output FILE  output file of a single render (default CURVE.wav, or the\n"
           "                     preset's NAME.wav, in the output directory)\n"
           "  --out-dir DIR      output directory (default: the current directory)\n"
           "  --plugin PATH      the Tavik.vst3 bundle; without it the first found of\n"
           "                     ../lib/vst3/Tavik.vst3 beside this program's folder\n"
           "                     (/usr/lib/vst3 for /usr/bin/tavik-render), the build\n"
           "                     tree's bundle, ~/.vst3/Tavik.vst3, /usr/lib/vst3/Tavik.vst3,\n"
           "                     /usr/local/lib/vst3/Tavik.vst3\n"
           "  --plot DIR         draw pictures of the curves into DIR instead of rendering,\n"
           "                     through the plug-in: for each curve CURVE.png with its\n"
           "                     transfer curve at gains 1, 2, 4 and 8 in \"Stereo L+R\" and\n"
           "                     the harmonics of a 1 kHz sine at -6 dBFS at gain 4, and\n"
           "                     Linked.png for the linked mode; each 960 x 440 pixels\n"
           "  -h, --help         show this text\n"
           "\n"
           "Factory presets: " + quotedList (presetNames()) + ".\n"
           "Curve, mode and preset names are accepted in any letter case.\n"
           "Prints the peak and RMS level of each channel before and after the plug-in, and\n"
           "its distortion: the level of what is left of the output once the scaled copy of\n"
           "the input that best matches it is taken away, relative to the output (harmonics,\n"
           "intermodulation and folding alike).\n"
           "The plug-in itself writes its channel mode number to standard error each time\n"
           "it is prepared for a render.\n";
}
