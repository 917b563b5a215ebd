// libFuzzer target: arbitrary bytes as the project data that a host hands to a live
// Tavik.vst3 (built with the sanitizers) through the framework's VST3 hosting: the
// component's IComponent::setState, then the controller's setComponentState and
// setState, as the host loads a project. Audio runs through the instance between loads.
// The bytes reach the plug-in's own loader through the wrapper's trailer handling, so
// the checks apply to what that leaves of them. Every input is tried, damaged trailers
// included: the wrapper is built with the project's fixes and must survive them all.

#include "tests/fuzz/StateRules.h"
#include "tools/host/TavikHost.h"

#include "plugin/Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct Hosted
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
    juce::Random random { 1 };
};

Hosted& hosted()
{
    // Never destroyed: libFuzzer leaves through exit(), after statics that the
    // framework's shutdown would still use are gone.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* host = []
    {
        auto* h = new Hosted();
        juce::String error;
        h->instance = tavik::host::loadVst3 (juce::File (TAVIK_FUZZ_BUNDLE), sampleRate, blockSize, error);

        if (h->instance == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", TAVIK_FUZZ_BUNDLE, error.toRawUTF8());
            std::abort();
        }

        h->instance->prepareToPlay (sampleRate, blockSize);
        return h;
    }();
    juce::ignoreUnused (framework);
    return *host;
}

void processSomeAudio (Hosted& h)
{
    for (int block = 0; block < 2; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                h.audio.setSample (channel, i, 2.0f * h.random.nextFloat() - 1.0f);

        h.midi.clear();
        h.instance->processBlock (h.audio, h.midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (h.audio.getSample (channel, i)))
                {
                    std::fprintf (stderr, "state check failed: non-finite output after a load\n");
                    std::abort();
                }
    }
}

struct Values
{
    float source = -1, satType = -1, gain = -1;
    bool operator== (const Values& o) const { return source == o.source && satType == o.satType && gain == o.gain; }
};

// The values as the host sees them: the controller's normalised values, which the
// wrapper copies from the plug-in's parameters after a load, mapped back through the
// plug-in's own ranges.
Values valuesOf (juce::AudioPluginInstance& instance)
{
    const auto normalised = [&] (const char* name)
    {
        auto* parameter = tavik::host::findParameter (instance, name);

        if (parameter == nullptr)
        {
            std::fprintf (stderr, "the hosted plug-in has no parameter %s\n", name);
            std::abort();
        }

        return parameter->getValue();
    };

    const juce::NormalisableRange<float> gainRange (0.0f, tavik::params::gainMaximum, tavik::params::gainInterval, tavik::params::gainSkew);
    const auto choice = [] (float value, int count) { return juce::NormalisableRange<float> (0.0f, static_cast<float> (count - 1), 1.0f).convertFrom0to1 (value); };

    return { choice (normalised (tavik::params::sourceName), tavik::params::channelModeNames().size()),
             choice (normalised (tavik::params::satTypeName), tavik::params::curveNames().size()),
             gainRange.convertFrom0to1 (normalised (tavik::params::gainName)) };
}

// The normalised values that the host holds pass through double and float on their
// way, so a value on the grid comes back within a few float steps of it.
bool onGrid (const Values& v)
{
    const auto near = [] (float value, float step, float last)
    {
        const auto steps = std::round (value / step);
        return steps >= 0.0f && steps * step <= last + 1.0e-4f && std::abs (value - steps * step) <= 1.0e-5f * juce::jmax (1.0f, value);
    };

    return near (v.source, 1.0f, 2.0f) && near (v.satType, 1.0f, 5.0f) && near (v.gain, tavik::params::gainInterval, tavik::params::gainMaximum);
}

[[noreturn]] void failed (const std::string& what)
{
    std::fprintf (stderr, "state check failed: %s\n", what.c_str());
    std::abort();
}

constexpr char trailerMagic[] = "JUCEPrivateData";
constexpr size_t trailerMagicSize = sizeof (trailerMagic) - 1;

/** How many leading bytes the wrapper hands to the plug-in's loader: those before the
    framework's private-data trailer (a zero word, the private data, its size,
    "JUCEPrivateData") when the whole trailer fits inside the bytes, otherwise all of
    them: a trailer that claims more than there is counts as damage, not as a trailer. */
size_t payloadSize (const uint8_t* data, size_t size)
{
    constexpr auto trailerSize = trailerMagicSize + sizeof (uint64_t);

    if (size < trailerSize + sizeof (uint64_t) || std::memcmp (data + size - trailerMagicSize, trailerMagic, trailerMagicSize) != 0)
        return size;

    uint64_t privateSize = 0;
    std::memcpy (&privateSize, data + size - trailerSize, sizeof (uint64_t));

    if (privateSize > size - trailerSize - sizeof (uint64_t))
        return size;

    return size - trailerSize - static_cast<size_t> (privateSize) - sizeof (uint64_t);
}

bool sameLoaderPart (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto* bytesA = static_cast<const uint8_t*> (a.getData());
    const auto* bytesB = static_cast<const uint8_t*> (b.getData());
    const auto sizeA = payloadSize (bytesA, a.getSize());
    return sizeA == payloadSize (bytesB, b.getSize()) && std::memcmp (bytesA, bytesB, sizeA) == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    hosted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = hosted();
    auto& instance = *h.instance;

    const auto valuesBefore = valuesOf (instance);
    const auto savedBefore = tavik::host::componentState (instance);

    tavik::host::setComponentState (instance, juce::MemoryBlock (data, size));
    processSomeAudio (h);

    const auto values = valuesOf (instance);
    const auto saved = tavik::host::componentState (instance);

    if (! tavik::fuzz::isAdmissibleState (data, payloadSize (data, size)))
    {
        if (! (values == valuesBefore))
            failed ("ignored input changed the parameters");
        // The trailer may switch the wrapper's bypass; the plug-in's own part must stay.
        if (! sameLoaderPart (saved, savedBefore))
            failed ("ignored input changed the saved state");
        return 0;
    }

    if (! onGrid (values))
        failed ("loaded parameters off their grid or range: source " + std::to_string (values.source) + ", satType "
                + std::to_string (values.satType) + ", gain " + std::to_string (values.gain));

    tavik::host::setComponentState (instance, saved);
    processSomeAudio (h);

    if (! (valuesOf (instance) == values))
        failed ("reloading the saved state changed the parameters");

    return 0;
}
