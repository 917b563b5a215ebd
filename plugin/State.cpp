#include "plugin/StateXml.h"
#include "plugin/TutorialProcessor.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <string_view>

namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

// Reads a "value" as the framework's reader would (leading white space and a sign,
// then the longest number; text that is no number reads as 0), but safely: the
// framework's reader overflows an int on an exponent of ten digits or more. Beyond
// the range of a double a value is infinite or zero, which the parameter's range
// then clamps. NaN ("nan" is a number to both readers) would pass through snapping
// and clamping unchanged; like any other text that is not a number it counts as 0.
double readValue (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.data();
    const char* const end = begin + utf8.size();

    const bool negative = begin != end && *begin == '-';
    if (begin != end && (*begin == '-' || *begin == '+'))
        ++begin;

    double value = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, value);

    if (error == std::errc::result_out_of_range)
    {
        // Too large if its exponent (or, without one, its integer part) says so.
        const std::string_view number (begin, static_cast<size_t> (stop - begin));
        const auto e = number.find_first_of ("eE");
        const bool large = e != std::string_view::npos ? (e + 1 < number.size() && number[e + 1] != '-')
                                                       : number.find_first_of ("123456789") < number.find ('.');
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (error != std::errc() || std::isnan (value))
    {
        value = 0.0;
    }

    return negative ? -value : value;
}

// Gives every parameter's "value" as a number, so that the framework never reads the
// text itself, already clamped and snapped as the parameter will hold it: the tree
// state keeps the loaded value in the tree, and the next save would write "inf" or
// an off-grid value back although the parameter holds another. A parameter's child
// without a value takes the default, written here too: the tree state leaves the
// child without one when the parameter held the default already, and the next save
// would lack the setting. Children that name no parameter are kept as they are.
void readValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        const auto value = child.hasProperty (valueProperty)
                             ? parameter->convertTo0to1 (static_cast<float> (readValue (child.getProperty (valueProperty).toString())))
                             : parameter->getDefaultValue();
        child.setProperty (valueProperty, static_cast<double> (parameter->convertFrom0to1 (value)), nullptr);
    }
}

// The tree state resets a parameter that has no child in a loaded tree to its
// default. A state from a build that lacked the parameter must leave it where it
// is, so the child is appended here, in ID order, carrying the value in force.
void appendMissingParameters (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray ids;
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, static_cast<double> (parameters.getRawParameterValue (id)->load()), nullptr);
        tree.appendChild (child, nullptr);
    }
}

// The persisted block: magic, text length, text. The text ends at the length, the end
// of the data or a zero byte, whichever comes first, and reaches the framework's XML
// reader only if it is XML that the reader can be trusted with.
std::unique_ptr<juce::XmlElement> parseStateText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textSize = ::strnlen (text, static_cast<size_t> (juce::jmin (sizeInBytes - 8, length)));

    if (! tavik::state::isTrustedXml (text, textSize))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (textSize)));
}
} // namespace

void TutorialProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TutorialProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateText (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    readValues (tree, parameters);
    appendMissingParameters (tree, parameters);
    parameters.replaceState (tree);
}
