#include "tests/analyser/AnalyserTesting.h"

#include <limits>

using namespace tavik::test;

namespace
{
constexpr int bin = 100;           // 1171.875 Hz at 48 kHz
constexpr float amplitude = 0.5f;

// A bin-centred sine of amplitude A has magnitude A·Σw/2 = 2048·A in its bin (the
// window sums to 4096); its mirror image lies 2·bin bins away, where the Hann
// window's leakage is below 1e-7. Single-precision windowing and FFT, and reading
// the level back through the drawn path (log10, then a power of ten in double),
// add errors of order 1e-6: a relative tolerance of 1e-3 is ample and still far
// below the 25 % steps being checked.
constexpr double tolerance = 1.0e-3;

// Feeds the analyser with the stream from sample `position` onwards until it
// reports a new frame; returns the new position.
int feedOneFrame (FloatAnalyser& analyser, int position, int numSamples, int numChannels = 1, float a = amplitude)
{
    auto block = binCentredSine (numChannels, numSamples, position, bin, a);
    analyser.addAudioData (block, 0, numChannels);
    EXPECT_TRUE (waitForSpectrum (analyser));
    return position + numSamples;
}

void feedOneFrame (FloatAnalyser& analyser, const juce::AudioBuffer<float>& block)
{
    analyser.addAudioData (block, 0, 1);
    EXPECT_TRUE (waitForSpectrum (analyser));
}

// Samples [start, start + length) of a one-channel stream, without copying.
juce::AudioBuffer<float> sliceOf (juce::AudioBuffer<float>& stream, int start, int length)
{
    return { stream.getArrayOfWritePointers(), 1, start, length };
}

bool drawsOnlyFiniteCoordinates (FloatAnalyser& analyser)
{
    juce::Path path;
    analyser.createPath (path, { 0.0f, 0.0f, 1000.0f, 800.0f }, 20.0f);
    for (const auto& p : pointsOf (path))
        if (! std::isfinite (p.x) || ! std::isfinite (p.y))
            return false;
    return true;
}
} // namespace

TEST (AnalyserAnalysis, SteadySineBuildsUpOverFourFramesThenHolds)
{
    FloatAnalyser analyser;
    analyser.setupAnalyser (48000, 48000.0f);

    int position = feedOneFrame (analyser, 0, fftSize);
    EXPECT_NEAR (averageOf (analyser)[bin], 0.25 * amplitude, 0.25 * amplitude * tolerance);

    for (const double expected : { 0.5, 0.75, 1.0, 1.0, 1.0 })
    {
        position = feedOneFrame (analyser, position, fftSize / 2);
        EXPECT_NEAR (averageOf (analyser)[bin], expected * amplitude, expected * amplitude * tolerance);
    }

    const auto levels = averageOf (analyser);
    EXPECT_LT (levels[bin / 2], 1.0e-3 * amplitude) << "a bin far from the sine stays low";
    analyser.stopThread (1000);
}

TEST (AnalyserAnalysis, SummedChannelsCountTwiceAndOnlyTheNamedChannelsCount)
{
    FloatAnalyser analyser;
    analyser.setupAnalyser (48000, 48000.0f);
    int position = 0;
    for (int frame = 0; frame < 4; ++frame)
        position = feedOneFrame (analyser, position, frame == 0 ? fftSize : fftSize / 2, 2);
    EXPECT_NEAR (averageOf (analyser)[bin], 2.0 * amplitude, 2.0 * amplitude * tolerance);

    // Channel 0 loud at another bin, channels 1 and 2 carry the sine: only 1 and 2 are read.
    FloatAnalyser partial;
    partial.setupAnalyser (48000, 48000.0f);
    auto block = binCentredSine (3, fftSize, 0, bin, amplitude);
    const auto loud = binCentredSine (1, fftSize, 0, 40, 1.0f);
    block.copyFrom (0, 0, loud, 0, 0, fftSize);
    partial.addAudioData (block, 1, 2);
    ASSERT_TRUE (waitForSpectrum (partial));
    const auto levels = averageOf (partial);
    EXPECT_NEAR (levels[bin], 0.25 * 2.0 * amplitude, 0.5 * amplitude * tolerance);
    EXPECT_LT (levels[40], 1.0e-3);
    analyser.stopThread (1000);
    partial.stopThread (1000);
}

