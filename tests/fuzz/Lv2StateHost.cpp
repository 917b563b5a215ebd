/*
 * Hosts one LV2 plug-in from its bundle for the state fuzzer. The constructor reads the bundle's
 * Turtle manifest and seeAlso files with a small reader to find the plug-in's library and ports,
 * loads the library, instantiates the plug-in with URID, options and buffer-size features, and
 * connects every port to buffers the host owns. run feeds an empty atom sequence and reads
 * patch:Set messages from the atom output into the reported parameters. store and restore go
 * through the plug-in's state interface, turning Property values into callback data and back with
 * URIDs this host maps. The free functions encode and decode the "count.characters" state text and
 * read three parameter values from the XML inside a decoded state.
 */
#include "tests/fuzz/Lv2StateHost.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace
{
// A character's index in this string is its six-bit value, so the order matters both for encoding
// and for decoding.
constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
// Six bits per character, rounded up: 3 bytes give (24+5)/6 = 4 characters, and 1 byte gives
// (8+5)/6 = 2.
constexpr size_t base64Characters (size_t bytes) { return (bytes * 8 + 5) / 6; }

// The first little-endian word that a decoded state must hold before parametersInState reads
// anything else from it.
constexpr uint32_t stateMagic = 0x21324356;

// The plug-in's parameter IDs, in the order of Parameters' members.
constexpr const char* parameterIds[] = { "source", "satType", "gain" };

// Index 0, 1 and anything else map to source, satType and gain, the order of parameterIds, so
// loops over 0 to 2 can reach the struct's members.
float& member (tavik::lv2::Parameters& parameters, size_t index)
{
    return index == 0 ? parameters.source : index == 1 ? parameters.satType : parameters.gain;
}

//==============================================================================
// Just enough Turtle for a bundle's manifest and plug-in description: prefixes,
// statements with predicate-object lists, blank-node property lists, literals with a
// datatype or language (kept as their lexical form).

constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* lv2Prefix = "http://lv2plug.in/ns/lv2core#";

// One statement whose terms are already full IRIs, blank node labels or a literal's lexical form.
struct Triple
{
    std::string subject, predicate, object;
};

// Parses one file's text into triples in a single pass. The cursor `at` moves through the text,
// and `prefixes` grows as @prefix lines appear, so a name is expanded only with prefixes declared
// before it. Blank nodes are labelled "_:" + blankPrefix + a counter, so labels from different
// files stay distinct once their triples are merged.
class TurtleReader
{
public:
    TurtleReader (std::string textIn, std::string blankPrefixIn)
        : text (std::move (textIn)), blankPrefix (std::move (blankPrefixIn))
    {
    }

    // Each statement is either an @prefix directive or a subject with its predicate-object list,
    // ending in a dot; any malformed input throws through fail.
    std::vector<Triple> read()
    {
        while (skipSpace())
        {
            if (text.compare (at, 7, "@prefix") == 0)
            {
                at += 7;
                const auto name = token();
                const auto iri = token();
                expect (".");
                // The name token keeps its trailing colon and the IRI its angle brackets; both are
                // cut off here, so "@prefix ex: <iri> ." maps "ex" to iri.
                prefixes[name.substr (0, name.size() - 1)] = iri.substr (1, iri.size() - 2);
                continue;
            }

            const auto subject = term();
            predicateObjectList (subject);
            expect (".");
        }

        return std::move (triples);
    }

private:
    // Returns true when a non-space character is left at `at`, and false at the end of the text; a
    // '#' comment is skipped up to its newline.
    bool skipSpace()
    {
        while (at < text.size())
        {
            // The cast to unsigned char keeps isspace defined for bytes above 127.
            if (std::isspace (static_cast<unsigned char> (text[at])))
                ++at;
            else if (text[at] == '#')
                at = std::min (text.find ('\n', at), text.size());
            else
                return true;
        }

        return false;
    }

    // The offset shows where parsing stopped; the Lv2StateHost constructor lets the exception
    // propagate.
    [[noreturn]] void fail (const std::string& what) const
    {
        throw std::runtime_error ("Turtle: " + what + " at offset " + std::to_string (at));
    }

    // One token: an IRI in angle brackets, a quoted literal (its datatype or language
    // tag follows as tokens of their own), punctuation, or a name that runs to space
    // or punctuation (a dot ends it only when no name character follows).
    std::string token()
    {
        if (! skipSpace())
            fail ("unexpected end");

        const auto start = at;
        const char c = text[at];

        if (c == '<')
        {
            // An IRI runs to the first '>' with no escapes, and the token keeps both brackets.
            at = text.find ('>', at);
            if (at == std::string::npos)
                fail ("unterminated IRI");
            return text.substr (start, ++at - start);
        }

        if (c == '"')
        {
            // A backslash skips the next character, so an escaped quote doesn't end the literal;
            // the token keeps both quotes.
            for (++at; at < text.size() && text[at] != '"'; ++at)
                if (text[at] == '\\')
                    ++at;
            if (at >= text.size())
                fail ("unterminated literal");
            return text.substr (start, ++at - start);
        }

        // Single punctuation, or the two-character "^^" datatype marker.
        if (std::strchr ("[],;.()", c) != nullptr || text.compare (at, 2, "^^") == 0)
        {
            at += c == '^' ? 2 : 1;
            return text.substr (start, at - start);
        }

        while (at < text.size())
        {
            const char d = text[at];
            // A dot followed by a non-space character stays in the name, so "ex:a.b ;" is one
            // token, while in "ex:a ." or "ex:a." at the end of the text the dot is a token of its
            // own.
            const bool nameContinues = d == '.' && at + 1 < text.size() && ! std::isspace (static_cast<unsigned char> (text[at + 1]));

            if (std::isspace (static_cast<unsigned char> (d)) || (std::strchr ("[],;()^\"<", d) != nullptr) || (d == '.' && ! nameContinues))
                break;
            ++at;
        }

        return text.substr (start, at - start);
    }

    // Looks ahead one token without consuming it. It still fails at the end of the text, so
    // callers peek only where more must follow.
    std::string peek()
    {
        const auto saved = at;
        auto t = token();
        at = saved;
        return t;
    }

    void expect (const char* punctuation)
    {
        if (token() != punctuation)
            fail (std::string ("expected ") + punctuation);
    }

    // A name with no colon, or with an undeclared prefix, is returned unchanged; a bare number
    // such as an lv2:index of 3 therefore becomes the string "3".
    std::string expand (const std::string& name) const
    {
        if (name == "a")
            return rdfType;

        const auto colon = name.find (':');
        if (colon == std::string::npos)
            return name;

        const auto prefix = prefixes.find (name.substr (0, colon));
        return prefix != prefixes.end() ? prefix->second + name.substr (colon + 1) : name;
    }

    std::string term()
    {
        auto t = token();

        if (t == "[")
        {
            // Blank nodes are numbered in order of appearance, so the manifest reader's first "["
            // becomes "_:manifest1".
            const auto blank = "_:" + blankPrefix + std::to_string (++blanks);
            if (peek() != "]")
                predicateObjectList (blank);
            expect ("]");
            return blank;
        }

        // An IRI is not resolved against a base, so relative IRIs stay relative until bundleFile
        // resolves them.
        if (t.front() == '<')
            return t.substr (1, t.size() - 2);

        // The datatype or language tag is consumed and dropped, and escapes are not undone:
        // "0.5"^^xsd:float gives 0.5.
        if (t.front() == '"')
        {
            const auto next = peek();
            if (next == "^^")
            {
                token();
                // This second token is the datatype's name or IRI.
                token();
            }
            else if (next.front() == '@')
            {
                token();
            }
            return t.substr (1, t.size() - 2);
        }

        return expand (t);
    }

    // Reads "p o, o ; p o" until "." or "]", which is left for the caller's expect. A ";" just
    // before the end is allowed, because the loop peeks again first.
    void predicateObjectList (const std::string& subject)
    {
        for (;;)
        {
            const auto next = peek();
            if (next == "." || next == "]")
                return;

            const auto predicate = term();

            for (;;)
            {
                // Each object of a comma list gets its own triple with the same subject and
                // predicate.
                triples.push_back ({ subject, predicate, term() });
                if (peek() != ",")
                    break;
                token();
            }

            if (peek() != ";")
                return;
            token();
        }
    }

    std::string text;
    std::string blankPrefix;
    size_t at = 0;
    int blanks = 0;
    std::map<std::string, std::string> prefixes;
    std::vector<Triple> triples;
};

// Reads the whole file as bytes and throws if it can't be opened.
std::string fileText (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A linear scan that keeps reading order, so front() elsewhere means the first object read.
std::vector<std::string> objectsOf (const std::vector<Triple>& triples, const std::string& subject, const std::string& predicate)
{
    std::vector<std::string> objects;
    for (const auto& t : triples)
        if (t.subject == subject && t.predicate == predicate)
            objects.push_back (t.object);
    return objects;
}

bool hasType (const std::vector<Triple>& triples, const std::string& subject, const std::string& type)
{
    const auto types = objectsOf (triples, subject, rdfType);
    return std::find (types.begin(), types.end(), type) != types.end();
}

// A file named in a bundle's Turtle, relative to the bundle as its IRIs are.
std::string bundleFile (const std::string& bundle, const std::string& iri)
{
    if (iri.compare (0, 7, "file://") == 0)
        return iri.substr (7);
    return iri.find (':') == std::string::npos ? bundle + iri : iri;
}

//==============================================================================
// The plug-in's saved XML, as far as the parameters go: its writer puts attribute
// values in quotes, escapes '<' and '>' everywhere, and writes comments and an XML
// declaration at most.

struct Element
{
    std::string name;
    std::map<std::string, std::string> attributes;
    // True for a self-closing "<x/>", which opens no level in the walk of parametersInState.
    bool empty = false;
};

// Reads one start tag whose '<' is at `at`, and on success leaves `at` just past its '>' or "/>".
// Attribute values are taken raw between matching quotes with entities not decoded, and a repeated
// attribute keeps its first value because emplace doesn't overwrite. Returns nullopt for an empty
// name, a missing '=', an unquoted value or text that ends inside the tag.
std::optional<Element> readTag (std::string_view xml, size_t& at)
{
    Element element;
    ++at;

    // The name ends at whitespace, '/' or '>', so "<>" or "</x>" gives an empty name and nullopt.
    const auto nameEnd = xml.find_first_of (" \t\r\n/>", at);
    if (nameEnd == std::string_view::npos || nameEnd == at)
        return std::nullopt;
    element.name = std::string (xml.substr (at, nameEnd - at));
    at = nameEnd;

    for (;;)
    {
        at = xml.find_first_not_of (" \t\r\n", at);
        if (at == std::string_view::npos)
            return std::nullopt;

        if (xml[at] == '>')
        {
            ++at;
            return element;
        }

        if (xml.compare (at, 2, "/>") == 0)
        {
            at += 2;
            element.empty = true;
            return element;
        }

        const auto equals = xml.find ('=', at);
        if (equals == std::string_view::npos)
            return std::nullopt;
        auto name = std::string (xml.substr (at, equals - at));
        // Trailing whitespace before '=' is trimmed; leading whitespace was already skipped.
        name.erase (name.find_last_not_of (" \t\r\n") + 1);

        const auto open = xml.find_first_not_of (" \t\r\n", equals + 1);
        if (open == std::string_view::npos || (xml[open] != '"' && xml[open] != '\''))
            return std::nullopt;
        // The closing quote is the same character as the opening one, so a value in double quotes
        // may hold single quotes.
        const auto close = xml.find (xml[open], open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;

        element.attributes.emplace (std::move (name), std::string (xml.substr (open + 1, close - open - 1)));
        at = close + 1;
    }
}

// Steps over a comment, a declaration or processing instruction; false if there is none at.
bool skipMarkup (std::string_view xml, size_t& at)
{
    for (const auto& [open, close] : { std::pair { "<!--", "-->" }, std::pair { "<?", "?>" } })
    {
        if (xml.compare (at, std::strlen (open), open) == 0)
        {
            const auto end = xml.find (close, at + std::strlen (open));
            // Unterminated markup moves `at` to the end, so the caller's next search finds nothing
            // and fails.
            at = end == std::string_view::npos ? xml.size() : end + std::strlen (close);
            return true;
        }
    }

    return false;
}

// Accepts only a whole decimal number: from_chars takes no leading '+' or whitespace, text after
// it such as "1.5x" is rejected, and a value out of double's range gives nullopt. The double is
// then narrowed to float.
std::optional<float> number (const std::string& text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars (text.data(), end, value);

    if (error != std::errc() || stop != end)
        return std::nullopt;
    return static_cast<float> (value);
}

// Byte 0 is least significant: 01 02 03 04 gives 0x04030201.
uint32_t littleEndianWord (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
         | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24;
}
} // namespace

//==============================================================================
std::string tavik::lv2::encodeStateText (const std::vector<uint8_t>& bytes)
{
    // The decimal count is of bytes, not characters: 2 bytes give "2." followed by 3 characters.
    auto text = std::to_string (bytes.size()) + ".";

    // Bits are packed least significant first: character k takes stream bits 6k to 6k+5, where
    // stream bit i is bit i%8 of byte i/8, and bits past the end are zero. One byte 0x41 gives
    // value 1 for both characters, so the text is "1.AA".
    for (size_t character = 0; character < base64Characters (bytes.size()); ++character)
    {
        unsigned value = 0;

        for (unsigned bit = 0; bit < 6; ++bit)
        {
            const auto position = character * 6 + bit;
            if (position < bytes.size() * 8 && (bytes[position / 8] >> (position % 8) & 1) != 0)
                value |= 1u << bit;
        }

        text += base64Alphabet[value];
    }

    return text;
}

// The inverse of encodeStateText. It rejects text without a dot, an empty or non-decimal count, a
// character count other than base64Characters(count), and any character outside the alphabet. Bits
// past count*8 in the last character are ignored rather than checked.
std::optional<std::vector<uint8_t>> tavik::lv2::decodeStateText (std::string_view text)
{
    const auto dot = text.find ('.');

    if (dot == 0 || dot == std::string_view::npos)
        return std::nullopt;

    size_t count = 0;

    for (const char c : text.substr (0, dot))
    {
        // Beyond the text's own length no count can be consistent with it.
        if (c < '0' || c > '9' || count > text.size())
            return std::nullopt;
        // The check above runs before each multiply, so count stays at most the text's length
        // times 10 plus 9 and cannot overflow.
        count = count * 10 + static_cast<size_t> (c - '0');
    }

    const auto characters = text.substr (dot + 1);

    // Rejecting counts beyond the text's length keeps the allocation below no larger than the
    // input.
    if (count > text.size() || characters.size() != base64Characters (count))
        return std::nullopt;

    std::vector<uint8_t> bytes (count);

    for (size_t character = 0; character < characters.size(); ++character)
    {
        // strchr also matches the alphabet's terminating zero, which is why '\0' is rejected
        // separately on the next line.
        const auto* found = std::strchr (base64Alphabet, characters[character]);

        if (characters[character] == '\0' || found == nullptr)
            return std::nullopt;

        const auto value = static_cast<unsigned> (found - base64Alphabet);

        for (unsigned bit = 0; bit < 6; ++bit)
        {
            const auto position = character * 6 + bit;
            // Bits beyond the counted bytes are dropped.
            if (position < count * 8 && (value >> bit & 1) != 0)
                bytes[position / 8] = static_cast<uint8_t> (bytes[position / 8] | 1u << (position % 8));
        }
    }

    return bytes;
}

// Checks the magic word, then reads a little-endian length and that many bytes of XML, cut at the
// first zero byte. It finds the root element after any leading comments or processing instructions
// and walks the tree, counting depth. Only direct children of the root whose id is "source",
// "satType" or "gain" give values, read from their "value" attribute. Returns nullopt if any of
// the three is missing or unparsable, or if the XML doesn't read as this walker expects.
std::optional<tavik::lv2::Parameters> tavik::lv2::parametersInState (const std::vector<uint8_t>& state)
{
    // There must be 8 header bytes and at least one byte after them.
    if (state.size() < 9 || littleEndianWord (state.data()) != stateMagic)
        return std::nullopt;

    // The length word is clipped to the bytes after the header, so a larger length cannot read
    // past the state.
    const auto length = std::min<size_t> (littleEndianWord (state.data() + 4), state.size() - 8);
    const std::string_view whole (reinterpret_cast<const char*> (state.data() + 8), length);
    const auto xml = whole.substr (0, whole.find ('\0'));

    size_t at = 0;
    std::optional<Element> root;

    // Leading whitespace, comments and processing instructions are skipped; any other text before
    // the root makes the state unreadable. The loop ends once readTag reads the root.
    while (! root.has_value())
    {
        at = xml.find_first_not_of (" \t\r\n", at);
        if (at == std::string_view::npos || xml[at] != '<')
            return std::nullopt;
        if (! skipMarkup (xml, at) && ! (root = readTag (xml, at)).has_value())
            return std::nullopt;
    }

    std::optional<float> values[3];
    // A self-closing root has no children, so the walk is skipped and the check below returns
    // nullopt.
    int depth = root->empty ? 0 : 1;

    while (depth > 0)
    {
        // Text between tags is skipped by searching for the next '<'. The walk ends when the
        // root's end tag brings depth to 0, and anything after it is ignored.
        at = xml.find ('<', at);
        if (at == std::string_view::npos)
            return std::nullopt;

        if (skipMarkup (xml, at))
            continue;

        // End tags aren't matched against names; each one only lowers depth.
        if (xml.compare (at, 2, "</") == 0)
        {
            at = xml.find ('>', at);
            if (at == std::string_view::npos)
                return std::nullopt;
            --depth;
            continue;
        }

        const auto element = readTag (xml, at);
        if (! element.has_value())
            return std::nullopt;

        // Depth 1 means a child of the root. A later child with the same id overwrites the earlier
        // value.
        if (depth == 1)
        {
            const auto id = element->attributes.find ("id");

            for (size_t i = 0; i < 3; ++i)
            {
                if (id != element->attributes.end() && id->second == parameterIds[i])
                {
                    const auto value = element->attributes.find ("value");
                    // A child with a matching id but no numeric value fails the whole state
                    // instead of being skipped.
                    if (value == element->attributes.end() || ! (values[i] = number (value->second)).has_value())
                        return std::nullopt;
                }
            }
        }

        if (! element->empty)
            ++depth;
    }

    Parameters parameters;

    for (size_t i = 0; i < 3; ++i)
    {
        if (! values[i].has_value())
            return std::nullopt;
        member (parameters, i) = *values[i];
    }

    return parameters;
}

//==============================================================================
struct tavik::lv2::Lv2StateHost::Port
{
    // Port holds what the constructor gathers from one lv2:port node before the ports are sorted
    // and connected.
    uint32_t index = 0;
    bool input = false;
    enum class Kind { audio, control, atom } kind = Kind::audio;
    std::string designation;
    std::string symbol;
    // Used only for control ports that have neither the enabled nor the freeWheeling designation.
    float defaultValue = 0.0f;
    // The port's resize-port minimum, which can raise sequenceSize.
    size_t minimumSize = 0;
};

// Every step throws on failure, in this order: parse the manifest, require one lv2:Plugin with
// exactly one binary, merge the seeAlso files, read and check the ports, load the library, find
// the descriptor, set up features and options, instantiate, get the state interface, connect,
// activate, and store once to seed `reported`.
tavik::lv2::Lv2StateHost::Lv2StateHost (const std::string& bundlePath, const std::string& uri, BlockLengths blockLengthsIn)
    : blocks (blockLengthsIn)
{
    // A trailing '/' lets bundleFile append relative names; an empty path stays empty, making
    // paths relative to the working directory.
    const auto bundle = bundlePath.empty() || bundlePath.back() == '/' ? bundlePath : bundlePath + "/";

    const auto manifest = TurtleReader (fileText (bundle + "manifest.ttl"), "manifest").read();
    const auto binaries = objectsOf (manifest, uri, std::string (lv2Prefix) + "binary");

    if (! hasType (manifest, uri, std::string (lv2Prefix) + "Plugin") || binaries.size() != 1)
        throw std::runtime_error (bundle + "manifest.ttl declares no plug-in " + uri + " with one library");

    // The description starts with the manifest's triples, so port data may sit in the manifest or
    // in any seeAlso file.
    auto description = manifest;
    int file = 0;
    for (const auto& seeAlso : objectsOf (manifest, uri, "http://www.w3.org/2000/01/rdf-schema#seeAlso"))
    {
        const auto more = TurtleReader (fileText (bundleFile (bundle, seeAlso)), "file" + std::to_string (++file)).read();
        description.insert (description.end(), more.begin(), more.end());
    }

    std::vector<Port> ports;
    for (const auto& node : objectsOf (description, uri, std::string (lv2Prefix) + "port"))
    {
        const auto value = [&] (const char* predicate) {
            const auto objects = objectsOf (description, node, predicate);
            return objects.empty() ? std::string() : objects.front();
        };
        const auto is = [&] (const char* type) { return hasType (description, node, type); };

        Port port;
        // stoul throws on the empty string that a port without lv2:index yields, so every port
        // needs an index.
        port.index = static_cast<uint32_t> (std::stoul (value ("http://lv2plug.in/ns/lv2core#index")));
        port.input = is ("http://lv2plug.in/ns/lv2core#InputPort");
        port.designation = value ("http://lv2plug.in/ns/lv2core#designation");
        port.symbol = value ("http://lv2plug.in/ns/lv2core#symbol");

        // The first match among audio, control and atom decides the kind; a port typed as none of
        // them stops construction.
        if (is ("http://lv2plug.in/ns/lv2core#AudioPort"))
            port.kind = Port::Kind::audio;
        else if (is ("http://lv2plug.in/ns/lv2core#ControlPort"))
            port.kind = Port::Kind::control;
        else if (is ("http://lv2plug.in/ns/ext/atom#AtomPort"))
            port.kind = Port::Kind::atom;
        else
            throw std::runtime_error ("port " + std::to_string (port.index) + " is of a kind this host does not connect");

        // A literal's lexical form such as "0.5" becomes 0.5f; stof throws on text that isn't a
        // number.
        if (const auto text = value ("http://lv2plug.in/ns/lv2core#default"); ! text.empty())
            port.defaultValue = std::stof (text);
        if (const auto text = value ("http://lv2plug.in/ns/ext/resize-port#minimumSize"); ! text.empty())
            port.minimumSize = std::stoul (text);

        ports.push_back (port);
    }

    // After sorting, indices must be exactly 0 to n-1 so that port.index can index controls:
    // indices 0, 1, 3 fail at the third port, since 3 != 2.
    std::sort (ports.begin(), ports.end(), [] (const Port& a, const Port& b) { return a.index < b.index; });

    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].index != i)
            throw std::runtime_error ("the plug-in's port indices are not 0 to " + std::to_string (ports.size() - 1));

    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here rather than during a
    // run.
    auto* library = dlopen (bundleFile (bundle, binaries.front()).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error (dlerror());

    using DescriptorFunction = const LV2_Descriptor* (*) (uint32_t);
    const auto descriptorOf = reinterpret_cast<DescriptorFunction> (dlsym (library, "lv2_descriptor"));
    if (descriptorOf == nullptr)
        throw std::runtime_error (binaries.front() + " has no lv2_descriptor");

    // Asks for descriptors 0, 1, 2 and so on until one carries the URI; a null descriptor before
    // that ends the search with an error.
    for (uint32_t i = 0; descriptor == nullptr; ++i)
    {
        const auto* candidate = descriptorOf (i);
        if (candidate == nullptr)
            throw std::runtime_error (binaries.front() + " has no descriptor for " + uri);
        if (uri == candidate->URI)
            descriptor = candidate;
    }

    // The handle given to the plug-in is `this`, so both callbacks reach this object's URID
    // tables.
    mapFeatureData = { this, [] (LV2_URID_Map_Handle handle, const char* u) { return static_cast<Lv2StateHost*> (handle)->map (u); } };
    unmapFeatureData = { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char* {
                            auto& host = *static_cast<Lv2StateHost*> (handle);
                            const std::lock_guard lock (host.uridLock);
                            // URIDs are 1-based indexes into uris; 0 and unknown values give null
                            // here, where unmap gives an empty string.
                            return urid >= 1 && urid <= host.uris.size() ? host.uris[urid - 1].c_str() : nullptr;
                        } };

    // Mapped once here: a run maps nothing, so that it allocates nothing of its own.
    mapped = { map (LV2_ATOM__Sequence), map (LV2_ATOM__Chunk), map (LV2_ATOM__Object), map (LV2_ATOM__Float),
              map (LV2_ATOM__URID), map (LV2_PATCH__Set), map (LV2_PATCH__property), map (LV2_PATCH__value), {} };
    for (size_t i = 0; i < 3; ++i)
        mapped.parameters[i] = map (std::string (pluginUri) + ":" + parameterIds[i]);

    // The largest resize-port minimum over all ports; ports without one count as 0.
    const auto atomBufferSize = std::max_element (ports.begin(), ports.end(), [] (const Port& a, const Port& b) { return a.minimumSize < b.minimumSize; });
    // Atom buffers get at least 16384 bytes: a minimumSize of 65536 gives 65536, and one of 4096
    // gives 16384.
    sequenceSize = static_cast<int32_t> (std::max<size_t> (16384, ports.empty() ? 0 : atomBufferSize->minimumSize));
    blockLengths[0] = 1;
    blockLengths[1] = static_cast<int32_t> (blocks.optionMaximum);
    optionSampleRate = static_cast<float> (sampleRate);

    const auto intType = map (LV2_ATOM__Int);
    // Each option points at a member field, so those fields must stay in place for as long as the
    // instance lives.
    options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockLengths[0] },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), map (LV2_ATOM__Float), &optionSampleRate } };

    // Maximum and nominal block lengths are offered only when optionMaximum > 0, and both point at
    // the same value.
    if (blocks.optionMaximum > 0)
    {
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLengths[1] });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockLengths[1] });
    }

    // The all-zero entry ends the options list.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    features = { { LV2_URID__map, &mapFeatureData },
                 { LV2_URID__unmap, &unmapFeatureData },
                 { LV2_OPTIONS__options, options.data() } };

    if (blocks.bounded)
        features.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });

    // featureList holds pointers into `features`, so `features` must not grow after this, or
    // reallocation would move the entries they name.
    for (const auto& feature : features)
        featureList.push_back (&feature);
    featureList.push_back (nullptr);

    instance = descriptor->instantiate (descriptor, sampleRate, bundle.c_str(), featureList.data());
    if (instance == nullptr)
        throw std::runtime_error ("the plug-in " + uri + " could not be instantiated");

    stateInterface = descriptor->extension_data != nullptr
                         ? static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface))
                         : nullptr;
    if (stateInterface == nullptr)
        throw std::runtime_error ("the plug-in " + uri + " has no state interface");

    connectPorts (ports);
    if (descriptor->activate != nullptr)
        descriptor->activate (instance);

    // The first store seeds `reported`, because readControlOutput changes a value only when a
    // patch:Set for it arrives. A missing state key gives empty text, which decodeStateText
    // rejects.
    const auto stored = store();
    const auto state = std::find_if (stored.begin(), stored.end(), [] (const Property& p) { return p.key == stateKey; });
    const auto text = state != stored.end() ? std::string_view (reinterpret_cast<const char*> (state->value.data()), state->value.size())
                                            : std::string_view();
    const auto bytes = decodeStateText (text.substr (0, text.find ('\0')));
    const auto parameters = bytes.has_value() ? parametersInState (*bytes) : std::nullopt;

    if (! parameters.has_value())
        throw std::runtime_error ("the plug-in's first stored state holds no parameter values");

    reported = *parameters;
}

