/*
 * Checks a byte range against a strict subset of XML before the framework's parser sees it. A
 * recursive-descent Reader moves one position pointer forward from start to end: document() takes
 * an optional declaration, comments and spaces, exactly one root element, more comments and
 * spaces, and then demands that the position sits at the end. Every method advances only over what
 * it accepts and returns false at the first mismatch, with no backtracking. element() recurses for
 * each child, bounded by maximumDepth.
 */
#include "plugin/StateXml.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
// A saved state nests two levels; a few more leave room for a hand edit, and a bound
// keeps the framework's recursive reader far from the end of any stack.
constexpr int maximumDepth = 8;

bool isXmlChar (uint32_t c)
{
    // The XML 1.0 character ranges: no controls but tab, LF and CR, no surrogates, no U+FFFE or
    // U+FFFF.
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

bool isSpace (uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter (uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (uint8_t c) { return c >= '0' && c <= '9'; }
// Names are ASCII only, so a multibyte lead byte ends or rejects a name.
bool isNameStart (uint8_t c) { return isLetter (c) || c == '_' || c == ':'; }
bool isNameChar (uint8_t c) { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

// -1 marks a byte that is not a hex digit, so the caller rejects it.
int hexDigit (uint8_t c)
{
    if (isDigit (c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader
{
public:
    Reader (const char* text, size_t size)
        : position (reinterpret_cast<const uint8_t*> (text)), end (position + size) {}

    bool document()
    {
        skipSpaces();

        if (startsWith ("<?xml") && ! declaration())
            return false;

        // The final comparison rejects anything after the root element but spaces and comments.
        return misc() && element (1) && misc() && position == end;
    }

private:
    bool startsWith (const char* literal) const
    {
        const auto length = std::strlen (literal);
        // The length is checked first, so memcmp never reads past end.
        return static_cast<size_t> (end - position) >= length && std::memcmp (position, literal, length) == 0;
    }

    bool skip (const char* literal)
    {
        if (! startsWith (literal))
            return false;

        position += std::strlen (literal);
        return true;
    }

    bool skipSpaces()
    {
        const auto start = position;

        while (position != end && isSpace (*position))
            ++position;

        // Returns whether any space was taken; callers need that to require space before an
        // attribute or pseudo-attribute.
        return position != start;
    }

    bool name (std::string_view& result)
    {
        const auto start = position;

        if (position == end || ! isNameStart (*position))
            return false;

        while (position != end && isNameChar (*position))
            ++position;

        result = { reinterpret_cast<const char*> (start), static_cast<size_t> (position - start) };
        return true;
    }

    // One character of text: a complete, shortest UTF-8 sequence for an XML character.
    bool character()
    {
        const auto available = static_cast<size_t> (end - position);
        const auto lead = *position;
        // C0 and C1 only start overlong ASCII and F5 and above only exceed U+10FFFF, so they, like
        // stray continuation bytes, give length 0.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;

        if (length == 0 || available < length)
            return false;

        // Keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for four;
        // for C3 A9, 3 << 6 | 0x29 gives U+E9.
        uint32_t codePoint = length == 1 ? lead : lead & (0x7fu >> length);

        for (size_t k = 1; k < length; ++k)
        {
            if ((position[k] & 0xc0) != 0x80)
                return false;

            codePoint = codePoint << 6 | (position[k] & 0x3fu);
        }

        // The smallest code point each length may encode; E0 80 80 decodes to 0, below 0x800, and
        // is rejected as overlong.
        constexpr uint32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };

        if (codePoint < shortest[length] || (codePoint >= 0xd800 && codePoint <= 0xdfff) || ! isXmlChar (codePoint))
            return false;

        position += length;
        return true;
    }

    // The five predefined entities, or a character reference to an XML character,
    // written as a saved state writes them: lower case, a few digits, a semicolon.
    bool reference()
    {
        // Steps over the '&' that the caller saw.
        ++position;

        for (const auto* entity : { "lt;", "gt;", "amp;", "apos;", "quot;" })
            if (skip (entity))
                return true;

        if (! skip ("#"))
            return false;

        const bool hex = skip ("x");
        // Six hex or seven decimal digits cover U+10FFFF (1114111) and keep codePoint far from
        // uint32 overflow.
        const size_t maximumDigits = hex ? 6 : 7;
        uint32_t codePoint = 0;
        size_t digits = 0;

        for (; position != end && *position != ';'; ++position, ++digits)
        {
            const int digit = hex ? hexDigit (*position) : (isDigit (*position) ? *position - '0' : -1);

            if (digit < 0 || digits == maximumDigits)
                return false;

            codePoint = codePoint * (hex ? 16u : 10u) + static_cast<uint32_t> (digit);
        }

        // "&#;" fails for want of digits, "&#0;" and "&#x110000;" fail isXmlChar.
        return digits > 0 && skip (";") && isXmlChar (codePoint);
    }

    bool comment()
    {
        // Steps over the "<!--" that misc or element already matched.
        position += 4;

        while (position != end)
        {
            // Any "--" must start the terminator, so "--x" inside a comment fails.
            if (startsWith ("--"))
                return skip ("-->");

            if (! character())
                return false;
        }

        // A comment that runs to the end of the text fails.
        return false;
    }

    // White space and comments, as allowed around the root element.
    bool misc()
    {
        for (;;)
        {
            skipSpaces();

            if (! startsWith ("<!--"))
                return true;

            if (! comment())
                return false;
        }
    }

    bool declaration()
    {
        // A name such as "<?xml-stylesheet" leaves no space after the five bytes and so fails
        // below.
        position += 5;

        for (;;)
        {
            const bool spaced = skipSpaces();

            if (skip ("?>"))
                return true;

            std::string_view ignored;

            if (! spaced || ! name (ignored))
                return false;

            skipSpaces();

            if (! skip ("="))
                return false;

            skipSpaces();

            if (position == end || (*position != '"' && *position != '\''))
                return false;

            const auto quote = *position++;

            // Values are plain tokens like "1.0" or "UTF-8"; no references or other characters.
            while (position != end && (isLetter (*position) || isDigit (*position) || std::strchr ("._:-", *position) != nullptr))
                ++position;

            if (position == end || *position++ != quote)
                return false;
        }
    }

    bool attributeValue()
    {
        if (position == end || (*position != '"' && *position != '\''))
            return false;

        const auto quote = *position++;

        while (position != end)
        {
            if (*position == quote)
            {
                ++position;
                return true;
            }

            // A raw '<' is not allowed inside an attribute value.
            if (*position == '<')
                return false;

            if (! (*position == '&' ? reference() : character()))
                return false;
        }

        return false;
    }

    bool element (int depth)
    {
        std::string_view tag;

        // The root is depth 1, so at most eight levels nest; the check comes before any byte is
        // consumed.
        if (depth > maximumDepth || ! skip ("<") || ! name (tag))
            return false;

        std::vector<std::string_view> attributes;

        for (;;)
        {
            const bool spaced = skipSpaces();

            if (skip ("/>"))
                return true;

            if (skip (">"))
                break;

            std::string_view attribute;

            if (! spaced || ! name (attribute))
                return false;

            // Views point into the text, which outlives the Reader, so comparing them compares the
            // names.
            for (const auto& other : attributes)
                if (other == attribute)
                    return false;

            attributes.push_back (attribute);
            skipSpaces();

            if (! skip ("="))
                return false;

            skipSpaces();

            if (! attributeValue())
                return false;
        }

        while (position != end)
        {
            if (skip ("</"))
            {
                std::string_view closing;

                // The closing name must match exactly; spaces may precede its '>'.
                if (! name (closing) || closing != tag)
                    return false;

                skipSpaces();
                return skip (">");
            }

            bool ok;

            // "<!--" is tested before '<', so a comment is not read as an element; "<?",
            // "<!DOCTYPE" and "<![CDATA[" fail in element because no name starts there.
            if (startsWith ("<!--"))
                ok = comment();
            else if (*position == '<')
                ok = element (depth + 1);
            else if (*position == '&')
                ok = reference();
            else
                ok = character();

            if (! ok)
                return false;
        }

        // Text ended before the closing tag.
        return false;
    }

    const uint8_t* position;
    const uint8_t* const end;
};
} // namespace

bool tavik::state::isTrustedXml (const char* text, size_t size)
{
    // A fresh Reader per call, so no state carries between checks.
    return Reader (text, size).document();
}
