// The built Tavik.lv2 through the framework's LV2 hosting, held against the built
// Tavik.vst3: the same parameters, the same sound and the same saved block.

#include "tests/host/Processes.h"

#include "plugin/Parameters.h"
#include "tests/host/HostedRendering.h"
#include "tools/host/TavikHost.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <tuple>

namespace
{
using tavik::testing::sameBits;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const char* const parameterNames[] = { "Source", "SatType", "Gain" };

const juce::File& lv2Bundle()
{
    static const juce::File file (TAVIK_LV2_BUNDLE);
    return file;
}

const juce::File& vst3Bundle()
{
    static const juce::File file (TAVIK_BUNDLE);
    return file;
}

juce::AudioBuffer<float> testInput()
{
    return tavik::testing::rampAndSine (3 * blockSize + 77);
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    return tavik::testing::renderHosted (plugin, input, sampleRate, blockSize);
}

/** An LV2 host hands parameter changes to the plug-in's ports in its audio callback:
    one block of silence delivers them. The block goes to the prepared instance as it
    is: the framework's LV2 host makes a new instance at each preparation and takes its
    parameters back from the old one's ports, where a change not yet delivered is lost. */
void settle (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}

juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& plugin, const char* name)
{
    auto* found = tavik::host::findParameter (plugin, name);

    if (found == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + name);

    return *found;
}

juce::String textOf (juce::AudioPluginInstance& plugin, const char* name)
{
    auto& p = parameter (plugin, name);
    return p.getText (p.getValue(), 64);
}

/** The base64 text that the plug-in stored as its state inside a hosted LV2
    instance's saved state (Turtle written by the LV2 library). */
juce::String storedBlockText (const juce::MemoryBlock& lv2State)
{
    const auto turtle = lv2State.toString();
    const auto property = turtle.indexOf (juce::String (tavik::host::lv2Uri) + ":StateString>");
    const auto open = turtle.indexOf (property, "\"");
    const auto close = turtle.indexOf (open + 1, "\"");
    return property >= 0 && open > property && close > open ? turtle.substring (open + 1, close) : juce::String();
}

/** The block the plug-in stored in a hosted LV2 instance's state. */
juce::MemoryBlock storedBlock (juce::AudioPluginInstance& lv2)
{
    juce::MemoryBlock state, block;
    lv2.getStateInformation (state);
    block.fromBase64Encoding (storedBlockText (state));
    return block;
}

juce::MemoryBlock componentBlock (juce::AudioPluginInstance& vst3)
{
    juce::MemoryBlock hostState;
    vst3.getStateInformation (hostState);
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock block;

    if (head != nullptr && head->getChildByName ("IComponent") != nullptr)
        block.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());

    return block;
}

/** The LV2 wrapper stores the processor's block as it is; the VST3 wrapper appends
    its own private data (the bypass): eight zero bytes, a value tree, its size and
    the word "JUCEPrivateData". */
::testing::AssertionResult sameProcessorBlock (const juce::MemoryBlock& fromLv2, const juce::MemoryBlock& fromVst3)
{
    const juce::String magic ("JUCEPrivateData");
    const auto size = fromLv2.getSize();

    if (size == 0 || fromVst3.getSize() < size + 16 + (size_t) magic.length())
        return ::testing::AssertionFailure() << "blocks of " << size << " and " << fromVst3.getSize() << " bytes";

    if (std::memcmp (fromVst3.getData(), fromLv2.getData(), size) != 0)
        return ::testing::AssertionFailure() << "LV2: " << fromLv2.toString() << "\nVST3: " << fromVst3.toString();

    const auto* trailer = static_cast<const char*> (fromVst3.getData()) + size;
    const auto end = static_cast<const char*> (fromVst3.getData()) + fromVst3.getSize();

    if (std::any_of (trailer, trailer + 8, [] (char c) { return c != 0; })
        || juce::String (juce::CharPointer_UTF8 (end - magic.length()), (size_t) magic.length()) != magic)
        return ::testing::AssertionFailure() << "the VST3 block goes on past the LV2 block with more than the wrapper's own data";

    return ::testing::AssertionSuccess();
}