// Deactivates first, if the plug-in provides that, then cleans up the instance.
tavik::lv2::Lv2StateHost::~Lv2StateHost()
{
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate (instance);
    descriptor->cleanup (instance);
}

void tavik::lv2::Lv2StateHost::connectPorts (const std::vector<Port>& ports)
{
    // Every buffer is sized here, before any is connected: none may move afterwards.
    for (const auto& port : ports)
        if (port.kind == Port::Kind::audio)
            (port.input ? inputs : outputs).emplace_back (blocks.longest, 0.0f);

    // One control slot per port, whatever its kind, so controls[port.index] is always in range;
    // the vector is sized before any slot's address is taken.
    controls.assign (ports.size(), 0.0f);
    // sequenceSize bytes as 64-bit words, which keeps the atom buffers 8-byte aligned: 16384 bytes
    // give 2048 words.
    const auto words = static_cast<size_t> (sequenceSize) / sizeof (uint64_t);
    controlIn.assign (words, 0);
    controlOut.assign (words, 0);

    size_t input = 0, output = 0;
    bool atomInputConnected = false, atomOutputConnected = false;

    for (const auto& port : ports)
    {
        void* data = nullptr;

        switch (port.kind)
        {
            case Port::Kind::audio:
                // Audio buffers are handed out in port order, the same order the first loop
                // created them in; each holds blocks.longest floats.
                data = port.input ? inputs[input++].data() : outputs[output++].data();
                break;

            case Port::Kind::control:
                // An enabled port starts at 1, a freeWheeling port at 0, and any other control at
                // its default.
                controls[port.index] = port.designation == std::string (lv2Prefix) + "enabled"       ? 1.0f
                                     : port.designation == std::string (lv2Prefix) + "freeWheeling" ? 0.0f
                                                                                                      : port.defaultValue;
                data = &controls[port.index];
                if (port.input)
                    controlIndices[port.symbol] = port.index;
                break;

            case Port::Kind::atom:
                // A second atom port in the same direction throws.
                if (port.input ? atomInputConnected : atomOutputConnected)
                    throw std::runtime_error ("the plug-in has more than one atom port each way");
                (port.input ? atomInputConnected : atomOutputConnected) = true;
                data = port.input ? controlIn.data() : controlOut.data();
                break;
        }

        descriptor->connect_port (instance, port.index, data);
    }
}

