// tavik-render --plot: the pictures as files, and one curve read back from its pixels
// against the curve computed here in double precision.

#include "tests/host/Processes.h"

#include "tools/render/Plot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace plot = tavik::render::plot;

// Sum of the absolute differences in red, green and blue, ignoring alpha; it ranges from 0 to 765.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

class Plot : public ::testing::Test
{
protected:
    // The renderer runs once per suite and writes its pictures into the fresh path from
    // TemporaryFile; TearDownTestSuite removes that tree.
    static void SetUpTestSuite()
    {
        directory = std::make_unique<juce::TemporaryFile>();
        result = tavik::testing::runProcess ({ TAVIK_RENDER, "--plot", directory->getFile().getFullPathName(), "--plugin", TAVIK_BUNDLE });
    }

    static void TearDownTestSuite()
    {
        directory->getFile().deleteRecursively();
        directory.reset();
    }

    static juce::Image picture (const juce::String& name)
    {
        return juce::ImageFileFormat::loadFrom (directory->getFile().getChildFile (name));
    }

    static inline std::unique_ptr<juce::TemporaryFile> directory;
    static inline tavik::testing::ProcessResult result;
};

TEST_F (Plot, WritesOnePicturePerCurveAndOneOfTheLinkedModeAtTheStatedSize)
{
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The order matters: the renderer must print one path per line in exactly this order, and only
    // the file names are compared.
    const juce::StringArray names { "NOSAT.png", "ARCTAN.png", "TANHYP.png", "GAUSS.png", "FRES.png", "CIRC.png", "Linked.png" };
    juce::StringArray listed;

    for (const auto& line : juce::StringArray::fromLines (result.out.trim()))
        listed.add (juce::File (line).getFileName());

    EXPECT_EQ (listed, names);

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        const auto image = picture (name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), plot::width);
        EXPECT_EQ (image.getHeight(), plot::height);
    }

    // No file beyond the seven named ones may be written.
    EXPECT_EQ (directory->getFile().getNumberOfChildFiles (juce::File::findFiles), names.size());
}

// Where the traces of two gains run within a few pixels of each other the later one
// covers the earlier, so only columns where gain 2 lies clear of the others count.
// There its trace, 2 px wide and anti-aliased, must be centred within 1.5 px of
// tanh (2 x), the TANHYP curve at gain 2.
TEST_F (Plot, DrawsTheTanhypTransferCurveWhereItsOutputLies)
{
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto image = picture ("TANHYP.png");
    ASSERT_TRUE (image.isValid());

    const auto area = plot::transferArea();
    const auto range = (double) plot::transferRange;
    // Maps an output in [-range, range] linearly onto rows: -range lies at the area's bottom edge
    // and +range at its top, so an output of 0 lands half the area's height above the bottom.
    const auto rowOf = [&] (double output)
    { return (double) area.getBottom() - (output + range) / (2.0 * range) * (double) area.getHeight(); };

    constexpr size_t traced = 1;
    ASSERT_EQ (plot::transferGains[traced], 2.0f);
    const auto colour = plot::transferColour (traced);
    int columns = 0;

    // Three pixels are left out at each side so that the area's border does not count as trace.
    for (int x = (int) area.getX() + 3; x < (int) area.getRight() - 3; ++x)
    {
        // The input at the centre of column x, spread linearly across the area's width from -range
        // to +range.
        const auto input = -range + ((double) x + 0.5 - (double) area.getX()) / (double) area.getWidth() * 2.0 * range;
        const auto expected = rowOf (std::tanh (2.0 * input));
        bool clear = true;

        // A column is skipped when any other gain's curve passes within 8 rows of gain 2's, since
        // overlapping traces would shift the centroid.
        for (size_t other = 0; other < plot::transferGains.size(); ++other)
            if (other != traced && std::abs (rowOf (std::tanh ((double) plot::transferGains[other] * input)) - expected) < 8.0)
                clear = false;

        if (! clear)
            continue;

        double weight = 0.0, weightedRow = 0.0;

        for (int y = (int) area.getY(); y < (int) area.getBottom(); ++y)
        {
            // Pixels within 60 of the trace colour each count equally, at their centre row (y +
            // 0.5); the average of those rows is the trace's centre.
            if (distance (image.getPixelAt (x, y), colour) < 60)
            {
                weight += 1.0;
                weightedRow += (double) y + 0.5;
            }
        }

        ASSERT_GT (weight, 0.0) << "no trace of gain 2 in column " << x;
        EXPECT_NEAR (weightedRow / weight, expected, 1.5) << "column " << x << ", input " << input;
        ++columns;
    }

    // At least 150 columns must have been measured, so the test cannot pass with almost every
    // column skipped.
    EXPECT_GT (columns, 150);
}
// --plot sets the curve, the gain and the input itself, so each of these given alongside it must
// be refused before anything is written. The process must exit non-zero, start its error with the
// option's name, and leave the directory uncreated.
TEST (PlotOptions, RefuseSettingsThatThePicturesFix)
{
    juce::TemporaryFile directory;

    for (const auto& extra : { juce::StringArray { "--curve", "TANHYP" }, juce::StringArray { "--gain", "2" }, juce::StringArray { "in.wav" } })
    {
        juce::StringArray arguments { TAVIK_RENDER, "--plot", directory.getFile().getFullPathName() };
        arguments.addArray (extra);
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());

        const auto refused = tavik::testing::runProcess (arguments);
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.err.startsWith ("tavik-render: --plot")) << refused.err;
        EXPECT_FALSE (directory.getFile().exists());
    }
}
} // namespace
