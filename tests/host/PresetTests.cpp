// The factory presets as hosts meet them: each VST3 preset file loaded into the built
// VST3, the sound of each preset measured against what its name promises, and the LV2
// presets as the LV2 library finds and reads them in the built bundle.

#include "tests/host/Processes.h"

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include "tests/host/HostedRendering.h"
#include "tools/host/TavikHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

namespace tavik::presets
{
// Defined in the presets' own namespace so that GoogleTest finds it by argument-dependent lookup
// when it prints a FactoryPreset parameter in a failure message.
void PrintTo (const FactoryPreset& preset, std::ostream* out)
{
    *out << "\"" << preset.name << "\" (source " << preset.source << ", satType " << preset.satType << ", gain "
         << preset.gain << ")";
}
} // namespace tavik::presets

namespace
{
using tavik::presets::FactoryPreset;
using tavik::presets::factoryPresets;

// Shared by the VST3 loads and the LV2 instance, so their renders can be compared bit for bit.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The component's class ID as the module's factory lists it (FactoryTests.cpp), spelt
// as a preset file's header holds it.
constexpr const char* componentClassId = "ABCDEF019182FAEB4D616E75546C6B62";

// Linear search by exact name; null when no preset has that name.
const FactoryPreset* presetNamed (const std::string& name)
{
    const auto found = std::find_if (std::begin (factoryPresets), std::end (factoryPresets),
                                     [&] (const FactoryPreset& preset) { return name == preset.name; });
    return found != std::end (factoryPresets) ? found : nullptr;
}

// A load failure is recorded without ending the test, and null is returned so that each caller
// decides how to stop.
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::String error;
    auto instance = tavik::host::loadVst3 (juce::File (TAVIK_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// A parameter missing by that name is reported as a failure and nothing is set.
void set (juce::AudioPluginInstance& plugin, const char* name, float value)
{
    if (auto* parameter = tavik::host::findParameter (plugin, name))
        tavik::host::setRealValue (*parameter, value);
    else
        ADD_FAILURE() << "no parameter " << name;
}

// Sets the three values a factory preset consists of, channel mode, curve and gain, as real values
// rather than normalised ones.
void setTableValues (juce::AudioPluginInstance& plugin, const FactoryPreset& preset)
{
    set (plugin, tavik::params::sourceName, static_cast<float> (preset.source));
    set (plugin, tavik::params::satTypeName, static_cast<float> (preset.satType));
    set (plugin, tavik::params::gainName, preset.gain);
}

// The file is looked up by the preset's name plus ".vstpreset"; when it is missing, loadFileAsData
// fails and the block stays empty.
juce::MemoryBlock presetFile (const FactoryPreset& preset)
{
    juce::MemoryBlock bytes;
    juce::File (TAVIK_VST3_PRESETS).getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (bytes);
    return bytes;
}

/** A fresh instance with a preset file loaded as a host loads one, through the VST3
    SDK's reader (what VST3PluginFormat::setStateFromVSTPresetFile did before the
    framework moved it here). */
std::unique_ptr<juce::AudioPluginInstance> loadPreset (const FactoryPreset& preset)
{
    // Only a VST3 instance calls visitVST3Client, so for any other kind of instance loaded stays
    // false and the expectation below reports it.
    struct Loader : juce::ExtensionsVisitor
    {
        explicit Loader (juce::MemoryBlock bytes) : file (std::move (bytes)) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (file); }

        juce::MemoryBlock file;
        bool loaded = false;
    };

    auto instance = loadVst3();

    if (instance != nullptr)
    {
        Loader loader (presetFile (preset));
        instance->getExtensions (loader);
        EXPECT_TRUE (loader.loaded) << "the preset file of " << preset.name << " does not load";
    }

    return instance;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    return tavik::testing::renderHosted (plugin, input, sampleRate, blockSize);
}

/** The preset file read as its format describes it, without the SDK: the header
    ('VST3', version 1, the class ID, the offset of the chunk list), and a chunk list
    whose 'Comp' entry points at the component state that the file should hold. All
    numbers little-endian, offsets and sizes of 64 bits. */
::testing::AssertionResult holdsInPresetLayout (const juce::MemoryBlock& file, const juce::MemoryBlock& componentState)
{
    // The stream reads the block in place (false: no copy). id reads the next size bytes and
    // returns them as text.
    juce::MemoryInputStream in (file, false);
    const auto id = [&] (int size)
    {
        juce::MemoryBlock text;
        in.readIntoMemoryBlock (text, size);
        return text.toString();
    };

    if (id (4) != "VST3")
        return ::testing::AssertionFailure() << "no 'VST3' header";

    // MemoryInputStream reads integers little-endian, matching the file format.
    if (const auto version = in.readInt(); version != 1)
        return ::testing::AssertionFailure() << "version " << version;

    if (const auto classId = id (32); classId != componentClassId)
        return ::testing::AssertionFailure() << "class ID " << classId;

    const auto listOffset = in.readInt64();

    // The header ahead of the list is 4 + 4 + 32 + 8 = 48 bytes (magic, version, class ID, list
    // offset), so no list can start earlier.
    if (listOffset < 48 || ! in.setPosition (listOffset) || id (4) != "List")
        return ::testing::AssertionFailure() << "no chunk list at offset " << listOffset;

    // Each entry is a 4-byte ID, a 64-bit offset and a 64-bit size, 20 bytes in all; only the
    // first 'Comp' entry is judged.
    for (auto count = in.readInt(); count > 0; --count)
    {
        const auto chunk = id (4);
        const auto offset = in.readInt64();
        const auto size = in.readInt64();

        if (chunk != "Comp")
            continue;

        // The component data must lie between the end of the header and the start of the chunk
        // list.
        if (offset < 48 || size < 0 || offset + size > listOffset)
            return ::testing::AssertionFailure() << "'Comp' chunk of " << size << " bytes at " << offset;

        // Byte for byte against the state saved by an instance whose parameters were set straight
        // from the table.
        if (juce::MemoryBlock (file.begin() + offset, (size_t) size) != componentState)
            return ::testing::AssertionFailure() << "the 'Comp' chunk is not the component's saved state";

        return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "no 'Comp' chunk";
}

class FactoryPresetFile : public ::testing::TestWithParam<FactoryPreset>
{
};

// Three checks per preset: the file's layout and component bytes match a directly set instance;
// the SDK load gives the table's values; and both instances render identical bits.
TEST_P (FactoryPresetFile, LoadsIntoAFreshInstanceAsTheTableSetsIt)
{
    const auto& preset = GetParam();
    const auto file = presetFile (preset);
    ASSERT_FALSE (file.isEmpty()) << "no preset file in " << TAVIK_VST3_PRESETS;

    const auto direct = loadVst3();
    ASSERT_NE (direct, nullptr);
    setTableValues (*direct, preset);
    EXPECT_TRUE (holdsInPresetLayout (file, tavik::host::componentState (*direct)));

    const auto loaded = loadPreset (preset);
    ASSERT_NE (loaded, nullptr);

    // The choices are saved as whole numbers; the gain as the plug-in's float, in as
    // many digits as give it back exactly, so anything off the table's value by more
    // than rounding shows (the grid steps by 0.2).
    auto values = tavik::host::processorValues (*loaded);
    EXPECT_EQ (values[tavik::params::sourceId], preset.source);
    EXPECT_EQ (values[tavik::params::satTypeId], preset.satType);
    EXPECT_NEAR (values[tavik::params::gainId], preset.gain, 1.0e-6);

    // 3 × 512 + 77 = 1613 samples, so the last block holds only 77 samples and short blocks are
    // covered too.
    const auto input = tavik::testing::rampAndSine (3 * blockSize + 77);
    EXPECT_TRUE (tavik::testing::sameBits (render (*loaded, input), render (*direct, input)));
}

// GoogleTest allows only letters, digits and underscores in parameter names. This keeps letters
// and digits and capitalises the first of each word: "Fold-back" becomes "FoldBack", because the
// '-' sets wordStart before the 'b'.
std::string testNameOf (const ::testing::TestParamInfo<FactoryPreset>& info)
{
    std::string name;
    bool wordStart = true;

    for (const char* c = info.param.name; *c != 0; ++c)
    {
        const auto letter = static_cast<unsigned char> (*c);

        if (std::isalnum (letter))
            name += static_cast<char> (wordStart ? std::toupper (letter) : letter);

        wordStart = ! std::isalnum (letter);
    }

    return name;
}

INSTANTIATE_TEST_SUITE_P (Factory, FactoryPresetFile, ::testing::ValuesIn (factoryPresets), testNameOf);

// A 1 kHz sine at -6 dBFS, 1000 whole periods, so that each harmonic falls on one bin.
constexpr int toneLength = 48000;
// 48 samples per period at 48 kHz is a 1 kHz tone, and 48000 samples hold 1000 whole periods.
constexpr int samplesPerPeriod = 48;
// -6 dB as an amplitude, about 0.501 of full scale.
const double toneAmplitude = std::pow (10.0, -6.0 / 20.0);

// periods scales the frequency: 1.5 gives a 1.5 kHz tone.
double tone (int i, double periods = 1.0)
{
    return toneAmplitude * std::sin (juce::MathConstants<double>::twoPi * periods * i / samplesPerPeriod);
}

/** What a channel's render shows: its levels, the harmonics of the 1 kHz tone, and how
    often the waveform turns. */
struct Figures
{
    double peak = 0.0;
    double rms = 0.0;
    double harmonics[16] {}; // amplitude of k kHz at k
    int turns = 0;           // changes of the slope's sign

    double decibels (double ratio) const { return 20.0 * std::log10 (ratio); }
    // Relative to the fundamental: harmonics[3] equal to a tenth of harmonics[1] gives -20 dB.
    double harmonic (int k) const { return decibels (harmonics[k] / harmonics[1]); }
    double crestFactor() const { return decibels (peak / rms); }
    // A pure sine turns twice a period, so 2000 turns over the 1000 periods gives 2.0.
    double turnsPerPeriod() const { return turns * (double) samplesPerPeriod / toneLength; }

    /** All harmonics from the 2nd to the 15th together, relative to the fundamental. */
    double distortion() const
    {
        double sum = 0.0;

        for (int k = 2; k < 16; ++k)
            sum += harmonics[k] * harmonics[k];

        return decibels (std::sqrt (sum) / harmonics[1]);
    }
};

std::ostream& operator<< (std::ostream& out, const Figures& f)
{
    return out << std::fixed << std::setprecision (2) << "peak " << f.decibels (f.peak) << " dBFS, crest factor " << f.crestFactor() << " dB, harmonics "
               << f.distortion() << " dB (3rd " << f.harmonic (3) << ", 5th " << f.harmonic (5) << ", 7th "
               << f.harmonic (7) << "), " << f.turnsPerPeriod() << " turns per period";
}

// One pass gathers the peak, the sum of squares and the turns. A correlation at each k kHz then
// follows; because the signal spans whole periods, each harmonic falls in a single bin. Amplitude
// is 2·|sum|/N, so a sine of amplitude A gives |sum| = A·N/2 and yields exactly A.
Figures measure (const std::vector<double>& x)
{
    Figures f;
    double sumOfSquares = 0.0;
    int lastSlope = 0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        f.peak = std::max (f.peak, std::abs (x[i]));
        sumOfSquares += x[i] * x[i];

        // Equal neighbours leave the slope as it was, so the flat tops of a clipped wave add no
        // turns. A turn counts only when the sign flips from an earlier non-zero slope.
        if (i > 0 && x[i] != x[i - 1])
        {
            const int slope = x[i] > x[i - 1] ? 1 : -1;
            f.turns += lastSlope != 0 && slope != lastSlope ? 1 : 0;
            lastSlope = slope;
        }
    }

    f.rms = std::sqrt (sumOfSquares / (double) x.size());

    for (int k = 1; k < 16; ++k)
    {
        double re = 0.0, im = 0.0;

        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * k * (double) i / samplesPerPeriod;
            re += x[i] * std::cos (phase);
            im += x[i] * std::sin (phase);
        }

        f.harmonics[k] = 2.0 * std::hypot (re, im) / (double) x.size();
    }

    return f;
}

/** The curves in double precision, straight from their definitions. */
double curve (int satType, double gain, double x)
{
    constexpr double halfPi = juce::MathConstants<double>::halfPi;

    switch (satType)
    {
        case Tavik::arctan: return std::atan (x * gain * halfPi) / halfPi;
        case Tavik::tanhyp: return std::tanh (x * gain);
        case Tavik::gauss:  return std::erf (x * gain);
        // For |x| ≥ 1 the curve holds at ±sin(gain·π/2), the value it reaches at the ends of [-1,
        // 1].
        case Tavik::circ:   return std::abs (x) >= 1.0 ? std::copysign (std::sin (gain * halfPi), x) : std::sin (gain * std::asin (x));
        // Curves without a model here (NOSAT, FRES) fail the test instead of being compared
        // against a wrong reference.
        default:
            ADD_FAILURE() << "no double-precision model of curve " << satType << " here";
            return 0.0;
    }
}

/** A sample pair through a preset's settings in double precision. Linked scales both by
    √2·curve(v)/v of their joint level v = √((L² + R²)/√2). */
std::pair<double, double> model (const FactoryPreset& preset, double left, double right)
{
    switch (preset.source)
    {
        case tavik::stereo:
            return { curve (preset.satType, preset.gain, left), curve (preset.satType, preset.gain, right) };

        case tavik::linked:
        {
            const auto v = std::sqrt ((left * left + right * right) / std::sqrt (2.0));
            // At silence the factor is 0 rather than 0/0. For equal channels L = R = s, v = s·2^¼.
            const auto k = v > 0.0 ? std::sqrt (2.0) * curve (preset.satType, preset.gain, v) / v : 0.0;
            return { left * k, right * k };
        }

        default:
            ADD_FAILURE() << "no model of channel mode " << preset.source << " here";
            return {};
    }
}

/** What a preset does to the tone on both channels, rendered and as the model has it. */
struct ToneThrough
{
    Figures rendered, modelled;
    double smallSignalGain; // the slope at silence, by the model
};

ToneThrough toneThrough (const FactoryPreset& preset)
{
    juce::AudioBuffer<float> input (2, toneLength);
    std::vector<double> modelled ((size_t) toneLength);

    for (int i = 0; i < toneLength; ++i)
    {
        const auto sample = static_cast<float> (tone (i));
        input.setSample (0, i, sample);
        input.setSample (1, i, sample);
        // The model is fed the float sample the plug-in receives, not the double tone, so both see
        // identical inputs.
        modelled[(size_t) i] = model (preset, sample, sample).first;
    }

    const auto plugin = loadPreset (preset);
    juce::AudioBuffer<float> output (2, toneLength);

    if (plugin != nullptr)
        output = render (*plugin, input);

    const auto* left = output.getReadPointer (0);
    const auto tiny = 1.0e-6;
    // Only the left channel is measured. smallSignalGain is the model's output at 1e-6 divided by
    // 1e-6, the slope at zero; for TANHYP at gain g it is about g.
    return { measure ({ left, left + toneLength }), measure (modelled), model (preset, tiny, tiny).first / tiny };
}

// A preset's name, the text printed when the check fails, and the check on its rendered tone.
struct Character
{
    const char* preset;
    const char* promise;
    std::function<bool (const ToneThrough&)> holds;
};

// Thresholds on the -6 dBFS tone: a harmonic at -40 dB is about where saturation starts
// to be heard on a tone, one at -20 dB (10 %) is plainly heard.
const Character characters[] {
    { "Gentle tape warmth",
      "mild: a 3rd harmonic between -40 and -20 dB, and peaks less than 3 dB below what the gain alone makes",
      [] (const ToneThrough& t)
      {
          // The dB by which the rendered peak falls short of slope × amplitude. Example: slope 2
          // and amplitude 0.501 make 1.002; a rendered peak of 0.8 gives about 1.96 dB, which
          // passes.
          const auto peakLoss = t.rendered.decibels (t.smallSignalGain * toneAmplitude / t.rendered.peak);
          return t.rendered.harmonic (3) > -40.0 && t.rendered.distortion() < -20.0 && peakLoss > 0.0 && peakLoss < 3.0;
      } },
    { "Firm drive",
      "driven: harmonics at -20 dB or more, and the 3rd, 5th and 7th each above -40 dB",
      [] (const ToneThrough& t)
      {
          return t.rendered.distortion() >= -20.0 && t.rendered.harmonic (3) > -40.0 && t.rendered.harmonic (5) > -40.0
                 && t.rendered.harmonic (7) > -40.0;
      } },
    { "Hard clip",
      "flat tops at full scale: a crest factor under 1 dB (a sine has 3.01 dB, a square 0 dB)",
      [] (const ToneThrough& t) { return t.rendered.crestFactor() < 1.0 && t.rendered.decibels (t.rendered.peak) > -0.1; } },
    { "Fold-back",
      "folded peaks: the waveform turns more often than the tone's twice a period",
      [] (const ToneThrough& t) { return t.rendered.turnsPerPeriod() > 2.0; } },
    { "Linked bus glue",
      "gentle on a centred signal: harmonics below -20 dB, the 3rd above -40 dB",
      [] (const ToneThrough& t) { return t.rendered.harmonic (3) > -40.0 && t.rendered.distortion() < -20.0; } },
};

TEST (FactoryPresets, EachHasTheCharacterItsNamePromises)
{
    // Every table entry must have a character, so a newly added preset cannot go unchecked.
    for (const auto& preset : factoryPresets)
        EXPECT_TRUE (std::any_of (std::begin (characters), std::end (characters),
                                  [&] (const Character& c) { return std::string (c.preset) == preset.name; }))
            << "no character is checked for \"" << preset.name << "\"";

    for (const auto& character : characters)
    {
        SCOPED_TRACE (character.preset);
        const auto* preset = presetNamed (character.preset);
        ASSERT_NE (preset, nullptr) << "no factory preset of that name";

        const auto t = toneThrough (*preset);

        // The engine computes in single precision within a few ulps of these curves:
        // about 1e-6 of full scale in any sample, and so in any level or harmonic.
        const auto& r = t.rendered;
        const auto& m = t.modelled;
        EXPECT_NEAR (r.peak, m.peak, 1.0e-5);
        EXPECT_NEAR (r.rms, m.rms, 1.0e-5);

        for (int k = 1; k < 16; ++k)
            EXPECT_NEAR (r.harmonics[k], m.harmonics[k], 1.0e-5) << "harmonic " << k;

        // Turns are counts, so they must match exactly; the tolerance of the other figures already
        // allows for single precision.
        EXPECT_EQ (r.turns, m.turns);

        EXPECT_TRUE (character.holds (t)) << "promised " << character.promise << "; rendered " << r;
    }
}

// Linked scales both channels by one factor from their joint level, so what plays on
// the right changes what the left gets; in "Stereo L+R" it does not.
TEST (FactoryPresets, LinkedBusGlueShapesBothChannelsTogether)
{
    const auto* preset = presetNamed ("Linked bus glue");
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->source, tavik::linked);

