// The built bundle under every host behaviour that the VST3 rules allow: odd block
// sizes and rates, preparation out of order, refused layouts, an editor opened and
// closed under running audio and automation, state traffic during playback, many
// instances, and samples no sane host would send.

#include "dsp/BlockProcessing.h"
#include "tests/host/HostedRendering.h"
#include "tests/support/LayoutProposals.h"
#include "tools/host/TavikHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Every prepareToPlay in the rate sweep announces this as its maximum block, and the largest block
// played there, 65521, stays under it.
constexpr int maximumBlock = 65536;

// Function-local static, built from TAVIK_BUNDLE on the first call and shared by every load
// afterwards.
const juce::File& bundle()
{
    static const juce::File file (TAVIK_BUNDLE);
    return file;
}

// On failure this records a non-fatal expectation carrying the loader's error and returns null.
// Callers then ASSERT_NE so the test stops there.
std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto plugin = tavik::host::loadVst3 (bundle(), sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// When the name is missing, the failure is already recorded and the first parameter is returned,
// so callers still get a reference instead of dereferencing null.
juce::AudioProcessorParameter& parameter (juce::AudioProcessor& plugin, const char* name)
{
    auto* found = tavik::host::findParameter (plugin, name);
    EXPECT_NE (found, nullptr) << name;
    return found != nullptr ? *found : *plugin.getParameters().getFirst();
}

// Values are in real units through setRealValue. Mode and curve are whole numbers (0 to 2 and 0 to
// 5 in these tests), gain is in its own range.
void setValues (juce::AudioProcessor& plugin, int mode, int curve, float gain)
{
    tavik::host::setRealValue (parameter (plugin, "Source"), (float) mode);
    tavik::host::setRealValue (parameter (plugin, "SatType"), (float) curve);
    tavik::host::setRealValue (parameter (plugin, "Gain"), gain);
}

using tavik::testing::playInBlocks;
using tavik::testing::rampAndSine;
using tavik::testing::sameBits;

/** Renders a fresh ramp and sine through the plug-in and expects what the block
    processing gives, in one call over the whole signal, for the values that the
    plug-in holds. */
void expectRendersLikeTheBlockProcessing (juce::AudioPluginInstance& plugin, const std::vector<int>& sizes, int length = 20000)
{
    // The expected output is computed from the values the plug-in reports, so callers must set
    // values before calling. The size check guarantees the three keys read below exist.
    auto values = tavik::host::processorValues (plugin);
    ASSERT_EQ (values.size(), 3u);

    // The input is kept unchanged for the one-call reference, while the copy is overwritten block
    // by block in place.
    const auto input = rampAndSine (length);
    auto hosted = input;
    playInBlocks (plugin, hosted, sizes);

    const auto expected = tavik::testing::renderDirect (input, (int) values["source"], (int) values["satType"], (float) values["gain"], length);
    EXPECT_TRUE (sameBits (hosted, expected));
}

/** Plays one block of ramp and sine through the plug-in over and over on a thread of its
    own, as a host's audio thread does, from construction until stop(). */
class AudioThread
{
public:
    // The lambda reads stopping and blocks. Those are declared before thread, so they are
    // initialised before the thread starts running.
    explicit AudioThread (juce::AudioProcessor& plugin)
        : thread ([this, &plugin]
                  {
                      // Built once. Each iteration copies it because processBlock overwrites its
                      // buffer in place.
                      const auto buffer = rampAndSine (512);
                      juce::MidiBuffer midi;

                      while (! stopping)
                      {
                          auto block = buffer;
                          plugin.processBlock (block, midi);
                          ++blocks;
                      }
                  })
    {
    }

    // Joins before destruction. Destroying a joinable std::thread calls std::terminate, and the
    // plug-in must outlive its audio thread.
    ~AudioThread() { stop(); }

    /** Waits for the block in progress; returns how many blocks were played. */
    long stop()
    {
        // A second call finds the thread no longer joinable and just returns the count.
        stopping = true;

        if (thread.joinable())
            thread.join();

        return blocks;
    }

private:
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 };
    std::thread thread;
};

// Linux only: every entry under /proc/self/task is a thread, and its comm file holds the name
// followed by a newline, hence the trim.
int countThreadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;
    return count;
}

/** Polls until the count of the plug-in's analyser threads is as expected, or a few
    seconds have gone: a stopped thread leaves the task list shortly after it ends. */