TEST (AnalyserAnalysis, SilenceAfterALoudPassageReturnsToTheFloorAfterFourFrames)
{
    FloatAnalyser analyser;
    analyser.setupAnalyser (48000, 48000.0f);
    int position = 0;
    for (int frame = 0; frame < 6; ++frame)
        position = feedOneFrame (analyser, position, frame == 0 ? fftSize : fftSize / 2, 1, 1.0f);
    ASSERT_NEAR (averageOf (analyser)[bin], 1.0, tolerance);

    // The first silent hop still holds half a frame of sine; after that come four
    // frames of pure silence.
    for (int frame = 0; frame < 5; ++frame)
        position = feedOneFrame (analyser, position, fftSize / 2, 1, 0.0f);

    for (const double level : averageOf (analyser))
        EXPECT_LT (level, 1.0e-4);
    analyser.stopThread (1000);
}

TEST (AnalyserAnalysis, NonFiniteInputLeavesNoTraceFourCleanFramesLater)
{
    constexpr int hop = fftSize / 2;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The clean stream: the sine over uniform noise of ±0.2, which puts the average
    // near −48 dB in every bin (rms 0.115 · √Σw² = 9.1 per frame, over 2048). On
    // the −80 dB floor of the drawing a NaN bin would look like silence; above it, a
    // NaN or infinite bin cannot pass for the reference.
    juce::AudioBuffer<float> clean = binCentredSine (1, fftSize + 3 * hop, 0, bin, amplitude);
    juce::Random random (1234);
    for (int i = 0; i < clean.getNumSamples(); ++i)
        clean.addSample (0, i, 0.4f * random.nextFloat() - 0.2f);

    FloatAnalyser fresh;
    fresh.setupAnalyser (48000, 48000.0f);
    feedOneFrame (fresh, sliceOf (clean, 0, fftSize));
    for (int start = fftSize; start < clean.getNumSamples(); start += hop)
        feedOneFrame (fresh, sliceOf (clean, start, hop));
    const auto reference = averageOf (fresh);
    fresh.stopThread (1000);
    ASSERT_EQ (reference.size(), static_cast<size_t> (numBins));
    for (size_t k = 0; k < reference.size(); ++k)
        ASSERT_GT (reference[k], 0.0) << "bin " << k << " sits on the floor of the drawing";

    // Hops handed over after a clean frame, each either wholly the value or a sine
    // with one sample of it. ±1e38 is finite, but its transform overflows.
    struct Case { std::vector<float> hops; bool whole; };
    const Case cases[] = {
        { { nan }, true },
        { { inf }, true },
        { { -inf }, true },
        { { 1.0e38f }, true },
        { { -1.0e38f }, true },
        { { nan }, false },
        { { inf }, false },
        { { nan, inf, -inf, 1.0e38f, -1.0e38f }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "first value " << c.hops.front() << ", hops " << c.hops.size()
                                           << (c.whole ? ", whole hops" : ", one sample per hop"));
        FloatAnalyser analyser;
        analyser.setupAnalyser (48000, 48000.0f);
        int position = feedOneFrame (analyser, 0, fftSize);
        for (const float value : c.hops)
        {
            auto block = binCentredSine (1, hop, position, bin, amplitude);
            position += hop;
            if (c.whole)
                juce::FloatVectorOperations::fill (block.getWritePointer (0), value, hop);
            else
                block.setSample (0, hop / 2, value);
            feedOneFrame (analyser, block);
            EXPECT_TRUE (drawsOnlyFiniteCoordinates (analyser));
        }

        // The first clean hop completes a frame that still holds the last bad hop;
        // four wholly clean frames follow, the same four the fresh analyser saw.
        for (int start = 0; start < clean.getNumSamples(); start += hop)
        {
            feedOneFrame (analyser, sliceOf (clean, start, hop));
            EXPECT_TRUE (drawsOnlyFiniteCoordinates (analyser));
        }

        const auto levels = averageOf (analyser);
        ASSERT_EQ (levels.size(), reference.size());
        size_t differing = 0, first = 0;
        for (size_t k = 0; k < levels.size(); ++k)
        {
            if (std::abs (levels[k] - reference[k]) <= reference[k] * tolerance)
                continue;
            if (differing++ == 0)
                first = k;
        }
        EXPECT_EQ (differing, 0u) << "bins unlike a fresh analyser's, the first " << first;
        analyser.stopThread (1000);
    }
}

