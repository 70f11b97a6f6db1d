// What the profiles window does without a window: the identity codes and their parts, the typed
// manufacturer key and file names, the enumeration lists, the automatic profile of a drive's
// dictionary and the new profiles saved under a free name.
#include "canopen/NodeIdentity.h"
#include "common/Cp1251.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileEditing.h"
#include "panels/ProfileStore.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// A node's dictionary from a fixture of tests/data/panels: objects in file order, their elements
// by subindex with name and group.
TNodeRecord DictionaryFixture(const std::string& name)
{
    // Every object element opens a new slot and the elements after it go into that slot, so in the
    // fixture an element must follow an object; back() on an empty list would be undefined.
    TNodeRecord record;
    record.od = std::make_shared<TOdModel>();
    QFile file(QString::fromStdString(PathText(TestData("panels/" + name))));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QXmlStreamReader xml(&file);
    int32_t index = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"object") {
            // The index is read as hexadecimal, subindex and group as decimal.
            index = a.value("index").toString().toInt(nullptr, 16);
            record.od->index.emplace_back();
        } else if (xml.name() == u"element") {
            TOdElement e;
            e.index = index;
            e.subindex = a.value("subindex").toInt();
            e.group = a.value("group").toInt();
            e.displayName = a.value("name").toString().toStdString();
            // Taken before the push below, the size of abs is the place this element is about to
            // get there, so absIndex leads back to its own entry.
            e.absIndex = static_cast<int32_t>(record.od->abs.size());
            TOdIndexSlot& slot = record.od->index.back();
            // Each entry of abs is the object's position and the element's position within it, so
            // num_items must still be the old count. The third element of the second object is
            // recorded as {1, 2}, and only then does the count become 3.
            record.od->abs.push_back({static_cast<int32_t>(record.od->index.size() - 1), slot.num_items});
            slot.elements.push_back(e);
            ++slot.num_items;
        }
    }
    // atEnd() is also true after a parse error, so a broken fixture ends the loop quietly and is
    // noticed only here.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    record.num_index = static_cast<int32_t>(record.od->index.size());
    record.num_items = static_cast<int32_t>(record.od->abs.size());
    record.ready = 1;
    return record;
}

// The attributes of an element as "name=value" in their order.
std::vector<std::string> AttributesOf(const XMLNode& e)
{
    // The order is kept, so comparing two such lists also checks the order in which the attributes
    // were written.
    std::vector<std::string> out;
    for (int i = 0; i < e.attributeCount(); ++i) out.push_back(std::string(e.attributeNameAt(i)) + "=" + e.attributeValueAt(i));
    return out;
}

std::vector<XMLNode> ChildrenNamed(const XMLNode& panel, const char* name)
{
    std::vector<XMLNode> out;
    for (int i = 0; i < panel.childCount(); ++i)
        if (std::string(panel.childAt(i).nodeName()) == name) out.push_back(panel.childAt(i));
    return out;
}

