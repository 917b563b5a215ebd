// The editor's children, their layout, their binding to the parameters, and the
// timer that decides when the plot is repainted.

#include "plugin/Parameters.h"
#include "tests/editor/EditorInspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;
using Editor = TutorialProcessor::GenericEditor;

// createEditorIfNeeded hands back the processor's editor as its base type; the dynamic_cast yields
// null if it is not a GenericEditor. The unique_ptr then owns it, so letting it go deletes the
// editor and detaches it from the processor, as the last ProcessorEditor test checks.
std::unique_ptr<Editor> openEditor (TutorialProcessor& processor)
{
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    return editor;
}

/** Runs the message loop until condition holds (true) or ten seconds have passed (false). */
bool dispatchMessagesUntil (const std::function<bool()>& condition)
{
    // A steady clock, so changes to the wall clock cannot stretch or cut the ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    // The condition is checked before any dispatching, so one that already holds returns true
    // without running the loop at all.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        // Runs pending messages for at most 10 ms at a time, so the condition and the deadline are
        // rechecked about every 10 ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// One expected layout. The width and height are only used to resize the editor and to name the
// case in failure traces.
struct Layout
{
    int width, height;
    Rect sourceLabel, sourceBox, logoButton, satTypeLabel, satTypeBox, gainLabel, gainSlider, plotFrame;
};

// plotFrame is a rectangle the editor keeps rather than a child component, so it is compared
// directly instead of through getBounds.
void expectLayout (Editor& editor, const Layout& expected)
{
    using I = EditorInspector;
    EXPECT_EQ (I::sourceLabel (editor).getBounds(), expected.sourceLabel);
    EXPECT_EQ (I::sourceBox (editor).getBounds(), expected.sourceBox);
    EXPECT_EQ (I::logoButton (editor).getBounds(), expected.logoButton);
    EXPECT_EQ (I::satTypeLabel (editor).getBounds(), expected.satTypeLabel);
    EXPECT_EQ (I::satTypeBox (editor).getBounds(), expected.satTypeBox);
    EXPECT_EQ (I::gainLabel (editor).getBounds(), expected.gainLabel);
    EXPECT_EQ (I::gainSlider (editor).getBounds(), expected.gainSlider);
    EXPECT_EQ (I::plotFrame (editor), expected.plotFrame);
}

TEST (EditorLayout, OpensAt400By400WithTheChildrenInPlace)
{
    TutorialProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getLocalBounds(), Rect (0, 0, 400, 400));
    // Between 12-pixel margins the three columns share 376 pixels: a third (125), a quarter (94)
    // and the rest (157). Each 120-pixel box is centred in its column, with the half pixel
    // dropped: 12 + (125 - 120) / 2 gives 14, and 231 + 18 gives 249. The plot keeps 3 pixels at
    // the sides and bottom: 400 - 6 = 394 wide and 400 - 146 = 254 high.
    expectLayout (*editor, { 400, 400,
                             { 12, 24, 125, 20 }, { 14, 52, 120, 24 }, { 137, 24, 94, 60 },
                             { 231, 24, 157, 20 }, { 249, 52, 120, 24 },
                             { 12, 84, 80, 40 }, { 92, 84, 296, 40 },
                             { 3, 143, 394, 254 } });
}