// A FIFO of one frame's capacity or less never holds a whole frame: blocks are taken
// while they fit, the rest dropped, and the thread must leave what it holds alone. The
// thread is woken for every block; a control analyser with room for exactly one frame,
// fed the same blocks only after the last of them, shows when threads woken that way
// have had their turn: once it has analysed a frame, the one under test has had time
// to misbehave.
TEST (AnalyserAnalysis, FifoOfOneFrameOrLessNeverAnalyses)
{
    struct Case { int capacity, samplesTaken; };
    // An AbstractFifo of n slots holds n − 1 samples: one block of 1024 fits in 2047,
    // three in 4095.
    for (const auto& c : { Case { 2048, 1024 }, Case { 4096, 3072 } })
    {
        SCOPED_TRACE (c.capacity);
        FloatAnalyser analyser, control;
        analyser.setupAnalyser (c.capacity, 48000.0f);
        control.setupAnalyser (fftSize + 1, 48000.0f);

        std::vector<juce::AudioBuffer<float>> blocks;
        for (int i = 0; i < 8; ++i)
            blocks.push_back (binCentredSine (1, 1024, i * 1024, bin, amplitude));

        for (const auto& block : blocks)
            analyser.addAudioData (block, 0, 1);
        for (const auto& block : blocks)
            control.addAudioData (block, 0, 1);

        ASSERT_TRUE (waitForSpectrum (control)) << "the control analyser never analysed a frame";
        EXPECT_FALSE (analyser.checkForNewSpectrum());
        EXPECT_EQ (analyser.getFifo().getNumReady(), c.samplesTaken);
        EXPECT_EQ (averageOf (analyser)[bin], 0.0);
        analyser.stopThread (1000);
        control.stopThread (1000);
    }
}

TEST (AnalyserAnalysis, NewSpectrumIsReportedOncePerRaise)
{
    FloatAnalyser analyser;
    EXPECT_FALSE (analyser.checkForNewSpectrum());
    analyser.setupAnalyser (48000, 48000.0f);
    feedOneFrame (analyser, 0, fftSize); // consumes the raise
    EXPECT_FALSE (analyser.checkForNewSpectrum());
    EXPECT_FALSE (analyser.checkForNewSpectrum());
    analyser.stopThread (1000);
}

TEST (AnalyserAnalysis, WrappingWritesAndReadsKeepTheStreamIntact)
{
    // 6000 samples of storage: the second frame is read across the end of the
    // storage, from a block that was itself written in two pieces.
    FloatAnalyser analyser;
    analyser.setupAnalyser (6000, 48000.0f);
    int position = feedOneFrame (analyser, 0, fftSize);
    position = feedOneFrame (analyser, position, fftSize / 2);
    position = feedOneFrame (analyser, position, fftSize / 2);
    EXPECT_NEAR (averageOf (analyser)[bin], 0.75 * amplitude, 0.75 * amplitude * tolerance);
    analyser.stopThread (1000);
}

TEST (AnalyserLifecycle, RestartKeepsTheAverageAndResizesTheFifo)
{
    FloatAnalyser analyser;
    EXPECT_EQ (analyser.getThreadName(), "Tavik-Analyser");
    EXPECT_FALSE (analyser.isThreadRunning());
    analyser.stopThread (1000); // never started: returns at once

    analyser.setupAnalyser (48000, 48000.0f);
    EXPECT_TRUE (analyser.isThreadRunning());
    feedOneFrame (analyser, 0, fftSize);
    const auto before = averageOf (analyser);

    analyser.stopThread (1000);
    EXPECT_FALSE (analyser.isThreadRunning());
    analyser.setupAnalyser (96000, 96000.0f);
    EXPECT_TRUE (analyser.isThreadRunning());
    EXPECT_EQ (analyser.getFifo().getTotalSize(), 96000);
    EXPECT_EQ (analyser.getFifo().getNumReady(), 0);

    // Same magnitudes; the path now maps bins at the new rate, so compare levels.
    const auto after = averageOf (analyser);
    EXPECT_NEAR (after[bin], before[bin], before[bin] * 1.0e-5);

    // Preparing again while running is safe: the thread is stopped first.
    analyser.setupAnalyser (44100, 44100.0f);
    EXPECT_TRUE (analyser.isThreadRunning());
    EXPECT_EQ (analyser.getFifo().getTotalSize(), 44100);
    analyser.stopThread (1000);
}
