/*
 * Runs XmlReader on short documents and checks what a caller can see: the result of a load, the
 * status text, cursor moves, attribute values and child text. The table tests use a new reader for
 * each parsed case, so no document or cursor carries over, while the tests on failed loads and
 * reuse keep one reader across several loads. Documents are written as UTF-8 bytes and most values
 * are compared as UTF-16, with conversions where a path or a failure message needs them. Other
 * tests turn to size: deep nesting, growth of the element table and the limits on tag length.
 */
#include "common/xml/XmlReader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text/Utf.h"
#include "tests/support/TempDir.h"

namespace {

// Paths for LoadFile and generated attribute values start as std::string, while the reader takes
// and returns UTF-16.
std::u16string U(std::string_view utf8) {
    return Utf8ToUtf16(utf8);
}

// Status text after the "N bytes to M wide chars" part that every loaded document starts with.
std::string ParseMessage(const XmlReader& reader) {
    const std::string status = Utf16ToUtf8(reader.GetStatusText());
    // Cuts at the first ", " only: "5 bytes to 5 wide chars, No root element" gives "No root
    // element". A status without that separator gives an empty string, which stands for a parse
    // that reported no problem.
    const size_t comma = status.find(", ");
    return comma == std::string::npos ? std::string() : status.substr(comma + 2);
}

using zelvo::test::TempDir;

TEST(XmlReaderStatus, LoadFileReportsSizesAndParseProblems) {
    struct Case {
        std::string content;
        bool ok;
        std::string status;
    };
    // The two counts differ when a character takes several bytes: the first character of the third
    // case is two bytes but one unit, so 6 bytes become 5 wide chars. The size part is present
    // even when parsing fails. In "<r/><?pi" the root fills units 0 to 3, so the instruction is
    // reported at offset 4.
    const Case cases[] = {
        {"", false, "0 bytes to 0 wide chars, Empty document"},
        {"<r/>", true, "4 bytes to 4 wide chars"},
        {"\xC3\xA9<r/>", true, "6 bytes to 5 wide chars"},
        {"hello", false, "5 bytes to 5 wide chars, No root element"},
        {"<a/><b/>", false, "8 bytes to 8 wide chars, Root element has sibling"},
        {"<a><b><c/></b>", false, "14 bytes to 14 wide chars, Element 'a' at offset 0 not ended"},
        {"<a><b></a>", false,
         "10 bytes to 10 wide chars, End tag 'a' at offset 7 does not match start tag 'b' at "
         "offset 3"},
        {"</x><a/>", false, "8 bytes to 8 wide chars, No start tag for end tag 'x' at offset 0"},
        {"<r>< x/></r>", false,
         "12 bytes to 12 wide chars, Incorrect tag name character at offset 3"},
        {"<r><!x></r>", false, "11 bytes to 11 wide chars, Incorrect ! tag at offset 3"},
        {"<r><!-x></r>", false, "12 bytes to 12 wide chars, Incorrect comment tag at offset 3"},
        {"<r><![x></r>", false, "12 bytes to 12 wide chars, Incorrect tag at offset 3"},
        {"<r><a b='1", false, "10 bytes to 10 wide chars, Element tag at offset 3 unterminated"},
        {"<r></r", false, "6 bytes to 6 wide chars, Element end tag at offset 3 unterminated"},
        {"<r><!-- x", false, "9 bytes to 9 wide chars, Comment at offset 3 unterminated"},
        {"<r><![CDATA[x", false,
         "13 bytes to 13 wide chars, CDATA Section at offset 3 unterminated"},
        {"<r/><?pi", false,
         "8 bytes to 8 wide chars, Processing instruction at offset 4 unterminated"},
        {"<r/><!DOCTYPE r", false, "15 bytes to 15 wide chars, Doctype at offset 4 unterminated"},
        {"<r/><!ELEMENT", false, "13 bytes to 13 wide chars, Doctype at offset 4 unterminated"},
        {"<r/><", false, "5 bytes to 5 wide chars, tag at offset 4 unterminated"},
        // Only the first problem of a parse is reported.
        {"<r></x></y></r>", false,
         "15 bytes to 15 wide chars, No start tag for end tag 'x' at offset 3"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        XmlReader reader;
        // The cases share one file name in one folder, so the content has to be written before
        // each load.
        const std::string file = dir.Write("doc.xml", c.content);
        EXPECT_EQ(reader.LoadFile(U(file)), c.ok) << c.content;
        EXPECT_EQ(Utf16ToUtf8(reader.GetStatusText()), c.status) << c.content;
    }
}

// A load that cannot read its file must return before it touches the document or the cursor. The
// child selected here is the evidence, as it is used again after two failed loads.
TEST(XmlReaderStatus, UnopenableFileChangesOnlyTheStatus) {
    TempDir dir;
    XmlReader reader;
    ASSERT_TRUE(reader.LoadFile(U(dir.Write("ok.xml", "<r><a/></r>"))));
    ASSERT_TRUE(reader.FindChildElement(u"a"));

    EXPECT_FALSE(reader.LoadFile(U(dir.Path() + "/missing.xml")));
    // The status is the system's error text alone, without the size part, because no bytes were
    // read.
    EXPECT_EQ(reader.GetStatusText(), u"No such file or directory");
    EXPECT_FALSE(reader.LoadFile(U(dir.Path())));
    EXPECT_EQ(reader.GetStatusText(), u"Is a directory");
    // The previous document and cursor are still there.
    EXPECT_TRUE(reader.EnterElement());
    // The element entered is <a/>, which has no children, so this search has to fail although the
    // document is still loaded.
    EXPECT_FALSE(reader.FindChildElement());
}

// Navigation must work on a reader that has never loaded anything: the searches fail and the text
// is empty. The status has no size part here, unlike that of a loaded empty file.
TEST(XmlReaderStatus, NewReaderIsEmpty) {
    XmlReader reader;
    EXPECT_EQ(reader.GetStatusText(), u"Empty document");
    EXPECT_FALSE(reader.FindElement());
    EXPECT_FALSE(reader.FindChildElement());
    EXPECT_FALSE(reader.EnterElement());
    EXPECT_EQ(reader.GetChildText(), u"");
}

TEST(XmlReaderUtf8, DecodesAndReplacesInvalidSequences) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // A character above U+FFFF takes two units, so the four bytes of U+1F600 give a surrogate
    // pair. The overlong pair C0 A9 gives 0x29 because only the low bits of each byte count. The
    // case with a NUL inside passes its length of 5, since a plain literal would already be cut at
    // the NUL when the std::string is built.
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xEF\xBB\xBF<", u"\uFEFF<"},
        {"\xC0\xA9", u"\u0029"},   // overlong forms decode as they stand
        {"\xF8x", u"?x"},          // five-byte lead is invalid
        {"\xE4\x41\x42", u"?AB"},  // a byte without the top bit ends the sequence unconsumed
        {std::string("ab\0cd", 5), u"ab"},  // NUL ends the text
        {"a\xC0\x80z", u"a"},               // so does an encoded zero
        {"ab\xE4\xB8", u"ab"},              // a cut final sequence is dropped
        {"ab\xF0", u"ab"},
    };
    for (const Case& c : cases) {
        const std::string& bytes = c.bytes;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The first call only counts and the second writes. The buffer has exactly the counted
        // size, so both passes must agree on every input, including replaced and dropped
        // sequences; otherwise the second would write past the end or leave units unset.
        const size_t units = XmlReader::DecodeUtf8(data, bytes.size(), nullptr);
        std::u16string out(units, u'\0');
        EXPECT_EQ(XmlReader::DecodeUtf8(data, bytes.size(), out.data()), units);
        EXPECT_EQ(out, c.text) << c.bytes;
    }
}