TEST (EditorLayout, FollowsTheSameRulesAtSizesThatAHostImposes)
{
    // The same split at 600 x 500 gives 192, 144 and 240 of 576. At 100 x 100 it gives 25, 19 and
    // 32 of 76, and the gain strip keeps only the 4 rows above a 12-pixel bottom margin.
    const Layout layouts[] = {
        // Wider and taller: the columns grow, the boxes stay 120 x 24 in their middle,
        // and the plot still starts at y 143.
        { 600, 500,
          { 12, 24, 192, 20 }, { 48, 52, 120, 24 }, { 204, 24, 144, 60 },
          { 348, 24, 240, 20 }, { 408, 52, 120, 24 },
          { 12, 84, 80, 40 }, { 92, 84, 496, 40 },
          { 3, 143, 594, 354 } },
        // Just tall enough for a plot of no height at y 143.
        { 400, 146,
          { 12, 24, 125, 20 }, { 14, 52, 120, 24 }, { 137, 24, 94, 60 },
          { 231, 24, 157, 20 }, { 249, 52, 120, 24 },
          { 12, 84, 80, 40 }, { 92, 84, 296, 40 },
          { 3, 143, 394, 0 } },
        // Too small for anything: strips take what is left, the boxes hang over the
        // edges of their columns, and the plot shrinks to nothing at the bottom.
        { 100, 100,
          { 12, 24, 25, 20 }, { -35, 52, 120, 24 }, { 37, 24, 19, 60 },
          { 56, 24, 32, 20 }, { 12, 52, 120, 24 },
          { 12, 84, 76, 4 }, { 88, 84, 0, 4 },
          { 3, 97, 94, 0 } },
    };

    TutorialProcessor processor;
    auto editor = openEditor (processor);

    // One editor is resized through all three cases, so each layout must follow from the current
    // size alone and not from an earlier one.
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (juce::String (layout.width) + " x " + juce::String (layout.height));
        editor->setSize (layout.width, layout.height);
        expectLayout (*editor, layout);
    }
}

TEST (EditorControls, ShowTheirCaptionsAndTheParametersTexts)
{
    TutorialProcessor processor;
    auto editor = openEditor (processor);
    using I = EditorInspector;

    EXPECT_EQ (I::sourceLabel (*editor).getText(), "Source Input");
    EXPECT_EQ (I::satTypeLabel (*editor).getText(), "Saturation");
    EXPECT_EQ (I::gainLabel (*editor).getText(), "Gain");
    EXPECT_EQ (I::sourceLabel (*editor).getJustificationType(), juce::Justification (juce::Justification::horizontallyCentred));
    EXPECT_EQ (I::satTypeLabel (*editor).getJustificationType(), juce::Justification (juce::Justification::horizontallyCentred));
    EXPECT_EQ (I::gainLabel (*editor).getJustificationType(), juce::Justification (juce::Justification::centredLeft));

    // Item k must be value k - 1 under the same name as the parameter's own list.
    const std::pair<juce::ComboBox*, const juce::StringArray*> boxes[] = {
        { &I::sourceBox (*editor), &tavik::params::channelModeNames() },
        { &I::satTypeBox (*editor), &tavik::params::curveNames() },
    };

    // ComboBox item IDs must be non-zero, because 0 means nothing is selected. That is why value k
    // maps to ID k + 1.
    for (const auto& [box, names] : boxes)
    {
        ASSERT_EQ (box->getNumItems(), names->size());

        for (int index = 0; index < names->size(); ++index)
        {
            EXPECT_EQ (box->getItemId (index), index + 1);
            EXPECT_EQ (box->getItemText (index), (*names)[index]);
        }
    }

    // Every child the editor added, including the labels, must be visible.
    for (auto* child : editor->getChildren())
        EXPECT_TRUE (child->isVisible());
}

