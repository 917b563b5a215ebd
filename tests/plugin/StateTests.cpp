/*
 * Tests saving and loading of processor state through getStateInformation and setStateInformation.
 * A saved block is an 8-byte header, the XML text and a final zero byte; bytes 4 to 7 hold the
 * text length, little-endian. The helpers turn saves into comparable Bytes and move every
 * parameter off its default, so a load that is wrongly rejected or wrongly accepted shows in the
 * values and in the bytes of the next save. The tests cover exact output, rejected and accepted
 * input, snapping and clamping, the order of children and round trips.
 */
#include "tests/support/SavedStates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using tavik::testing::Bytes;
using tavik::testing::setReal;
using tavik::testing::stateBlock;
using tavik::testing::stateWithRoot;

// Expected texts are this declaration, one space, then the root element.
const std::string& declaration = tavik::testing::xmlDeclaration;

// Copies the memory block into Bytes so that two saves can be compared with ==.
Bytes save (TutorialProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation (data);
    const auto* begin = static_cast<const uint8_t*> (data.getData());
    return { begin, begin + data.getSize() };
}

void load (TutorialProcessor& p, const Bytes& bytes)
{
    p.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// Drops the 8-byte header and the final zero, leaving the XML text; it needs a save of at least 9
// bytes.
std::string textOf (const Bytes& saved)
{
    return { saved.begin() + 8, saved.end() - 1 };
}

// Values are listed as source, satType, gain, so an expectation like { 0, 5, 3 } means source 0,
// satType 5 and gain 3.
struct Values
{
    float source, satType, gain;
};

// Reads the values the processor holds in real units, not the 0..1 form.
Values valuesOf (TutorialProcessor& p)
{
    return { p.sourceParam->load(), p.satTypeParam->load(), p.gainParam->load() };
}

// EXPECT_FLOAT_EQ allows a few ulps of difference, so 0.4f still matches a value that went through
// a double.
void expectValues (TutorialProcessor& p, Values expected)
{
    const auto v = valuesOf (p);
    EXPECT_FLOAT_EQ (v.source, expected.source);
    EXPECT_FLOAT_EQ (v.satType, expected.satType);
    EXPECT_FLOAT_EQ (v.gain, expected.gain);
}

// A processor moved off its defaults, so that a load that changes nothing shows.
void setNonDefault (TutorialProcessor& p)
{
    setReal (p, "source", 2.0f);
    setReal (p, "satType", 4.0f);
    setReal (p, "gain", 7.4f);
}

// Must match setNonDefault; parameters a load does not touch are expected to keep these values.
constexpr Values nonDefault { 2.0f, 4.0f, 7.4f };
} // namespace

TEST (StateSave, FreshInstanceBytesExactly)
{
    TutorialProcessor p;
    const auto saved = save (p);
    // A fresh instance writes each parameter as 1.0, with the ids in alphabetical order.
    const Bytes expected = stateWithRoot (R"(<Tavik><PARAM id="gain" value="1.0"/><PARAM id="satType" value="1.0"/>)"
                                     R"(<PARAM id="source" value="1.0"/></Tavik>)");
    EXPECT_EQ (saved, expected);
    ASSERT_GE (saved.size(), 9u);
    // Header plus terminator is 9 bytes, so the total must be 9 plus the length field; the length
    // counts the text but not the final zero.
    EXPECT_EQ (saved.size(), 9 + (saved[4] | saved[5] << 8 | saved[6] << 16 | saved[7] << 24));
    EXPECT_EQ (saved.back(), 0);
}

TEST (StateSave, ReplacesTheWholeDestinationAndWritesValuesThatReadBack)
{
    TutorialProcessor p;
    setReal (p, "gain", 2.2f);
    setReal (p, "source", 0.0f);

    juce::MemoryBlock data;
    // The destination starts 4096 bytes long, so matching the size below shows that the save
    // replaces the block instead of writing into its front.
    data.setSize (4096, true);
    p.getStateInformation (data);
    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const std::string text (bytes + 8, bytes + data.getSize() - 1);
    EXPECT_EQ (data.getSize(), text.size() + 9);
    // The float 2.2f is widened to double and written in full as 2.200000047683716, so reading the
    // text back gives the same float.
    EXPECT_EQ (text, declaration + R"( <Tavik><PARAM id="gain" value="2.200000047683716"/><PARAM id="satType" value="1.0"/>)"
                                   R"(<PARAM id="source" value="0.0"/></Tavik>)");
    // The whole document is written on one line.
    EXPECT_EQ (text.find ('\n'), std::string::npos);
}

