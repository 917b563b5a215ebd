#include "plugin/TutorialProcessor.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/analyser/AnalyserTesting.h"
#include "tests/support/SavedStates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using tavik::test::RealtimeGuard;
using tavik::test::waitForSpectrum;
using tavik::testing::setReal;

namespace
{
constexpr int fftSize = Analyser<float>::fftSize;

void prepareQuietly (TutorialProcessor& p, double sampleRate)
{
    ::testing::internal::CaptureStderr();
    p.prepareToPlay (sampleRate, 512);
    ::testing::internal::GetCapturedStderr();
}

// Left: a sine at the centre of bin 100; right: one at bin 300.
juce::AudioBuffer<float> twoTones (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        buffer.setSample (0, i, 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 100 * i / fftSize)));
        buffer.setSample (1, i, 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 300 * i / fftSize)));
    }
    return buffer;
}

// The spectrum as the editor draws it, in bounds 800 high: 10 px per dB below 0 dB.
juce::Path drawnSpectrum (Analyser<float>& analyser)
{
    juce::Path path;
    analyser.createPath (path, { 0.0f, 0.0f, 1000.0f, 800.0f }, 20.0f);
    return path;
}

// The level in a bin of a drawn spectrum.
double levelIn (const juce::Path& path, int bin)
{
    juce::Path::Iterator it (path);
    for (int i = 0; i <= bin + 1; ++i)
        it.next();
    const double decibels = (800.0 - it.y1) / 10.0 - 80.0;
    return decibels <= -80.0 ? 0.0 : std::pow (10.0, decibels / 20.0);
}

double levelIn (Analyser<float>& analyser, int bin)
{
    return levelIn (drawnSpectrum (analyser), bin);
}

struct OpenEditor
{
    explicit OpenEditor (TutorialProcessor& p) : editor (p.createEditorIfNeeded()) {}
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Looks every millisecond until the condition holds or ten seconds have passed.
template <typename Condition>
bool waitUntil (Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// What a processor with its editor open gave for one second of a 1 kHz tone, and the
// two spectra drawn once its analysers had taken in all of it.
struct TonePlayed
{
    juce::AudioBuffer<float> output;
    juce::Path inputSpectrum, outputSpectrum;
};

constexpr double toneRate = 48000.0;
constexpr int toneBlockSize = 512;
constexpr int toneBin = 85; // 1 kHz at 48 kHz falls at bin 85.3

// Three blocks first (NaN; ±infinity; ±1e38, the signs alternating and the two channels
// opposite; or silence for a clean start), then one second of the tone at -6 dBFS on
// both channels in blocks of 512. Each block waits, as a host playing in real time would,
// until both analysers have room for it: none is dropped, so from the first frame after
// the three blocks on, both starts put the same samples into the same frames.
void playTone (int mode, int curve, float gain, bool hostileStart, TonePlayed& played)
{
    TutorialProcessor p;
    setReal (p, "source", static_cast<float> (mode));
    setReal (p, "satType", static_cast<float> (curve));
    setReal (p, "gain", gain);
    prepareQuietly (p, toneRate);
    OpenEditor open (p);
    ASSERT_NE (open.editor, nullptr);

    juce::MidiBuffer midi;
    const auto play = [&] (juce::AudioBuffer<float>& block) {
        ASSERT_TRUE (waitUntil ([&] {
            return p.inputAnalyser.getFifo().getFreeSpace() >= block.getNumSamples()
                && p.outputAnalyser.getFifo().getFreeSpace() >= block.getNumSamples();
        })) << "the analysers took in nothing for ten seconds";
        p.processBlock (block, midi);
    };

    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e38f };
    for (const float value : hostile)
    {
        juce::AudioBuffer<float> block (2, toneBlockSize);
        for (int i = 0; i < toneBlockSize; ++i)
        {
            const float sample = hostileStart ? (i % 2 == 0 ? value : -value) : 0.0f;
            block.setSample (0, i, sample);
            block.setSample (1, i, -sample);
        }
        ASSERT_NO_FATAL_FAILURE (play (block));
    }

    const int length = static_cast<int> (toneRate);
    const double amplitude = std::pow (10.0, -6.0 / 20.0);
    played.output.setSize (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto sample = static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / toneRate));
        played.output.setSample (0, i, sample);
        played.output.setSample (1, i, sample);
    }
    for (int start = 0; start < length; start += toneBlockSize)
    {
        juce::AudioBuffer<float> block (played.output.getArrayOfWritePointers(), 2, start, juce::jmin (toneBlockSize, length - start));
        ASSERT_NO_FATAL_FAILURE (play (block));
    }

    // Once fewer samples wait than a frame needs, the thread takes no new frame; the
    // release stops it only after the frame it may still be on.
    ASSERT_TRUE (waitUntil ([&] {
        return p.inputAnalyser.getFifo().getNumReady() < fftSize && p.outputAnalyser.getFifo().getNumReady() < fftSize;
    })) << "the analysers did not catch up within ten seconds";
    p.releaseResources();

    played.inputSpectrum = drawnSpectrum (p.inputAnalyser);
    played.outputSpectrum = drawnSpectrum (p.outputAnalyser);
    open.editor.reset();
}