    juce::AudioBuffer<float> leftOnly (2, toneLength), both (2, toneLength);

    for (int i = 0; i < toneLength; ++i)
    {
        leftOnly.setSample (0, i, static_cast<float> (tone (i)));
        leftOnly.setSample (1, i, 0.0f);
        both.setSample (0, i, static_cast<float> (tone (i)));
        // The right channel plays at 1.5 kHz, so it is not proportional to the left and the joint
        // level varies differently from the left's own.
        both.setSample (1, i, static_cast<float> (tone (i, 1.5)));
    }

    const auto plugin = loadPreset (*preset);
    ASSERT_NE (plugin, nullptr);

    // The same tolerance as for the characters: single precision against double.
    const auto deviation = [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
    {
        // The worst distance between the rendered left channel and the model's left output over
        // the whole buffer.
        double worst = 0.0;

        for (int i = 0; i < toneLength; ++i)
            worst = std::max (worst, std::abs (out.getSample (0, i) - model (*preset, in.getSample (0, i), in.getSample (1, i)).first));

        return worst;
    };

    const auto alone = render (*plugin, leftOnly);
    const auto together = render (*plugin, both);
    EXPECT_LT (deviation (leftOnly, alone), 1.0e-5);
    EXPECT_LT (deviation (both, together), 1.0e-5);

    double change = 0.0;

    for (int i = 0; i < toneLength; ++i)
        change = std::max (change, (double) std::abs (alone.getSample (0, i) - together.getSample (0, i)));

    // A thousand times what single precision could account for.
    EXPECT_GT (change, 0.01) << "the right channel hardly changes the left";

    // The same instance is switched to "Stereo L+R"; the left channel must then come out
    // bit-identical whether or not the right plays.
    set (*plugin, tavik::params::sourceName, static_cast<float> (tavik::stereo));
    const auto aloneApart = render (*plugin, leftOnly);
    const auto togetherApart = render (*plugin, both);

    for (int i = 0; i < toneLength; ++i)
        ASSERT_EQ (aloneApart.getSample (0, i), togetherApart.getSample (0, i)) << "sample " << i;
}

// The build writes the presets after every link of the bundles: a run over its own
// output must leave every byte as it is, so that the files are the same in every build.
TEST (FactoryPresets, WritingThemAgainChangesNoByte)
{
    // The destructor removes the folder even when an ASSERT returns early; createTempFile gives an
    // unused path, which createDirectory below creates.
    struct Folder
    {
        ~Folder() { file.deleteRecursively(); }
        const juce::File file = juce::File::createTempFile ("presets");
    } folder;

    const auto built = juce::File (TAVIK_LV2_BUNDLE);
    const auto lv2 = folder.file.getChildFile ("Tavik.lv2");
    const auto vst3 = folder.file.getChildFile ("vst3");
    ASSERT_TRUE (lv2.createDirectory());

    // The writer runs over copies of the built manifest and presets, so that its result can be
    // compared with the originals.
    for (auto* name : { "manifest.ttl", "presets.ttl" })
        ASSERT_TRUE (built.getChildFile (name).copyFileTo (lv2.getChildFile (name))) << name;

    // Arguments in order: the VST3 bundle, its module, the directory for .vstpreset files, and the
    // LV2 bundle to update.
    const auto run = tavik::testing::runProcess ({ TAVIK_WRITE_PRESETS, TAVIK_BUNDLE, TAVIK_VST3_MODULE,
                                                   vst3.getFullPathName(), lv2.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    for (auto* name : { "manifest.ttl", "presets.ttl" })
        EXPECT_TRUE (lv2.getChildFile (name).hasIdenticalContentTo (built.getChildFile (name))) << name;

    for (const auto& preset : factoryPresets)
    {
        const auto file = juce::String (preset.name) + ".vstpreset";
        EXPECT_TRUE (vst3.getChildFile (file).hasIdenticalContentTo (juce::File (TAVIK_VST3_PRESETS).getChildFile (file))) << file;
    }

    // Exactly one file per table entry.
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (factoryPresets));
}

/** The URID map that an LV2 host provides. */
struct UridMap
{
    UridMap() = default;
    // Not copyable because feature.handle points at this object; a copy would still add to the
    // original's table.
    UridMap (const UridMap&) = delete;

    // IDs are handed out as 1, 2, 3… in order of first request, and a URI already seen gets its
    // old ID because emplace leaves it as it was. 0, which LV2 reserves, is never returned.
    LV2_URID operator() (const char* uri) { return feature.map (feature.handle, uri); }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                           {
                               auto& known = static_cast<UridMap*> (handle)->ids;
                               return known.emplace (uri, (LV2_URID) known.size() + 1).first->second;
                           } };
};

using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;
using State = std::unique_ptr<LilvState, decltype (&lilv_state_free)>;

/** The built LV2 bundle, and nothing else, as the LV2 library reads it. */
class Lv2Presets : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        // A bundle URI names a directory, so it ends in a slash.
        const Node bundle (lilv_new_file_uri (world, nullptr, (juce::File (TAVIK_LV2_BUNDLE).getFullPathName() + "/").toRawUTF8()),
                           &lilv_node_free);
        lilv_world_load_bundle (world, bundle.get());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (tavik::host::lv2Uri).get());
    }

    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        world = nullptr;
        plugin = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (plugin, nullptr) << "the built bundle declares no plug-in " << tavik::host::lv2Uri;
    }

    static Node uri (const char* text)
    {
        return { lilv_new_uri (world, text), &lilv_node_free };
    }

    /** The presets that the plug-in's related resources name, each read as a host reads
        it: its own resource loaded, then its state. */
    static std::vector<std::pair<std::string, State>> presets()
    {
        std::vector<std::pair<std::string, State>> found;
        LilvNodes* related = lilv_plugin_get_related (plugin, uri (LV2_PRESETS__Preset).get());

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);
            found.emplace_back (lilv_node_as_uri (preset), State (lilv_state_new_from_world (world, &map.feature, preset), &lilv_state_free));
        }

        lilv_nodes_free (related);
        return found;
    }

    // The first non-null state whose label equals label; states without a label are passed over.
    static const LilvState* stateLabelled (const std::vector<std::pair<std::string, State>>& states, const char* label)
    {
        for (const auto& [presetUri, state] : states)
            if (state != nullptr && lilv_state_get_label (state.get()) != nullptr && std::string (lilv_state_get_label (state.get())) == label)
                return state.get();

        return nullptr;
    }

    static inline LilvWorld* world = nullptr;
    static inline const LilvPlugin* plugin = nullptr;
    static inline UridMap map;
};

