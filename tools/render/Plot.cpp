/*
 * Draws PNG pictures of the plug-in's curves by running test signals through a hosted plug-in and
 * plotting what comes back. writePictures makes sure the directory exists and loads one
 * HostedTavik. It then draws one picture per curve, with a transfer-curve panel and a harmonics
 * panel, followed by one Linked picture; it returns the files in that order. Every render goes
 * through shape, which sets the parameters, prepares, processes the caller's vectors in place
 * block by block, and releases. Frame maps values to pixels, and drawFrame, drawTrace and
 * drawLegend share its layout offsets.
 */
#include "tools/render/Plot.h"

#include "plugin/Parameters.h"
#include "tools/render/AudioFiles.h"
#include "tools/render/HostedTavik.h"
#include "tools/render/Options.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
using tavik::render::RenderError;
namespace plot = tavik::render::plot;

// Every render runs at this rate; the harmonics analysis relies on it, since a 48-sample period is
// 1 kHz only at 48 kHz.
constexpr double sampleRate = 48000.0;
// These mode numbers also index pairColours in drawLinkedPicture, where entries 1 and 2 match the
// legend's "Stereo L+R" and "Linked".
constexpr int stereoMode = 1;
constexpr int linkedMode = 2;
constexpr int tanhypCurve = 2;
constexpr float spectrumGain = 4.0f;
constexpr float linkedGain = 4.0f;

const juce::Colour background (0xff0e1015);
const juce::Colour panel (0xff1e2129);
const juce::Colour grid (0xff3a3f4c);
const juce::Colour text (0xffd8dce6);
const juce::Colour faint (0xff8a90a0);

// One colour per curve for the pictures that show all six together.
const juce::Colour curveColours[] { juce::Colour (0xffd8dce6), juce::Colour (0xff5aaaff), juce::Colour (0xff6ed278),
                                    juce::Colour (0xffff9628), juce::Colour (0xffe6463c), juce::Colour (0xffb478ff) };

using Samples = std::vector<float>;

/** Left and right after the plug-in, in the given channel mode, curve and gain. */
void shape (tavik::render::HostedTavik& tavik, Samples& left, Samples& right, int mode, int curve, float gain)
{
    constexpr size_t blockSize = tavik::render::HostedTavik::blockSize;
    // The parameters are set before prepare. left and right must be the same length, because right
    // is indexed by left's size.
    tavik.setChannelMode (mode);
    tavik.setCurve (curve);
    tavik.setGain (gain);
    tavik.prepare (sampleRate);

    for (size_t start = 0; start < left.size(); start += blockSize)
    {
        // The last block may be shorter; with a block size of 512, 1201 samples go as 512, 512 and
        // 177.
        const auto n = juce::jmin (blockSize, left.size() - start);
        float* channels[] { left.data() + start, right.data() + start };
        // This AudioBuffer constructor refers to the vectors' memory, so the plug-in's output
        // lands in left and right.
        juce::AudioBuffer<float> block (channels, 2, (int) n);
        tavik.process (block);
    }

    // Each call pairs prepare with release, so successive calls on the same instance start alike.
    tavik.release();
}

Samples ramp (float from, float to, int count)
{
    // count values spaced evenly from from to to, both ends included; ramp(-1, 1, 5) gives -1,
    // -0.5, 0, 0.5, 1. count must be at least 2, since count - 1 is the divisor.
    Samples values ((size_t) count);

    for (int i = 0; i < count; ++i)
        values[(size_t) i] = from + (to - from) * (float) i / (float) (count - 1);

    return values;
}

/** A panel with its value ranges, mapping values to pixels. */
struct Frame
{
    juce::Rectangle<float> area;
    juce::Range<float> x, y;

    // Linear in both axes, with y flipped because pixel y grows downward. With x from -2 to 2 over
    // an area starting at 100 and 400 px wide, the value 0 maps to 300.
    juce::Point<float> at (float xValue, float yValue) const
    {
        return { area.getX() + (xValue - x.getStart()) / x.getLength() * area.getWidth(),
                 area.getBottom() - (yValue - y.getStart()) / y.getLength() * area.getHeight() };
    }
};

juce::String tickText (float value)
{
    // Whole values print without decimals and others with one: 1.0 gives "1", -1.5 gives "-1.5".
    return std::abs (value - std::round (value)) < 1.0e-4f ? juce::String (juce::roundToInt (value)) : juce::String (value, 1);
}