TEST (EditorControls, ShowTheParameterValuesInForceWhenTheEditorOpens)
{
    struct Case
    {
        float source, satType, gain;
        const char* sourceText;
        const char* satTypeText;
    };

    // A value of -1 leaves that parameter at its default. Otherwise the value is in the
    // parameter's own units and is converted to 0..1 before it is set. A fresh instance's defaults
    // show as item "Stereo L+R" (source value 1), "ARCTAN" and a gain of 1.
    const Case cases[] = {
        { -1.0f, -1.0f, -1.0f, "Stereo L+R", "ARCTAN" }, // a fresh instance's defaults
        { 2.0f, 4.0f, 7.4f, "Linked", "FRES" },
        { 0.0f, 0.0f, 0.0f, "mono(L)", "NOSAT" },
        { 1.0f, 5.0f, 30.0f, "Stereo L+R", "CIRC" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sourceText) + " " + c.satTypeText);
        TutorialProcessor processor;

        const std::pair<const char*, float> values[] = {
            { tavik::params::sourceId, c.source }, { tavik::params::satTypeId, c.satType }, { tavik::params::gainId, c.gain }
        };

        for (const auto& [id, value] : values)
            if (value >= 0.0f)
                if (auto* parameter = processor.parameters.getParameter (id))
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

        // The editor opens only after the values are set, so the controls must read the current
        // values when they are built, not wait for a change.
        auto editor = openEditor (processor);
        EXPECT_EQ (EditorInspector::sourceBox (*editor).getText(), c.sourceText);
        EXPECT_EQ (EditorInspector::satTypeBox (*editor).getText(), c.satTypeText);
        EXPECT_DOUBLE_EQ (EditorInspector::gainSlider (*editor).getValue(), c.gain >= 0.0f ? c.gain : 1.0f);
    }
}

TEST (EditorControls, ChoosingAnItemSetsTheParameterToOneLessThanItsId)
{
    struct Case
    {
        juce::ComboBox& (*box) (Editor&);
        const char* parameterId;
        int numItems;
    };

    const Case cases[] = {
        { &EditorInspector::sourceBox, tavik::params::sourceId, 3 },
        { &EditorInspector::satTypeBox, tavik::params::satTypeId, 6 },
    };

    TutorialProcessor processor;
    auto editor = openEditor (processor);

    for (const auto& c : cases)
    {
        // A ComboBox notifies only when its selection changes. Walking down from the top item
        // makes every call a change: the first pick for source, item 3, differs from the default
        // item 2.
        for (int id = c.numItems; id >= 1; --id)
        {
            SCOPED_TRACE (juce::String (c.parameterId) + " item " + juce::String (id));
            c.box (*editor).setSelectedId (id, juce::sendNotificationSync);
            // The raw value is in parameter units, so item id gives value id - 1, not a 0..1
            // fraction.
            EXPECT_EQ (processor.parameters.getRawParameterValue (c.parameterId)->load(), (float) (id - 1));
        }
    }
}

TEST (EditorControls, FollowTheHostsChanges)
{
    TutorialProcessor processor;
    auto editor = openEditor (processor);
    auto& source = *processor.parameters.getParameter (tavik::params::sourceId);
    auto& satType = *processor.parameters.getParameter (tavik::params::satTypeId);
    auto& gain = *processor.parameters.getParameter (tavik::params::gainId);

    // Here the change is made on the message thread. The test expects the box to follow at once,
    // with no message dispatching in between.
    for (int value = 0; value < 3; ++value)
    {
        source.setValueNotifyingHost (source.convertTo0to1 ((float) value));
        EXPECT_EQ (EditorInspector::sourceBox (*editor).getSelectedId(), value + 1);
    }

    for (int value = 0; value < 6; ++value)
    {
        satType.setValueNotifyingHost (satType.convertTo0to1 ((float) value));
        EXPECT_EQ (EditorInspector::satTypeBox (*editor).getSelectedId(), value + 1);
    }

    gain.setValueNotifyingHost (gain.convertTo0to1 (12.4f));
    // A tolerance, because 12.4 passes through a float and a 0..1 conversion on its way to the
    // slider.
    EXPECT_NEAR (EditorInspector::gainSlider (*editor).getValue(), 12.4, 1.0e-5);

    // From another thread, as automation arrives, the change lands with a later message.
    std::thread automation ([&] { satType.setValueNotifyingHost (satType.convertTo0to1 (3.0f)); });
    automation.join();
    // Set from another thread, the change reaches the box only through a posted message, so the
    // loop is run until it shows value 3's name or ten seconds pass.
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return EditorInspector::satTypeBox (*editor).getText() == "GAUSS"; }))
        << "the box still shows " << EditorInspector::satTypeBox (*editor).getText();
}