// The three signature bytes decode to one unit, U+FEFF, which stays in the text: 7 bytes become 1
// + 4 = 5 units. It counts as text ahead of the root and does not make the document ill-formed.
TEST(XmlReaderUtf8, SignatureBeforeRootIsSkippedAsText) {
    XmlReader reader;
    EXPECT_TRUE(reader.LoadBytes("\xEF\xBB\xBF<r/>"));
    EXPECT_EQ(reader.GetStatusText(), u"7 bytes to 5 wide chars");
    EXPECT_TRUE(reader.FindElement(u"r"));
}

TEST(XmlReaderEntities, DecodesReferencesAndKeepsTheRest) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    // A number is cut to its low 16 bits: 1234567 is 0x12D687 and gives 0xD687, just as 0x1F600
    // gives 0xF600. Seven digits are still decoded, but eight leave the reference as written, as
    // do a zero, a capital X and a missing semicolon. Decoding is a single pass, so "&amp;lt;"
    // ends as "&lt;" and is not decoded again.
    const Case cases[] = {
        {u"&#65;", u"A"},
        {u"&#x41;", u"A"},
        {u"&#0;", u"&#0;"},
        {u"&#12345678;", u"&#12345678;"},
        {u"&#1234567;", std::u16string(1, static_cast<char16_t>(1234567 & 0xFFFF))},
        {u"&#X41;", u"&#X41;"},
        {u"&#65x;", u"A"},  // digits end at the first non-digit
        {u"&#x1F600;", u"\uF600"},
        {u"&bogus;", u"&bogus;"},
        {u"a&lt", u"a&lt"},
        {u"&lt;&amp;&gt;&apos;&quot;", u"<&>'\""},
        {u"&amp;lt;", u"&lt;"},
        {u"&", u"&"},
        {u"&#", u"&#"},
        {u"&#x", u"&#x"},
        {u"x&#;y", u"x&#;y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlReader::DecodeEntities(c.in), c.out) << Utf16ToUtf8(c.in);
    }
}

