#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The pictures of the curves, drawn from what the hosted plug-in puts out. */
namespace tavik::render::plot
{

/** Every picture is this size, in pixels. */
constexpr int width = 960;
constexpr int height = 440;

/** The transfer curve of a curve's picture spans input and output from -range to
    range over this area, input to the right and output upwards. */
constexpr float transferRange = 1.5f;
inline juce::Rectangle<float> transferArea() { return { 80.0f, 88.0f, 360.0f, 282.0f }; }

/** The gains of the transfer curves and the colour each is drawn in. */
constexpr std::array<float, 4> transferGains { 1.0f, 2.0f, 4.0f, 8.0f };
inline juce::Colour transferColour (size_t gainIndex)
{
    static const juce::Colour colours[] { juce::Colour (0xff5aaaff), juce::Colour (0xff6ed278),
                                          juce::Colour (0xffff9628), juce::Colour (0xffe6463c) };
    return colours[gainIndex];
}

/** The file name of a curve's picture and of the linked mode's. */
juce::String curveFileName (const juce::String& curveName);
inline juce::String linkedFileName() { return "Linked.png"; }

/** Draws the six curves' pictures and the linked mode's into directory through the
    hosted bundle, and returns the files written. Throws RenderError. */
juce::Array<juce::File> writePictures (const juce::File& bundle, const juce::File& directory);

} // namespace tavik::render::plot