int analyserThreadsSettlingAt (int expected)
{
    // 500 polls of 10 ms give about five seconds. The final recount supplies the actual number for
    // the failure message.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        const int count = countThreadsNamed ("Tavik-Analyser");
        if (count == expected)
            return count;
        juce::Thread::sleep (10);
    }
    return countThreadsNamed ("Tavik-Analyser");
}

/** Everything written to file descriptor 2 while it lives. */
class StandardErrorCapture
{
public:
    // Buffered stderr is flushed first so earlier output is not captured. The original descriptor
    // 2 is saved, then pointed at the temporary file, which catches writes from any thread in the
    // process.
    StandardErrorCapture()
    {
        std::fflush (stderr);
        saved = dup (2);
        dup2 (fileno (file), 2);
    }

    ~StandardErrorCapture()
    {
        // Restores descriptor 2 if finish was never called.
        if (saved >= 0)
            finish();
        std::fclose (file);
    }

    // Restores descriptor 2 before reading, then rewinds the temporary file and returns everything
    // written to it.
    std::string finish()
    {
        std::fflush (stderr);
        dup2 (saved, 2);
        close (saved);
        saved = -1;

        std::string text;
        std::rewind (file);
        for (int c; (c = std::fgetc (file)) != EOF;)
            text += (char) c;
        return text;
    }

private:
    // std::tmpfile removes the file when it is closed in the destructor.
    std::FILE* file = std::tmpfile();
    int saved = -1;
};

struct ShownEditor
{
    // addToDesktop with no flags gives the editor a native window. The struct owns the editor and
    // deletes it on destruction, which closes it.
    explicit ShownEditor (juce::AudioProcessor& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor != nullptr)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
    }

    ~ShownEditor()
    {
        delete editor;
    }

    juce::AudioProcessorEditor* editor;
};

// Dispatches pending messages for the given time so the editor's timers and repaints actually run.
void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST (HostileHost, BlockSizesVaryAtEverySampleRate)
{
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // The analysers are fed only while an editor exists.
    ShownEditor shown (*plugin);
    ASSERT_NE (shown.editor, nullptr);

    for (size_t i = 0; i < std::size (rates); ++i)
    {
        const double rate = rates[i];
        SCOPED_TRACE ("rate " + juce::String (rate));
        // Each rate gets different settings, for example i = 4 (48000 Hz) gives mode 1 and curve
        // 4.
        setValues (*plugin, (int) i % 3, (int) i % 6, 4.2f);
        plugin->prepareToPlay (rate, maximumBlock);

        // 0, 1, primes, 8192 and, where the host allows it, one block beyond the FIFO.
        const int pastTheFifo = std::min (maximumBlock, (int) rate + 1);
        // With the block sizes above, pastTheFifo is 8001 at 8000 Hz and is capped at 65536 from
        // 88200 Hz up. The signal is 2 * 65536 = 131072 samples, so the largest listed blocks
        // really occur.
        expectRendersLikeTheBlockProcessing (*plugin, { 0, 1, 2, 3, 7, 509, 8191, 8192, pastTheFifo, 0, 65521, 13 }, 2 * maximumBlock);
        // Lets the editor drain what the analysers gathered before the next rate prepares.
        runMessageLoop (20);
    }

    plugin->releaseResources();
}

TEST (HostileHost, PreparationInAnyOrder)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    setValues (*plugin, 2, 3, 6.0f);

    // Played before any prepareToPlay. The output is discarded; only surviving the call matters.
    auto untouched = rampAndSine (512);
    playInBlocks (*plugin, untouched, { 512 });
    // Released twice, never having been prepared.
    plugin->releaseResources();
    plugin->releaseResources();

    // Prepared three times without a release. The last call, 96000 Hz with blocks up to 1024, is
    // the one the render must honour.
    plugin->prepareToPlay (44100.0, 512);
    plugin->prepareToPlay (44100.0, 1024);
    plugin->prepareToPlay (96000.0, 1024);
    expectRendersLikeTheBlockProcessing (*plugin, { 512, 100, 1024 });

    plugin->releaseResources();
    // Processing after a release must also survive, and its output is discarded.
    auto afterRelease = rampAndSine (512);
    playInBlocks (*plugin, afterRelease, { 512 });
    plugin->releaseResources();

    // Prepared again with a smaller maximum; 256, 1 and 255 all fit it.
    plugin->prepareToPlay (48000.0, 256);
    expectRendersLikeTheBlockProcessing (*plugin, { 256, 1, 255 });
}