TEST(XmlReaderAttributes, QuoteAndValueRules) {
    struct Case {
        std::string doc;
        std::u16string attribute;
        std::u16string value;
        bool ok;
    };
    // An unquoted value runs to the next blank or '>', so in v=x/ the slash belongs to the value
    // and the element stays open, which is why those cases expect a failed load. Inside quotes
    // neither '>' nor the other kind of quote ends the value. An attribute without '=' returns its
    // own name as its value.
    const Case cases[] = {
        {"<r><a x=\"1>2\"/></r>", u"x", u"1>2", true},
        {"<r><a x='it\"s' y=\"2\"/></r>", u"x", u"it\"s", true},
        {"<r><a x='1' y=\"2\"/></r>", u"y", u"2", true},
        {"<r><a x = '1'/></r>", u"x", u"1", true},
        {"<r><a x=\"&lt;b&gt;\"/></r>", u"x", u"<b>", true},
        {"<r><a xy='1' x='2'/></r>", u"x", u"2", true},
        {"<r><a x='1'/></r>", u"X", u"", true},  // case-sensitive
        {"<r><a x='1'/></r>", u"z", u"", true},
        {"<r><a x='1'/></r>", u"a", u"", true},     // the element's own name is no attribute
        {"<r><a x='1'/></r>", u"x y", u"1", true},  // the name rule stops at a blank
        {"<p><q flag /></p>", u"flag", u"flag", true},
        {"<p><q flag other='1'/></p>", u"flag", u"flag", true},
        {"<p><q flag/></p>", u"flag", u"flag", false},  // not empty: "</p>" finds it open
        {"<p><q v=x/></p>", u"v", u"x/", false},
        {"<p><q v=x y=2/></p>", u"v", u"x", false},
    };
    for (const Case& c : cases) {
        XmlReader reader;
        EXPECT_EQ(reader.LoadBytes(c.doc), c.ok) << c.doc;
        // These searches must succeed for the ill-formed cases too, because a failed parse still
        // leaves the elements it read open to navigation.
        ASSERT_TRUE(reader.FindElement()) << c.doc;
        ASSERT_TRUE(reader.FindChildElement()) << c.doc;
        EXPECT_EQ(reader.GetChildAttribute(c.attribute), c.value) << c.doc;
    }
}

TEST(XmlReaderAttributes, EmptyElementForms) {
    struct Case {
        std::string doc;
        bool ok;
    };
    // An empty child keeps <p> well-formed; an open one is closed by </p> as not ended.
    const Case cases[] = {
        {"<p><a/></p>", true},       {"<p><a /></p>", true},
        {"<p><a b='1'/></p>", true}, {"<p><a b=\"1\"/></p>", true},
        {"<p><a b=1/></p>", false},  {"<p><a b='/>'></a></p>", true},
        {"<p><a\n/></p>", true},     {"<p><a b='1' /></p>", true},
    };
    for (const Case& c : cases) {
        XmlReader reader;
        EXPECT_EQ(reader.LoadBytes(c.doc), c.ok) << c.doc;
    }
}