TEST (StateLoad, RejectedInputsChangeNothing)
{
    // The good state (gain 3, satType 0, source 0) differs from the non-default values, so
    // accepting any case built from it would show.
    const auto good = stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/><PARAM id="satType" value="0.0"/><PARAM id="source" value="0.0"/></Tavik>)");
    const std::string goodText (good.begin() + 8, good.end() - 1);

    // Takes the bytes by value and returns a copy with one byte replaced.
    auto withByte = [] (Bytes b, size_t index, uint8_t value) { b[index] = value; return b; };

    // A sizeOverride of -1 means the real byte count is passed; any other value is passed as the
    // size instead, as with -5.
    struct Case { const char* what; Bytes bytes; int sizeOverride; };
    // On nesting depth, the root plus eight levels below it (A to H) is rejected, while the
    // accepted case nesting EXTRA and A to F gives eight levels in all including the root.
    const std::vector<Case> cases = {
        { "empty", {}, -1 },
        { "exactly 8 bytes", Bytes (good.begin(), good.begin() + 8), -1 },
        { "negative size", good, -5 },
        { "first 4 bytes not the magic", withByte (good, 0, 0x57), -1 },
        { "magic in big-endian order", withByte (withByte (withByte (withByte (good, 0, 0x21), 1, 0x32), 2, 0x43), 3, 0x56), -1 },
        { "length 0", stateBlock (goodText, 0), -1 },
        { "negative length", stateBlock (goodText, 0xFFFFFFFF), -1 },
        { "length cuts the text before the end tag", stateBlock (goodText, static_cast<uint32_t> (goodText.size() - std::string ("</Tavik>").size())), -1 },
        { "text starting with a zero byte", withByte (good, 8, 0), -1 },
        { "not XML", stateBlock ("just some words"), -1 },
        { "unterminated element", stateBlock (declaration + " <Tavik><PARAM id=\"gain\" value=\"3.0\"/>"), -1 },
        { "root tag not Tavik", stateWithRoot (R"(<Other><PARAM id="gain" value="3.0"/></Other>)"), -1 },
        { "root tag longer", stateWithRoot (R"(<TavikX><PARAM id="gain" value="3.0"/></TavikX>)"), -1 },
        { "document type declaring an entity", stateBlock (declaration + R"(<!DOCTYPE Tavik [<!ENTITY g "3.0">]><Tavik><PARAM id="gain" value="&g;"/></Tavik>)"), -1 },
        { "unknown entity", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/>&g;</Tavik>)"), -1 },
        { "unknown entity whose name is markup", stateWithRoot (R"(<Tavik>&<PARAM id="gain" value="3.0"/>;</Tavik>)"), -1 },
        { "predefined entity in upper case", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" note="&AMP;"/></Tavik>)"), -1 },
        { "character reference without digits", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" note="&#x;"/></Tavik>)"), -1 },
        { "character reference to zero", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" note="&#0;"/></Tavik>)"), -1 },
        { "character reference to a surrogate", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" note="&#xD800;"/></Tavik>)"), -1 },
        { "character reference past U+10FFFF", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" note="&#x110000;"/></Tavik>)"), -1 },
        { "character reference cut by the end", stateBlock (declaration + R"( <Tavik><PARAM id="gain" value="3.0"/></Tavik>&#x41)"), -1 },
        { "CDATA section", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/><![CDATA[x]]></Tavik>)"), -1 },
        { "processing instruction inside the root", stateWithRoot (R"(<Tavik><?x y?>text<PARAM id="gain" value="3.0"/></Tavik>)"), -1 },
        { "processing instruction before the root", stateWithRoot (R"(<?x y?><Tavik><PARAM id="gain" value="3.0"/></Tavik>)"), -1 },
        { "second XML declaration", stateWithRoot (R"(<?xml version="1.0"?><Tavik><PARAM id="gain" value="3.0"/></Tavik>)"), -1 },
        { "declaration value holding markup", stateBlock (R"(<?xml version="1.0?>"?><Tavik><PARAM id="gain" value="3.0"/></Tavik>)"), -1 },
        { "attribute twice", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0" value="4.0"/></Tavik>)"), -1 },
        { "attribute without quotes", stateWithRoot (R"(<Tavik><PARAM id="gain" value=3.0/></Tavik>)"), -1 },
        { "less-than sign in a value", stateWithRoot (R"(<Tavik><PARAM id="gain" value="<3.0"/></Tavik>)"), -1 },
        { "end tag of another name", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"></PARAMS></Tavik>)"), -1 },
        { "markup after the root", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/></Tavik><Tavik/>)"), -1 },
        { "text after the root", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/></Tavik>x)"), -1 },
        { "name starting with a digit", stateWithRoot (R"(<Tavik><PARAM 1d="gain" value="3.0"/></Tavik>)"), -1 },
        { "name with a letter beyond ASCII", stateWithRoot ("<Tavik><PARAM id=\"gain\" value=\"3.0\" n\xc3\xa9=\"\"/></Tavik>"), -1 },
        { "control character in text", stateWithRoot ("<Tavik><PARAM id=\"gain\" value=\"3.0\"/>\x01</Tavik>"), -1 },
        { "overlong UTF-8 in a value", stateWithRoot ("<Tavik><PARAM id=\"gain\" value=\"3.0\" note=\"\xc0\xae\"/></Tavik>"), -1 },
        { "UTF-8 cut by the end", stateBlock (declaration + " <Tavik><PARAM id=\"gain\" value=\"3.0\"/></Tavik>\xe2\x82"), -1 },
        { "comment holding a double hyphen", stateWithRoot (R"(<Tavik><!-- a -- b --><PARAM id="gain" value="3.0"/></Tavik>)"), -1 },
        { "unterminated comment", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/></Tavik><!--)"), -1 },
        { "elements nested nine deep", stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/><A><B><C><D><E><F><G><H/></G></F></E></D></C></B></A></Tavik>)"), -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TutorialProcessor p;
        setNonDefault (p);
        const auto before = save (p);

        const int size = c.sizeOverride != -1 ? c.sizeOverride : static_cast<int> (c.bytes.size());
        // An empty case passes a null pointer, not the data() of an empty vector.
        p.setStateInformation (c.bytes.empty() ? nullptr : c.bytes.data(), size);

        expectValues (p, nonDefault);
        // A rejected load must also leave the next save byte for byte the same as before.
        EXPECT_EQ (save (p), before);
    }
}

