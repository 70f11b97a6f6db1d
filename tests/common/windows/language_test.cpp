// The interface-language dictionary: keys, lookups, collected missing texts, the file kept intact,
// window texts by component path, and lookups from many threads.
#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/windows/FormTexts.h"
#include "support/DictionaryFile.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <thread>

namespace {

// Exercises the interface dictionary from its keys to its saved file. The loaded entries, the
// language and the list of missing texts are state shared by the free functions, not held by an
// object, so a test that looks texts up loads its own dictionary first. Language 0 hands texts
// back unchanged; language 1 looks them up. A miss returns the text asked for and, if it holds a
// Cyrillic letter, collects it for the next SaveDictionary. Program texts are found by a hash of
// their bytes, window texts by the path of the control, and both kinds of miss go into the same
// list.
const char* const kHeader = DictionaryFile::kHeader;

// The element is named "_" plus the decimal TextHashUtf8 of the Russian text, so a lookup of that
// text finds the entry.
std::string Entry(const std::string& russian, const std::string& english) { return DictionaryEntry(russian, english); }

TEST(TextHash, KeysOfTheDictionaryFile)
{
    EXPECT_EQ(TextHash(""), 0u);
    EXPECT_EQ(TextHash("a"), 97u);
    // A change to the hash would orphan the entries of dictionaries already on disk, so the
    // numbers are spelled out here rather than computed.
    EXPECT_EQ(TextHash("abc"), 1918063320u);
    // Bytes count as signed: 0xC0 is 192, as a signed char -64, and -64 in unsigned 32 bits is
    // 4294967232. A hash over unsigned bytes would give 192 and miss the entry.
    EXPECT_EQ(TextHash("\xC0"), 4294967232u);
    // The key of a program text is taken over its windows-1251 bytes.
    EXPECT_EQ(TextHashUtf8("А"), 4294967232u);
    EXPECT_EQ(TextHashUtf8("Ошибка"), TextHash(Utf8ToCp1251("Ошибка")));
    // The same word hashed over its UTF-8 bytes gives another key, so UTF-8 text has to go through
    // TextHashUtf8 and not straight into TextHash.
    EXPECT_NE(TextHashUtf8("Ошибка"), TextHash("Ошибка"));
}

TEST(Language, RussianPassesTextsUnchangedAndKeepsTheFile)
{
    // One entry of each kind, a program text under its hash and a window text under its path, so
    // that the save below is seen to keep both.
    const std::string body = Entry("Ошибка", "Error") + "<Form1-Caption><RUS>Окно</RUS><ENG>Window</ENG></Form1-Caption>\n";
    DictionaryFile dict(body, 0);
    // The std::string overload returns a std::string, the literal one a QString; both must leave
    // Russian alone, even where the dictionary has a translation.
    EXPECT_EQ(TranslateText(std::string("Ошибка")), "Ошибка");
    EXPECT_EQ(TranslateText("Новый текст"), QString("Новый текст"));
    QDialog form;
    form.setObjectName("Form1");
    form.setWindowTitle("Окно");
    TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), "Окно");
    EXPECT_TRUE(MissingTranslations().empty());

    // Saving while in Russian must not drop the translations that were not used. Loading the same
    // file again in English shows that both entries are still there.
    ASSERT_TRUE(SaveDictionary());
    LoadDictionary(dict.path(), 1);
    EXPECT_EQ(TranslateText("Ошибка"), QString("Error"));
    EXPECT_EQ(TranslateComponentText(&form, "Caption", "Окно"), "Window");
    EXPECT_EQ(dict.Read().find("Новый текст"), std::string::npos) << "nothing was added in Russian";
}

TEST(Language, EnglishLookupHitAndMiss)
{
    // The entry of "abc" with and without a translation, as the file may hold it.
    struct Case {
        // The key 1918063320 is the hash of "abc". Two cases hold "old" as their Russian text and
        // still expect "abc": the entry is found by its element name alone, and without a usable
        // translation the text asked for comes back, not the one in the file.
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"translated", "<_1918063320><RUS>abc</RUS><ENG>English abc</ENG></_1918063320>", "English abc"},
        {"empty translation", "<_1918063320><RUS>old</RUS><ENG></ENG></_1918063320>", "abc"},
        {"no translation child", "<_1918063320><RUS>old</RUS></_1918063320>", "abc"},
        {"later entry wins", "<_1918063320><ENG>first</ENG></_1918063320><_1918063320><ENG>second</ENG></_1918063320>",
         "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictionaryFile dict(c.body, 1);
        // Latin "abc" is translated where an entry has it: the Cyrillic test decides what is
        // collected as missing, not what is looked up.
        EXPECT_EQ(TranslateText(std::string("abc")), c.expected);
    }
}