TEST(XmlReaderAttributes, NothingWithoutSelectedChild) {
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes("<r x='1'><a x='2'/></r>"));
    // A load selects no child, so there is nothing yet to read an attribute from.
    EXPECT_EQ(reader.GetChildAttribute(u"x"), u"");
    ASSERT_TRUE(reader.FindElement());
    EXPECT_EQ(reader.GetChildAttribute(u"x"), u"");  // the root is current, not a child
    ASSERT_TRUE(reader.FindChildElement());
    // With a child selected, an empty attribute name still finds nothing, although an empty name
    // matches any element in the searches.
    EXPECT_EQ(reader.GetChildAttribute(u""), u"");
    EXPECT_EQ(reader.GetChildAttribute(u"x"), u"2");
}

TEST(XmlReaderText, ChildTextRules) {
    struct Case {
        std::string child;
        std::u16string text;
    };
    // Blanks that fill the whole gap between a '>' and the next '<' are dropped, even when that
    // '>' is itself text: "a> " before the section gives "a>". Blanks next to other characters
    // stay, as in " x ". Entities are decoded in plain text but not in a CDATA section, and the
    // text of nested elements is left out.
    const Case cases[] = {
        {"<t> x </t>", u" x "},
        {"<t>a &amp; b</t>", u"a & b"},
        {"<t> <![CDATA[<y>]]> </t>", u"<y>"},
        {"<t>a> <![CDATA[b]]></t>", u"a>b"},
        {"<t>a <![CDATA[b]]> c</t>", u"a b c"},
        {"<t>a<!-- c -->b</t>", u"ab"},
        {"<t><![CDATA[&lt;]]></t>", u"&lt;"},
        {"<t><![C]]></t>", u""},  // a section too short for its markers holds nothing
        {"<t></t>", u""},
        {"<t/>", u""},
        {"<t><u>x</u></t>", u""},
    };
    for (const Case& c : cases) {
        XmlReader reader;
        EXPECT_TRUE(reader.LoadBytes("<r>" + c.child + "</r>")) << c.child;
        ASSERT_TRUE(reader.FindChildElement(u"t")) << c.child;
        EXPECT_EQ(reader.GetChildText(), c.text) << c.child;
    }
}

TEST(XmlReaderTokens, MarkupOutsideElementsIsSkipped) {
    XmlReader reader;
    // The document type contains '>' characters of its own in its brackets, and the CDATA section
    // contains "</r>". If either ended its node early, the parse would report a problem or lose
    // <a/>.
    EXPECT_TRUE(
        reader.LoadBytes("<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ELEMENT r ANY> <!-- c --> ]>\n"
                         "<!-- note --><r><![CDATA[</r>]]><a/></r>\n"));
    EXPECT_EQ(ParseMessage(reader), "");
    ASSERT_TRUE(reader.FindElement(u"r"));
    ASSERT_TRUE(reader.FindChildElement());
    // <a/> is the only child, as the CDATA section before it has no element record.
    EXPECT_FALSE(reader.FindChildElement());
}

TEST(XmlReaderCursor, NavigationFollowsDocumentOrder) {
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes(
        "<root><item n='1'><sub/></item><other/><item n='2'/><item n='3'>t</item></root>"));
    ASSERT_TRUE(reader.FindElement(u"root"));
    ASSERT_TRUE(reader.FindChildElement(u"item"));
    EXPECT_EQ(reader.GetChildAttribute(u"n"), u"1");
    // Each search starts after the selected child, so this one passes over <other/> and reaches
    // the second item.
    ASSERT_TRUE(reader.FindChildElement(u"item"));
    EXPECT_EQ(reader.GetChildAttribute(u"n"), u"2");
    ASSERT_TRUE(reader.FindChildElement(u"item/sub"));  // the name rule stops at '/'
    EXPECT_EQ(reader.GetChildAttribute(u"n"), u"3");
    EXPECT_EQ(reader.GetChildText(), u"t");
    EXPECT_FALSE(reader.FindChildElement(u"item"));
    EXPECT_EQ(reader.GetChildAttribute(u"n"), u"3");  // a failed search keeps the child

    // Enter the last child, which has no children of its own.
    ASSERT_TRUE(reader.EnterElement());
    EXPECT_FALSE(reader.FindChildElement());
}

