// Projects damaged on disk, cut short or edited by hand, opened through the Release
// bundle in a host process of their own: whatever the bytes, the host survives, and
// what the plug-in saved in front of a damaged trailer still loads.

#include "tests/fixtures/FixtureValues.h"
#include "tests/host/Processes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{
// A load takes well under a second; a wrapper that loops over counts of billions
// takes minutes.
constexpr int loadTimeoutMs = 60000;

struct Loaded
{
    tavik::testing::ProcessResult run;
    juce::StringArray lines;
};

// Starts the replay program and keeps everything it printed for the failure message.
Loaded replay (const juce::StringArray& arguments)
{
    juce::StringArray command { TAVIK_STATE_REPLAY };
    command.addArray (arguments);
    Loaded loaded { tavik::testing::runProcess (command, {}, loadTimeoutMs), {} };
    loaded.lines.addLines (loaded.run.out.trim());
    return loaded;
}

juce::String describe (const Loaded& loaded)
{
    return "exit " + juce::String (loaded.run.exitCode) + "\nstdout:\n" + loaded.run.out + "\nstderr:\n" + loaded.run.err;
}

Loaded loadFiles (const juce::Array<juce::File>& files)
{
    juce::StringArray arguments { "load", TAVIK_BUNDLE };
    for (const auto& file : files)
        arguments.add (file.getFullPathName());
    return replay (arguments);
}

struct Settings
{
    double source = -1, satType = -1, gain = -1;
};

bool parse (const juce::String& line, Settings& settings)
{
    const auto fields = juce::StringArray::fromTokens (line, " ", "");
    if (fields.size() != 3)
        return false;
    settings = { fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2].getDoubleValue() };
    return true;
}

bool isValid (const Settings& s)
{
    const auto onGrid = [] (double value, double step, double last)
    {
        const auto steps = std::round (value / step);
        return steps >= 0 && steps * step <= last + 1.0e-6 && std::abs (value - steps * step) <= 1.0e-5;
    };
    return onGrid (s.source, 1, 2) && onGrid (s.satType, 1, 5) && onGrid (s.gain, 0.2, 30);
}

juce::MemoryBlock withTrailerSize (juce::MemoryBlock state, uint64_t claimed)
{
    constexpr size_t identifierSize = 15; // "JUCEPrivateData"
    std::memcpy (static_cast<char*> (state.getData()) + state.getSize() - identifierSize - sizeof (uint64_t), &claimed, sizeof (uint64_t));
    return state;
}
} // namespace

TEST (DamagedProjects, EveryInputThatOnceFailedLoadsWithoutTakingTheHostDown)
{
    const auto regressions = juce::File (TAVIK_FUZZ_REGRESSIONS).findChildFiles (juce::File::findFiles, false, "*.bin");
    ASSERT_GE (regressions.size(), 2);

    for (const auto& file : regressions)
    {
        const auto loaded = loadFiles ({ file });
        Settings settings;
        EXPECT_EQ (loaded.run.exitCode, 0) << file.getFileName() << "\n" << describe (loaded);
        ASSERT_EQ (loaded.lines.size(), 1) << file.getFileName() << "\n" << describe (loaded);
        EXPECT_TRUE (loaded.lines[0] == "none" || (parse (loaded.lines[0], settings) && isValid (settings)))
            << file.getFileName() << "\n" << describe (loaded);
    }
}

TEST (DamagedProjects, ADamagedTrailerSizeLosesNoSetting)
{
    const juce::TemporaryFile saved (".bin");
    const auto save = replay ({ "save", TAVIK_BUNDLE, "2", "2", "4.8", saved.getFile().getFullPathName() });
    ASSERT_EQ (save.run.exitCode, 0) << describe (save);

    juce::MemoryBlock state;
    ASSERT_TRUE (saved.getFile().loadFileAsData (state));
    ASSERT_GT (state.getSize(), 31u);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - 15, "JUCEPrivateData", 15), 0);

    // What fits: everything but the trailer (the size, the identifier) and its zero word.
    const uint64_t fits = state.getSize() - 31;
    const struct
    {
        const char* what;
        uint64_t claimed;
    } damage[] = {
        { "one byte more than fits", fits + 1 },
        { "one byte past the start of the data", fits + 9 },
        { "2^31", uint64_t { 1 } << 31 },
        { "2^32 + 5", (uint64_t { 1 } << 32) + 5 },
        { "2^63", uint64_t { 1 } << 63 },
        { "all ones", ~uint64_t { 0 } },
    };

    juce::Array<juce::File> files;
    juce::OwnedArray<juce::TemporaryFile> temporaries;
    for (const auto& d : damage)
    {
        auto* file = temporaries.add (new juce::TemporaryFile (".bin"));
        const auto bytes = withTrailerSize (state, d.claimed);
        ASSERT_TRUE (file->getFile().replaceWithData (bytes.getData(), bytes.getSize()));
        files.add (file->getFile());
    }

    for (int i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (damage[i].what);
        const auto loaded = loadFiles ({ files[i] });
        ASSERT_EQ (loaded.run.exitCode, 0) << describe (loaded);
        Settings settings;
        ASSERT_TRUE (loaded.lines.size() == 1 && parse (loaded.lines[0], settings)) << describe (loaded);
        EXPECT_EQ (settings.source, 2);
        EXPECT_EQ (settings.satType, 2);
        EXPECT_NEAR (settings.gain, 4.8, 1.0e-6);
    }
}

