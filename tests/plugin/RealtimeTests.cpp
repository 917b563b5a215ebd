/*
 * Checks that audio processing stays real-time: a RealtimeGuard counts the allocations, frees and
 * locks made while it lives, and its counts are read with counts() before it is destroyed. The
 * first test confirms that the guard sees such calls when they happen inside the framework, so
 * that zero counts in the second test mean something. The second test first learns which lock
 * getActiveEditor takes, then runs processBlock for every mode, curve and block size and accepts
 * that lock alone.
 */
#include "plugin/TutorialProcessor.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <vector>

using tavik::test::RealtimeCounts;
using tavik::test::RealtimeGuard;

TEST (RealtimeGuard, SeesAllocationsAndLocksMadeInsideTheFramework)
{
    // The guard may not be usable on every platform, so both tests skip instead of failing when
    // available() is false.
    if (! RealtimeGuard::available())
        GTEST_SKIP() << RealtimeGuard::unavailableReason();
    // Constructed before the guard, so creating the lock itself is not counted.
    juce::CriticalSection lock;
    RealtimeCounts counts;
    {
        RealtimeGuard guard;
        // Appending fifty times outgrows the string's storage more than once, which forces
        // reallocations and therefore both allocations and frees.
        juce::String grown;
        for (int i = 0; i < 50; ++i)
            grown << "more text " << i;
        { const juce::ScopedLock sl (lock); }
        std::vector<float> v (100);
        // Counts are copied while the guard is still alive, before the string and vector are
        // destroyed.
        counts = guard.counts();
    }
    EXPECT_GT (counts.allocations, 0);
    EXPECT_GT (counts.frees, 0);
    EXPECT_GT (counts.locks, 0);
}

// Every mode, curve and block size, including the empty block and a block with
// non-finite samples: no allocation and no free; the only lock is the framework's
// active-editor lock, taken to learn whether an editor is open.
TEST (RealtimeSafety, ProcessBlockNeverAllocatesNorLocks)
{
    if (! RealtimeGuard::available())
        GTEST_SKIP() << RealtimeGuard::unavailableReason();
    TutorialProcessor p;
    p.prepareToPlay (48000.0, 8192);

    // Running getActiveEditor alone under a guard shows the one object it locks; its address is
    // then the only lock allowed during processBlock.
    const void* activeEditorLock = [&p] {
        RealtimeGuard guard;
        p.getActiveEditor();
        const auto counts = guard.counts();
        EXPECT_EQ (counts.numLockedObjects, 1);
        return counts.lockedObjects[0];
    }();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 8192);

    // Modes 0 to 2 of the "source" parameter, crossed with every curve of "satType".
    for (int mode = 0; mode < 3; ++mode)
    {
        for (int curve = 0; curve < Tavik::numCurves; ++curve)
        {
            auto* source = p.parameters.getParameter ("source");
            auto* satType = p.parameters.getParameter ("satType");
            auto* gain = p.parameters.getParameter ("gain");
            source->setValueNotifyingHost (source->convertTo0to1 (static_cast<float> (mode)));
            satType->setValueNotifyingHost (satType->convertTo0to1 (static_cast<float> (curve)));
            // Gain is given in real units and converted to the parameter's 0..1 range, as are mode
            // and curve above.
            gain->setValueNotifyingHost (gain->convertTo0to1 (4.0f));

            // Sizes cover the empty block, a single sample, odd lengths and the full 8192 passed
            // to prepareToPlay.
            for (const int size : { 0, 1, 31, 512, 4097, 8192 })
            {
                // An amplitude of 1.5 drives the signal past ±1, so the curves must shape it.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (c, i, 1.5f * std::sin (0.01f * static_cast<float> (i + c)));
                // Writing index 3 needs at least four samples, so only the longer blocks get the
                // NaN, the infinity and the near-maximum float.
                if (size > 3)
                {
                    buffer.setSample (0, 1, std::numeric_limits<float>::quiet_NaN());
                    buffer.setSample (1, 2, std::numeric_limits<float>::infinity());
                    buffer.setSample (0, 3, 1.0e38f);
                }
                // Refers to the first size samples of each channel, so every block size reuses the
                // same storage without a copy.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);

                RealtimeCounts counts;
                {
                    // The guard covers only processBlock, so building the block and setting
                    // parameters are not counted.
                    RealtimeGuard guard;
                    p.processBlock (block, midi);
                    counts = guard.counts();
                }
                EXPECT_EQ (counts.allocations, 0) << mode << "/" << curve << "/" << size;
                EXPECT_EQ (counts.frees, 0) << mode << "/" << curve << "/" << size;
                // Up to two locks are allowed, and lockedOnly requires every lock taken to be the
                // editor lock found earlier.
                EXPECT_LE (counts.locks, 2) << mode << "/" << curve << "/" << size;
                EXPECT_TRUE (counts.lockedOnly ({ activeEditorLock })) << mode << "/" << curve << "/" << size;
            }
        }
    }
    p.releaseResources();
}