::testing::AssertionResult drawnAlike (const juce::Path& actual, const juce::Path& expected)
{
    juce::Path::Iterator a (actual), e (expected);
    for (int point = 0;; ++point)
    {
        const bool more = a.next();
        if (more != e.next())
            return ::testing::AssertionFailure() << "the spectra are drawn with different numbers of points";
        if (! more)
            return ::testing::AssertionSuccess();
        if (! std::isfinite (a.x1) || ! std::isfinite (a.y1))
            return ::testing::AssertionFailure() << "point " << point << " drawn at (" << a.x1 << ", " << a.y1 << ")";
        if (std::memcmp (&a.x1, &e.x1, sizeof a.x1) != 0 || std::memcmp (&a.y1, &e.y1, sizeof a.y1) != 0)
            return ::testing::AssertionFailure() << "point " << point << " drawn at (" << a.x1 << ", " << a.y1
                                                 << "), after a clean start at (" << e.x1 << ", " << e.y1 << ")";
    }
}
} // namespace

TEST (AnalyserHooks, ThreadsRunExactlyFromPreparationToRelease)
{
    TutorialProcessor p;
    Analyser<float>* analysers[] = { &p.inputAnalyser, &p.outputAnalyser };
    for (auto* a : analysers)
    {
        EXPECT_EQ (a->getThreadName(), "Tavik-Analyser");
        EXPECT_FALSE (a->isThreadRunning());
    }
    p.releaseResources(); // never prepared: nothing to stop

    struct Case { double rate; int fifoSize; };
    for (const auto& c : { Case { 44100.0, 44100 }, Case { 88200.7, 88200 }, Case { 48000.0, 48000 } })
    {
        prepareQuietly (p, c.rate);
        Analyser<float> reference;
        reference.setupAnalyser (1, static_cast<float> (c.rate));
        reference.stopThread (1000);
        for (auto* a : analysers)
        {
            EXPECT_TRUE (a->isThreadRunning()) << c.rate;
            EXPECT_EQ (a->getFifo().getTotalSize(), c.fifoSize);
            EXPECT_EQ (a->binToX (700, { 0, 0, 1000, 100 }, 20.0f), reference.binToX (700, { 0, 0, 1000, 100 }, 20.0f));
        }
    }
    prepareQuietly (p, 96000.0); // again without a release between
    for (auto* a : analysers)
        EXPECT_EQ (a->getFifo().getTotalSize(), 96000);

    p.releaseResources();
    for (auto* a : analysers)
        EXPECT_FALSE (a->isThreadRunning());

    prepareQuietly (p, 48000.0); // the destructor stops them
}

TEST (AnalyserHooks, NothingIsFedWithoutAnEditor)
{
    TutorialProcessor p;
    prepareQuietly (p, 48000.0);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        auto block = twoTones (512);
        p.processBlock (block, midi);
    }
    EXPECT_EQ (p.inputAnalyser.getFifo().getNumReady(), 0);
    EXPECT_EQ (p.outputAnalyser.getFifo().getNumReady(), 0);
    p.releaseResources();
}

TEST (AnalyserHooks, InputSeesTheDeliveredBlockAndOutputTheShapedOne)
{
    TutorialProcessor p;
    setReal (p, "source", 0.0f); // mono(L): the right output is silenced
    setReal (p, "satType", 0.0f);
    prepareQuietly (p, 48000.0);
    OpenEditor open (p);
    ASSERT_NE (open.editor, nullptr);

    auto block = twoTones (fftSize);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    ASSERT_TRUE (waitForSpectrum (p.inputAnalyser));
    ASSERT_TRUE (waitForSpectrum (p.outputAnalyser));

    // One frame of a bin-centred sine reads a quarter of its amplitude.
    EXPECT_NEAR (levelIn (p.inputAnalyser, 100), 0.125, 1.0e-3);
    EXPECT_NEAR (levelIn (p.inputAnalyser, 300), 0.0625, 1.0e-3);
    EXPECT_NEAR (levelIn (p.outputAnalyser, 100), 0.125, 1.0e-3);
    EXPECT_LT (levelIn (p.outputAnalyser, 300), 1.0e-4);

    open.editor.reset();
    p.releaseResources();
}