/** The values that a state gives its ports, by port symbol; NaN for a value that is not
    a single float. */
std::map<std::string, float> portValues (const LilvState& state, UridMap& map)
{
    struct Collected
    {
        std::map<std::string, float> values;
        LV2_URID floatType;
    } collected { {}, map (LV2_ATOM__Float) };

    // Each value of the float type and 4 bytes in size is kept; any other becomes NaN, which
    // equals nothing and so fails the map comparison.
    lilv_state_emit_port_values (&state, [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
    {
        auto& c = *static_cast<Collected*> (user);
        c.values[symbol] = type == c.floatType && size == sizeof (float) ? *static_cast<const float*> (value) : NAN;
    }, &collected);

    return collected.values;
}

TEST_F (Lv2Presets, TheManifestLeadsToEveryFactoryPresetAtTheTableValues)
{
    const auto states = presets();
    const auto prefix = std::string (tavik::host::lv2Uri) + "#";

    // Only presets in the plug-in's own namespace ("<uri>#…") count; their number must equal the
    // table's.
    EXPECT_EQ (std::count_if (states.begin(), states.end(), [&] (const auto& s) { return s.first.rfind (prefix, 0) == 0; }),
               (long) std::size (factoryPresets))
        << "presets of the plug-in's own namespace that are not in the table, or missing";

    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto* state = stateLabelled (states, preset.name);
        ASSERT_NE (state, nullptr) << "no related preset labelled so";

        const std::string presetUri = lilv_state_get_uri (state) != nullptr ? lilv_node_as_uri (lilv_state_get_uri (state)) : "";
        EXPECT_EQ (presetUri.rfind (prefix, 0), 0u) << presetUri;
        // The part after '#' may hold only lower-case letters, digits and hyphens; min keeps the
        // start inside a URI shorter than the prefix.
        EXPECT_TRUE (std::all_of (presetUri.begin() + (long) std::min (prefix.size(), presetUri.size()), presetUri.end(),
                                  [] (char c) { return std::islower (static_cast<unsigned char> (c)) || std::isdigit (static_cast<unsigned char> (c)) || c == '-'; }))
            << presetUri << " is not a readable IRI";

        // All three ports with nothing more: an extra or missing port value makes the maps
        // unequal.
        const std::map<std::string, float> expected { { tavik::params::sourceId, static_cast<float> (preset.source) },
                                                      { tavik::params::satTypeId, static_cast<float> (preset.satType) },
                                                      { tavik::params::gainId, preset.gain } };
        EXPECT_EQ (portValues (*state, map), expected);
    }
}