TEST(Language, FormatTranslationsKeepTheConversionsOfTheRussianText)
{
    // A translation whose conversions differ would make the formatting read the wrong arguments.
    struct Case {
        // The comparison is stricter than argument types. "%.4X" and "%04X" both read one unsigned
        // number, yet the translation is refused because the conversions are written differently.
        // Swapped order is refused as well, while "%%" may stay where the Russian text has it too.
        const char* russian;
        const char* english;
        const char* expected;
    } cases[] = {
        {"Узел %d", "Node %d", "Node %d"},
        {"Узел %d: %s", "Node %s: %d", "Узел %d: %s"},
        {"Индекс %.4X.%.2X", "Index %04X.%02X", "Индекс %.4X.%.2X"},
        {"%d%% готово", "%d%% done", "%d%% done"},
        {"Готово на %d%%", "Done: %d%s", "Готово на %d%%"},
    };
    std::string body;
    for (const Case& c : cases) body += Entry(c.russian, c.english);
    DictionaryFile dict(body, 1);
    // TranslatedFormat takes no arguments and returns the format itself, so the expected value is
    // either the whole translation or the whole Russian format, never a mixture.
    for (const Case& c : cases) EXPECT_EQ(TranslatedFormat(c.russian), c.expected) << c.russian;
}

TEST(Language, HostileFormatTranslationsNeverReachTheArguments)
{
    // "lang_dict.xml" is edited by users: whatever conversions a translation holds, the arguments
    // are formatted only by a text whose conversions are the Russian text's.
    std::string sixteen;
    // Sixteen string conversions against the one argument passed below: used as a format, this
    // would read fifteen arguments that do not exist.
    for (int i = 0; i < 16; ++i) sixteen += "%s ";
    // The Russian format with "x.unpx" already filled in, which is what a refused translation must
    // produce.
    const std::string russian = "Ошибка при открытии файла: x.unpx";
    struct Case {
        const char* name;
        std::string english;
        std::string expected;
    } cases[] = {
        {"same conversions", "Cannot open the file: %s", "Cannot open the file: x.unpx"},
        {"more conversions", sixteen, russian},
        {"no conversion", "Cannot open the file", russian},
        {"another conversion", "Cannot open file number %d", russian},
        {"a write through %n", "Cannot open%n the file: %s", russian},
        {"a numbered argument", "Cannot open the file: %1$s", russian},
        {"a width from the arguments", "Cannot open the file: %*s", russian},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictionaryFile dict(Entry("Ошибка при открытии файла: %s", c.english), 1);
        // The argument is a string, so a "%d" or "%*s" taken from the translation would read it as
        // a number, and "%n" would write through it. Refusing the translation must happen before
        // any formatting starts.
        EXPECT_EQ(FormatTranslated("Ошибка при открытии файла: %s", "x.unpx"), c.expected);
    }
}

TEST(Language, EntryNamesReadAsUnsigned32BitNumbers)
{
    // Names are read as decimal numbers after the underscore. "-64" wraps to 4294967232, the same
    // key as the first entry, and as the later one it wins. "0097x" gives 97, the hash of "a":
    // leading zeros do not make it octal and the trailing letter is ignored.
    DictionaryFile dict("<_4294967232><ENG>A</ENG></_4294967232>"
                        "<_-64><ENG>minus</ENG></_-64>"
                        "<_0097x><ENG>small a</ENG></_0097x>",
                        1);
    EXPECT_EQ(TranslateText(std::string("a")), "small a");
    EXPECT_EQ(TranslateText(std::string("А")), "minus") << "_-64 is 4294967232, read after _4294967232";
}