TEST (AnalyserHooks, BlocksBeforePreparationAreDroppedEvenWithAnEditor)
{
    TutorialProcessor p;
    OpenEditor open (p);
    ASSERT_NE (open.editor, nullptr);
    auto block = twoTones (512);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_EQ (p.inputAnalyser.getFifo().getNumReady(), 0);
    EXPECT_EQ (p.outputAnalyser.getFifo().getNumReady(), 0);
}

// With an editor open the block goes to both analysers: the only locks are the
// framework's active-editor lock and the two analysers' event mutexes.
TEST (AnalyserHooks, ProcessBlockWithAnEditorAllocatesNothing)
{
    if (! RealtimeGuard::available())
        GTEST_SKIP() << RealtimeGuard::unavailableReason();
    TutorialProcessor p;
    prepareQuietly (p, 48000.0);
    OpenEditor open (p);
    ASSERT_NE (open.editor, nullptr);

    juce::AudioBuffer<float> empty (2, 0);
    auto learn = [] (auto&& call) {
        RealtimeGuard guard;
        call();
        const auto counts = guard.counts();
        EXPECT_EQ (counts.numLockedObjects, 1);
        return counts.lockedObjects[0];
    };
    const void* editorLock = learn ([&] { p.getActiveEditor(); });
    const void* inputEvent = learn ([&] { p.inputAnalyser.addAudioData (empty, 0, 2); });
    const void* outputEvent = learn ([&] { p.outputAnalyser.addAudioData (empty, 0, 2); });

    juce::MidiBuffer midi;
    for (int mode = 0; mode < 3; ++mode)
        for (int curve = 0; curve < Tavik::numCurves; ++curve)
            for (const int size : { 0, 64, 512, 4096, 8192 })
            {
                setReal (p, "source", static_cast<float> (mode));
                setReal (p, "satType", static_cast<float> (curve));
                auto block = twoTones (size);
                RealtimeGuard guard;
                p.processBlock (block, midi);
                const auto counts = guard.counts();
                EXPECT_EQ (counts.allocations, 0) << mode << "/" << curve << "/" << size;
                EXPECT_EQ (counts.frees, 0) << mode << "/" << curve << "/" << size;
                EXPECT_TRUE (counts.lockedOnly ({ editorLock, inputEvent, outputEvent })) << mode << "/" << curve << "/" << size;
            }

    open.editor.reset();
    p.releaseResources();
}

// NaN, infinities and huge values for three blocks break nothing for longer: the curves
// are memoryless, so every clean block after them comes out as after a clean start, and
// both analysers' averages lose them with the frames that held them, so the spectra are
// drawn as after a clean start, the tone's bin standing out again.
TEST (AnalyserHooks, NonFiniteBlocksLeaveNoTraceOnceCleanAudioFollows)
{
    struct Setting { int curve; float gain; };
    for (int mode = 0; mode < 3; ++mode)
        for (const auto& setting : { Setting { Tavik::tanhyp, 4.0f }, Setting { Tavik::nosat, 4.0f } })
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + ", curve " + std::to_string (setting.curve));
            TonePlayed afterHostile, afterClean;
            ASSERT_NO_FATAL_FAILURE (playTone (mode, setting.curve, setting.gain, true, afterHostile));
            ASSERT_NO_FATAL_FAILURE (playTone (mode, setting.curve, setting.gain, false, afterClean));

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < afterClean.output.getNumSamples(); ++i)
                {
                    const float sample = afterHostile.output.getSample (channel, i);
                    const float expected = afterClean.output.getSample (channel, i);
                    ASSERT_TRUE (std::isfinite (sample) && std::memcmp (&sample, &expected, sizeof sample) == 0)
                        << "channel " << channel << " sample " << i << ": " << sample << " instead of " << expected;
                }

            const std::pair<const juce::Path&, const juce::Path&> spectra[] = {
                { afterHostile.inputSpectrum, afterClean.inputSpectrum },
                { afterHostile.outputSpectrum, afterClean.outputSpectrum },
            };
            for (const auto& [actual, expected] : spectra)
            {
                EXPECT_GT (levelIn (expected, toneBin), 0.1) << "the tone must show after a clean start";
                EXPECT_TRUE (drawnAlike (actual, expected)) << "tone's bin at " << levelIn (actual, toneBin)
                                                            << " instead of " << levelIn (expected, toneBin);
            }
        }
}
