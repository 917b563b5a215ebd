/*
 * Loads the Tavik plug-in from an LV2 bundle through the framework's LV2 hosting. It then checks
 * that the library mapped into the process is the bundle's own. The bundle must be a directory
 * holding exactly one .so file and a manifest.ttl. The plug-in is found by lv2Uri after the
 * bundle's parent directory is scanned.
 */
#include "tools/host/TavikHost.h"

#include <climits>
#include <cstdlib>

namespace
{
/** The shared objects mapped into this process, by their file paths. */
juce::StringArray loadedLibraries()
{
    // Keeps each line of /proc/self/maps from its first slash to the end, so a line ending in
    // /usr/lib/x.so yields that path. Anonymous mappings, which have no slash, are skipped.
    juce::StringArray paths;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
        if (const auto path = line.fromFirstOccurrenceOf ("/", true, false); path.isNotEmpty())
            paths.addIfNotAlreadyThere (path);

    return paths;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> tavik::host::loadLv2 (const juce::File& bundle,
                                                                 double sampleRate,
                                                                 int blockSize,
                                                                 juce::String& error)
{
    const auto libraries = bundle.findChildFiles (juce::File::findFiles, false, "*.so");

    if (! bundle.isDirectory() || libraries.size() != 1 || ! bundle.getChildFile ("manifest.ttl").existsAsFile())
    {
        error = "no LV2 bundle with one plug-in library there";
        return {};
    }

    const auto& library = libraries.getReference (0);

    juce::AudioPluginFormatManager formats;
    auto* format = new juce::LV2PluginFormat();
    formats.addFormat (format);
    format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);

    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile (descriptions, lv2Uri);

    if (descriptions.isEmpty())
    {
        error = juce::String ("it declares no plug-in ") + lv2Uri;
        return {};
    }

    auto instance = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be created";

        return {};
    }

    // realpath resolves links so that the path compares equal to the mapped file's. If the
    // instance came from another bundle, that bundle's library is mapped and this one is not.
    char resolved[PATH_MAX] {};

    if (realpath (library.getFullPathName().toRawUTF8(), resolved) == nullptr
        || ! loadedLibraries().contains (juce::String::fromUTF8 (resolved)))
    {
        error = juce::String ("another bundle declaring ") + lv2Uri + " was loaded in its place";
        return {};
    }

    return instance;
}
