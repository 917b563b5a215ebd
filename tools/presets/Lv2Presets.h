#pragma once

#include <juce_core/juce_core.h>

namespace tavik::presets
{

/** The IRI of a factory preset in the LV2 bundle: the plug-in's URI with the preset's
    name, in lower case and with dashes for spaces, as its fragment. */
juce::String lv2PresetUri (const char* name);

/** Writes every factory preset into an LV2 bundle: presets.ttl with their port values,
    and an entry for each in manifest.ttl, which is where hosts look for presets. The
    entries replace those that an earlier run wrote, so running again after the
    manifest is rewritten, or without that, leaves the same manifest. Returns an error
    message, empty on success. */
juce::String writeLv2Presets (const juce::File& bundle);

} // namespace tavik::presets
