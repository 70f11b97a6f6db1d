// XML documents in memory and on disk: building, the tree's sharing rules, rendering, the program's
// windows-1251 files, and Base64.
#include "common/Cp1251.h"
#include "common/xmlParser.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void UseProgramOptions() { XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1); }

TEST(XmlFile, CyrillicDocumentRoundTripsAsWindows1251)
{
    ScratchExeDir exe;
    XMLNode top = MakeXmlFileTop();
    XMLNode root = top.childAt(0);
    XMLNode param = root.newChild("Параметр");
    param.newAttribute("name", "Скорость & \"ток\" <макс>");
    param.newAttribute("value", "1,5");
    root.newChild("Текст").newText("Привет, 'мир' №1");
    XMLNode group = root.newChild("group");
    group.newChild("item").newAttribute("id", "1");
    group.newText("ёЁ");
    root.newChild("empty");

    SaveXmlFile(top, AppPath("Settings\\Test.xml"));

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<root>\n"
        "\t<Параметр name=\"Скорость &amp; &quot;ток&quot; &lt;макс&gt;\" value=\"1,5\"/>\n"
        "\t<Текст>Привет, &apos;мир&apos; №1</Текст>\n"
        "\t<group>\n"
        "\t\t<item id=\"1\"/>\n"
        "\t\tёЁ\n"
        "\t</group>\n"
        "\t<empty/>\n"
        "</root>\n";
    EXPECT_EQ(exe.Read("Settings/Test.xml"), Utf8ToCp1251(expected));

    XMLNode::setParserOptions(XMLEncodingUTF8);  // the loader sets the program's options itself
    const XMLNode back = LoadXmlFile(AppPath("settings\\test.xml"));
    EXPECT_STREQ(back.nodeName(), "root");
    EXPECT_STREQ(back.findChild("Параметр").findAttribute("name"), "Скорость & \"ток\" <макс>");
    EXPECT_STREQ(back.findChild("Текст").textAt(0), "Привет, 'мир' №1");
    EXPECT_EQ(back.renderText(), root.renderText());
    EXPECT_EQ(XMLNode::parserOptions().encoding, XMLEncodingSingleByte);

    // Saving `root` alone gives the same file.
    SaveXmlFile(back, exe / "again.xml");
    EXPECT_EQ(exe.Read("again.xml"), Utf8ToCp1251(expected));
}

TEST(XmlFile, FailedSaveIsReportedAndLeavesNothing)
{
    ScratchExeDir exe;
    XMLNode top = MakeXmlFileTop();
    exe.Write("plain.txt", "not a folder");
    const fs::path blocked = exe / "plain.txt" / "Settings.xml";
    try {
        SaveXmlFile(top, blocked);
        ADD_FAILURE() << "no exception";
    } catch (const XMLException& e) {
        EXPECT_EQ(e.code(), XMLErrorCannotOpenWriteFile);
        EXPECT_NE(std::string(e.what()).find(PathText(blocked)), std::string::npos);
    }
    // The library call itself makes no folder.
    const fs::path target = exe / "missing" / "Settings.xml";
    std::string why;
    EXPECT_EQ(top.saveFile(target, nullptr, 1, &why), XMLErrorCannotOpenWriteFile);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(exe / "missing"));

    // The empty node writes no file at all.
    EXPECT_EQ(XMLNode().saveFile(exe / "none.xml"), XMLErrorNone);
    EXPECT_FALSE(fs::exists(exe / "none.xml"));
    EXPECT_THROW(SaveXmlFile(XMLNode(), exe / "none.xml"), XMLException);

    // A damaged file is reported with its name, and a missing one too.
    exe.Write("bad.xml", "<root><a></root>");
    EXPECT_THROW(LoadXmlFile(exe / "bad.xml"), XMLException);
    EXPECT_THROW(LoadXmlFile(exe / "nothing.xml"), XMLException);
}