// The date code holds the day in bits 0 to 4, the month from bit 5 and the years after 2000 from
// bit 9: 0x1E67 = 15 * 512 + 3 * 32 + 7, or 2015-03-07.
TEST(ProfileIdentityTexts, DatesAndVersionsBothWays)
{
    const SwDateParts date = SplitSwDate(0x1E67);
    EXPECT_EQ(date.year, "2015");
    EXPECT_EQ(date.month, "03");
    EXPECT_EQ(date.day, "07");
    EXPECT_EQ(SwDateCodeText(EncodeSwDate(date.year, date.month, date.day)), "1E67");

    struct Case {
        const char *year, *month, *day;
        uint16_t code;
    } const cases[] = {
        {"2015", "03", "07", 0x1E67},
        {"2015", "13", "40", (15 << 9) | (12 << 5) | 31},  // month and day kept to their largest
        {"1999", "05", "05", (0 << 9) | (5 << 5) | 5},     // before 2000: 0 in the year field
        {"2100", "1", "1", (36 << 9) | (1 << 5) | 1},
        {"", "", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeSwDate(c.year, c.month, c.day), c.code) << c.year << "-" << c.month << "-" << c.day;
    // Unlike CodeText, which fills up to four digits, a date code has no leading zeros.
    EXPECT_EQ(SwDateCodeText(5), "5") << "as few digits as needed";

    const SwVersionParts v = SplitSwVersion(0x1A2B);
    EXPECT_EQ(v.high, "1A");
    EXPECT_EQ(v.low, "2B");
    // Each part is one byte in hex. "123" is cut to 23 and the empty part counts 0, hence 0x2300.
    EXPECT_EQ(JoinSwVersion("1A", "2B"), 0x1A2B);
    EXPECT_EQ(JoinSwVersion("123", ""), 0x2300) << "only the low byte of each";

    // The hardware-version alphabet, each character both ways.
    const std::string alphabet = "0123456789A ,.-/";
    // A character's place in the alphabet is its 4-bit value. Three zeros in front put the
    // character under test into the lowest four bits, so the code is simply n.
    for (uint16_t n = 0; n < 16; ++n) {
        const std::string text = std::string(3, '0') + alphabet[n];
        EXPECT_EQ(EncodeHwVersion(text), n) << text;
        EXPECT_EQ(HwVersionText(n), text);
    }
    // 1, '.', 2 and '-' stand at places 1, 13, 2 and 14, which gives the digits 1, D, 2, E. A
    // shorter text such as "x9" fills the code from the low end.
    EXPECT_EQ(EncodeHwVersion("1.2-"), 0x1D2E);
    EXPECT_EQ(HwVersionText(0x1D2E), "1.2-");
    EXPECT_EQ(EncodeHwVersion("x9"), 0x09) << "a character outside the alphabet counts 0";
    EXPECT_EQ(CodeText(0), "0000");
    EXPECT_EQ(IndexText(0x5150), "5150");
    // Four digits are a minimum width, not a limit: a longer index is shown whole.
    EXPECT_EQ(IndexText(0x12345), "12345");
    EXPECT_EQ(SubindexText(0xB), "0B");
}

TEST(ProfileTypedTexts, KeysAndFileNames)
{
    EXPECT_EQ(TypedVendorKey(""), std::optional<uint32_t>(0));
    EXPECT_EQ(TypedVendorKey("5A3C9E01"), std::optional<uint32_t>(0x5A3C9E01u));
    EXPECT_EQ(TypedVendorKey("5a3c9e01"), std::optional<uint32_t>(0x5A3C9E01u));
    // A key is exactly eight hex digits. "0x123456" and the text with a leading space are eight
    // characters long too, so counting characters is not enough; each one has to be checked.
    for (const char* bad : {"1", "1234567", "123456789", "5A3C9E0G", "0x123456", " 1234567"})
        EXPECT_EQ(TypedVendorKey(bad), std::nullopt) << bad;

    EXPECT_EQ(TypedProfileFileName("Копия1 SD-4"), std::optional<std::string>("Копия1 SD-4.xml"));
    // The typed name becomes a file in the profiles folder, so separators of both kinds, dot names
    // and control characters are refused outright, not repaired.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "..\\x", "a\tb", "a\nb"})
        EXPECT_EQ(TypedProfileFileName(bad), std::nullopt) << bad;
    EXPECT_TRUE(TypedProfileFileName(std::string(95, 'a')));
    EXPECT_FALSE(TypedProfileFileName(std::string(96, 'a'))) << "99 characters with \".xml\" at most";
    // Seven Cyrillic letters and 88 Latin ones are 95 characters but 102 bytes in UTF-8; a limit
    // in bytes would refuse this name.
    EXPECT_TRUE(TypedProfileFileName("Профиль" + std::string(88, 'a'))) << "characters count, not bytes";

    // Where TypedProfileFileName refuses, this function mends: each character that cannot stand in
    // a file name becomes an underscore, and a name of dots alone becomes a single one.
    EXPECT_EQ(FitProfileName("ПЧ-7 / 380В: \"x\"?", ".xml"), "ПЧ-7 _ 380В_ _x__");
    EXPECT_EQ(FitProfileName("a\\b\tc", ".xml"), "a_b_c");
    // The ending is passed in so that the base leaves room for it: here the base is cut to six
    // characters less than the maximum, and the number in the ending survives.
    const std::string longBase = FitProfileName(std::string(60, 'a') + std::string(60, 'b'), "50.xml");
    EXPECT_EQ(Utf8Length(longBase + "50.xml"), kProfileNameMax);
    const std::string cyrillic = FitProfileName(std::string(200, 'a') + "Ж", "");
    EXPECT_EQ(Utf8Length(cyrillic), kProfileNameMax);
    EXPECT_EQ(FitProfileName("..", ".xml"), "_");
}

TEST(ProfileTextBaseLists, EveryEnumerationAsOneLine)
{
    TTextSetDimContainer base;
    // An entry's four texts are Russian, English, short Russian and short English, in that order.
    base.sets[7] = {{"В", "V", "", ""}, {"А", "A", "", ""}, {"Гц", "Hz", "", ""}};
    base.sets[2] = {};
    base.sets[56] = {{"Неизвестное", "Unknown", "", ""}, {"Сервопривод СП-4", "Servo drive SD-4", "СП-4", "SD-4"}};
    // The lines follow the numeric order of the ids, whatever the order of filling; sorted as
    // text, 56 would come before 7. The empty set 2 still gets its line, and every text is
    // followed by a slash, the last one too.
    EXPECT_EQ(EnumerationListTexts(base, TEXT_LANG_EN),
              (std::vector<std::string>{"2 :", "7 :V/A/Hz/", "56 :Unknown/Servo drive SD-4/"}));
    EXPECT_EQ(EnumerationListTexts(base, TEXT_LANG_RU)[1], "7 :В/А/Гц/");
    // The device types are read from set 56. "Unknown" has no short text, so the long one in the
    // same language stands in for it. Without the set the list is empty.
    EXPECT_EQ(DeviceTypeListTexts(base, TEXT_LANG_EN_SHORT), (std::vector<std::string>{"Unknown", "SD-4"}));
    base.sets.erase(56);
    EXPECT_TRUE(DeviceTypeListTexts(base, TEXT_LANG_RU).empty());
}

// The fixture dictionary decides the whole result, so a change to its objects, names or groups
// moves the expectations below.
TEST(AutomaticProfile, MadeFromTheDictionary)
{
    const TNodeRecord od = DictionaryFixture("auto_profile_device.xml");
    // Both numbers are split into 16-bit halves: 0x2D1B0001 gives 0x2D1B and 0x0001. The product
    // code has to match exactly, while the revision is stored but marked as any, so the profile
    // also fits other revisions of the same product.
    const TProfileFull p = MakeAutomaticProfile(od, 0x2D1B0001, 0x30B10304);
    EXPECT_EQ(p.Product_Code_Low, 0x0001);
    EXPECT_EQ(p.Product_Code_High, 0x2D1B);
    EXPECT_FALSE(p.Product_Code_Low_Any);
    EXPECT_FALSE(p.Product_Code_High_Any);
    EXPECT_EQ(p.Revision_Number_Low, 0x0304);
    EXPECT_EQ(p.Revision_Number_High, 0x30B1);
    EXPECT_TRUE(p.Revision_Number_Low_Any);
    EXPECT_TRUE(p.Revision_Number_High_Any);
    EXPECT_EQ(p.VendorToken, 0u);
    // Index and subindex are compared as a pair, so a failure shows the whole address.
    EXPECT_EQ(std::make_pair(p.Edit_OsIndex1, p.Edit_OsSubindex1), std::make_pair(0x5150, 3));
    EXPECT_EQ(std::make_pair(p.Edit_OsNextValueVarIndex, p.Edit_OsNextValueVarSubindex), std::make_pair(0x5151, 0));
    EXPECT_EQ(std::make_pair(p.Edit_ControlIndex, p.Edit_ControlSubindex), std::make_pair(0x5150, 2));
    EXPECT_EQ(std::make_pair(p.Edit_SamplingRateIndex, p.Edit_SamplingRateSubindex), std::make_pair(0x5150, 0x0B));
    EXPECT_EQ(std::make_pair(p.LE_ReqDat1Index, p.LE_ReqDat1Subindex), std::make_pair(0x2506, 1));
    EXPECT_EQ(std::make_pair(p.LE_DataH1Index, p.LE_DataH1Subindex), std::make_pair(0x2506, 4));
    EXPECT_EQ(p.ScopeTriggerIndex, 0);
    EXPECT_TRUE(p.Panels.empty());

    const XMLNode& panel = p.MainPanel.Xml;
    std::vector<std::string> order;
    for (int i = 0; i < panel.childCount(); ++i) order.push_back(panel.childAt(i).nodeName());
    // The order of the children is part of the result: setpoint field and slider come right after
    // the buttons, before the fault and clock fields.
    EXPECT_EQ(order, (std::vector<std::string>{"Button", "Button", "Button", "ViewVar", "Slider", "ViewVar", "ViewVar"}));

    const std::vector<XMLNode> buttons = ChildrenNamed(panel, "Button");
    // ASSERT stops the test here, as the lines below index the list without a check.
    ASSERT_EQ(buttons.size(), 3u);
    // One a row, each as wide as its caption, so that no command name is cut.
    EXPECT_EQ(AttributesOf(buttons[0]), (std::vector<std::string>{"pos_x=15", "pos_y=270", "ButtonName=Пуск", "ButtonWidth=0",
                                                                  "ButtonValue=1", "index=9474", "subindex=1"}));
    // The rows are 30 apart: 270, 300, 330.
    EXPECT_EQ(AttributesOf(buttons[1])[0] + " " + AttributesOf(buttons[1])[1], "pos_x=15 pos_y=300");
    EXPECT_EQ(AttributesOf(buttons[2])[0] + " " + AttributesOf(buttons[2])[1], "pos_x=15 pos_y=330");
    EXPECT_EQ(AttributesOf(buttons[2])[6], "subindex=5");

    // The setpoint: the second element of the first object of group 3, not the object named
    // "Задание…" before it; its long name makes the field as wide as the name.
    const std::vector<XMLNode> fields = ChildrenNamed(panel, "ViewVar");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(AttributesOf(fields[0]),
              (std::vector<std::string>{"pos_x=15", "pos_y=120", "ViewVarName=Задание скорости", "index=10496", "subindex=1",
                                        "Editable=1", "ShowDimension=1", "IsDateTime=0", "VarWidth=0", "EnumEnabled=0",
                                        "Enum=-1"}));
    // The slider stands below the setpoint field, at 165 against 120, and carries the same index
    // and subindex, so both work on one object. 10496 is 0x2900.
    EXPECT_EQ(AttributesOf(ChildrenNamed(panel, "Slider").at(0)),
              (std::vector<std::string>{"pos_x=15", "pos_y=165", "SliderName=", "index=10496", "subindex=1", "SliderWidth=100",
                                        "SliderHeight=100", "SliderMax=3000.000000", "SliderMin=0.000000",
                                        "SliderOrientation=1", "ShowDimensionSlider=1"}));
    EXPECT_EQ(AttributesOf(fields[1]),
              (std::vector<std::string>{"pos_x=15", "pos_y=75", "ViewVarName=Авария", "index=9522", "subindex=1", "Editable=0",
                                        "ShowDimension=0", "IsDateTime=0", "IsBits=0", "VarWidth=115", "EnumEnabled=0",
                                        "Enum=-1"}));
    EXPECT_EQ(AttributesOf(fields[2]),
              (std::vector<std::string>{"pos_x=15", "pos_y=10", "ViewVarName=Часы", "index=9487", "subindex=0", "Editable=1",
                                        "ShowDimension=1", "IsDateTime=1", "IsBits=0", "VarWidth=150", "EnumEnabled=0",
                                        "Enum=-1"}));
}

TEST(AutomaticProfile, WhatTheDictionaryLacksIsLeftOut)
{
    const TNodeRecord od = DictionaryFixture("auto_profile_single_setpoint.xml");
    const TProfileFull p = MakeAutomaticProfile(od, 1, 2);
    // One missing subindex leaves the whole scope address at 0; the address is not filled in by
    // halves.
    EXPECT_EQ(p.Edit_OsIndex1, 0) << "0x5150 without subindex 1";
    EXPECT_EQ(p.Edit_SamplingRateIndex, 0);
    EXPECT_EQ(p.LE_ReqDat1Index, 0);
    const XMLNode& panel = p.MainPanel.Xml;
    ASSERT_EQ(panel.childCount(), 1) << "one button, and no setpoint from the single-element object or the next one";
    EXPECT_EQ(AttributesOf(panel.childAt(0))[0] + " " + AttributesOf(panel.childAt(0))[1], "pos_x=15 pos_y=270") << "the first row";

    // Without any object of group 3 the last object named as a setpoint gives it.
    TNodeRecord named = DictionaryFixture("auto_profile_single_setpoint.xml");
    // The group is changed in a dictionary loaded afresh. The model is held by a shared pointer,
    // so copying the record would have changed the first one as well.
    named.od->index[1].elements[0].group = 0;
    const XMLNode field = MakeAutomaticProfile(named, 1, 2).MainPanel.Xml.findChild("ViewVar");
    // 10752 is 0x2A00.
    EXPECT_EQ(field.attributeText("index"), "10752");
    EXPECT_EQ(field.attributeText("ViewVarName"), "Напряжение");
    EXPECT_EQ(field.attributeText("VarWidth"), "100") << "a short name keeps the field's own width";
}

// Members are destroyed in reverse order, so the scratch folder, declared first, outlives the
// dialogs and the store.
struct NewProfiles : ::testing::Test {
    void SetUp() override
    {
        ProgramSettings.ProfilesDir = ".\\Settings\\Profiles\\";
        // The global store is replaced by the fixture's own, and the former one is kept for
        // TearDown; leaving it out would leave a pointer to a destroyed store behind.
        previous = SetProfileStore(&store);
    }
    void TearDown() override
    {
        SetProfileStore(previous);
        // Work posted to the GUI thread is run here, while the fixture's members still exist, so
        // none of it reaches the next test.
        ProcessPostedGuiWork();
    }
    ScratchExeDir exe;
    ScopedDialogs dialogs;
    TProfileStore store;
    TProfileStore* previous = nullptr;
};

TEST_F(NewProfiles, TheFirstFreeNameIsTaken)
{
    std::vector<std::string> saved;
    for (int i = 0; i < 3; ++i) {
        // A new blank for each round, because saving puts the chosen file name into the profile.
        TProfileFull blank = BlankProfile();
        const auto name = SaveUnderFreeName(store, blank, "Новый профиль", 1000);
        ASSERT_TRUE(name);
        saved.push_back(*name);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"Новый профиль.xml", "Новый профиль1.xml", "Новый профиль2.xml"}));
    TProfileFull read;
    ASSERT_TRUE(store.LoadProfile("Новый профиль1.xml", read));
    EXPECT_TRUE(read.Product_Code_Low_Any && read.Product_Code_High_Any && read.Revision_Number_Low_Any &&
                read.Revision_Number_High_Any);
    EXPECT_EQ(read.CpuType, 1);
    EXPECT_EQ(read.MainPanel.Xml.childCount(), 0);

    // Every numbered name taken: nothing written, none returned.
    TProfileFull more = BlankProfile();
    // The last argument is the highest number to try. With 2, the names tried are the bare one, 1
    // and 2, and all three exist by now.
    EXPECT_FALSE(SaveUnderFreeName(store, more, "Новый профиль", 2));
    // Previews is read again from the folder, so the 3 shows that nothing was written under
    // another name.
    store.ScanProfiles();
    EXPECT_EQ(store.Previews.size(), 3u);
}

TEST_F(NewProfiles, AFolderThatCannotBeWrittenEndsTheSearch)
{
    // The profiles folder is a file: every save fails, and the search stops at the first.
    exe.Write("Settings/Profiles", "not a folder");
    TProfileFull blank = BlankProfile();
    // The limit is close to the largest int, so a search that took a failed save for a taken name
    // would go on practically without end.
    EXPECT_FALSE(SaveUnderFreeName(store, blank, "Новый профиль", std::numeric_limits<int>::max() - 1));
    // The first name is still in the profile, which shows that no second one was tried.
    EXPECT_EQ(blank.FileName, "Новый профиль.xml");
}

}  // namespace