class Lv2Hosting : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // ~/.lv2 is on the LV2 library's search path and scripts/run installs a
        // Tavik.lv2 there: an empty home leaves only the built bundle.
        home = std::make_unique<juce::TemporaryFile>();
        home->getFile().createDirectory();
        setenv ("HOME", home->getFile().getFullPathName().toRawUTF8(), 1);
    }

    static void TearDownTestSuite()
    {
        home->getFile().deleteRecursively();
        home.reset();
    }

    void SetUp() override
    {
        lv2 = load();

        if (lv2 == nullptr && loadError.contains ("in its place"))
            GTEST_SKIP() << "an installed Tavik.lv2 (/usr/lib/lv2 or /usr/local/lib/lv2) hides the built one: " << loadError;

        ASSERT_NE (lv2, nullptr) << loadError;
        vst3 = tavik::host::loadVst3 (vst3Bundle(), sampleRate, blockSize, loadError);
        ASSERT_NE (vst3, nullptr) << loadError;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto plugin = tavik::host::loadLv2 (lv2Bundle(), sampleRate, blockSize, loadError);

        if (plugin != nullptr)
            plugin->prepareToPlay (sampleRate, blockSize);

        return plugin;
    }

    static void set (juce::AudioPluginInstance& plugin, const char* name, float value)
    {
        tavik::host::setRealValue (parameter (plugin, name), value);
    }

    /** The LV2 instance holds what the VST3 instance holds, and renders the test input
        as it does, bit for bit. */
    void expectTheVst3sSettingsAndSound()
    {
        ASSERT_TRUE (sameProcessorBlock (storedBlock (*lv2), componentBlock (*vst3)));

        const auto input = testInput();
        EXPECT_TRUE (sameBits (render (*lv2, input), render (*vst3, input)));
    }

    static inline std::unique_ptr<juce::TemporaryFile> home;
    juce::String loadError;
    std::unique_ptr<juce::AudioPluginInstance> lv2, vst3;
};

TEST_F (Lv2Hosting, DescribesAStereoEffectWithoutLatency)
{
    EXPECT_EQ (lv2->getName(), "Tavik");
    EXPECT_EQ (lv2->getPluginDescription().manufacturerName, "KELVOR");
    EXPECT_EQ (lv2->getPluginDescription().fileOrIdentifier, tavik::host::lv2Uri);
    EXPECT_EQ (lv2->getTotalNumInputChannels(), 2);
    EXPECT_EQ (lv2->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (lv2->acceptsMidi());
    EXPECT_FALSE (lv2->producesMidi());
    EXPECT_TRUE (lv2->hasEditor());

    lv2->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (lv2->getLatencySamples(), 0);
    lv2->releaseResources();
}

TEST_F (Lv2Hosting, ListsTheThreeParametersWithTheirRangesAndDefaults)
{
    struct Expected
    {
        const char* name;
        const char* lowest;
        const char* byDefault;
        const char* highest;
    };

    // The mode and the curve are lists of named steps; the gain a plain number.
    const Expected expected[] = { { "Source", "mono(L)", "Stereo L+R", "Linked" },
                                  { "SatType", "NOSAT", "ARCTAN", "CIRC" },
                                  { "Gain", "0", "1", "30" } };

    // The three, and the wrapper's bypass (the LV2 "enabled" port),
    // as the VST3 wrapper adds its own.
    juce::StringArray names;

    for (auto* p : lv2->getParameters())
        if (p != lv2->getBypassParameter())
            names.add (p->getName (64));

    EXPECT_EQ (names.joinIntoString (", "), "Source, SatType, Gain");
    ASSERT_NE (lv2->getBypassParameter(), nullptr);
    EXPECT_EQ (lv2->getParameters().size(), 4);

    const auto number = [] (const juce::String& text) { return juce::String (text.getFloatValue()); };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        auto& hosted = parameter (*lv2, e.name);
        const auto named = juce::String (e.lowest) != "0";
        const auto read = [&] (float normalised)
        {
            const auto text = hosted.getText (normalised, 64);
            return named ? text : number (text);
        };

        EXPECT_TRUE (hosted.isAutomatable());
        EXPECT_EQ (read (hosted.getDefaultValue()), e.byDefault);
        EXPECT_EQ (read (hosted.getValue()), e.byDefault);
        EXPECT_EQ (read (0.0f), e.lowest);
        EXPECT_EQ (read (1.0f), e.highest);
    }
}