// Frames beyond blocks.longest would overrun the audio buffers. Each run resets the input to an
// empty sequence and the output header to a Chunk spanning the buffer, then reads what the plug-in
// wrote.
void tavik::lv2::Lv2StateHost::run (uint32_t frames)
{
    if (frames > blocks.longest)
        throw std::invalid_argument ("more frames than the longest block");

    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (controlIn.data());
    in->atom.type = mapped.sequence;
    // Only the body header, so the sequence holds no events.
    in->atom.size = sizeof (LV2_Atom_Sequence_Body);
    in->body.unit = 0;
    in->body.pad = 0;

    // The output's size is the room that the plug-in may fill.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
    out->atom.type = mapped.chunk;
    // The buffer size minus the atom header: 16384 bytes leave 16376 bytes of room.
    out->atom.size = static_cast<uint32_t> (controlOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

    descriptor->run (instance, frames);
    readControlOutput();
}

// Nothing is read when the output is not a sequence, for example still the Chunk that run wrote,
// or when its size claims more than the buffer. Otherwise every patch:Set object with a URID
// property and a Float value for one of the three parameters updates that member of `reported`,
// and other events are skipped.
void tavik::lv2::Lv2StateHost::readControlOutput()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (controlOut.data());
    const auto capacity = controlOut.size() * sizeof (uint64_t);

    if (sequence->atom.type != mapped.sequence || sequence->atom.size + sizeof (LV2_Atom) > capacity)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != mapped.object)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != mapped.set)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Looks properties up by key, with 0 ending the variadic list; keys not found leave their
        // pointers null.
        lv2_atom_object_get (object, mapped.property, &property, mapped.value, &value, 0);

        if (property == nullptr || value == nullptr || property->type != mapped.urid || value->type != mapped.floatType)
            continue;

        for (size_t i = 0; i < 3; ++i)
            if (reinterpret_cast<const LV2_Atom_URID*> (property)->body == mapped.parameters[i])
                member (reported, i) = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

