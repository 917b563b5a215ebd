// Saved states written by earlier builds must load to the same values in every later
// build. The fixtures are committed bytes; the values they stand for are listed here.

#include "plugin/TutorialProcessor.h"
#include "tests/fixtures/FixtureValues.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace tavik::fixtures;

const juce::File fixtures (TAVIK_FIXTURES);

// Two starting points that differ from each other in every parameter, so that a
// load which changes nothing, or resets to the defaults, cannot pass from both.
constexpr Values starts[] = { { 0, 5, 29.8f }, { 2, 0, 0.4f } };

void setReal (TutorialProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void load (TutorialProcessor& processor, const juce::MemoryBlock& bytes)
{
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
}

juce::MemoryBlock read (const char* file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (fixtures.getChildFile (file).loadFileAsData (bytes)) << file;
    return bytes;
}
} // namespace

TEST (StateFixtures, EveryFixtureLoadsToItsValues)
{
    for (const auto& fixture : fixtureTable)
    {
        const auto bytes = read (fixture.file);

        for (const auto& start : starts)
        {
            SCOPED_TRACE (juce::String (fixture.file) + " over source " + juce::String (start.source));
            TutorialProcessor processor;
            setReal (processor, "source", start.source);
            setReal (processor, "satType", start.satType);
            setReal (processor, "gain", start.gain);

            load (processor, bytes);

            EXPECT_FLOAT_EQ (processor.sourceParam->load(), fixture.source.value_or (start.source));
            EXPECT_FLOAT_EQ (processor.satTypeParam->load(), fixture.satType.value_or (start.satType));
            EXPECT_FLOAT_EQ (processor.gainParam->load(), fixture.gain.value_or (start.gain));
        }
    }
}

TEST (StateFixtures, EveryFixtureInTheFolderIsInTheTable)
{
    std::set<juce::String> listed;
    for (const auto& fixture : fixtureTable)
        listed.insert (fixture.file);

    const auto files = fixtures.findChildFiles (juce::File::findFiles, false, "*.bin");
    EXPECT_EQ (files.size(), static_cast<int> (listed.size()));

    for (const auto& file : files)
        EXPECT_EQ (listed.count (file.getFileName()), 1u) << file.getFileName();
}

TEST (StateFixtures, UnknownChildrenSurviveTheNextSave)
{
    TutorialProcessor processor;
    load (processor, read ("unknown-children.bin"));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);

    const auto* drive = xml->getChildByAttribute ("id", "drive");
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (drive->getDoubleAttribute ("value"), 9.0);
    ASSERT_NE (xml->getChildByName ("EXTRA"), nullptr);
    EXPECT_EQ (xml->getChildByName ("EXTRA")->getStringAttribute ("note"), "from a later build");
}