// The title sits 46 px above the area and drawLegend's row 24 px above it, so the two do not
// overlap. Tick labels sit below the area and left of it, and the axis labels go further out.
void drawFrame (juce::Graphics& g, const Frame& frame, const juce::String& title,
                const std::vector<float>& xTicks, const std::vector<float>& yTicks,
                const juce::String& xLabel, const juce::String& yLabel)
{
    const auto& area = frame.area;
    g.setColour (panel);
    g.fillRect (area);

    g.setFont (juce::Font (14.0f));

    for (auto tick : xTicks)
    {
        const auto x = frame.at (tick, frame.y.getStart()).x;
        g.setColour (grid);
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (text);
        g.drawText (tickText (tick), juce::Rectangle<float> (x - 30.0f, area.getBottom() + 4.0f, 60.0f, 18.0f), juce::Justification::centred);
    }

    for (auto tick : yTicks)
    {
        const auto y = frame.at (frame.x.getStart(), tick).y;
        g.setColour (grid);
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
        g.setColour (text);
        g.drawText (tickText (tick), juce::Rectangle<float> (area.getX() - 48.0f, y - 9.0f, 42.0f, 18.0f), juce::Justification::centredRight);
    }

    g.setColour (faint);
    g.drawRect (area, 1.0f);

    g.setColour (text);
    g.setFont (juce::Font (15.0f));
    g.drawText (xLabel, juce::Rectangle<float> (area.getX(), area.getBottom() + 24.0f, area.getWidth(), 20.0f), juce::Justification::centred);

    {
        // Restores the transform when this block ends, so only the y label is drawn rotated.
        juce::Graphics::ScopedSaveState rotated (g);
        const juce::Point<float> centre (area.getX() - 64.0f, area.getCentreY());
        // A quarter turn against the clock about the label's centre, so it reads from bottom to
        // top.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.drawText (yLabel, juce::Rectangle<float> (300.0f, 20.0f).withCentre (centre), juce::Justification::centred);
    }

    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<float> (area.getX() - 70.0f, area.getY() - 46.0f, area.getWidth() + 70.0f, 20.0f),
                juce::Justification::centredLeft);
}

/** A line through the points, clipped to the frame; a dashed one shows what lies beneath. */
void drawTrace (juce::Graphics& g, const Frame& frame, const Samples& xs, const Samples& ys, juce::Colour colour,
                bool dashed = false)
{
    // Points are given in value units and placed through the frame; ys must be at least as long as
    // xs.
    juce::Path path;

    for (size_t i = 0; i < xs.size(); ++i)
    {
        const auto point = frame.at (xs[i], ys[i]);

        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }

    // Clips to the panel so values outside the frame's ranges do not spill over the labels; the
    // saved state lifts the clip again on return.
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (frame.area.toNearestInt());
    g.setColour (colour);

    if (dashed)
    {
        // Dashes 6 px long with 5 px gaps.
        const float pattern[] { 6.0f, 5.0f };
        juce::Path dashes;
        juce::PathStrokeType (1.5f).createDashedStroke (dashes, path, pattern, 2);
        g.fillPath (dashes);
    }
    else
    {
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }
}

/** Coloured swatches with their names, in a row between a frame's title and its area. */
void drawLegend (juce::Graphics& g, const Frame& frame, const juce::StringArray& names,
                 const std::function<juce::Colour (int)>& colourOf)
{
    g.setFont (juce::Font (13.0f));
    // One row, aligned with the title's left edge and 24 px above the area; each item takes its
    // text width plus 30 px, 20 of them for the swatch.
    auto place = juce::Rectangle<float> (frame.area.getX() - 70.0f, frame.area.getY() - 24.0f, frame.area.getWidth() + 70.0f, 18.0f);

    for (int i = 0; i < names.size(); ++i)
    {
        const auto width = g.getCurrentFont().getStringWidthFloat (names[i]) + 30.0f;
        auto item = place.removeFromLeft (width);
        g.setColour (colourOf (i));
        g.fillRect (item.withWidth (16.0f).withSizeKeepingCentre (16.0f, 4.0f));
        g.setColour (text);
        g.drawText (names[i], item.withTrimmedLeft (20.0f), juce::Justification::centredLeft);
    }
}