// The Retrieval lives on this stack frame, so retrieve works only during this call. Keys are
// unmapped and compared with property keys, and the first property with a matching key wins, so
// later duplicates are never seen.
LV2_State_Status tavik::lv2::Lv2StateHost::restore (const std::vector<Property>& properties)
{
    struct Retrieval
    {
        Lv2StateHost& host;
        const std::vector<Property>& properties;
    } retrieval { *this, properties };

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        // An empty value still returns a non-null pointer, so it reads as a present zero-size
        // value, not a missing key.
        static constexpr uint8_t noBytes = 0;
        auto& r = *static_cast<Retrieval*> (handle);
        // An unknown key unmaps to an empty string, which matches only a property whose key is
        // empty.
        const auto name = r.host.unmap (key);

        for (const auto& property : r.properties)
        {
            if (property.key != name)
                continue;

            *size = property.value.size();
            *type = property.type.empty() ? 0 : r.host.map (property.type);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return property.value.empty() ? &noBytes : property.value.data();
        }

        return nullptr;
    };

    return stateInterface->restore (instance, retrieve, &retrieval, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
}

// The keep callback copies each saved value into a Property with its key and type unmapped, in the
// order the plug-in saves them, and ignores the flags argument; a save status other than success
// throws.
std::vector<tavik::lv2::Property> tavik::lv2::Lv2StateHost::store()
{
    struct Storage
    {
        Lv2StateHost& host;
        std::vector<Property> properties;
    } storage { *this, {} };

    const auto keep = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status
    {
        auto& s = *static_cast<Storage*> (handle);
        const auto* bytes = static_cast<const uint8_t*> (value);
        s.properties.push_back ({ s.host.unmap (key), std::vector<uint8_t> (bytes, bytes + size), s.host.unmap (type) });
        return LV2_STATE_SUCCESS;
    };

    const auto status = stateInterface->save (instance, keep, &storage, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());

    if (status != LV2_STATE_SUCCESS)
        throw std::runtime_error ("the plug-in's state store failed with status " + std::to_string (status));

    return std::move (storage.properties);
}

// URIDs are handed out as 1, 2, 3 and so on in order of first request, and the same string always
// gets the same URID. uridLock is shared with unmap and the unmap feature.
LV2_URID tavik::lv2::Lv2StateHost::map (const std::string& uri)
{
    const std::lock_guard lock (uridLock);
    // emplace doesn't overwrite, so a repeated URI keeps its URID; the third distinct URI gets 3
    // and is stored at uris[2].
    const auto [found, added] = urids.emplace (uri, static_cast<LV2_URID> (uris.size() + 1));
    if (added)
        uris.push_back (uri);
    return found->second;
}

std::string tavik::lv2::Lv2StateHost::unmap (LV2_URID urid) const
{
    const std::lock_guard lock (uridLock);
    // 0 or a URID not yet handed out gives an empty string.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
}
