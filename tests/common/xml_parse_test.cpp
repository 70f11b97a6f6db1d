// Reading XML: error codes with line and column, encodings, entities, sections, hostile input and
// parsing on several threads at once.
#include "common/Cp1251.h"
#include "common/xmlParser.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

void UseProgramOptions() { XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1); }

std::string Str(const char* s) { return s ? s : "<none>"; }

struct FaultCase {
    const char* file;
    XMLErrorCode code;
    int line;
    int column;
};

TEST(XmlLoadFile, MalformedFilesGiveCodeLineAndColumn)
{
    // A named pipe in a file's place is refused as such, never waited on for a writer.
    ScratchExeDir dir;
    const NamedPipe pipe(dir / "pipe.xml");
    const std::string pipePath = PathText(dir / "pipe.xml");
    const FaultCase cases[] = {
        {"empty_file.xml", XMLErrorNoXmlData, 0, 0},
        {"no_such_file.xml", XMLErrorFileNotFound, 0, 0},
        {pipePath.c_str(), XMLErrorNotRegularFile, 0, 0},
        {"missing_start_tag_name.xml", XMLErrorMissingStartTagName, 2, 3},
        {"missing_end_tag_name.xml", XMLErrorMissingEndTagName, 2, 7},
        {"end_tag_closes_nothing.xml", XMLErrorUnmatchedEndTag, 2, 5},
        {"end_tag_after_root.xml", XMLErrorUnmatchedEndTag, 2, 1},
        {"ends_inside_element.xml", XMLWarningUnmatchedEndTag, 3, 1},
        {"end_tag_skips_open_element.xml", XMLWarningUnmatchedEndTag, 3, 1},
        {"comment_not_closed.xml", XMLErrorUnmatchedClearTagEnd, 2, 1},
        {"equals_without_name.xml", XMLErrorUnexpectedToken, 1, 13},
        {"unknown_entity.xml", XMLErrorUnknownCharacterEntity, 2, 10},
        {"entity_without_semicolon.xml", XMLErrorUnknownCharacterEntity, 2, 5},
        {"char_reference_above_255.xml", XMLErrorCharCodeAbove255, 1, 10},
        {"only_comment.xml", XMLErrorFirstTagNotFound, 0, 0},
        {"first_tag_not_root.xml", XMLErrorFirstTagNotFound, 0, 0},
        // Columns count characters: six Cyrillic letters stand before the fault.
        {"cyrillic_before_bad_entity.xml", XMLErrorUnknownCharacterEntity, 3, 11},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = c.file == pipePath ? fs::path(pipePath) : TestData(std::string("xml/") + c.file);
        UseProgramOptions();
        XMLParseResult r;
        r.error = XMLErrorTooLarge;
        const XMLNode node = XMLNode::parseFromFile(path, "root", &r);
        EXPECT_EQ(r.error, c.code);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.column, c.column);
        // Warnings keep the tree, errors give the empty node.
        EXPECT_EQ(node.isNull(), c.code != XMLWarningUnmatchedEndTag);

        try {
            UseProgramOptions();
            XMLNode::loadFile(path, "root");
            ADD_FAILURE() << "no exception";
        } catch (const XMLException& e) {
            EXPECT_EQ(e.code(), c.code);
            const std::string expected = "XML Parsing error inside file '" + PathText(path) + "'.\n" +
                                         XMLNode::errorText(c.code) + "\nAt line " + std::to_string(c.line) +
                                         ", column " + std::to_string(c.column) + ".\n" +
                                         (c.code == XMLErrorFirstTagNotFound ? "First Tag should be 'root'.\n" : "");
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

TEST(XmlParse, DocumentWithoutElementsWarnsAtTheEnd)
{
    XMLParseResult r;
    UseProgramOptions();
    EXPECT_FALSE(XMLNode::parseFromFile(TestData("xml/only_comment.xml"), nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLWarningNoXmlTag);
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.column, 1);

    EXPECT_TRUE(XMLNode::parseFromString(nullptr, nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLErrorNoElements);
    EXPECT_STREQ(XMLNode::errorText(XMLErrorNoElements), "Error: No elements found");
    EXPECT_STREQ(XMLNode::errorText(99), "Unknown");
    EXPECT_STREQ(XMLNode::errorText(XMLErrorCharCodeAbove255),
                 "Error: Character code above 255 is forbidden in MultiByte char mode.");
}

TEST(XmlParse, ProgramFilesWithDeclarationAndByteOrderMark)
{
    // The declaration of the file holds the elements after it; `root` is found inside it.
    XMLParseResult r;
    const XMLNode top = XMLNode::parseFromString("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root><a/></root>",
                                                 nullptr, &r);
    EXPECT_EQ(r.error, XMLErrorNone);
    EXPECT_TRUE(top.isDeclaration());
    EXPECT_STREQ(top.nodeName(), "xml");
    EXPECT_STREQ(top.findAttribute("encoding"), "windows-1251");
    EXPECT_EQ(top.attributeCount(), 2);
    EXPECT_STREQ(top.childAt(0).nodeName(), "root");

    // A UTF-8 file with a byte-order mark loads with the program's options (the mark is no text).
    UseProgramOptions();
    const XMLNode root = XMLNode::loadFile(TestData("xml/byte_order_mark_and_declaration.xml"), "root");
    EXPECT_STREQ(root.findChild("a").findAttribute("value"), "Да");
    EXPECT_EQ(XMLNode::parserOptions().encoding, XMLEncodingUTF8) << "the option follows the file";

    // Declared windows-1251 wins over bytes that happen to be valid UTF-8.
    UseProgramOptions();
    const XMLNode declared = XMLNode::loadFile(TestData("xml/utf8_bytes_declared_windows_1251.xml"), "root");
    EXPECT_STREQ(declared.findChild("a").textAt(0), "Рџ");
}

TEST(XmlParse, EncodingGuess)
{
    struct Case {
        std::string bytes;
        int encoding;
    };
    const std::string pad(30, ' ');
    const Case cases[] = {
        {"<root/>", 0},
        {"\xEF\xBB\xBF<root/>" + pad, XMLEncodingUTF8},
        {"<root>plain ascii</root>" + pad, XMLEncodingUTF8},
        {"<root>\xD0\x94\xD0\xB0</root>" + pad, XMLEncodingUTF8},
        {"<root>" + Utf8ToCp1251("Привет") + "</root>" + pad, XMLEncodingSingleByte},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><root/>", XMLEncodingSingleByte},
        {"<?xml version=\"1.0\" encoding = ' UTF-8'?><root/>", XMLEncodingUTF8},
        {"<?xml version=\"1.0\" encoding=\"utf8\"?><r>\xC0\xC1\xE0</r>", 0},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><root/>", XMLEncodingSingleByte},
        {"<?xml version=\"1.0\" encoding=\"SJIS\"?><root/>", XMLEncodingShiftJIS},
        {"<?xml version=\"1.0\" encoding=\"gb2312\"?><root/>", XMLEncodingGB2312},
        {"<?xml version=\"1.0\" encoding=\"BIG5\"?><root/>", XMLEncodingBig5},
        {"<?xml version=\"1.0\" encoding=\"GBK\"?><root/>", XMLEncodingGBK},
        {"<?xml version=\"1.0\" encoding windows-1251?><root/>" + pad, XMLEncodingUTF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(XMLNode::detectEncoding(c.bytes.data(), c.bytes.size(), 1), c.encoding);
    }
    const std::string declared = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><root/>";
    EXPECT_EQ(XMLNode::detectEncoding(declared.data(), declared.size(), 0), XMLEncodingUTF8);
}

TEST(XmlLoadFile, ShortFileKeepsTheCallersEncodingOption)
{
    ScratchExeDir exe;
    exe.Write("short.xml", Utf8ToCp1251("<root>Да</root>"));
    UseProgramOptions();
    const XMLNode root = XMLNode::loadFile(exe / "short.xml", "root");
    EXPECT_EQ(XMLNode::parserOptions().encoding, XMLEncodingSingleByte);
    EXPECT_STREQ(root.textAt(0), "Да");
    // Without a declaration a text with windows-1251 letters after the first 200 bytes is taken for
    // UTF-8; its stray bytes still read as windows-1251.
    exe.Write("late.xml", "<root>" + std::string(250, ' ') + Utf8ToCp1251("Ток") + "</root>");
    UseProgramOptions();
    EXPECT_STREQ(XMLNode::loadFile(exe / "late.xml", "root").textAt(0), "Ток");
    EXPECT_EQ(XMLNode::parserOptions().encoding, XMLEncodingUTF8);
}

TEST(XmlParse, EntitiesAndCharacterReferences)
{
    struct Case {
        const char* xml;
        const char* text;  // nullptr: fails with `code`
        XMLErrorCode code;
    };
    const Case cases[] = {
        {"<a>&amp;&lt;&gt;&quot;&apos;</a>", "&<>\"'", XMLErrorNone},
        {"<a>&AMP;&Lt;</a>", "&<", XMLErrorNone},
        {"<a>&#65;&#x41;&#x6a;&#X41;</a>", nullptr, XMLErrorUnknownCharacterEntity},
        {"<a>&#65;&#x41;&#x6a;</a>", "AAj", XMLErrorNone},
        {"<a>&#200;</a>", "И", XMLErrorNone},  // a windows-1251 byte in the program's files
        {"<a>a & b</a>", nullptr, XMLErrorUnknownCharacterEntity},
        {"<a>&#;</a>", nullptr, XMLErrorUnknownCharacterEntity},
        {"<a>&#0;</a>", nullptr, XMLErrorUnknownCharacterEntity},
        {"<a>&#256;</a>", nullptr, XMLErrorCharCodeAbove255},
        {"<a>&#99999999999999999999;</a>", nullptr, XMLErrorCharCodeAbove255},
        {"<a>&#xFFFFFFFFFFFFFFFF0041;</a>", nullptr, XMLErrorCharCodeAbove255},
        {"<a>&#300</a>", nullptr, XMLErrorUnknownCharacterEntity},
        {"<a>  two  words  </a>", "two  words", XMLErrorNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        UseProgramOptions();
        XMLParseResult r;
        const XMLNode a = XMLNode::parseFromString(c.xml, "a", &r);
        EXPECT_EQ(r.error, c.code);
        if (c.text) EXPECT_STREQ(a.textAt(0), c.text);
        else EXPECT_TRUE(a.isNull());
    }
    // In a UTF-8 document a reference names a code point.
    XMLNode::setParserOptions(XMLEncodingUTF8, 0, 1, 1);
    EXPECT_STREQ(XMLNode::parseFromString("<a>&#200;</a>").textAt(0), "È");
    // Attribute values keep their white space and decode entities too.
    EXPECT_STREQ(XMLNode::parseFromString("<a v=' x &amp; y '/>").findAttribute("v"), " x & y ");
}

TEST(XmlParse, AttributesKeepTheirOrderAndForms)
{
    UseProgramOptions();
    XMLParseResult r;
    const XMLNode a = XMLNode::parseFromString("<a z=\"1\" b='2' m=3 flag k=\"\"/>", nullptr, &r);
    ASSERT_EQ(r.error, XMLErrorNone);
    const char* names[] = {"z", "b", "m", "flag", "k"};
    const char* values[] = {"1", "2", "3", nullptr, ""};
    ASSERT_EQ(a.attributeCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(a.attributeNameAt(i), names[i]);
        EXPECT_STREQ(a.attributeValueAt(i), values[i]);
    }
    EXPECT_EQ(a.renderText(0), "<a z=\"1\" b=\"2\" m=\"3\" flag k=\"\"/>");
    // A quote that meets "<" first is an ordinary character.
    EXPECT_STREQ(XMLNode::parseFromString("<a>say \"hi <b/></a>").textAt(0), "say \"hi");
}

TEST(XmlParse, SectionsCommentsAndEndTags)
{
    UseProgramOptions();
    XMLParseResult r;
    XMLNode a = XMLNode::parseFromString(
        "<a>one <!-- note --> two<![CDATA[ <raw> &amp; ]]><!DOCTYPE x [<!ENTITY e 'v'>]><PRE> a<b </PRE></A>",
        nullptr, &r);
    EXPECT_EQ(r.error, XMLErrorNone) << "an end tag in other case closes the element";
    EXPECT_EQ(a.textCount(), 1);
    EXPECT_STREQ(a.textAt(0), "onetwo");
    ASSERT_EQ(a.clearCount(), 3);
    EXPECT_STREQ(a.clearAt(0), " <raw> &amp; ");
    EXPECT_STREQ(a.clearAt(1), " x [<!ENTITY e 'v'>");
    EXPECT_STREQ(a.clearAt(2), " a<b ");

    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 0);
    a = XMLNode::parseFromString("<a>one<!--note-->two</a>");
    EXPECT_EQ(a.textCount(), 2);
    EXPECT_EQ(a.clearCount(), 1);
    EXPECT_EQ(a.renderText(0), "<a>one<!--note-->two</a>");

    // Case matters in lookups though it does not in end tags; a longer name does not close.
    UseProgramOptions();
    EXPECT_TRUE(XMLNode::parseFromString("<root><a></ab></root>", nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLErrorUnmatchedEndTag);
    EXPECT_TRUE(XMLNode::parseFromString("<root/>").findChild("ROOT").isNull());
    EXPECT_TRUE(XMLNode::parseFromString("<x><root/></x>", "ROOT", &r).isNull());
    EXPECT_EQ(r.error, XMLErrorFirstTagNotFound);

    // White space kept when asked.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 0, 1);
    EXPECT_STREQ(XMLNode::parseFromString("<a> x\n</a>").textAt(0), " x\n");
}

TEST(XmlParse, NestingDepthIsBounded)
{
    UseProgramOptions();
    const auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "<a>";
        for (int i = 0; i < levels; ++i) s += "</a>";
        return s;
    };
    XMLParseResult r;
    EXPECT_FALSE(XMLNode::parseFromString(nested(XMLMaxDepth), nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLErrorNone);
    EXPECT_TRUE(XMLNode::parseFromString(nested(XMLMaxDepth + 1), nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLErrorTooDeep);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.column, 3 * XMLMaxDepth + 1);

    // A bomb of a million open tags is refused without exhausting the stack.
    std::string bomb;
    for (int i = 0; i < 1000000; ++i) bomb += "<a>";
    EXPECT_TRUE(XMLNode::parseFromString(bomb, nullptr, &r).isNull());
    EXPECT_EQ(r.error, XMLErrorTooDeep);
}

TEST(XmlParse, OversizedFileIsRefusedBeforeReading)
{
    ScratchExeDir exe;
    exe.Write("huge.xml", "<root/>");
    fs::resize_file(exe / "huge.xml", XMLMaxFileBytes + 1);  // sparse: nothing is written
    XMLParseResult r;
    UseProgramOptions();
    EXPECT_TRUE(XMLNode::parseFromFile(exe / "huge.xml", "root", &r).isNull());
    EXPECT_EQ(r.error, XMLErrorTooLarge);
}

// A text with more elements than the item cap is refused as a whole, before any of it is built: the
// answer names no place in the text.
TEST(XmlParse, TextAboveTheItemCapIsRefusedBeforeItsItemsAreBuilt)
{
    std::string flood = "<root>";
    flood.reserve(4 * (XMLMaxItems + 2) + 16);
    for (size_t i = 0; i <= XMLMaxItems; ++i) flood += "<a/>";
    flood += "</root>";
    XMLParseResult r;
    UseProgramOptions();
    EXPECT_TRUE(XMLNode::parseFromString(flood, "root", &r).isNull());
    EXPECT_EQ(r.error, XMLErrorTooLarge);
    EXPECT_EQ(r.line, 0);
    EXPECT_EQ(r.column, 0);
}

TEST(XmlParse, ClosingInputAtEveryByteNeverCrashes)
{
    // Every prefix of a document that uses each kind of token.
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root a='1' b=\"&amp;\" c>\n\t<x y=z/>"
        "<!-- c --><![CDATA[d]]><!DOCTYPE q [<!E>]><PRE>p</PRE>t&#65;&#x42;\n\t<?pi a?></ROOT>";
    UseProgramOptions();
    for (size_t n = 0; n <= doc.size(); ++n) {
        XMLParseResult r;
        const XMLNode node = XMLNode::parseFromString(doc.substr(0, n), nullptr, &r);
        EXPECT_GE(r.line, 0);
        if (r.error > XMLWarningNoXmlTag) {
            EXPECT_TRUE(node.isNull());
        }
    }
    XMLParseResult r;
    const XMLNode root = XMLNode::parseFromString(doc, "root", &r);
    EXPECT_EQ(r.error, XMLErrorNone);
    EXPECT_STREQ(root.findAttribute("b"), "&");
    EXPECT_STREQ(root.textAt(0), "tAB");
    EXPECT_TRUE(root.findChild("pi").isDeclaration());
}

TEST(XmlParse, ThreadsParseAndBuildAtOnce)
{
    // Each thread keeps its own options; the shared empty node is copied everywhere at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            const bool utf8 = t % 2 == 0;
            XMLNode::setParserOptions(utf8 ? XMLEncodingUTF8 : XMLEncodingSingleByte, 0, 1, 1);
            const std::string text = "<root n=\"" + std::to_string(t) + "\"><a>&#200;</a><b/></root>";
            for (int i = 0; i < 300; ++i) {
                XMLParseResult r;
                const XMLNode root = XMLNode::parseFromString(text, "root", &r);
                XMLNode missing = root.findChild("nothing");
                missing = XMLNode::emptyNode();
                const std::string expected = utf8 ? "È" : "И";
                if (r.error != XMLErrorNone || Str(root.findAttribute("n")) != std::to_string(t) ||
                    Str(root.findChild("a").textAt(0)) != expected || !missing.isNull() ||
                    XMLNode::parserOptions().encoding != (utf8 ? XMLEncodingUTF8 : XMLEncodingSingleByte))
                    ++failures;
                XMLNode copy = root.childAt(1);
                copy.newAttribute("i", std::to_string(i));
                if (copy.renderText(0) != "<b i=\"" + std::to_string(i) + "\"/>") ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // A new thread starts with the initial options whatever this one set.
    UseProgramOptions();
    XMLParserOptions seen;
    std::thread([&] { seen = XMLNode::parserOptions(); }).join();
    EXPECT_EQ(seen.encoding, XMLEncodingUTF8);
    EXPECT_EQ(seen.guessWideChars, 1);
}

}  // namespace