/** Amplitudes of the first harmonics of a signal holding whole periods of length period. */
std::vector<double> harmonics (const Samples& signal, int period, int count)
{
    std::vector<double> amplitudes;

    // Each k is a single DFT bin at k cycles per period. Because k is an integer, the phase
    // repeats every period, so n % period gives the same sum while keeping the angle small.
    // Scaling by 2 / N turns the bin into a peak amplitude: a sine of amplitude A over whole
    // periods gives |sum| = A·N/2, hence A.
    for (int k = 1; k <= count; ++k)
    {
        std::complex<double> sum;

        for (size_t n = 0; n < signal.size(); ++n)
            sum += (double) signal[n] * std::polar (1.0, -juce::MathConstants<double>::twoPi * k * (double) (n % (size_t) period) / period);

        amplitudes.push_back (2.0 * std::abs (sum) / (double) signal.size());
    }

    return amplitudes;
}

juce::Image newPicture (const juce::String& title)
{
    // Cleared to black at plot::width by plot::height, then filled with the background colour.
    juce::Image image (juce::Image::RGB, plot::width, plot::height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setColour (text);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawText (title, 10, 4, plot::width - 20, 30, juce::Justification::centredLeft);
    return image;
}

void drawCurvePicture (juce::Graphics& g, tavik::render::HostedTavik& tavik, int curve)
{
    const auto range = plot::transferRange;
    const Frame transfer { plot::transferArea(), { -range, range }, { -range, range } };
    drawFrame (g, transfer, "Transfer curve, Stereo L+R", { -1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f },
               { -1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f }, "Input", "Output");

    // A ramp fed in as a signal, so each output sample plotted against its input sample traces the
    // static curve at that gain.
    const auto input = ramp (-range, range, 1201);

    for (size_t i = 0; i < plot::transferGains.size(); ++i)
    {
        // Fresh copies for each gain, because shape overwrites its vectors.
        auto left = input, right = input;
        shape (tavik, left, right, stereoMode, curve, plot::transferGains[i]);
        drawTrace (g, transfer, input, left, plot::transferColour (i));
    }

    drawLegend (g, transfer, { "gain 1", "2", "4", "8" }, [] (int i) { return plot::transferColour ((size_t) i); });

    // 100 periods of 1 kHz at 48 kHz: every harmonic falls on a whole number of periods.
    constexpr int period = 48;
    constexpr int count = 15;
    // About 0.501 as a linear amplitude.
    const auto amplitude = juce::Decibels::decibelsToGain (-6.0f);
    // 4800 samples: 100 whole periods of 48.
    Samples sine ((size_t) (100 * period));

    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * (double) (n % period) / period);

    // Both channels carry the sine, but only the left is analysed.
    auto right = sine;
    shape (tavik, sine, right, stereoMode, curve, spectrumGain);

    // Shifted 490 px to the right of the transfer panel. The x range of 0 to 16 keeps the bars for
    // harmonics 1 and 15 off the edges.
    const Frame spectrum { plot::transferArea().translated (490.0f, 0.0f), { 0.0f, (float) count + 1.0f }, { -120.0f, 10.0f } };
    drawFrame (g, spectrum, "Harmonics of 1 kHz at -6 dBFS, gain 4", { 1.0f, 3.0f, 5.0f, 7.0f, 9.0f, 11.0f, 13.0f, 15.0f },
               { -120.0f, -100.0f, -80.0f, -60.0f, -40.0f, -20.0f, 0.0f }, "Frequency (kHz)", "Level (dBFS)");

    const auto levels = harmonics (sine, period, count);
    g.setColour (plot::transferColour (2));

    for (int k = 1; k <= count; ++k)
    {
        // The floor of 1e-12 (-240 dB) keeps log10 away from zero; such bars fall below -120 and
        // are skipped.
        const auto decibels = (float) (20.0 * std::log10 (juce::jmax (levels[(size_t) k - 1], 1.0e-12)));

        if (decibels > spectrum.y.getStart())
        {
            const auto top = spectrum.at ((float) k, decibels);
            // A bar 10 px wide, from the harmonic's level down to the panel's bottom.
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (top.x - 5.0f, top.y, top.x + 5.0f, spectrum.area.getBottom()));
        }
    }
}