// Each case starts from the non-default values 2, 4 and 7.4, so a parameter not named in the
// document must keep them.
TEST (StateLoad, AcceptedInputsReconnectSnapAndClamp)
{
    struct Case { const char* what; std::string root; Values expected; };
    // Gain appears clamped to 0..30 and snapped (0.31 gives 0.4), satType runs up to 5 and rounds
    // 2.5 up to 3, text that is not a number or is NaN reads as 0, infinities and out-of-range
    // numbers clamp, and leading space, signs and trailing text are tolerated. Root tag matching
    // ignores case.
    const std::vector<Case> cases = {
        { "all three", R"(<Tavik><PARAM id="gain" value="3.0"/><PARAM id="satType" value="5.0"/><PARAM id="source" value="0.0"/></Tavik>)", { 0, 5, 3 } },
        { "root tag in lower case", R"(<tavik><PARAM id="gain" value="3.0"/></tavik>)", { 2, 4, 3 } },
        { "root tag in upper case", R"(<TAVIK><PARAM id="source" value="1.0"/></TAVIK>)", { 1, 4, 7.4f } },
        { "gain without value takes its default", R"(<Tavik><PARAM id="gain"/></Tavik>)", { 2, 4, 1 } },
        { "source beyond its range", R"(<Tavik><PARAM id="source" value="7"/></Tavik>)", { 2, 4, 7.4f } },
        { "gain off the grid", R"(<Tavik><PARAM id="gain" value="0.31"/></Tavik>)", { 2, 4, 0.4f } },
        { "gain below the range", R"(<Tavik><PARAM id="gain" value="-3"/></Tavik>)", { 2, 4, 0 } },
        { "satType halfway rounds up", R"(<Tavik><PARAM id="satType" value="2.5"/></Tavik>)", { 2, 3, 7.4f } },
        { "value text not a number", R"(<Tavik><PARAM id="gain" value="loud"/><PARAM id="source" value="x1"/></Tavik>)", { 0, 4, 0 } },
        { "value nan counts as not a number", R"(<Tavik><PARAM id="gain" value="nan"/><PARAM id="satType" value="NaN"/></Tavik>)", { 2, 0, 0 } },
        { "infinite values clamp", R"(<Tavik><PARAM id="gain" value="inf"/><PARAM id="source" value="-inf"/></Tavik>)", { 0, 4, 30 } },
        { "exponents beyond any double", R"(<Tavik><PARAM id="gain" value="1e3961853027"/><PARAM id="source" value="5e-3961853027"/></Tavik>)", { 0, 4, 30 } },
        { "numbers beyond any double without exponent", "<Tavik><PARAM id=\"gain\" value=\"-1" + std::string (400, '0') + "\"/><PARAM id=\"satType\" value=\"0." + std::string (400, '0') + "3\"/></Tavik>", { 2, 0, 0 } },
        { "white space, signs and trailing text", R"(<Tavik><PARAM id="gain" value="  +2.4dB"/><PARAM id="satType" value=" 3abc"/></Tavik>)", { 2, 3, 2.4f } },
        { "unknown ids and children without id change nothing", R"(<Tavik><PARAM id="drive" value="9"/><PARAM value="3"/></Tavik>)", { 2, 4, 7.4f } },
        { "no children at all", R"(<Tavik/>)", { 2, 4, 7.4f } },
        { "predefined entities and character references", R"(<Tavik><PARAM id="g&#97;in" value="&#x33;&#46;0"/><PARAM id="satType" value="1" note="&lt;&gt;&amp;&apos;&quot;"/></Tavik>)", { 2, 1, 3 } },
        { "single quotes, spaces around equals signs, comments", R"(<!-- saved by hand --><Tavik ><!-- two --><PARAM id = 'gain' value = '3.0' /></Tavik ><!-- end -->)", { 2, 4, 3 } },
        { "text beside the children", R"(<Tavik>loud &amp; clear<PARAM id="gain" value="3.0"/></Tavik>)", { 2, 4, 3 } },
        { "children nested in an unknown element", R"(<Tavik><EXTRA><A><B><C><D><E><F/></E></D></C></B></A></EXTRA><PARAM id="gain" value="3.0"/></Tavik>)", { 2, 4, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TutorialProcessor p;
        setNonDefault (p);
        load (p, stateWithRoot (c.root));
        expectValues (p, c.expected);
    }
}

TEST (StateLoad, HandEditedDocumentsLoad)
{
    // Uses a single-quoted declaration, CRLF and LF line ends, tabs and an explicit end tag
    // instead of a self-closing one.
    const std::string pretty = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n\r\n<Tavik>\r\n"
                               "  <PARAM id=\"gain\" value=\"3.0\"/>\n\t<PARAM id=\"satType\" value=\"5.0\"/>\n"
                               "  <PARAM id=\"source\" value=\"0.0\"></PARAM>\n</Tavik>\n";
    // Has no declaration, starts with a newline and carries multi-byte UTF-8 in an attribute
    // value.
    const std::string undeclared = "\n<Tavik><PARAM id=\"gain\" value=\"3.0\" note=\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb8\"/>"
                                   "<PARAM id=\"satType\" value=\"5.0\"/><PARAM id=\"source\" value=\"0.0\"/></Tavik>";

    for (const auto& text : { pretty, undeclared })
    {
        SCOPED_TRACE (text);
        TutorialProcessor p;
        setNonDefault (p);
        load (p, stateBlock (text));
        // Both documents load the same values: source 0, satType 5 and gain 3.
        expectValues (p, { 0, 5, 3 });
    }
}

TEST (StateLoad, LengthFieldLargerThanTheDataIsCutToTheDataPresent)
{
    const std::string text = declaration + R"( <Tavik><PARAM id="gain" value="3.0"/></Tavik>)";
    TutorialProcessor p;
    // The length field says 1000000 bytes, but only the bytes actually present are read.
    load (p, stateBlock (text, 1000000));
    EXPECT_FLOAT_EQ (p.gainParam->load(), 3.0f);

    // No terminator and a length far beyond the data: still read only what is there.
    TutorialProcessor q;
    auto unterminated = stateBlock (text, 0x7FFFFFFF);
    // Removes the final zero, so the text ends at the end of the data.
    unterminated.pop_back();
    load (q, unterminated);
    EXPECT_FLOAT_EQ (q.gainParam->load(), 3.0f);
}

TEST (StateLoad, ZeroByteInsideTheTextEndsIt)
{
    TutorialProcessor p;
    setNonDefault (p);
    auto bytes = stateWithRoot (R"(<Tavik><PARAM id="gain" value="3.0"/></Tavik>)");
    // The index of the first byte of "</Tavik>", found by counting back past the final zero and
    // the 8-character end tag.
    const auto rootEnd = bytes.size() - 1 - std::string ("</Tavik>").size();
    bytes[rootEnd] = 0; // the end tag is lost: does not parse
    load (p, bytes);
    expectValues (p, nonDefault);
}

TEST (StateLoad, MissingChildKeepsItsValueAndIsAppendedAfterTheOthers)
{
    TutorialProcessor p;
    setNonDefault (p);
    // satType is absent, so it keeps 4 while source and gain change.
    load (p, stateWithRoot (R"(<Tavik><PARAM id="source" value="0.0"/><PARAM id="gain" value="3.0"/></Tavik>)"));
    expectValues (p, { 0, 4, 3 });

    // The loaded children keep their order, source then gain, and the missing satType is added at
    // the end with the value it kept.
    EXPECT_EQ (textOf (save (p)), declaration + R"( <Tavik><PARAM id="source" value="0.0"/><PARAM id="gain" value="3.0"/>)"
                                                R"(<PARAM id="satType" value="4.0"/></Tavik>)");

    // A later change updates satType in place at the end; the order set by the load does not move.
    setReal (p, "satType", 2.0f);
    EXPECT_EQ (textOf (save (p)), declaration + R"( <Tavik><PARAM id="source" value="0.0"/><PARAM id="gain" value="3.0"/>)"
                                                R"(<PARAM id="satType" value="2.0"/></Tavik>)");
}

TEST (StateLoad, NextSaveWritesTheValuesInForce)
{
    TutorialProcessor p;
    // The values in force after loading are inf clamped to 30, 2.5 rounded to 3, and " -3x" read
    // as -3 then clamped to 0.
    load (p, stateWithRoot (R"(<Tavik><PARAM id="gain" value="inf"/><PARAM id="satType" value="2.5"/><PARAM id="source" value=" -3x"/></Tavik>)"));
    expectValues (p, { 0, 3, 30 });
    // The save writes the clamped and snapped values, not the text that was loaded.
    EXPECT_EQ (textOf (save (p)), declaration + R"( <Tavik><PARAM id="gain" value="30.0"/><PARAM id="satType" value="3.0"/>)"
                                                R"(<PARAM id="source" value="0.0"/></Tavik>)");

    load (p, stateWithRoot (R"(<Tavik><PARAM id="gain" value="0.31"/></Tavik>)"));
    // Only gain changes: 0.31 snaps to 0.4f, which is written as the double 0.4000000059604645,
    // while satType and source keep 3 and 0.
    EXPECT_EQ (textOf (save (p)), declaration + R"( <Tavik><PARAM id="gain" value="0.4000000059604645"/><PARAM id="satType" value="3.0"/>)"
                                                R"(<PARAM id="source" value="0.0"/></Tavik>)");

    // A parameter's child without a value takes the default, and the save says so even
    // when the parameter held the default already.
    TutorialProcessor fresh;
    load (fresh, stateWithRoot (R"(<Tavik><PARAM id="gain"/></Tavik>)"));
    EXPECT_EQ (textOf (save (fresh)), declaration + R"( <Tavik><PARAM id="gain" value="1.0"/><PARAM id="satType" value="1.0"/>)"
                                                    R"(<PARAM id="source" value="1.0"/></Tavik>)");
}

TEST (StateLoad, UnknownChildrenAreKeptAndWrittenOutAgain)
{
    TutorialProcessor p;
    // The "drive" child matches no parameter, so it is ignored for values.
    load (p, stateWithRoot (R"(<Tavik><PARAM id="drive" value="9"/><PARAM id="gain" value="3.0"/><PARAM id="satType" value="1.0"/><PARAM id="source" value="1.0"/></Tavik>)"));
    EXPECT_FLOAT_EQ (p.gainParam->load(), 3.0f);
    // The unknown child is still written back in its place, first and before the known ones.
    EXPECT_EQ (textOf (save (p)), declaration + R"( <Tavik><PARAM id="drive" value="9"/><PARAM id="gain" value="3.0"/>)"
                                                R"(<PARAM id="satType" value="1.0"/><PARAM id="source" value="1.0"/></Tavik>)");
}

TEST (StateRoundTrip, FreshInstanceGetsTheValuesBackSnapped)
{
    struct Case { Values set, expected; };
    // Values are set in real units; for gain, 2.23 comes back as 2.2 and 17.75 as 17.8, while
    // values already on the grid come back unchanged.
    const Case cases[] = {
        { { 0, 0, 0 }, { 0, 0, 0 } },
        { { 2, 5, 30 }, { 2, 5, 30 } },
        { { 1, 3, 2.23f }, { 1, 3, 2.2f } },
        { { 2, 4, 17.75f }, { 2, 4, 17.8f } },
    };
    for (const auto& c : cases)
    {
        TutorialProcessor original;
        setReal (original, "source", c.set.source);
        setReal (original, "satType", c.set.satType);
        setReal (original, "gain", c.set.gain);
        expectValues (original, c.expected);
        const auto saved = save (original);

        TutorialProcessor restored;
        load (restored, saved);
        expectValues (restored, c.expected);
        // A restored instance must save exactly the same bytes as the instance it came from.
        EXPECT_EQ (save (restored), saved);
    }
}