TEST (HostileHost, LayoutProposalsAreAnsweredAndStereoKeepsWorking)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // The unprepared pass also asks checkBusesLayoutSupported. The prepared pass instead proposes
    // the layout right after a prepareToPlay.
    for (const bool prepared : { false, true })
    {
        for (const auto& proposal : tavik::testing::layoutProposals())
        {
            SCOPED_TRACE (juce::String (proposal.what) + (prepared ? " while prepared" : ""));
            const auto layout = proposal.layout();

            if (prepared)
                plugin->prepareToPlay (48000.0, 512);
            else
                EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), proposal.supported);

            // The layout is always changed only after a release.
            plugin->releaseResources();
            EXPECT_EQ (plugin->setBusesLayout (layout), proposal.supported);
            // Whether a proposal was accepted or refused, both buses are expected to end up
            // stereo.
            EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
            EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

            plugin->prepareToPlay (48000.0, 512);
            expectRendersLikeTheBlockProcessing (*plugin, { 512 }, 2048);
            plugin->releaseResources();
        }
    }
}

// Switching a bus off is the host's right, whatever layouts the plug-in supports:
// the wrapper then hands the processor silence or drops its output.
TEST (HostileHost, BusesSwitchedOffByTheHost)
{
    using Set = juce::AudioChannelSet;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const bool inputOn : { false, true })
    {
        for (const bool outputOn : { false, true })
        {
            SCOPED_TRACE (juce::String ("input ") + (inputOn ? "on" : "off") + ", output " + (outputOn ? "on" : "off"));
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (inputOn ? Set::stereo() : Set::disabled());
            layout.outputBuses.add (outputOn ? Set::stereo() : Set::disabled());
            // The host may switch buses off in every combination, so all four layouts must be
            // accepted.
            EXPECT_TRUE (plugin->setBusesLayout (layout));

            plugin->prepareToPlay (48000.0, 512);
            auto buffer = rampAndSine (2048);
            playInBlocks (*plugin, buffer, { 512, 100 });

            // Only input off with output on has a defined result: silence on every channel.
            if (! inputOn && outputOn)
            {
                EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
            }

            plugin->releaseResources();
        }
    }

    // Goes back to stereo to show the plug-in still renders correctly after the switched-off
    // layouts.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    ASSERT_TRUE (plugin->setBusesLayout (stereo));
    plugin->prepareToPlay (48000.0, 512);
    expectRendersLikeTheBlockProcessing (*plugin, { 512 });
}

TEST (HostileHost, EditorOpensAndClosesUnderAudioAndAutomation)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    // Stops only the automation thread; the audio thread has its own flag.
    std::atomic<bool> stop { false };
    AudioThread audio (*plugin);

    // Seeded generator, so the sequence of normalised values sent through setValue is repeatable.
    std::thread automation ([&]
    {
        juce::AudioProcessorParameter* parameters[] = { &parameter (*plugin, "Source"), &parameter (*plugin, "SatType"), &parameter (*plugin, "Gain") };
        std::mt19937 random (7);
        std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
        while (! stop)
            for (auto* p : parameters)
                p->setValue (normalised (random));
    });

    for (int round = 0; round < 12; ++round)
    {
        ShownEditor shown (*plugin);
        ASSERT_NE (shown.editor, nullptr);
        // Every third round keeps the editor for 120 ms, the others for 15 ms. Editors are
        // therefore torn down both right after opening and after their timers have run.
        runMessageLoop (round % 3 == 0 ? 120 : 15);
    }

    // Automation stops before audio. A positive block count shows audio really ran alongside the
    // editors.
    stop = true;
    automation.join();
    EXPECT_GT (audio.stop(), 0);

    runMessageLoop (50);
    // Set after both threads stop, so the values the reference reads are fixed.
    setValues (*plugin, 1, 2, 3.0f);
    expectRendersLikeTheBlockProcessing (*plugin, { 512 });
    plugin->releaseResources();
}