// Across each range, in steps that fall between the plug-in's own steps, a value set
// by an LV2 host leaves the plug-in holding what the same value set by a VST3 host
// does: their saved blocks are the same bytes.
TEST_F (Lv2Hosting, TakesEachValueAsTheVst3Does)
{
    const std::pair<const char*, float> ranges[] = { { "Source", 2.0f }, { "SatType", 5.0f }, { "Gain", tavik::params::gainMaximum } };

    for (const auto& [name, maximum] : ranges)
    {
        for (int step = 0; step <= 40; ++step)
        {
            const auto real = maximum * (float) step / 40.0f;
            SCOPED_TRACE (juce::String (name) + " " + juce::String (real));
            set (*lv2, name, real);
            set (*vst3, name, real);
            settle (*lv2);

            ASSERT_TRUE (sameProcessorBlock (storedBlock (*lv2), componentBlock (*vst3)));
        }
    }
}

using RenderCase = std::tuple<int, int, float>;

class Lv2Rendering : public Lv2Hosting, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (Lv2Rendering, IsBitIdenticalWithTheVst3)
{
    const auto [mode, curve, gain] = GetParam();

    for (auto* plugin : { lv2.get(), vst3.get() })
    {
        set (*plugin, "Source", (float) mode);
        set (*plugin, "SatType", (float) curve);
        set (*plugin, "Gain", gain);
    }

    // Both hold the same settings before either renders.
    settle (*lv2);
    expectTheVst3sSettingsAndSound();
}

INSTANTIATE_TEST_SUITE_P (EveryModeAndCurve,
                          Lv2Rendering,
                          ::testing::Combine (::testing::Range (0, 3),
                                              ::testing::Range (0, 6),
                                              ::testing::Values (0.0f, 1.0f, 4.2f, 30.0f)),
                          [] (const ::testing::TestParamInfo<RenderCase>& test)
                          {
                              const auto name = tavik::params::channelModeNames()[std::get<0> (test.param)]
                                              + "_" + tavik::params::curveNames()[std::get<1> (test.param)]
                                              + "_gain" + juce::String (std::get<2> (test.param), 1);
                              return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_").toStdString();
                          });

TEST_F (Lv2Hosting, StateFromAnLv2InstanceRestoresInAFreshOne)
{
    set (*lv2, "Source", 0.0f);
    set (*lv2, "SatType", 5.0f);
    set (*lv2, "Gain", 12.6f);
    settle (*lv2);

    juce::MemoryBlock state;
    lv2->getStateInformation (state);

    auto fresh = load();
    ASSERT_NE (fresh, nullptr) << loadError;

    for (auto* name : parameterNames)
        ASSERT_NE (textOf (*fresh, name), textOf (*lv2, name)) << name << " starts where it should end";

    fresh->setStateInformation (state.getData(), (int) state.getSize());
    settle (*fresh);

    for (auto* name : parameterNames)
        EXPECT_EQ (textOf (*fresh, name), textOf (*lv2, name)) << name;

    const auto input = testInput();
    const auto expected = render (*lv2, input);
    const auto actual = render (*fresh, input);

    EXPECT_TRUE (sameBits (actual, expected));
}

TEST_F (Lv2Hosting, StateSavedByTheVst3RestoresInTheLv2)
{
    set (*vst3, "Source", 2.0f);
    set (*vst3, "SatType", 3.0f);
    set (*vst3, "Gain", 19.8f);

    // The LV2 instance's own saved state, with the plug-in's block replaced by the
    // one the VST3 saved.
    juce::MemoryBlock ownState;
    lv2->getStateInformation (ownState);
    const auto ownText = storedBlockText (ownState);
    ASSERT_TRUE (ownText.isNotEmpty()) << ownState.toString();

    const auto turtle = ownState.toString().replace (ownText, componentBlock (*vst3).toBase64Encoding());
    lv2->setStateInformation (turtle.toRawUTF8(), (int) turtle.getNumBytesAsUTF8());
    settle (*lv2);

    // The state's port values still say 1, 1, 1: the plug-in's own block wins.
    EXPECT_TRUE (sameProcessorBlock (storedBlock (*lv2), componentBlock (*vst3)));
}

