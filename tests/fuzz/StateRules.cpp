/*
 * Decides from a state's bytes alone whether the loader must take it, and checks what the
 * processor made of it. readAdmissibleState checks the header, cuts the text at the length field
 * or at the first zero byte, and decodes it as strict UTF-8. StateText then parses the code points
 * and yields an outline: the root tag plus the tag and "id" of each direct child. The root tag
 * must match stateType, ignoring case. isAdmissibleState, savedStateProblem and takenStateProblem
 * all build on that outline, and gridProblem checks the loaded values. Each problem function
 * returns an empty string when its check holds.
 */
#include "tests/fuzz/StateRules.h"

#include "plugin/Parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>

namespace
{
constexpr uint32_t magic = 0x21324356; // "VC2!" read as a little-endian word

// A saved state nests two levels; the loader leaves room for hand edits up to eight.
constexpr int deepestElement = 8;

// Reads four bytes, least significant first; the bytes 10 00 00 00 give 16.
uint32_t littleEndianWord (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
         | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24;
}

// A NaN fails both comparisons. With last 2, the value 2.0 passes while 1.5 and 3.0 fail.
bool isWhole (float value, float last)
{
    return value >= 0.0f && value <= last && std::floor (value) == value;
}

// The gain's grid is every whole multiple of the float interval, computed in float as
// the range snaps, between 0 and 30.
bool isGainOnGrid (float gain)
{
    // Written as a negation so that a NaN gain is rejected as well.
    if (! (gain >= 0.0f && gain <= tavik::params::gainMaximum))
        return false;

    // The gain is rounded to the nearest step, then must equal that step times the interval,
    // computed exactly in float. The maximum passes even when it is not such a multiple.
    const float steps = std::round (gain / tavik::params::gainInterval);
    return gain == tavik::params::gainInterval * steps || gain == tavik::params::gainMaximum;
}

// The characters XML allows in a document.
bool isXmlCharacter (char32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

// The text as code points, if it is UTF-8 as the standard has it (every sequence
// complete and in its shortest form, no surrogate, nothing past U+10FFFF) and holds
// XML characters only.
std::optional<std::u32string> decodeUtf8 (const uint8_t* bytes, size_t size)
{
    std::u32string text;

    for (size_t i = 0; i < size;)
    {
        const uint8_t lead = bytes[i];
        // Continuation bytes 80 to BF and lead bytes F8 and up give length 0 and are rejected. For
        // example, E2 gives 3.
        const size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;

        if (length == 0 || size - i < length)
            return std::nullopt;

        // Keeps the lead byte's payload bits: 0x1f (five bits) for length 2, 0x0f for 3 and 0x07
        // for 4.
        char32_t c = length == 1 ? lead : lead & (0xffu >> (length + 1));

        for (size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return std::nullopt;

            c = c << 6 | (bytes[i + k] & 0x3fu);
        }

        // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80. isXmlCharacter also
        // rejects surrogates, FFFE, FFFF, control characters below 0x20 other than tab, LF and CR,
        // and anything past 10FFFF (four bytes can reach 1FFFFF).
        constexpr char32_t smallestOfLength[] = { 0, 0, 0x80, 0x800, 0x10000 };

        if (c < smallestOfLength[length] || ! isXmlCharacter (c))
            return std::nullopt;

        text += c;
        i += length;
    }

    return text;
}

bool isAsciiLetter (char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit (char32_t c) { return c >= '0' && c <= '9'; }

bool equalIgnoringCase (std::string_view a, std::string_view b)
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
}

/** The state's text read by the rules that the loader documents for what it takes:
    an optional declaration at the start whose values are plain tokens; one root
    element, at most eight deep, with ASCII names, each attribute once, quoted values;
    character data with the five predefined entities and character references (lower
    case, no more digits than U+10FFFF needs, to an XML character); comments between
    the markup; white space; nothing else around the root. Anything else, a document
    type, a processing instruction and CDATA among it, makes the text unreadable. */
class StateText
{
public:
    explicit StateText (std::u32string textToRead) : text (std::move (textToRead)) {}

    std::optional<tavik::fuzz::StateOutline> read()
    {
        spaces();

        if (at (U"<?xml") && ! declaration())
            return std::nullopt;

        tavik::fuzz::StateOutline outline;
        std::optional<std::u32string> rootId;

        if (! commentsAndSpaces() || ! element (1, outline.rootTag, rootId, &outline.children) || ! commentsAndSpaces() || next != text.size())
            return std::nullopt;

        return outline;
    }

private:
    // substr stops at the end of the text, so a literal that runs past it gives false.
    bool at (std::u32string_view literal) const
    {
        return std::u32string_view (text).substr (next, literal.size()) == literal;
    }

    bool take (std::u32string_view literal)
    {
        if (! at (literal))
            return false;

        next += literal.size();
        return true;
    }

    bool more() const { return next < text.size(); }
    char32_t peek() const { return text[next]; }

    // Reports whether any white space was consumed; attributes and declaration values need it
    // before them.
    bool spaces()
    {
        const auto start = next;

        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++next;

        return next != start;
    }

    // Names are ASCII only. A non-ASCII or empty name gives nothing.
    std::optional<std::string> name()
    {
        const auto isFirst = [] (char32_t c) { return isAsciiLetter (c) || c == '_' || c == ':'; };
        const auto isLater = [&] (char32_t c) { return isFirst (c) || isAsciiDigit (c) || c == '-' || c == '.'; };

        if (! more() || ! isFirst (peek()))
            return std::nullopt;

        std::string result;

        while (more() && isLater (peek()))
            result += static_cast<char> (text[next++]);

        return result;
    }

    // From "<!--" to the first "--", which must close it.
    bool comment()
    {
        // Callers have already matched "<!--" at next, so the search starts after it. "<!---->"
        // closes at once, while "<!-- a -- b -->" fails because its first "--" is not followed by
        // ">".
        const auto close = std::u32string_view (text).find (U"--", next + 4);

        if (close == std::u32string_view::npos)
            return false;

        next = close;
        return take (U"-->");
    }

    // Fails only when a comment fails to close.
    bool commentsAndSpaces()
    {
        for (;;)
        {
            spaces();

            if (! at (U"<!--"))
                return true;

            if (! comment())
                return false;
        }
    }

    // Any pseudo-attribute name is accepted, each must follow white space, and values are bare
    // tokens with no references.
    bool declaration()
    {
        take (U"<?xml");

        for (;;)
        {
            const bool spaced = spaces();

            if (take (U"?>"))
                return true;

            if (! spaced || ! name())
                return false;

            spaces();

            if (! take (U"="))
                return false;

            spaces();

            if (! more() || (peek() != '"' && peek() != '\''))
                return false;

            const auto quote = text[next++];

            while (more() && (isAsciiLetter (peek()) || isAsciiDigit (peek()) || peek() == '.' || peek() == '_' || peek() == ':' || peek() == '-'))
                ++next;

            // The value must end with the same quote character that opened it.
            if (! take (std::u32string (1, quote)))
                return false;
        }
    }

    // After the ampersand: the character that the reference stands for.
    std::optional<char32_t> reference()
    {
        // The named entities are tried before numeric references.
        constexpr std::pair<std::u32string_view, char32_t> predefined[] = {
            { U"lt;", '<' }, { U"gt;", '>' }, { U"amp;", '&' }, { U"apos;", '\'' }, { U"quot;", '"' }
        };

        for (const auto& [entity, character] : predefined)
            if (take (entity))
                return character;

        if (! take (U"#"))
            return std::nullopt;

        const bool hex = take (U"x");
        const size_t base = hex ? 16 : 10;
        const size_t mostDigits = hex ? 6 : 7; // 10FFFF, 1114111
        const auto digitValue = [hex] (char32_t c) -> int
        {
            if (isAsciiDigit (c))
                return static_cast<int> (c - '0');
            if (hex && c >= 'a' && c <= 'f')
                return static_cast<int> (c - 'a' + 10);
            if (hex && c >= 'A' && c <= 'F')
                return static_cast<int> (c - 'A' + 10);
            return -1;
        };

        char32_t value = 0;
        size_t digits = 0;

        // Reading stops at the digit cap, so "&#x0000041;" (seven hex digits) leaves a digit
        // before the ";" and is rejected, while "&#x41;" gives 'A'. Leading zeros count against
        // the cap. A capital "X" finds no digits and fails. The cap keeps the value within
        // char32_t.
        while (more() && digitValue (peek()) >= 0 && digits < mostDigits)
        {
            value = value * static_cast<char32_t> (base) + static_cast<char32_t> (digitValue (text[next++]));
            ++digits;
        }

        if (digits == 0 || ! take (U";") || ! isXmlCharacter (value))
            return std::nullopt;

        return value;
    }

    // The other quote character may appear inside the value. Each "&" must begin a valid
    // reference, and a value with no closing quote fails.
    std::optional<std::u32string> attributeValue()
    {
        if (! more() || (peek() != '"' && peek() != '\''))
            return std::nullopt;

        const auto quote = text[next++];
        std::u32string value;

        while (more() && peek() != quote)
        {
            if (peek() == '<')
                return std::nullopt;

            if (peek() == '&')
            {
                ++next;
                const auto character = reference();

                if (! character.has_value())
                    return std::nullopt;

                value += *character;
            }
            else
            {
                value += text[next++];
            }
        }

        if (! more())
            return std::nullopt;

        ++next;
        return value;
    }

    // One element and all it holds: its tag and "id" go to tag and id, and its own
    // child elements, each by its tag and "id", to children when it is given.
    bool element (int depth, std::string& tag, std::optional<std::u32string>& id, std::vector<tavik::fuzz::StateOutline::Child>* children)
    {
        // The root is depth 1, so an element at depth 9 makes the whole text unreadable.
        if (depth > deepestElement || ! take (U"<"))
            return false;

        const auto tagName = name();

        if (! tagName.has_value())
            return false;

        tag = *tagName;
        std::vector<std::string> attributeNames;

        for (;;)
        {
            const bool spaced = spaces();

            if (take (U"/>"))
                return true;

            if (take (U">"))
                break;

            const auto attribute = name();

            // A missing space fails, as in <a b="1"c="2">, and so does a repeated attribute name.
            if (! spaced || ! attribute.has_value()
                || std::find (attributeNames.begin(), attributeNames.end(), *attribute) != attributeNames.end())
                return false;

            attributeNames.push_back (*attribute);
            spaces();

            if (! take (U"="))
                return false;

            spaces();
            const auto value = attributeValue();

            if (! value.has_value())
                return false;

            // The id is stored after references are resolved, so id="&#x41;" gives "A".
            if (*attribute == "id")
                id = *value;
        }

        while (more())
        {
            if (take (U"</"))
            {
                const auto closing = name();
                spaces();
                // A missing name gives nullopt, which never equals the tag. White space is allowed
                // before ">".
                return closing == tag && take (U">");
            }

            if (at (U"<!--"))
            {
                if (! comment())
                    return false;
            }
            else if (peek() == '<')
            {
                tavik::fuzz::StateOutline::Child child;

                // Grandchildren are parsed with no list, so only direct children reach the
                // outline, though every level still counts toward the depth limit.
                if (! element (depth + 1, child.tag, child.id, nullptr))
                    return false;

                if (children != nullptr)
                    children->push_back (std::move (child));
            }
            else if (peek() == '&')
            {
                ++next;

                if (! reference().has_value())
                    return false;
            }
            else
            {
                // Any other character, ">" included, passes as character data.
                ++next;
            }
        }

        // The text ended before the closing tag.
        return false;
    }

    const std::u32string text;
    // Index of the next unread code point in text.
    size_t next = 0;
};
} // namespace

std::optional<tavik::fuzz::StateOutline> tavik::fuzz::readAdmissibleState (const uint8_t* data, size_t size)
{
    // Needs the 8-byte header plus at least one text byte, and a size that still fits in an int.
    if (size < 9 || size > static_cast<size_t> (std::numeric_limits<int>::max()) || littleEndianWord (data) != magic)
        return std::nullopt;

    // Read as signed, a field with its top bit set becomes negative and is rejected along with 0.
    const auto length = static_cast<int32_t> (littleEndianWord (data + 4));

    if (length <= 0)
        return std::nullopt;

    const auto* text = data + 8;
    // With size 20 and a length field of 100, only 12 text bytes are available. A zero at text
    // offset 5 then cuts the text to 5 bytes.
    const auto available = std::min (size - 8, static_cast<size_t> (length));
    const auto textLength = static_cast<size_t> (std::find (text, text + available, 0) - text);
    auto decoded = decodeUtf8 (text, textLength);

    if (! decoded.has_value())
        return std::nullopt;

    auto outline = StateText (std::move (*decoded)).read();

    if (! outline.has_value() || ! equalIgnoringCase (outline->rootTag, tavik::params::stateType))
        return std::nullopt;

    return outline;
}

bool tavik::fuzz::isAdmissibleState (const uint8_t* data, size_t size)
{
    return readAdmissibleState (data, size).has_value();
}

std::string tavik::fuzz::gridProblem (float source, float satType, float gain)
{
    // Source must be a whole number from 0 to 2 and satType one from 0 to 5. Nine significant
    // digits print every float distinctly.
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
    // Header and terminating zero byte take 9 bytes, so a 30-byte saved state must record 21.
    if (littleEndianWord (saved.data() + 4) != saved.size() - 9)
        return "saved state's length field is not its size minus 9";
    if (saved.back() != 0)
        return "saved state does not end with a zero byte";
    if (! isAdmissibleState (saved.data(), saved.size()))
        return "saved state would be ignored when loaded";
    return {};
}

std::string tavik::fuzz::takenStateProblem (const uint8_t* data, size_t size, const std::vector<uint8_t>& saved)
{
    // The input is re-read here so that its outline can be extended with the children a save adds.
    auto expected = readAdmissibleState (data, size);
    const auto written = readAdmissibleState (saved.data(), saved.size());

    if (! expected.has_value())
        return "the input is not a state that must be taken";
    if (! written.has_value())
        return "saved state would be ignored when loaded";

    // A parameter that no child names gets a child of its own after the others, in the
    // order of the IDs.
    std::array<std::string_view, 3> ids { tavik::params::sourceId, tavik::params::satTypeId, tavik::params::gainId };
    std::sort (ids.begin(), ids.end());

    for (const auto id : ids)
    {
        const std::u32string wide (id.begin(), id.end());
        const auto named = [&wide] (const StateOutline::Child& child) { return child.id == wide; };

        // Only the input's own children are searched, so each parameter missing from them is
        // appended once.
        if (std::none_of (expected->children.begin(), expected->children.end(), named))
            expected->children.push_back ({ "PARAM", wide });
    }

    // The comparison is exact: the root tag's case must match the input's, and the children must
    // match in order, including duplicates and ids of other parameters.
    if (written->rootTag != expected->rootTag || written->children != expected->children)
        return "the saved state is not the loaded one: its root or its children differ from the input's";

    return {};
}