/** An instance of the LV2 plug-in as a plain LV2 host runs it: every port connected,
    control ports at their defaults until set, blocks of at most blockSize frames. */
class Lv2Instance
{
public:
    Lv2Instance (const LilvPlugin& plugin, LilvWorld& world, UridMap& map)
        : floatType (map (LV2_ATOM__Float)),
          sequenceType (map (LV2_ATOM__Sequence)),
          chunkType (map (LV2_ATOM__Chunk))
    {
        // The zero-filled second option ends the options array. features ends in nullptr;
        // mapFeature is filled after the vector is built, which works because the vector stores
        // its address.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
        mapFeature = { LV2_URID__map, &map.feature };
        // On failure instance stays null, the ports are left unconnected, and loaded() returns
        // false.
        instance = lilv_plugin_instantiate (&plugin, sampleRate, features.data());

        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (&plugin);
        controls.assign (numPorts, 0.0f);
        // Fills each port's default; ports without one get NaN, which is replaced by 0 below.
        lilv_plugin_get_port_ranges_float (&plugin, nullptr, nullptr, controls.data());
        atoms.resize (numPorts);

        const auto is = [&] (const LilvPort* port, const char* type)
        {
            const Node node (lilv_new_uri (&world, type), &lilv_node_free);
            return lilv_port_is_a (&plugin, port, node.get());
        };

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (&plugin, index);
            const auto input = is (port, LV2_CORE__InputPort);

            if (is (port, LV2_CORE__AudioPort))
            {
                auto& buffers = input ? audioIn : audioOut;
                // Inner vectors may move when the outer one grows, but a vector's move keeps its
                // heap buffer, so the connected pointers stay valid.
                buffers.emplace_back (blockSize);
                lilv_instance_connect_port (instance, index, buffers.back().data());
            }
            else if (is (port, LV2_CORE__ControlPort))
            {
                controls[index] = std::isnan (controls[index]) ? 0.0f : controls[index];
                controlIndex[lilv_node_as_string (lilv_port_get_symbol (&plugin, port))] = index;
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
            else if (is (port, LV2_ATOM__AtomPort))
            {
                // Stored as 64-bit words to give the 8-byte alignment atoms need: 65536 bytes
                // become 8192 words.
                atoms[index].assign (atomCapacity / sizeof (uint64_t), 0);
                (input ? atomIn : atomOut).push_back (index);
                lilv_instance_connect_port (instance, index, atoms[index].data());
            }
            else
            {
                ADD_FAILURE() << "port " << index << " is of a type this host does not know";
            }
        }
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    // Exactly two audio inputs and two outputs, since render uses channels 0 and 1 of each.
    bool loaded() const { return instance != nullptr && audioIn.size() == 2 && audioOut.size() == 2; }

    /** Applies a preset as a host does: the state restored, then its port values set. */
    void restore (const LilvState& state)
    {
        // lilv calls the setter once per port value in the state; only a known control port taking
        // one float is accepted, and the instance's features are passed for its own state restore.
        lilv_state_restore (&state, instance, [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
        {
            auto& self = *static_cast<Lv2Instance*> (user);
            const auto port = self.controlIndex.find (symbol);

            if (port == self.controlIndex.end() || type != self.floatType || size != sizeof (float))
                ADD_FAILURE() << "the preset sets \"" << symbol << "\", which is no control port taking a float";
            else
                self.controls[port->second] = *static_cast<const float*> (value);
        }, this, 0, features.data());
    }

    // Runs between activate and deactivate in blocks of at most blockSize frames: 1613 samples go
    // as 512, 512, 512 and 77.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        lilv_instance_activate (instance);

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, input.getNumSamples() - start);

            for (int channel = 0; channel < 2; ++channel)
                std::copy_n (input.getReadPointer (channel, start), n, audioIn[(size_t) channel].begin());

            // An empty sequence in, the whole buffer offered for the plug-in's messages out.
            for (auto index : atomIn)
                *reinterpret_cast<LV2_Atom_Sequence*> (atoms[index].data()) = { { sizeof (LV2_Atom_Sequence_Body), sequenceType }, { 0, 0 } };

            // For an output port the atom's size tells the plug-in how much space it may write
            // into.
            for (auto index : atomOut)
                *reinterpret_cast<LV2_Atom*> (atoms[index].data()) = { atomCapacity - (uint32_t) sizeof (LV2_Atom), chunkType };

            lilv_instance_run (instance, (uint32_t) n);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, audioOut[(size_t) channel].data(), n);
        }

        lilv_instance_deactivate (instance);
        return output;
    }