// An LV2 state saved before the parameters were control ports: the plug-in's block
// and the wrapper's "enabled" and "freeWheeling" port values, nothing for the three
// parameters. The host's ports stay at their defaults through the restore and the
// blocks after it; the plug-in keeps what the state holds, and sounds as the VST3 at
// those settings.
TEST_F (Lv2Hosting, StateSavedBeforeTheParametersWerePortsLoadsAsItWas)
{
    const auto saved = juce::File (TAVIK_FIXTURES).getChildFile ("lv2-state-before-control-ports.ttl").loadFileAsString();
    ASSERT_TRUE (saved.contains ("StateString")) << saved;

    set (*vst3, "Source", 2.0f);
    set (*vst3, "SatType", 2.0f);
    set (*vst3, "Gain", 4.8f);

    lv2->setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());

    for (int block = 0; block < 3; ++block)
        settle (*lv2);

    expectTheVst3sSettingsAndSound();
}

// Where the ports and the plug-in disagree (the project above: the ports at their
// defaults), the host learns the values in force from the plug-in's editor, which
// writes them to the ports when it opens.
TEST_F (Lv2Hosting, LearnsTheValuesInForceWhenTheEditorOpens)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display to open the editor on";

    const auto saved = juce::File (TAVIK_FIXTURES).getChildFile ("lv2-state-before-control-ports.ttl").loadFileAsString();
    lv2->setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());
    settle (*lv2);
    ASSERT_EQ (textOf (*lv2, "Source"), "Stereo L+R") << "the host knew the values without the editor";

    std::unique_ptr<juce::AudioProcessorEditor> editor (lv2->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (textOf (*lv2, "Gain") != "4.8" && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        settle (*lv2);
    }

    EXPECT_EQ (textOf (*lv2, "Source"), "Linked");
    EXPECT_EQ (textOf (*lv2, "SatType"), "TANHYP");
    EXPECT_EQ (textOf (*lv2, "Gain"), "4.8");

    editor.reset();
}

/** lv2info's description of the built bundle; empty with the reason when it cannot run. */
tavik::testing::ProcessResult describeWithLv2Info()
{
    return tavik::testing::runProcess ({ "lv2info", tavik::host::lv2Uri },
                                       { { "LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName().toStdString() } });
}

/** Each port is the block of lines under its "Port N:" heading. */
juce::StringArray portsIn (const juce::String& description)
{
    juce::StringArray ports;

    for (const auto& line : juce::StringArray::fromLines (description))
    {
        if (line.trim().startsWith ("Port ") && line.trim().endsWithChar (':'))
            ports.add ({});
        else if (! ports.isEmpty())
            ports.getReference (ports.size() - 1) += line.trim() + "\n";
    }

    return ports;
}

TEST (Lv2Info, ListsThePluginWithTwoAudioInputsAndTwoAudioOutputs)
{
    const auto result = describeWithLv2Info();

    if (result.exitCode < 0 && result.err.startsWith ("cannot start"))
        GTEST_SKIP() << "lv2info (Debian's lilv-utils) is not installed";

    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.contains ("Name:              Tavik")) << result.out;

    int audioInputs = 0, audioOutputs = 0;

    for (const auto& port : portsIn (result.out))
    {
        const bool audio = port.contains ("#AudioPort");
        audioInputs += audio && port.contains ("#InputPort") ? 1 : 0;
        audioOutputs += audio && port.contains ("#OutputPort") ? 1 : 0;
    }

    EXPECT_EQ (audioInputs, 2) << result.out;
    EXPECT_EQ (audioOutputs, 2) << result.out;
    EXPECT_TRUE (result.out.contains ("X11UI")) << "the editor is the plug-in's UI\n" << result.out;
}

// Hosts that know only audio and control ports see the three parameters, with the
// VST3's ranges and defaults, the choices by name; nothing the plug-in needs is a
// feature that a host may lack.
TEST (Lv2Info, ListsTheParametersAsControlPortsAndRequiresNoFeature)
{
    const auto result = describeWithLv2Info();

    if (result.exitCode < 0 && result.err.startsWith ("cannot start"))
        GTEST_SKIP() << "lv2info (Debian's lilv-utils) is not installed";

    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_FALSE (result.out.contains ("Required Features")) << result.out;

    struct Expected
    {
        const char* symbol;
        const char* name;
        const char* maximum;
        juce::StringArray lines;
    };

    // lilv lists a port's properties in no fixed order.
    const juce::String integer = "http://lv2plug.in/ns/lv2core#integer\n", enumeration = "http://lv2plug.in/ns/lv2core#enumeration\n";
    const Expected expected[] = {
        { "source", "Source", "2.000000",
          { "0 = \"mono(L)\"", "1 = \"Stereo L+R\"", "2 = \"Linked\"", integer, enumeration } },
        { "satType", "SatType", "5.000000",
          { "0 = \"NOSAT\"", "1 = \"ARCTAN\"", "2 = \"TANHYP\"", "3 = \"GAUSS\"", "4 = \"FRES\"", "5 = \"CIRC\"",
            integer, enumeration } },
        { "gain", "Gain", "30.000000", {} },
    };

    const auto ports = portsIn (result.out);

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.symbol);
        const auto port = std::find_if (ports.begin(), ports.end(), [&] (const juce::String& p)
        {
            return p.contains ("Symbol:      " + juce::String (e.symbol) + "\n");
        });

        ASSERT_NE (port, ports.end()) << result.out;
        EXPECT_TRUE (port->contains ("#ControlPort") && port->contains ("#InputPort")) << *port;
        EXPECT_TRUE (port->contains ("Name:        " + juce::String (e.name) + "\n")) << *port;
        EXPECT_TRUE (port->contains ("Minimum:     0.000000\n")) << *port;
        EXPECT_TRUE (port->contains ("Maximum:     " + juce::String (e.maximum) + "\n")) << *port;
        EXPECT_TRUE (port->contains ("Default:     1.000000\n")) << *port;

        for (const auto& line : e.lines)
            EXPECT_TRUE (port->contains (line)) << line << " in\n" << *port;

        if (e.lines.isEmpty())
        {
            EXPECT_FALSE (port->contains ("Scale Points")) << *port;
        }
    }
}