TEST(XmlReaderCursor, EnterElementDescends) {
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes("<a><b><c k='v'/></b><d/></a>"));
    ASSERT_TRUE(reader.FindChildElement(u"b"));  // implies FindElement of the root
    ASSERT_TRUE(reader.EnterElement());
    ASSERT_TRUE(reader.FindChildElement(u"c"));
    EXPECT_EQ(reader.GetChildAttribute(u"k"), u"v");
    ASSERT_TRUE(reader.EnterElement());  // into c, nothing below
    EXPECT_FALSE(reader.FindChildElement());
    // From b's level, FindElement continues with b's next sibling.
    XmlReader again;
    ASSERT_TRUE(again.LoadBytes("<a><b/><d/></a>"));
    ASSERT_TRUE(again.FindElement());
    ASSERT_TRUE(again.FindChildElement(u"b"));
    ASSERT_TRUE(again.EnterElement());
    EXPECT_TRUE(again.FindElement(u"d"));
    // <b> lies before the current element, and the search only moves forward through the siblings.
    EXPECT_FALSE(again.FindElement(u"b"));
}

TEST(XmlReaderCursor, ChildSearchDoesNotGoBack) {
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes("<a><b/><c x='c'/></a>"));
    ASSERT_TRUE(reader.FindElement());
    ASSERT_TRUE(reader.FindChildElement(u"c"));
    // <b/> comes before the selected <c>, so it is not found, and the selection stays on <c>.
    EXPECT_FALSE(reader.FindChildElement(u"b"));
    EXPECT_EQ(reader.GetChildAttribute(u"x"), u"c");
}

TEST(XmlReaderStructure, UnendedElementsChildrenBecomeSiblings) {
    XmlReader fresh;
    // "</a>" matches <a> while <b> is still open above it. <b> is then taken as never ended and
    // keeps only its start tag, and <c/> and <d/> move up to follow it under <a>.
    EXPECT_FALSE(fresh.LoadBytes("<a><b><c/><d/></a>"));
    ASSERT_TRUE(fresh.FindElement(u"a"));
    ASSERT_TRUE(fresh.FindChildElement(u"b"));
    ASSERT_TRUE(fresh.FindChildElement(u"c"));
    ASSERT_TRUE(fresh.FindChildElement(u"d"));
    EXPECT_FALSE(fresh.FindChildElement());
    ASSERT_TRUE(fresh.EnterElement());  // into d
    EXPECT_FALSE(fresh.FindChildElement());
}

TEST(XmlReaderStructure, DeepUnendedNestingStaysLinked) {
    // Many open elements closed at once at the end: every one ends up a top-level sibling.
    std::string doc;
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) {
        doc += "<e>";
    }
    XmlReader reader;
    EXPECT_FALSE(reader.LoadBytes(doc));
    // The innermost element is the one reported: 4999 tags of 3 units come before it, which puts
    // it at 14997.
    EXPECT_EQ(ParseMessage(reader), "Element 'e' at offset 14997 not ended");
    int count = 0;
    // The loop uses FindElement alone, so it counts only elements linked at the top level. A
    // broken link in the sibling list would end it early.
    while (reader.FindElement(u"e")) {
        ++count;
    }
    EXPECT_EQ(count, depth);
}

TEST(XmlReaderStructure, EndTagsMatchByTheNameRule) {
    struct Case {
        std::string doc;
        bool ok;
    };
    // The name comparison stops at '=', '[' and blanks, so "</a>" closes <a=x> and <a[1]>. A name
    // that is only the beginning of the other does not match in either direction, and case counts.
    const Case cases[] = {
        {"<r><a=x></a></r>", true},     {"<r><a[1]></a></r>", true}, {"<r><ab></a></r>", false},
        {"<r><a></ab></r>", false},     {"<r><a\n></a ></r>", true}, {"<r><a></A></r>", false},
        {"<r><a x='1'></a></r>", true},
    };
    for (const Case& c : cases) {
        XmlReader reader;
        EXPECT_EQ(reader.LoadBytes(c.doc), c.ok) << c.doc;
    }
}