private:
    static constexpr uint32_t atomCapacity = 65536;

    const LV2_URID floatType, sequenceType, chunkType;
    int32_t maxBlock = blockSize;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {};
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlIndex;
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<uint32_t> atomIn, atomOut;
};

TEST_F (Lv2Presets, RenderBitForBitLikeTheVst3AtTheirSettings)
{
    const Node gain (lilv_new_string (world, tavik::params::gainId), &lilv_node_free);
    const auto* port = lilv_plugin_get_port_by_symbol (plugin, gain.get());

    // The LV2 presets set ports, so without a "gain" input control port there is nothing to
    // restore into and the test is skipped.
    if (port == nullptr || ! lilv_port_is_a (plugin, port, uri (LV2_CORE__InputPort).get())
        || ! lilv_port_is_a (plugin, port, uri (LV2_CORE__ControlPort).get()))
        GTEST_SKIP() << "the built Tavik.lv2 has no input control port \"gain\": its parameters are not ports yet, "
                        "and the presets give their values to ports";

    const auto states = presets();
    const auto input = tavik::testing::rampAndSine (3 * blockSize + 77);

    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto* state = stateLabelled (states, preset.name);
        ASSERT_NE (state, nullptr);

        // A fresh LV2 instance and a fresh VST3 per preset, so no state carries over from the
        // preset before.
        Lv2Instance lv2 (*plugin, *world, map);
        ASSERT_TRUE (lv2.loaded());
        lv2.restore (*state);

        const auto vst3 = loadVst3();
        ASSERT_NE (vst3, nullptr);
        setTableValues (*vst3, preset);

        EXPECT_TRUE (tavik::testing::sameBits (lv2.render (input), render (*vst3, input)));
    }
}
} // namespace