namespace
{
juce::Array<juce::File> fixtureFiles()
{
    juce::Array<juce::File> files;
    for (const auto& fixture : tavik::fixtures::fixtureTable)
        files.add (juce::File (TAVIK_FIXTURES).getChildFile (fixture.file));
    return files;
}

// A line of settings a fixture, in the order of the fixture table. A fresh instance
// holds the defaults, which a parameter that the state lacks keeps.
void expectFixtureValues (const Loaded& loaded)
{
    ASSERT_EQ (loaded.run.exitCode, 0) << describe (loaded);
    ASSERT_EQ (loaded.lines.size(), (int) std::size (tavik::fixtures::fixtureTable)) << describe (loaded);

    for (int i = 0; i < loaded.lines.size(); ++i)
    {
        const auto& fixture = tavik::fixtures::fixtureTable[i];
        SCOPED_TRACE (fixture.file);
        Settings settings;
        ASSERT_TRUE (parse (loaded.lines[i], settings)) << loaded.lines[i];
        EXPECT_FLOAT_EQ ((float) settings.source, fixture.source.value_or (1.0f));
        EXPECT_FLOAT_EQ ((float) settings.satType, fixture.satType.value_or (1.0f));
        EXPECT_FLOAT_EQ ((float) settings.gain, fixture.gain.value_or (1.0f));
    }
}
} // namespace

TEST (DamagedProjects, EveryFixtureLoadsToItsValuesThroughTheBundle)
{
    expectFixtureValues (loadFiles (fixtureFiles()));
}

//==============================================================================
// The LV2 bundle, whose wrapper reads the state text a host kept for it.

#ifdef TAVIK_LV2_STATE_REPLAY
namespace
{
Loaded replayLv2 (const juce::String& mode, const juce::Array<juce::File>& files)
{
    juce::StringArray command { TAVIK_LV2_STATE_REPLAY, mode };
    for (const auto& file : files)
        command.add (file.getFullPathName());
    Loaded loaded { tavik::testing::runProcess (command, {}, loadTimeoutMs), {} };
    loaded.lines.addLines (loaded.run.out.trim());
    return loaded;
}
} // namespace
#endif

TEST (DamagedProjects, EveryLv2InputThatOnceFailedAndTheLv2CorpusRestoreAsTheyShould)
{
#ifndef TAVIK_LV2_STATE_REPLAY
    GTEST_SKIP() << "the LV2 bundle is made for the build machine only";
#else
    const auto regressions = juce::File (TAVIK_FUZZ_REGRESSIONS).getChildFile ("lv2").findChildFiles (juce::File::findFiles, false, "*.bin");
    ASSERT_GE (regressions.size(), 1);

    auto files = regressions;
    files.addArray (juce::File (TAVIK_LV2_CORPUS).findChildFiles (juce::File::findFiles, false));
    files.sort();

    // The checks abort the replay at the first input that fails them; the last file
    // it named is that input.
    const auto loaded = replayLv2 ("check", files);
    EXPECT_EQ (loaded.run.exitCode, 0) << describe (loaded);
    EXPECT_EQ (loaded.lines.size(), files.size()) << describe (loaded);
#endif
}

TEST (DamagedProjects, EveryFixtureLoadsToItsValuesThroughTheLv2Bundle)
{
#ifndef TAVIK_LV2_STATE_REPLAY
    GTEST_SKIP() << "the LV2 bundle is made for the build machine only";
#else
    expectFixtureValues (replayLv2 ("load", fixtureFiles()));
#endif
}