TEST (EditorControls, GainSliderTakesTheParametersRangeAndMovesIt)
{
    TutorialProcessor processor;
    auto editor = openEditor (processor);
    auto& slider = EditorInspector::gainSlider (*editor);

    // The slider takes its range and step from the gain parameter: 0 to 30 in steps of 0.2.
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 30.0);
    EXPECT_NEAR (slider.getInterval(), 0.2, 1.0e-6);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);

    // 7.4 lies on the 0.2 grid, so snapping leaves it unchanged and the parameter must hold
    // exactly 7.4.
    slider.setValue (7.4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (tavik::params::gainId)->load(), 7.4f);
}

TEST (EditorControls, WholeLogoButtonIsClickableAndShowsTheLogo)
{
    TutorialProcessor processor;
    auto editor = openEditor (processor);
    auto& logo = EditorInspector::logoButton (*editor);

    const auto image = logo.getNormalImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), Rect (0, 0, 50, 50));
    EXPECT_TRUE (image.hasAlphaChannel());

    // The logo's corner is transparent; a click there still counts.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    // The call goes through Component's interface, but hitTest is virtual, so the button's own
    // test still decides. A click at a transparent corner pixel must count.
    EXPECT_TRUE (static_cast<juce::Component&> (logo).hitTest (1, 1));
    EXPECT_TRUE (static_cast<juce::Component&> (logo).hitTest (logo.getWidth() - 1, logo.getHeight() - 1));
}

TEST (ProcessorEditor, IsTheGenericEditorOnTheProcessorsParameters)
{
    TutorialProcessor processor;
    EXPECT_TRUE (processor.hasEditor());

    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    EXPECT_EQ (editor->getAudioProcessor(), &processor);

    // Destroying the editor must clear the processor's active editor, or the processor would keep
    // a dangling pointer.
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

//==============================================================================
/** Counts what the editor marks for repainting. The framework hands every invalidated
    area of a component to its cached image before anything else, on or off screen,
    so recording them there sees exactly the repaint calls of the timer. */
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // The negative size stands for "the whole component" and cannot equal any area the editor
        // passes to repaint.
        areas.push_back ({ 0, 0, -1, -1 });
        return false;
    }
    bool invalidate (const Rect& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    // Every invalidation since the last clear, in the order received.
    std::vector<Rect> areas;
};

class EditorTimer : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        processor.prepareToPlay (sampleRate, blockSize);
        editor = openEditor (processor);
        // A component that is not visible ignores repaint calls, so without this no invalidation
        // would reach the recorder.
        editor->setVisible (true);
        recorder = new RepaintRecorder();
        // The editor takes ownership of the recorder. The raw pointer stays valid until TearDown
        // destroys the editor.
        editor->setCachedComponentImage (recorder);
    }

    void TearDown() override
    {
        // The editor is destroyed before the processor releases its resources, so it is not left
        // pointing at analysers that have been torn down.
        editor.reset();
        processor.releaseResources();
    }

    /** Processes sine blocks with the editor open, then has each analyser take one
        more frame here rather than on its thread, which is stopped first, so that
        nothing changes behind the test's back. Each frame is 4096 samples, advancing
        by 2048. */
    void produceOneSpectrumEach()
    {
        // Preparing again sets the analysers up afresh before their threads are stopped. From then
        // on, only the analyseFrame calls below take frames from the FIFOs.
        processor.prepareToPlay (sampleRate, blockSize);
        processor.inputAnalyser.stopThread (1000);
        processor.outputAnalyser.stopThread (1000);

        const int samples = 4096;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        // Eight blocks of 512 make 4096 samples. Phase runs on from start + i, so the sine stays
        // continuous across block edges.
        for (int start = 0; start < samples; start += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample (channel, i, 0.5f * std::sin (0.05f * (float) (start + i)));

            processor.processBlock (block, midi);
        }

        for (auto* analyser : { &processor.inputAnalyser, &processor.outputAnalyser })
        {
            ASSERT_EQ (analyser->getFifo().getNumReady(), samples);
            analyser->analyseFrame();
            // One frame takes the hop of 2048 samples from the 4096 queued and leaves a new
            // spectrum waiting in each analyser.
            ASSERT_EQ (analyser->getFifo().getNumReady(), 2048);
        }
    }

    std::vector<Rect> tickAndTakeRepaints()
    {
        // Cleared first, so the result holds only what this single tick marked.
        recorder->areas.clear();
        EditorInspector::tick (*editor);
        return recorder->areas;
    }

    TutorialProcessor processor;
    std::unique_ptr<Editor> editor;
    RepaintRecorder* recorder = nullptr;
};