TEST(Language, MissingRussianTextsAreCollectedAndSavedAsNewLastEntries)
{
    // The extra entries must survive the save: one whose name is no number, with an attribute and
    // a child of another language, and one with an empty translation.
    const std::string body = Entry("Ошибка", "Error") +
                             "<Unknown attr=\"1\"><RUS>x</RUS><DEU>y</DEU></Unknown>\n"
                             "<_1918063320><RUS>stale</RUS><ENG></ENG></_1918063320>\n";
    DictionaryFile dict(body, 1);
    EXPECT_EQ(TranslateText(std::string("Файл не найден")), "Файл не найден");
    // Asked twice on purpose: the second miss must not add a second entry, as the size of 1 below
    // shows.
    EXPECT_EQ(TranslateText(std::string("Файл не найден")), "Файл не найден");
    EXPECT_EQ(TranslateText(std::string("")), "") << "the empty text is never added";
    EXPECT_EQ(TranslateText(std::string("CRITICAL")), "CRITICAL") << "no Cyrillic letter: nothing to translate";
    EXPECT_EQ(TranslateText(std::string("Ошибка")), "Error");

    const auto missing = MissingTranslations();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].entry, "_" + std::to_string(TextHashUtf8("Файл не найден")));
    EXPECT_EQ(missing[0].russian, "Файл не найден");

    ASSERT_TRUE(SaveDictionary());
    pugi::xml_document doc;
    // By default pugixml drops the declaration and the comments. Both are kept here, because the
    // encoding is read from the declaration as the first child.
    ASSERT_TRUE(doc.load_file(dict.path().c_str(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments));
    std::vector<std::string> names;
    // With those flags the document's children include the declaration and comments, so the names
    // are taken from elements alone.
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_element) names.push_back(n.name());
    // Old entries keep their order and the new one comes last, so a save does not reshuffle a file
    // that people edit by hand.
    const std::vector<std::string> expected = {"_" + std::to_string(TextHashUtf8("Ошибка")), "Unknown", "_1918063320",
                                               missing[0].entry};
    EXPECT_EQ(names, expected);
    EXPECT_STREQ(doc.first_child().attribute("encoding").value(), "UTF-8");
    EXPECT_STREQ(doc.child("Unknown").attribute("attr").value(), "1");
    EXPECT_STREQ(doc.child("Unknown").child_value("DEU"), "y");
    EXPECT_STREQ(doc.child(missing[0].entry.c_str()).child_value("RUS"), "Файл не найден");
    // An empty ENG element is written for the translator to fill in. It needs a check of its own,
    // since child_value returns an empty string for an absent child as well.
    EXPECT_TRUE(doc.child(missing[0].entry.c_str()).child("ENG"));
    EXPECT_STREQ(doc.child(missing[0].entry.c_str()).child_value("ENG"), "");
    const std::string text = dict.Read();
    EXPECT_NE(text.find("<!-- how to add entries -->"), std::string::npos) << "the explaining comment stays";
    EXPECT_NE(text.find("\n\t<RUS>"), std::string::npos) << "indented by tabs";
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // file does not begin with the mark.
    EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
}