/** A stereo 32-bit float WAV file of the buffer. */
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// lv2apply (Debian's lilv-utils) knows audio and control ports only and gives the
// plug-in no features at all: its render, with the settings as -c values, is the
// VST3's, bit for bit.
class Lv2Apply : public Lv2Hosting, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (Lv2Apply, RendersAFileAsTheVst3Does)
{
    const auto [mode, curve, gain] = GetParam();
    const juce::TemporaryFile in (".wav"), out (".wav");
    const auto input = testInput();
    writeWav (in.getFile(), input);

    // A sanitizer-built plug-in needs its runtime loaded first; lv2apply's own leaks
    // are not the plug-in's.
    tavik::testing::Environment environment { { "LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName().toStdString() } };

    if (juce::String (TAVIK_SANITIZER_RUNTIME).isNotEmpty())
    {
        environment["LD_PRELOAD"] = TAVIK_SANITIZER_RUNTIME;
        environment["ASAN_OPTIONS"] = "detect_leaks=0";
    }

    const auto result = tavik::testing::runProcess (
        { "lv2apply", "-i", in.getFile().getFullPathName(), "-o", out.getFile().getFullPathName(),
          "-c", "source", juce::String (mode), "-c", "satType", juce::String (curve), "-c", "gain", juce::String (gain),
          tavik::host::lv2Uri },
        environment);

    if (result.exitCode < 0 && result.err.startsWith ("cannot start"))
        GTEST_SKIP() << "lv2apply (Debian's lilv-utils) is not installed";

    ASSERT_EQ (result.exitCode, 0) << result.err;

    set (*vst3, "Source", (float) mode);
    set (*vst3, "SatType", (float) curve);
    set (*vst3, "Gain", gain);
    const auto fromVst3 = render (*vst3, input);
    const auto fromLv2 = readWav (out.getFile());

    EXPECT_TRUE (sameBits (fromLv2, fromVst3));
}

INSTANTIATE_TEST_SUITE_P (Settings,
                          Lv2Apply,
                          ::testing::Values (RenderCase { 2, 2, 4.2f }, RenderCase { 0, 4, 12.6f },
                                             RenderCase { 1, 5, 3.0f }, RenderCase { 1, 3, 30.0f }));
} // namespace