// How often the timer fires is the benchmarks' business; that it fires, from the
// editor's opening on and without a tick from the test, is the editor's.
TEST_F (EditorTimer, RepaintsThePlotOnItsOwnOnceASpectrumArrives)
{
    const Rect plot { 3, 143, 394, 254 };

    produceOneSpectrumEach();
    // Areas from setup or from the processing above are dropped, so only a repaint made after this
    // point can satisfy the wait.
    recorder->areas.clear();
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return std::find (recorder->areas.begin(), recorder->areas.end(), plot) != recorder->areas.end(); }))
        << "no repaint of the plot within ten seconds";
}

TEST_F (EditorTimer, RepaintsNothingWithoutANewSpectrum)
{
    produceOneSpectrumEach();
    // checkForNewSpectrum consumes an analyser's news. Calling it for both leaves the timer
    // nothing new to find.
    processor.inputAnalyser.checkForNewSpectrum();
    processor.outputAnalyser.checkForNewSpectrum();

    EXPECT_TRUE (tickAndTakeRepaints().empty());
    EXPECT_TRUE (tickAndTakeRepaints().empty());
}

TEST_F (EditorTimer, RepaintsOnlyThePlotForEitherAnalyser)
{
    const std::vector<Rect> plotOnly { { 3, 143, 394, 254 } };

    produceOneSpectrumEach();
    // Only the output's news is left, so one tick must repaint just the plot, and the next tick
    // nothing.
    processor.inputAnalyser.checkForNewSpectrum();
    EXPECT_EQ (tickAndTakeRepaints(), plotOnly) << "new output spectrum only";
    EXPECT_TRUE (tickAndTakeRepaints().empty());

    produceOneSpectrumEach();
    processor.outputAnalyser.checkForNewSpectrum();
    EXPECT_EQ (tickAndTakeRepaints(), plotOnly) << "new input spectrum only";
    EXPECT_TRUE (tickAndTakeRepaints().empty());
}

TEST_F (EditorTimer, AsksTheOutputOnlyWhenTheInputHasNothingNew)
{
    const std::vector<Rect> plotOnly { { 3, 143, 394, 254 } };

    produceOneSpectrumEach();
    // With news in both analysers, a tick uses up only the input's.
    EXPECT_EQ (tickAndTakeRepaints(), plotOnly);
    EXPECT_FALSE (processor.inputAnalyser.checkForNewSpectrum()) << "the tick consumes the input's news";
    EXPECT_TRUE (processor.outputAnalyser.checkForNewSpectrum()) << "and leaves the output's for the next tick";

    produceOneSpectrumEach();
    // After a fresh round, three ticks give input, then output, then nothing.
    EXPECT_EQ (tickAndTakeRepaints(), plotOnly);
    EXPECT_EQ (tickAndTakeRepaints(), plotOnly) << "the output's news repaints on the next tick";
    EXPECT_TRUE (tickAndTakeRepaints().empty());
}

TEST_F (EditorTimer, RepaintsNothingWhenThePlotHasNoArea)
{
    // At this size the plot is 394 x 0, as the layout test shows. A tick with news then marks no
    // area at all.
    editor->setSize (400, 146);
    produceOneSpectrumEach();
    EXPECT_TRUE (tickAndTakeRepaints().empty());
}
} // namespace