TEST(XmlFile, EncodingOptionChoosesTheBytesAndDeclaration)
{
    ScratchExeDir exe;
    XMLNode root = XMLNode::makeTopNode("root");
    root.newText("Ток € ü");

    XMLNode::setParserOptions(XMLEncodingUTF8, 0, 1, 1);
    ASSERT_EQ(root.saveFile(exe / "u.xml", "ignored"), XMLErrorNone);
    EXPECT_EQ(exe.Read("u.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>Ток € ü</root>\n");
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    EXPECT_STREQ(XMLNode::loadFile(exe / "u.xml", "root").textAt(0), "Ток € ü");

    // windows-1251 has no "ü": it is written as "?" (and the save says so in the log).
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    ASSERT_EQ(root.saveFile(exe / "s.xml"), XMLErrorNone);
    EXPECT_EQ(exe.Read("s.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root>" + Utf8ToCp1251("Ток € ?") + "</root>\n");
    ASSERT_EQ(root.saveFile(exe / "s.xml", "windows-1251", 0), XMLErrorNone);
    EXPECT_EQ(exe.Read("s.xml"),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>" + Utf8ToCp1251("Ток € ?") + "</root>");
}

TEST(XmlRender, LayoutOfElementsTextsAndSections)
{
    UseProgramOptions();
    XMLNode top = XMLNode::makeTopNode("xml", 1);
    top.newAttribute("version", "1.0");
    XMLNode root = top.newChild("root");
    XMLNode a = root.newChild("a");
    a.newText("t & <u>");
    a.newChild("b").newAttribute("k", "'v'");
    a.newText("");
    XMLNode c = XMLNode::parseFromString("<c><![CDATA[x<y]]><!--note--></c>");
    root.attachChild(c);
    root.newChild("d").newAttribute("flag", nullptr);
    root.newChild("e").newText("");

    EXPECT_EQ(top.renderText(1),
              "<?xml version=\"1.0\"?>\n"
              "<root>\n"
              "\t<a>\n"
              "\t\tt &amp; &lt;u&gt;\n"
              "\t\t<b k=\"&apos;v&apos;\"/>\n"
              "\t</a>\n"
              "\t<c>\n"
              "\t\t<![CDATA[x<y]]>\n"
              "\t\t<!--note-->\n"
              "\t</c>\n"
              "\t<d flag/>\n"
              "\t<e></e>\n"
              "</root>\n");
    const std::string flat =
        "<?xml version=\"1.0\"?><root><a>t &amp; &lt;u&gt;<b k=\"&apos;v&apos;\"/></a>"
        "<c><![CDATA[x<y]]><!--note--></c><d flag/><e></e></root>";
    EXPECT_EQ(top.renderText(0), flat);
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 0, 1);
    EXPECT_EQ(top.renderText(1), flat) << "no indentation while white space is kept";
    EXPECT_EQ(XMLNode().renderText(), "");
}

TEST(XmlBuild, ContentPositionsInterleaveChildrenAndTexts)
{
    UseProgramOptions();
    XMLNode a = XMLNode::makeTopNode("a");
    a.newChild("x");
    a.newText("t");
    EXPECT_EQ(a.newChild("y", 0, 1).renderText(0), "<y/>");
    a.newText("s", 0);
    a.newText("u", 2);
    a.newChild("z", 0, 99);
    EXPECT_EQ(a.renderText(0), "<a>s<x/>u<y/>t<z/></a>");
    EXPECT_STREQ(a.childAt(1).nodeName(), "y");
    EXPECT_STREQ(a.textAt(0), "s");
    EXPECT_STREQ(a.textAt(1), "u");
    EXPECT_STREQ(a.textAt(2), "t");
    EXPECT_EQ(a.textAt(3), nullptr);
    EXPECT_TRUE(a.childAt(-1).isNull());
    EXPECT_TRUE(a.childAt(3).isNull());
    EXPECT_TRUE(a.newChild("").isNull());
    EXPECT_TRUE(a.newChild(nullptr).isNull());
    a.newText(nullptr);
    EXPECT_EQ(a.childCount(), 3);
    EXPECT_EQ(a.textCount(), 3);
}

TEST(XmlBuild, AttachMovesNodesAndRefusesLoops)
{
    UseProgramOptions();
    XMLNode p1 = XMLNode::parseFromString("<p1><A/><B/><C/></p1>");
    XMLNode p2 = XMLNode::makeTopNode("p2");
    XMLNode a = p1.childAt(0);
    EXPECT_EQ(p2.attachChild(a), a);
    EXPECT_EQ(p1.renderText(0), "<p1><B/><C/></p1>");
    EXPECT_EQ(a.parentNode(), p2);

    // Within one parent a position counts as it stood before the move.
    XMLNode q = XMLNode::parseFromString("<q><A/><B/><C/></q>");
    q.attachChild(q.childAt(0), 2);
    EXPECT_EQ(q.renderText(0), "<q><B/><A/><C/></q>");
    q.attachChild(q.childAt(1), 1);
    EXPECT_EQ(q.renderText(0), "<q><B/><A/><C/></q>");
    q.attachChild(q.childAt(0));
    EXPECT_EQ(q.renderText(0), "<q><A/><C/><B/></q>");

    // A document node hands over its children in order.
    XMLParseResult r;
    XMLNode doc = XMLNode::parseFromString("<m/>text<n/>", nullptr, &r);
    ASSERT_EQ(doc.nodeName(), nullptr);
    p2.attachChild(doc, 0);
    EXPECT_EQ(p2.renderText(0), "<p2><m/><n/><A/></p2>");
    EXPECT_EQ(doc.childCount(), 0);

    // No node goes under itself or its own descendant.
    XMLNode inner = a.newChild("inner");
    EXPECT_TRUE(a.attachChild(a).isNull());
    EXPECT_TRUE(inner.attachChild(p2).isNull());
    EXPECT_EQ(p2.renderText(0), "<p2><m/><n/><A><inner/></A></p2>");
    EXPECT_TRUE(XMLNode().attachChild(a) == a);
}

TEST(XmlBuild, NodesLiveAsLongAsAHandleOrParentHoldsThem)
{
    UseProgramOptions();
    XMLNode child, grandchild;
    {
        XMLNode parent = XMLNode::parseFromString("<p><c><g/></c><d/></p>");
        child = parent.findChild("c");
        grandchild = child.childAt(0);
    }
    EXPECT_STREQ(child.nodeName(), "c");
    EXPECT_TRUE(child.parentNode().isNull());
    EXPECT_EQ(grandchild.parentNode(), child);

    // deleteSubtree empties the nodes below even where other handles hold them.
    XMLNode root = XMLNode::parseFromString("<r><x/><c><g a='1'>t</g></c><y/></r>");
    XMLNode c = root.findChild("c");
    XMLNode second = c;
    XMLNode g = c.childAt(0);
    c.deleteSubtree();
    EXPECT_EQ(root.renderText(0), "<r><x/><y/></r>");
    EXPECT_EQ(second.nodeName(), nullptr);
    EXPECT_EQ(second.childCount(), 0);
    EXPECT_EQ(g.nodeName(), nullptr);
    EXPECT_EQ(g.attributeCount(), 0);
    EXPECT_EQ(g.textCount(), 0);
    EXPECT_TRUE(g.parentNode().isNull());
    EXPECT_STREQ(root.childAt(1).nodeName(), "y");
    second.newChild("again");  // an emptied node still takes content
    EXPECT_EQ(second.renderText(0), "<again/>");
}

TEST(XmlBuild, DeepCopiesAreIndependentTrees)
{
    UseProgramOptions();
    XMLNode doc = XMLNode::parseFromString(
        "<r><p name='Панель' x='1'>head<![CDATA[<raw>]]><c><g a='1'>t</g></c>tail<!--note--></p><d/></r>");
    XMLNode p = doc.findChild("p");
    const std::string before = p.renderText(0);
    XMLNode copy = p.deepCopy();
    EXPECT_EQ(copy.renderText(0), before) << "children, texts and sections in their order";
    EXPECT_TRUE(copy.parentNode().isNull());
    EXPECT_EQ(copy.childAt(0).parentNode(), copy);
    EXPECT_NE(copy.childAt(0), p.childAt(0));

    // Changing or moving either tree leaves the other as it was.
    copy.findChild("c").newChild("added");
    copy.setAttribute("Другое", nullptr, "name");
    XMLNode target = XMLNode::makeTopNode("t");
    target.attachChild(copy);
    EXPECT_EQ(p.renderText(0), before);
    EXPECT_EQ(p.parentNode(), doc);
    p.findChild("c").deleteSubtree();
    EXPECT_NE(copy.findChild("c").findChild("g").renderText(0), "");
    EXPECT_STREQ(copy.findAttribute("name"), "Другое");

    // The copy outlives the original document.
    XMLNode kept = doc.deepCopy();
    doc = XMLNode();
    p = XMLNode();
    EXPECT_EQ(kept.renderText(0), "<r><p name=\"Панель\" x=\"1\">head<![CDATA[<raw>]]>tail<!--note--></p><d/></r>");
    EXPECT_TRUE(XMLNode().deepCopy().isNull());
}

TEST(XmlBuild, AttributesAndLookupsWithCursors)
{
    UseProgramOptions();
    XMLNode n = XMLNode::parseFromString("<n><i v='1'/><j/><i v='2'/><i/><I v='x'/></n>");
    EXPECT_EQ(n.countChildrenNamed("i"), 3);
    std::string seen;
    int cursor = 0;
    for (XMLNode i = n.findChild("i", &cursor); !i.isNull(); i = n.findChild("i", &cursor))
        seen += i.findAttribute("v") ? i.findAttribute("v") : "-";
    EXPECT_EQ(seen, "12-");
    EXPECT_EQ(cursor, 4);

    XMLNode e = XMLNode::makeTopNode("e");
    e.newAttribute("a", "1");
    e.newAttribute("b", nullptr);
    e.newAttribute("a", "2");
    e.newAttribute(nullptr, "x");
    int at = 0;
    EXPECT_STREQ(e.findAttribute("a", &at), "1");
    EXPECT_STREQ(e.findAttribute("a", &at), "2");
    EXPECT_EQ(at, 3);
    EXPECT_EQ(e.findAttribute("a", &at), nullptr);
    EXPECT_EQ(e.findAttribute("b"), nullptr);
    EXPECT_EQ(e.attributeText("a"), "1");
    EXPECT_EQ(e.attributeText("b", "none"), "none");
    EXPECT_EQ(e.attributeText("zz"), "");

    e.setAttribute("3", nullptr, "a");    // first "a" changes
    e.setAttribute("4", "c", "b");        // "b" renamed
    e.setAttribute("5", "d", "missing");  // appended as "d"
    e.setAttribute("6", nullptr, "f");    // appended as "f"
    EXPECT_EQ(e.renderText(0), "<e a=\"3\" c=\"4\" a=\"2\" d=\"5\" f=\"6\"/>");
    e.setAttributeAt("7", "g", 1);
    e.setAttributeAt("8", nullptr, 0);
    e.setAttributeAt("9", "h", 10);
    e.setAttributeAt("9", nullptr, 10);
    e.removeAttribute("a");
    e.removeAttribute("zz");
    EXPECT_EQ(e.renderText(0), "<e g=\"7\" a=\"2\" d=\"5\" f=\"6\" h=\"9\"/>");
    std::string s = "lives";
    e.newAttribute(std::string("from") + "string", s);
    s.clear();
    EXPECT_STREQ(e.findAttribute(std::string_view("fromstring")), "lives");
}

TEST(XmlBuild, EmptyNodeAcceptsEverythingAndChangesNothing)
{
    XMLNode e = XMLNode::emptyNode();
    EXPECT_TRUE(e.isNull());
    EXPECT_EQ(e.nodeName(), nullptr);
    EXPECT_EQ(e.childCount(), 0);
    EXPECT_EQ(e.countChildrenNamed("a"), 0);
    EXPECT_TRUE(e.findChild("a").isNull());
    EXPECT_EQ(e.findAttribute("a"), nullptr);
    EXPECT_EQ(e.textAt(0), nullptr);
    EXPECT_TRUE(e.newChild("a").isNull());
    e.newAttribute("a", "b");
    e.newText("t");
    e.setAttribute("v", "n");
    e.deleteSubtree();
    EXPECT_TRUE(XMLNode::emptyNode().isNull());
    EXPECT_EQ(e.attributeCount(), 0);

    UseProgramOptions();
    EXPECT_EQ(XMLNode::setParserOptions(7, 1, 0, 0), 1);
    const XMLParserOptions kept = XMLNode::parserOptions();
    EXPECT_EQ(kept.encoding, XMLEncodingSingleByte);
    EXPECT_EQ(kept.dropWhiteSpace, 0);
    EXPECT_EQ(XMLNode::setParserOptions(XMLEncodingGBK, 0, 1, 1), 0);
    EXPECT_EQ(XMLNode::parserOptions().encoding, XMLEncodingGBK);
}

TEST(XmlBase64, VectorsOfRfc4648)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    XMLParserBase64Tool tool;
    for (const auto& [plain, coded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_STREQ(tool.encodeBytes(plain, strlen(plain)), coded);
        XMLErrorCode error = XMLErrorTooLarge;
        EXPECT_EQ(XMLParserBase64Tool::decodedSize(coded, &error), strlen(plain));
        EXPECT_EQ(error, XMLErrorNone);
        std::string bytes;
        EXPECT_TRUE(XMLParserBase64Tool::decode(coded, bytes));
        EXPECT_EQ(bytes, plain);
    }
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(XMLParserBase64Tool::decode(XMLParserBase64Tool::encode(all).c_str(), back));
    EXPECT_EQ(back, all);
}

TEST(XmlBase64, LengthsAndLineFeeds)
{
    EXPECT_EQ(XMLParserBase64Tool::encodedLength(0, 0), 5u);
    EXPECT_EQ(XMLParserBase64Tool::encodedLength(3, 0), 5u);
    EXPECT_EQ(XMLParserBase64Tool::encodedLength(4, 0), 9u);
    EXPECT_EQ(XMLParserBase64Tool::encodedLength(54, 1), 74u);
    XMLParserBase64Tool tool;
    const std::string bytes(56, 'x');
    const std::string text = tool.encodeBytes(bytes.data(), bytes.size(), 1);
    EXPECT_EQ(text.size() + 1, XMLParserBase64Tool::encodedLength(bytes.size(), 1));
    EXPECT_EQ(text.find('\n'), 72u);
    EXPECT_EQ(text.size(), 72u + 1 + 4);
    EXPECT_EQ(std::string(tool.encodeBytes("xxx", 3, 1)), "eHh4") << "no line feed before 18 groups";

    // White space anywhere is ignored, trailing white space included.
    XMLErrorCode error;
    EXPECT_EQ(XMLParserBase64Tool::decodedSize(" Zm9v\n YmE= \t\n", &error), 5u);
    EXPECT_EQ(XMLParserBase64Tool::decodedSize("Zm9vYmE=", &error), 5u);
    std::string out;
    EXPECT_TRUE(XMLParserBase64Tool::decode(text.c_str(), out));
    EXPECT_EQ(out, bytes);
}

TEST(XmlBase64, DamagedTextsGiveTheirCodes)
{
    struct Case {
        const char* text;
        size_t size;     // of the caller's buffer
        int result;      // of decodeInto
        XMLErrorCode error;
    };
    const Case cases[] = {
        {"Zm9v", 3, 2, XMLErrorNone},
        {"Zg==", 1, 2, XMLErrorNone},
        {"Zg==", 2, 1, XMLWarningBase64Truncated},
        {"Zm9vYg", 4, 1, XMLWarningBase64Truncated},
        {"Zm9v", 2, 0, XMLErrorBase64BufferTooSmall},
        {"Zm9vYg==", 3, 0, XMLErrorBase64BufferTooSmall},
        {"Zm!v", 3, 0, XMLErrorBase64IllegalChar},
        {"====", 0, 2, XMLErrorNone},
        {"", 0, 2, XMLErrorNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char buffer[8] = {};
        XMLErrorCode error = XMLErrorTooLarge;
        EXPECT_EQ(XMLParserBase64Tool::decodeInto(c.text, buffer, c.size, &error), c.result);
        EXPECT_EQ(error, c.error);
    }
    XMLErrorCode error;
    EXPECT_EQ(XMLParserBase64Tool::decodedSize("Zm9vYg", &error), 4u);
    EXPECT_EQ(error, XMLWarningBase64DataSize);
    EXPECT_EQ(XMLParserBase64Tool::decodedSize("Zm9v!", &error), 0u);
    EXPECT_EQ(error, XMLErrorBase64IllegalChar);
    EXPECT_EQ(XMLParserBase64Tool::decodedSize(nullptr, &error), 0u);
    EXPECT_EQ(XMLParserBase64Tool::decodeInto(nullptr, nullptr, 0, &error), 0);
    std::string out = "old";
    EXPECT_FALSE(XMLParserBase64Tool::decode("Zm9vYg", out, &error));
    EXPECT_EQ(error, XMLWarningBase64DataSize);
    EXPECT_TRUE(out.empty());
}

}  // namespace