TEST (HostileHost, StateSavedAndLoadedWhileAudioRuns)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock states[2];
    setValues (*plugin, 0, 4, 2.2f);
    plugin->getStateInformation (states[0]);
    setValues (*plugin, 2, 5, 17.8f);
    plugin->getStateInformation (states[1]);

    plugin->prepareToPlay (48000.0, 512);
    AudioThread audio (*plugin);

    // Rounds alternate between the two states. Round 199 is odd and loads states[1], which is why
    // mode 2, curve 5 and gain 17.8 are expected afterwards.
    for (int round = 0; round < 200; ++round)
    {
        juce::MemoryBlock saved;
        // The saved block is discarded; saving is exercised only for its concurrency with audio
        // and loading.
        plugin->getStateInformation (saved);
        const auto& next = states[round % 2];
        plugin->setStateInformation (next.getData(), (int) next.getSize());
        if (round % 20 == 0)
            runMessageLoop (5);
    }

    // Audio stops before the values are read, so nothing changes them mid-check.
    EXPECT_GT (audio.stop(), 0);

    auto values = tavik::host::processorValues (*plugin);
    EXPECT_EQ (values["source"], 2.0);
    EXPECT_EQ (values["satType"], 5.0);
    EXPECT_FLOAT_EQ ((float) values["gain"], 17.8f);
    expectRendersLikeTheBlockProcessing (*plugin, { 512 });
    plugin->releaseResources();
}

TEST (HostileHost, SixtyFourInstancesGoInRandomOrderAndTakeTheirThreads)
{
    // Baseline: no analyser thread may be left over from earlier tests.
    EXPECT_EQ (analyserThreadsSettlingAt (0), 0);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < 64; ++i)
    {
        instances.push_back (load (44100.0, 256));
        ASSERT_NE (instances.back(), nullptr);
        // With i below 64, i % 151 is just i, so gains run from 0 to 12.6 in steps of 0.2.
        setValues (*instances.back(), i % 3, i % 6, 0.2f * (float) (i % 151));
        instances.back()->prepareToPlay (44100.0, 256);
    }

    // 64 prepared instances are expected to run two analyser threads each.
    EXPECT_EQ (analyserThreadsSettlingAt (128), 128);

    for (auto& instance : instances)
        expectRendersLikeTheBlockProcessing (*instance, { 256, 37 }, 1024);

    std::mt19937 random (64);
    // Seeded shuffle: destruction order differs from creation order but is the same on every run.
    std::shuffle (instances.begin(), instances.end(), random);
    for (size_t i = 0; i < instances.size(); ++i)
    {
        // Half the instances are released first and half are destroyed while still prepared. Both
        // paths must end their threads.
        if (i % 2 == 0)
            instances[i]->releaseResources();
        instances[i].reset();
    }

    EXPECT_EQ (analyserThreadsSettlingAt (0), 0);
}

TEST (HostileHost, NonFiniteAndHugeSamplesInEveryModeAndCurve)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float hostile[] = { nan, -nan, infinity, -infinity, 1e38f, -1e38f, std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(), 1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(), 0.5f };

    juce::AudioBuffer<float> bad (2, 512);
    for (int i = 0; i < bad.getNumSamples(); ++i)
    {
        // Channel 0 steps through the 12 values sample by sample, while channel 1 holds each value
        // for 12 samples. Within 144 samples every pair of values meets: sample 14 pairs
        // hostile[2] with hostile[1].
        bad.setSample (0, i, hostile[(size_t) i % std::size (hostile)]);
        bad.setSample (1, i, hostile[(size_t) (i / (int) std::size (hostile)) % std::size (hostile)]);
    }

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // An editor is shown so the analysers are fed the hostile samples too.
    ShownEditor shown (*plugin);
    ASSERT_NE (shown.editor, nullptr);

    for (int mode = 0; mode < 3; ++mode)
    {
        for (int curve = 0; curve < 6; ++curve)
        {
            for (const float gain : { 1.0f, 30.0f })
            {
                SCOPED_TRACE ("mode " + juce::String (mode) + " curve " + juce::String (curve) + " gain " + juce::String (gain));
                setValues (*plugin, mode, curve, gain);
                plugin->prepareToPlay (48000.0, 512);

                const auto finite = rampAndSine (512);
                // Reference output of a finite block, rendered just after prepare.
                auto before = finite;
                playInBlocks (*plugin, before, { 512 });

                auto after = finite;
                // Anything the plug-in prints to stderr while handling the hostile blocks fails
                // the test.
                StandardErrorCapture capture;
                std::thread audio ([&]
                {
                    for (int round = 0; round < 4; ++round)
                    {
                        // A fresh copy each round, because processing overwrites the block.
                        auto block = bad;
                        playInBlocks (*plugin, block, { 512, 1, 7 });
                    }
                    // The same finite block after the hostile ones must match the reference bit
                    // for bit, so no non-finite value may linger in the plug-in's state.
                    playInBlocks (*plugin, after, { 512 });
                });
                audio.join();

                EXPECT_EQ (capture.finish(), "");
                EXPECT_TRUE (sameBits (after, before));
                plugin->releaseResources();
            }
        }
    }
}
