/*
 * Generates the LV2 factory presets as Turtle. presets.ttl holds each preset with its three port
 * values. manifest.ttl gets one entry per preset that points to presets.ttl, placed between the
 * begin and end markers so that a later run can find and replace them. Every preset IRI comes from
 * lv2PresetUri.
 */
#include "tools/presets/Lv2Presets.h"

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include "tools/host/TavikHost.h"

namespace
{
const juce::String beginMarker = "# Factory presets, written by tools/presets after every link of the bundle.";
const juce::String endMarker = "# End of the factory presets.";

const char* const prefixes = "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// Every value lies on a grid of 0.2, which one decimal spells exactly.
juce::String portValue (const char* symbol, double value, bool last)
{
    // When last is false, the port is closed and the next port's node is opened. When last is
    // true, the whole statement ends. A value of 0.4 is written as pset:value 0.4.
    return juce::String ("\t\tlv2:symbol \"") + symbol + "\" ;\n\t\tpset:value " + juce::String (value, 1) + "\n\t]"
         + (last ? " .\n" : " , [\n");
}

juce::String presetsTurtle()
{
    auto text = juce::String (prefixes);

    for (const auto& preset : tavik::presets::factoryPresets)
    {
        text << "\n<" << tavik::presets::lv2PresetUri (preset.name) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << tavik::host::lv2Uri << "> ;\n"
             << "\trdfs:label \"" << preset.name << "\" ;\n"
             << "\tlv2:port [\n"
             << portValue (tavik::params::sourceId, preset.source, false)
             << portValue (tavik::params::satTypeId, preset.satType, false)
             << portValue (tavik::params::gainId, preset.gain, true);
    }

    return text;
}

juce::String manifestEntries()
{
    auto text = beginMarker + "\n" + prefixes;

    for (const auto& preset : tavik::presets::factoryPresets)
        text << "\n<" << tavik::presets::lv2PresetUri (preset.name) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << tavik::host::lv2Uri << "> ;\n"
             << "\trdfs:seeAlso <presets.ttl> .\n";

    return text + endMarker + "\n";
}
} // namespace

juce::String tavik::presets::lv2PresetUri (const char* name)
{
    // A name such as Warm Tape gives the plug-in URI, then #, then warm-tape.
    return juce::String (tavik::host::lv2Uri) + "#" + juce::String (name).toLowerCase().replaceCharacter (' ', '-');
}

juce::String tavik::presets::writeLv2Presets (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    if (! manifest.existsAsFile())
        return "no manifest.ttl in " + bundle.getFullPathName();

    auto text = manifest.loadFileAsString();
    const auto begin = text.indexOf (beginMarker);

    if (begin >= 0)
    {
        // The end marker is searched for from the begin marker onward. The cut keeps everything
        // after the end marker, and the trimEnd below absorbs the leftover newline, so repeated
        // runs give the same manifest.
        const auto end = text.indexOf (begin, endMarker);

        if (end < 0)
            return manifest.getFullPathName() + " has the start of the factory presets' entries but not their end";

        text = text.substring (0, begin) + text.substring (end + endMarker.length());
    }

    // presets.ttl is written first. If that write fails, the manifest is left untouched.
    if (! bundle.getChildFile ("presets.ttl").replaceWithText (presetsTurtle(), false, false, "\n")
        || ! manifest.replaceWithText (text.trimEnd() + "\n\n" + manifestEntries(), false, false, "\n"))
        return "cannot write into " + bundle.getFullPathName();

    return {};
}
