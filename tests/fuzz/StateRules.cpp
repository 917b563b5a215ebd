#include "tests/fuzz/StateRules.h"

#include "plugin/Parameters.h"
#include "plugin/StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
constexpr uint32_t magic = 0x21324356;

uint32_t littleEndianWord (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
         | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24;
}

bool isWhole (float value, float last)
{
    return value >= 0.0f && value <= last && std::floor (value) == value;
}

// The gain's grid is every whole multiple of the float interval, computed in float as
// the range snaps, between 0 and 30.
bool isGainOnGrid (float gain)
{
    if (! (gain >= 0.0f && gain <= tavik::params::gainMaximum))
        return false;

    const float steps = std::round (gain / tavik::params::gainInterval);
    return gain == tavik::params::gainInterval * steps || gain == tavik::params::gainMaximum;
}

// UTF-8 as the standard has it: every sequence complete, in its shortest form, and
// neither a surrogate nor past U+10FFFF.
bool isUtf8 (const uint8_t* bytes, size_t size)
{
    size_t i = 0;

    while (i < size)
    {
        const uint8_t lead = bytes[i];
        const size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;

        if (length == 0 || size - i < length)
            return false;

        uint32_t codePoint = length == 1 ? lead : lead & (0x7fu >> length);
        for (size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (bytes[i + k] & 0x3fu);
        }

        const uint32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < shortest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

// Well-formed XML names each attribute of an element once.
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.addIfNotAlreadyThere (element.getAttributeName (i)))
            return true;

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;

    return false;
}

// Markup that the framework's reader gets wrong, spotted by its first characters
// outside comments: no document type, no CDATA, no processing instruction but the
// declaration at the start, and every ampersand the start of a predefined entity or a
// character reference.
bool isPlainMarkup (std::string_view withComments)
{
    std::string stripped;

    for (size_t from = 0;;)
    {
        const auto open = withComments.find ("<!--", from);
        stripped += withComments.substr (from, open - from);

        if (open == std::string_view::npos)
            break;

        const auto close = withComments.find ("-->", open + 4);

        if (close == std::string_view::npos)
            return false;

        stripped += ' ';
        from = close + 3;
    }

    const std::string_view text (stripped);
    const auto start = text.find_first_not_of (" \t\r\n");
    const auto instruction = text.find ("<?");

    if (text.find ("<!DOCTYPE") != std::string_view::npos || text.find ("<![CDATA[") != std::string_view::npos)
        return false;

    if (instruction != std::string_view::npos && (instruction != start || text.find ("<?", instruction + 2) != std::string_view::npos))
        return false;

    for (auto amp = text.find ('&'); amp != std::string_view::npos; amp = text.find ('&', amp + 1))
    {
        const auto rest = text.substr (amp + 1);
        bool known = rest.substr (0, 1) == "#";

        for (const char* entity : { "lt;", "gt;", "amp;", "apos;", "quot;" })
            known = known || rest.substr (0, std::strlen (entity)) == entity;

        if (! known)
            return false;
    }

    return true;
}} // namespace

bool tavik::fuzz::isAdmissibleState (const uint8_t* data, size_t size)
{
    if (size < 9 || size > static_cast<size_t> (std::numeric_limits<int>::max()) || littleEndianWord (data) != magic)
        return false;

    const auto length = static_cast<int32_t> (littleEndianWord (data + 4));

    if (length <= 0)
        return false;

    const auto* text = reinterpret_cast<const char*> (data + 8);
    const auto available = std::min (size - 8, static_cast<size_t> (length));
    const auto textLength = static_cast<size_t> (std::find (text, text + available, '\0') - text);

    if (! isUtf8 (reinterpret_cast<const uint8_t*> (text), textLength))
        return false;

    const std::string_view view (text, textLength);

    if (! isPlainMarkup (view) || ! tavik::state::isTrustedXml (text, textLength))
        return false;

    const auto root = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (textLength)));
    return root != nullptr && root->getTagName().equalsIgnoreCase (tavik::params::stateType) && ! hasRepeatedAttribute (*root);
}

std::string tavik::fuzz::gridProblem (float source, float satType, float gain)
{
    if (! isWhole (source, 2.0f) || ! isWhole (satType, 5.0f) || ! isGainOnGrid (gain))
    {
        std::ostringstream text;
        text.precision (9);
        text << "loaded parameters off their grid or range: source " << source << ", satType " << satType << ", gain " << gain;
        return text.str();
    }

    return {};
}

std::string tavik::fuzz::savedStateProblem (const std::vector<uint8_t>& saved)
{
    if (saved.size() < 9)
        return "saved state shorter than 9 bytes";
    if (littleEndianWord (saved.data()) != magic)
        return "saved state does not start with the magic";
    if (littleEndianWord (saved.data() + 4) != saved.size() - 9)
        return "saved state's length field is not its size minus 9";
    if (saved.back() != 0)
        return "saved state does not end with a zero byte";
    if (! isAdmissibleState (saved.data(), saved.size()))
        return "saved state would be ignored when loaded";
    return {};
}