// None of the 20000 "</b>" tags has a partner among the 20000 open <a> elements. Comparing each
// with the whole stack would take 400 million steps, so the cost of a failed match shows here.
TEST(XmlReaderStructure, StrayEndTagsUnderADeepStack) {
    std::string doc = "<r>";
    for (int i = 0; i < 20000; ++i) {
        doc += "<a>";
    }
    for (int i = 0; i < 20000; ++i) {
        doc += "</b>";
    }
    for (int i = 0; i < 20000; ++i) {
        doc += "</a>";
    }
    doc += "</r>";
    XmlReader reader;
    EXPECT_FALSE(reader.LoadBytes(doc));
    // The first stray tag follows "<r>" and 20000 tags of 3 units: 3 + 60000 = 60003.
    EXPECT_EQ(ParseMessage(reader), "No start tag for end tag 'b' at offset 60003");
    // The matching end tags still closed every <a>: they nest as written.
    ASSERT_TRUE(reader.FindElement(u"r"));
    int depth = 0;
    // The search must come first, as EnterElement goes into the child it selected. The loop ends
    // at the innermost <a>, which has no child.
    while (reader.FindChildElement(u"a") && reader.EnterElement()) {
        ++depth;
    }
    EXPECT_EQ(depth, 20000);
}

TEST(XmlReaderTable, GrowsPastOneSegmentKeepingIndexes) {
    const int elements = 200000;
    std::string doc = "<r>";
    for (int i = 0; i < elements; ++i) {
        doc += "<i v='" + std::to_string(i) + "'/>";
    }
    doc += "</r>";
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes(doc));
    ASSERT_TRUE(reader.FindElement(u"r"));
    int seen = 0;
    bool inOrder = true;
    while (reader.FindChildElement(u"i")) {
        // One flag collects the comparison, so a wrong order fails the test once and not for each
        // element. After the first mismatch the attribute is no longer read.
        inOrder = inOrder && reader.GetChildAttribute(u"v") == U(std::to_string(seen));
        ++seen;
    }
    EXPECT_EQ(seen, elements);
    EXPECT_TRUE(inOrder);

    // Every segment but the last is full; the table holds all records (plus the document's).
    const std::vector<int32_t> sizes = reader.GetSegmentSizes();
    // 200000 children, the root and the document record make 200002 records. Three segments hold
    // 196608, so a fourth is needed.
    ASSERT_GE(sizes.size(), 4u);
    int64_t total = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        if (k + 1 < sizes.size()) {
            EXPECT_EQ(sizes[k], 65536);
        }
        EXPECT_GT(sizes[k], 0);
        total += sizes[k];
    }
    EXPECT_GE(total, elements + 2);
    EXPECT_LE(total, (static_cast<int64_t>(sizes.size()) + 1) * 65536);
}

TEST(XmlReaderLimits, OverlongTagsMakeTheDocumentIllFormed) {
    // The start tag is the value's 2^20 units plus 9 for the rest, so it exceeds the limit of
    // below 2^20. The root takes 3 units, which gives the offset.
    const std::string longStart = "<r><a x='" + std::string(1 << 20, 'v') + "'/></r>";
    XmlReader reader;
    EXPECT_FALSE(reader.LoadBytes(longStart));
    EXPECT_EQ(ParseMessage(reader), "Incorrect tag length at offset 3");

    // The end tag has 3 + 1100 + 1 = 1104 units, over the limit of below 2^10. The one with 1000
    // blanks has 1004 and fits.
    const std::string longEnd = "<r></r" + std::string(1100, ' ') + ">";
    EXPECT_FALSE(reader.LoadBytes(longEnd));
    EXPECT_EQ(ParseMessage(reader), "Incorrect tag length at offset 3");

    const std::string fitting = "<r></r" + std::string(1000, ' ') + ">";
    EXPECT_TRUE(reader.LoadBytes(fitting));
}

TEST(XmlReaderReuse, LoadReplacesDocumentAndCursor) {
    XmlReader reader;
    ASSERT_TRUE(reader.LoadBytes("<a><b/></a>"));
    ASSERT_TRUE(reader.FindChildElement(u"b"));
    ASSERT_TRUE(reader.LoadBytes("<x><y v='1'/></x>"));
    // The old child's name must no longer be found. This failed search selects nothing, so the
    // next one still starts at the first child and finds <y>.
    EXPECT_FALSE(reader.FindChildElement(u"b"));
    ASSERT_TRUE(reader.FindChildElement(u"y"));
    EXPECT_EQ(reader.GetChildAttribute(u"v"), u"1");
}

}  // namespace