void drawLinkedPicture (juce::Graphics& g, tavik::render::HostedTavik& tavik)
{
    // The joint level of a pair, the level the linked mode shapes.
    const auto joint = [] (float left, float right) { return std::sqrt ((left * left + right * right) / std::sqrt (2.0f)); };

    const Frame levels { plot::transferArea(), { 0.0f, 1.5f }, { 0.0f, 2.25f } };
    drawFrame (g, levels, "Output against joint level, gain 4", { 0.0f, 0.5f, 1.0f, 1.5f }, { 0.0f, 0.5f, 1.0f, 1.5f, 2.0f },
               "Joint level of the input pair", "Joint level of the output pair");

    // Equal left and right, from silence to a joint level of 1.5.
    const auto jointLevels = ramp (0.0f, 1.5f, 601);
    Samples both;

    // Each channel is level / 2^0.25, so joint gives back the level: sqrt(2·s²/√2) = 2^0.25·s. A
    // level of 1 puts about 0.841 in each channel.
    for (auto level : jointLevels)
        both.push_back (level / std::pow (2.0f, 0.25f));

    // One trace per curve in linked mode at gain 4, coloured by curve index, so each index needs
    // an entry in curveColours.
    for (int curve = 0; curve < tavik::params::curveNames().size(); ++curve)
    {
        auto left = both, right = both;
        shape (tavik, left, right, linkedMode, curve, linkedGain);
        Samples output;

        for (size_t i = 0; i < left.size(); ++i)
            output.push_back (joint (left[i], right[i]));

        drawTrace (g, levels, jointLevels, output, curveColours[curve]);
    }

    drawLegend (g, levels, tavik::params::curveNames(), [] (int i) { return curveColours[i]; });

    // A pair panned to the left, through TANHYP: linked keeps its direction, each
    // channel on its own pulls it towards the middle.
    const Frame pair { plot::transferArea().translated (490.0f, 0.0f), { -2.0f, 2.0f }, { -2.0f, 2.0f } };
    drawFrame (g, pair, "A left/right pair through TANHYP, gain 4", { -2.0f, -1.0f, 0.0f, 1.0f, 2.0f },
               { -2.0f, -1.0f, 0.0f, 1.0f, 2.0f }, "Left", "Right");

    // The input is a straight line through the origin with slope 0.35, louder on the left.
    const auto leftIn = ramp (-1.5f, 1.5f, 601);
    Samples rightIn;

    for (auto sample : leftIn)
        rightIn.push_back (0.35f * sample);

    const juce::Colour pairColours[] { text, plot::transferColour (2), plot::transferColour (0) };

    for (int mode : { stereoMode, linkedMode })
    {
        auto left = leftIn, right = rightIn;
        shape (tavik, left, right, mode, tanhypCurve, linkedGain);
        // Right is plotted against left, so a change in the pair's direction shows as a departure
        // from the dashed input line.
        drawTrace (g, pair, left, right, pairColours[mode]);
    }

    // Drawn last, so the input's dashes lie over both traces.
    drawTrace (g, pair, leftIn, rightIn, pairColours[0], true);

    drawLegend (g, pair, { "input", "Stereo L+R", "Linked" }, [&] (int i) { return pairColours[i]; });
}

void save (const juce::Image& image, const juce::File& file)
{
    // Encoded into memory first, so a failed encoding throws before the file is touched.
    juce::MemoryOutputStream png;

    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        throw RenderError (("cannot write " + file.getFullPathName()).toStdString());

    tavik::render::writeFileAtomically (file, png.getMemoryBlock());
}
} // namespace

juce::String tavik::render::plot::curveFileName (const juce::String& curveName)
{
    return curveName + ".png";
}

// Fails early if the path is an existing file or if the directory cannot be created.
juce::Array<juce::File> tavik::render::plot::writePictures (const juce::File& bundle, const juce::File& directory)
{
    if (directory.existsAsFile())
        throw RenderError (("picture directory " + directory.getFullPathName() + " is a file").toStdString());

    if (! directory.isDirectory() && ! directory.createDirectory())
        throw RenderError (("cannot create picture directory " + directory.getFullPathName()).toStdString());

    // One hosted instance serves all pictures, since shape sets every parameter it uses before
    // each render.
    tavik::render::HostedTavik tavik (bundle, sampleRate);
    juce::Array<juce::File> written;

    for (int curve = 0; curve < params::curveNames().size(); ++curve)
    {
        const auto name = params::curveNames()[curve];
        auto image = newPicture (name);
        {
            // The Graphics goes out of scope before save, so drawing is finished when the image is
            // encoded.
            juce::Graphics g (image);
            drawCurvePicture (g, tavik, curve);
        }
        // The file is added to the list before saving; if save throws, the exception leaves this
        // function and the list is not returned.
        written.add (directory.getChildFile (curveFileName (name)));
        save (image, written.getLast());
    }

    auto image = newPicture ("Linked");
    {
        juce::Graphics g (image);
        drawLinkedPicture (g, tavik);
    }
    written.add (directory.getChildFile (linkedFileName()));
    save (image, written.getLast());
    return written;
}