// Only a missing file starts a new dictionary. A file that is there but is no dictionary keeps its
// bytes under another name, the run goes on with a new one, and the log says where the old one went.
TEST(Language, ADamagedDictionaryIsKeptAsideAndANewOneStarted)
{
    // A valid entry stands before the damage in some cases. If the reader kept what it had parsed
    // up to the error, the lookup below would return "Error".
    const std::string good = std::string(kHeader) + Entry("Ошибка", "Error");
    std::string random(4096, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The
    // multiplication wraps at 32 bits, which is well defined for unsigned numbers, and bits 16 to
    // 23 become the byte.
    uint32_t seed = 12345;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    std::string deep;
    // Code that called itself for each level would go 200000 calls deep on this text and could
    // exhaust the stack.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    const struct {
        const char* name;
        std::string bytes;
        bool pipe = false;  // a named pipe instead of a file, which a reader would wait on for ever
    } cases[] = {
        {"unclosed element", good + "<_5><ENG>unclosed"},
        {"NUL bytes first", std::string(4096, '\0') + good},
        {"byte-order mark and NUL bytes", "\xEF\xBB\xBF" + std::string(4096, '\0')},
        {"random bytes", random},
        {"empty", ""},
        {"no element", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- nothing here -->\n"},
        {"deeply nested", deep},
        {"deeper than an entry", std::string(kHeader) + "<_5><ENG><b>bold</b></ENG></_5>\n"},
        {"a named pipe", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case leaves the name "lang_dict.xml.bad" free; otherwise a later
        // case would find the copy of an earlier one there.
        ScratchExeDir dir;
        std::optional<NamedPipe> pipe;
        if (c.pipe) pipe.emplace(dir / "lang_dict.xml");
        else dir.Write("lang_dict.xml", c.bytes);
        // The logger lives on this iteration's stack while GlobalLogger is a plain pointer to it,
        // so the previous pointer must be put back before the scope ends.
        Logger logger((dir / "test.log").c_str());
        Logger* previous = GlobalLogger;
        GlobalLogger = &logger;
        LoadDictionary((dir / "lang_dict.xml").string(), 1);
        // This lookup also supplies the content of the new dictionary: the miss collects the word,
        // the save writes it, and it is looked for in the file further down.
        EXPECT_EQ(TranslateText(std::string("Ошибка")), "Ошибка") << "nothing of a damaged file is used";
        EXPECT_TRUE(SaveDictionary());
        GlobalLogger = previous;
        // Closed before the log file is read for the line that names the new place of the old
        // file.
        logger.Close();
        if (c.pipe) {
            // A pipe has no bytes to compare and reading it could block, so only its kind is
            // checked: the pipe itself has been moved, not copied.
            EXPECT_TRUE(NamedPipe::IsPipe(dir / "lang_dict.xml.bad"));
        } else {
            EXPECT_EQ(dir.Read("lang_dict.xml.bad"), c.bytes);
        }
        EXPECT_NE(dir.Read("lang_dict.xml").find("<RUS>Ошибка</RUS>"), std::string::npos) << "a new dictionary";
        EXPECT_NE(dir.Read("test.log").find("kept as " + (dir / "lang_dict.xml.bad").string()), std::string::npos)
            << dir.Read("test.log");
    }
    // The dictionary outlives the test, so the language goes back to 0 rather than leaving English
    // on for the tests that follow.
    LoadDictionary("", 0);
}

TEST(Language, ADamagedDictionaryThatCannotBeKeptAsideIsNeverOverwritten)
{
    const std::string broken = std::string(kHeader) + Entry("Ошибка", "Error") + "<_5><ENG>unclosed";
    ScratchExeDir dir;
    dir.Write("lang_dict.xml", broken);
    // Every name the file could be kept under is taken.
    for (int i = 0; i < 1000; ++i) std::ofstream(dir / ("lang_dict.xml.bad" + (i ? std::to_string(i) : std::string())));
    LoadDictionary((dir / "lang_dict.xml").string(), 1);
    EXPECT_EQ(TranslateText(std::string("Ошибка")), "Ошибка") << "nothing of a broken file is used";
    // Lookups still collect missing texts in this state; it is the save that refuses, because
    // writing would destroy the only copy of the user's file.
    EXPECT_EQ(MissingTranslations().size(), 1u);
    EXPECT_FALSE(SaveDictionary());
    EXPECT_EQ(dir.Read("lang_dict.xml"), broken);

    // A missing file is created by the save.
    LoadDictionary((dir / "new_dict.xml").string(), 1);
    // The result is not needed: the call is there to collect one missing text, so that the created
    // file has an entry to look for.
    TranslateText(std::string("Ошибка"));
    EXPECT_TRUE(SaveDictionary());
    EXPECT_NE(dir.Read("new_dict.xml").find("<RUS>Ошибка</RUS>"), std::string::npos);
    LoadDictionary("", 0);
}

TEST(Language, EntryLinesRoundTripThroughTheParser)
{
    // Holds what XML treats specially, angle brackets, an ampersand and quotes, together with a
    // carriage return, a line feed and a tab.
    const std::string russian = "Ввод <a> & \"b\"\r\nстрока\t2";
    const std::string line = DictionaryEntryLine("_77", russian, "Input <a> & \"b\"\r\nline\t2");
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one entry, one line";
    pugi::xml_document doc;
    // The default flags turn a raw CR LF into a single LF. With that switched off, the comparison
    // sees the characters just as the line carries them.
    ASSERT_TRUE(doc.load_string(line.c_str(), pugi::parse_default & ~pugi::parse_eol));
    EXPECT_EQ(std::string(doc.child("_77").child_value("RUS")), russian);
    EXPECT_EQ(std::string(doc.child("_77").child_value("ENG")), "Input <a> & \"b\"\r\nline\t2");
}

// ---- window texts ----

TEST(ComponentPath, NamesFromTheWindowDown)
{
    QDialog form;
    form.setObjectName("FormSettings");
    auto* group = new QGroupBox(&form);
    group->setObjectName("GroupBox1");
    auto* box = new QCheckBox(group);
    box->setObjectName("CBCloseQuest");
    // Left without a name to show that such a widget adds no level: the label inside it gets the
    // path of one lying directly in the group box.
    auto* nameless = new QWidget(group);
    auto* inner = new QLabel(nameless);
    inner->setObjectName("Label1");
    auto* scroll = new QScrollArea(&form);
    scroll->setObjectName("ScrollBox");
    auto* contents = new QWidget;
    contents->setObjectName("Contents");
    scroll->setWidget(contents);  // below Qt's own viewport
    auto* deep = new QLabel(contents);
    deep->setObjectName("Deep");

    EXPECT_EQ(ComponentPath(box, "Caption"), "FormSettings-GroupBox1-CBCloseQuest-Caption");
    EXPECT_EQ(ComponentPath(box, "Hint"), "FormSettings-GroupBox1-CBCloseQuest-Hint");
    EXPECT_EQ(ComponentPath(&form, "Caption"), "FormSettings-Caption");
    EXPECT_EQ(ComponentPath(inner, "Caption"), "FormSettings-GroupBox1-Label1-Caption");
    EXPECT_EQ(ComponentPath(deep, "Caption"), "FormSettings-ScrollBox-Contents-Deep-Caption");
    // The arrow of a nested property becomes a single hyphen, as ">" cannot stand in an XML
    // element name.
    EXPECT_EQ(ComponentPath(box, "EditLabel->Caption"), "FormSettings-GroupBox1-CBCloseQuest-EditLabel-Caption");

    // A dialog parented to another window starts its own paths.
    QDialog owner;
    owner.setObjectName("Form1");
    auto* child = new QDialog(&owner);
    child->setObjectName("FormChild");
    // The path stops at the nearest window, so "Form1" is missing although it is the parent. The
    // dialog keeps its entries whoever opens it.
    EXPECT_EQ(ComponentPath(child, "Caption"), "FormChild-Caption");

    // Menus, actions and the central widget of a main window.
    QMainWindow main;
    main.setObjectName("Form1");
    auto* central = new QWidget;
    central->setObjectName("centralwidget");
    main.setCentralWidget(central);
    auto* button = new QPushButton(central);
    button->setObjectName("ButtonConnect");
    auto* menu = main.menuBar()->addMenu("Файл");
    menu->setObjectName("MenuFile");
    auto* action = new QAction("Выход", &main);
    action->setObjectName("MenuExit");
    menu->addAction(action);
    // The central widget has a name and is still left out, unlike the scroll area's contents
    // above.
    EXPECT_EQ(ComponentPath(button, "Caption"), "Form1-ButtonConnect-Caption");
    EXPECT_EQ(ComponentPath(menu, "Caption"), "Form1-MenuFile-Caption");
    // The action is shown in MenuFile, but its path does not mention the menu, so moving it to
    // another menu leaves its entry valid.
    EXPECT_EQ(ComponentPath(action, "Caption"), "Form1-MenuExit-Caption");
}

// A window with one control of every kind the translation handles.
struct SampleForm {
    SampleForm()
    {
        form.setObjectName("FormSample");
        form.setWindowTitle("Окно");
        auto* layout = new QVBoxLayout(&form);  // layouts add no level
        group = new QGroupBox("Группа", &form);
        group->setObjectName("GroupBox1");
        layout->addWidget(group);
        box = new QCheckBox("Флажок", group);
        box->setObjectName("CBFlag");
        box->setToolTip("Подсказка");
        combo = new QComboBox(&form);
        combo->setObjectName("ComboBoxLanguage");
        // "Third" and the label "Plain" have no Cyrillic letter and no entry, so they must not
        // turn up among the missing texts.
        combo->addItems({"Русский", "Английский", "Third"});
        combo->setCurrentIndex(1);
        layout->addWidget(combo);
        tabs = new QTabWidget(&form);
        tabs->setObjectName("PageControl1");
        auto* page = new QWidget;
        page->setObjectName("TabSheet1");
        // The caption and hint of a page are kept by the tab widget, but their path carries the
        // page's own object name.
        tabs->addTab(page, "Страница");
        tabs->setTabToolTip(0, "О странице");
        layout->addWidget(tabs);
        nameless = new QLabel("Безымянная", &form);
        english = new QLabel("Plain", &form);
        english->setObjectName("LabelPlain");
    }
    // Owns the controls below through Qt's parent links. The pointers only refer to them and hold
    // for as long as the form does.
    QDialog form;
    QGroupBox* group;
    QCheckBox* box;
    QComboBox* combo;
    QTabWidget* tabs;
    QLabel* nameless;
    QLabel* english;
};

TEST(TranslateForm, TranslatesEveryNamedControlAndKeepsTheSelection)
{
    // Both hints, of the check box and of the tab, are left out, so they should be the only texts
    // reported missing.
    const std::string body =
        "<FormSample-Caption><ENG>Window</ENG></FormSample-Caption>\n"
        "<FormSample-GroupBox1-Caption><ENG>Group</ENG></FormSample-GroupBox1-Caption>\n"
        "<FormSample-GroupBox1-CBFlag-Caption><ENG>Flag</ENG></FormSample-GroupBox1-CBFlag-Caption>\n"
        "<FormSample-ComboBoxLanguage-Items-Strings_0><ENG>Russian</ENG></FormSample-ComboBoxLanguage-Items-Strings_0>\n"
        "<FormSample-ComboBoxLanguage-Items-Strings_1><ENG>English</ENG></FormSample-ComboBoxLanguage-Items-Strings_1>\n"
        "<FormSample-PageControl1-TabSheet1-Caption><ENG>Page</ENG></FormSample-PageControl1-TabSheet1-Caption>\n";
    DictionaryFile dict(body, 1);
    SampleForm s;
    TranslateForm(&s.form);
    EXPECT_EQ(s.form.windowTitle(), "Window");
    EXPECT_EQ(s.group->title(), "Group");
    EXPECT_EQ(s.box->text(), "Flag");
    EXPECT_EQ(s.combo->itemText(0), "Russian");
    EXPECT_EQ(s.combo->itemText(1), "English");
    // Changing the item texts must not move the selection: index 1 was chosen in the constructor
    // and now reads "English".
    EXPECT_EQ(s.combo->currentIndex(), 1);
    EXPECT_EQ(s.combo->currentText(), "English");
    EXPECT_EQ(s.tabs->tabText(0), "Page");
    EXPECT_EQ(s.nameless->text(), "Безымянная") << "an object without a name has no entry";

    std::vector<std::string> missing;
    for (const auto& m : MissingTranslations()) missing.push_back(m.entry + "=" + m.russian);
    // The order is that of the walk through the form, the group box before the tabs. The nameless
    // label is absent: it has no path to be listed under.
    const std::vector<std::string> expected = {"FormSample-GroupBox1-CBFlag-Hint=Подсказка",
                                               "FormSample-PageControl1-TabSheet1-Hint=О странице"};
    EXPECT_EQ(missing, expected);
}

TEST(TranslateForm, EditableComboBoxTextIsTranslatedAfterItsItems)
{
    // The entry for the typed text comes first in the file, so the order of work cannot simply
    // follow the order of entries.
    DictionaryFile dict("<Form-Combo-Text><ENG>typed</ENG></Form-Combo-Text>"
                        "<Form-Combo-Items-Strings_0><ENG>item</ENG></Form-Combo-Items-Strings_0>",
                        1);
    QDialog form;
    form.setObjectName("Form");
    auto* combo = new QComboBox(&form);
    combo->setObjectName("Combo");
    combo->setEditable(true);
    combo->addItem("пункт");
    // Differs from the only item, which is also the current one. Qt copies a changed current item
    // into the edit field, so translating the items last would leave "item" there instead of
    // "typed".
    combo->setEditText("набрано");
    TranslateForm(&form);
    EXPECT_EQ(combo->itemText(0), "item");
    EXPECT_EQ(combo->currentText(), "typed");
}

TEST(TranslateForm, MenuItemsAndTheirOwnHints)
{
    // In the file the accelerator mark is written "&amp;"; the parser turns it back into the "&"
    // that Qt expects in a menu text.
    DictionaryFile dict("<Form1-MenuExit-Caption><ENG>E&amp;xit</ENG></Form1-MenuExit-Caption>"
                        "<Form1-MenuFile-Caption><ENG>&amp;File</ENG></Form1-MenuFile-Caption>",
                        1);
    QMainWindow main;
    main.setObjectName("Form1");
    QMenu* menu = main.menuBar()->addMenu("&Файл");
    menu->setObjectName("MenuFile");
    // No tooltip is set here. Qt then answers with the text stripped of its "&" and dots, which
    // would look like a hint of its own if it were not recognised.
    auto* exit = new QAction("В&ыход...", &main);
    exit->setObjectName("MenuExit");
    auto* hinted = new QAction("Сохранить", &main);
    hinted->setObjectName("MenuSave");
    hinted->setToolTip("Сохранить всё");
    menu->addAction(exit);
    menu->addAction(hinted);
    TranslateForm(&main);
    EXPECT_EQ(menu->title(), "&File");
    EXPECT_EQ(exit->text(), "E&xit");
    std::vector<std::string> missing;
    for (const auto& m : MissingTranslations()) missing.push_back(m.entry);
    // For one action the caption is reported before the hint.
    const std::vector<std::string> expected = {"Form1-MenuSave-Caption", "Form1-MenuSave-Hint"};
    EXPECT_EQ(missing, expected) << "a tooltip Qt derives from the text is no text of its own";
}

TEST(Language, LookupsFromManyThreadsWhileTextsAreAdded)
{
    DictionaryFile dict(Entry("Ошибка", "Error"), 1);
    // Threads count their wrong answers here and the main thread checks the sum after they end.
    // The counter is atomic because several may raise it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied, since the loop changes it while the threads run. The
        // counter can be a reference because it outlives the join.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                if (TranslateText(std::string("Ошибка")) != "Error") ++wrong;
                // The remainder limits each thread to 50 texts, asked for 40 times each in 2000
                // rounds. The thread number keeps them apart from those of the others.
                const std::string text = "Текст " + std::to_string(t) + "-" + std::to_string(i % 50);
                if (TranslateText(text) != text) ++wrong;
            }
        });
    }
    // Joining comes before the counts are read, and a thread still joinable when destroyed would
    // end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads with 50 texts each make 400 entries: fewer would mean lost additions, more would
    // mean duplicates.
    EXPECT_EQ(MissingTranslations().size(), 8u * 50u);
    EXPECT_TRUE(SaveDictionary());
}

TEST(CodePages, DetectAndConvert)
{
    const std::string cp1251 = Utf8ToCp1251("Привет");
    // The code page goes both ways: 0 asks for detection, and the number found is written back. It
    // is set to 0 again before the UTF-8 text, or the 1251 left by the first call would be taken
    // as given.
    int cp = 0;
    EXPECT_EQ(MultiByteToWide(cp1251.data(), int(cp1251.size()), &cp), "Привет");
    EXPECT_EQ(cp, 1251);
    const std::string utf8 = "Привет";
    cp = 0;
    EXPECT_EQ(MultiByteToWide(utf8.data(), int(utf8.size()), &cp), "Привет");
    EXPECT_EQ(cp, 65001);
    EXPECT_EQ(DetectCodePage("", 0), 0);
    // Plain ASCII reads the same in 1251 and in UTF-8, and 1251 is the answer; an empty input
    // gives 0 instead.
    EXPECT_EQ(DetectCodePage("abc", 3), 1251);
    cp = 932;
    EXPECT_TRUE(MultiByteToWide("abc", 3, &cp).isEmpty()) << "unknown code page";
}

}  // namespace
