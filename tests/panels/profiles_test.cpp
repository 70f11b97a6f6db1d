// Device profiles: the file read and written back byte for byte, its defaults and hostile files,
// the three outcomes of a save, the folder scan and its order, matching to a device and the one
// "no active profile" state.
#include "canopen/ErrorReporter.h"
#include "common/Cp1251.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "panels/ProfileEditing.h"
#include "panels/ProfileStore.h"
#include "support/FileSizeLimit.h"
#include "support/JournalTexts.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <functional>
#include <fstream>
#include <gtest/gtest.h>

namespace {

const char* const kProfilesDir = ".\\Settings\\Profiles\\";

struct ProfilesTest : ::testing::Test {
    void SetUp() override
    {
        ProgramSettings.ProfilesDir = kProfilesDir;
        ErrorsJournal().Clear();
        previousStore = SetProfileStore(&store);
    }
    void TearDown() override
    {
        SetProfileStore(previousStore);
        ProcessPostedGuiWork();
        ErrorsJournal().Clear();
    }

    std::string FolderRel() const { return "Settings/Profiles/"; }
    void Put(const std::string& name, const std::string& fixture)
    {
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(TestData("profiles/" + fixture), bytes)) << fixture;
        exe.Write(FolderRel() + name, bytes);
    }
    void PutText(const std::string& name, const std::string& utf8) { exe.Write(FolderRel() + name, Utf8ToCp1251(utf8)); }
    std::string Fixture(const std::string& fixture)
    {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(TestData("profiles/" + fixture), bytes));
        return bytes;
    }
    std::string FileBytes(const std::string& name) const { return exe.Read(FolderRel() + name); }
    std::vector<std::string> Journal()
    {
        ProcessPostedGuiWork();
        return JournalTexts();
    }
    // What a profile holds, as one text: its fields through the writer, and its name.
    static std::string Snapshot(const TProfileFull& p)
    {
        return p.FileName + "\n" + ProfileToXml(p).renderText();
    }

    ScratchExeDir exe;
    ScopedDialogs dialogs;
    TProfileStore store;
    TProfileStore* previousStore = nullptr;
};

TEST_F(ProfilesTest, EveryFieldIsReadAndWrittenBackByteForByte)
{
    Put("full.xml", "full.xml");
    TProfileFull p;
    ASSERT_TRUE(store.LoadProfile("full.xml", p));
    EXPECT_TRUE(dialogs->asked.empty());

    EXPECT_EQ(p.FileName, "full.xml");
    struct Field {
        const char* name;
        int64_t got;
        int64_t expected;
    };
    const Field fields[] = {
        {"Product_Code_Low", p.Product_Code_Low, 4660},
        {"Product_Code_Low_Any", p.Product_Code_Low_Any, 0},
        {"Product_Code_High", p.Product_Code_High, 22136},
        {"Product_Code_High_Any", p.Product_Code_High_Any, 1},
        {"Revision_Number_Low", p.Revision_Number_Low, 39612},
        {"Revision_Number_Low_Any", p.Revision_Number_Low_Any, 0},
        {"Revision_Number_High", p.Revision_Number_High, 7783},
        {"Revision_Number_High_Any", p.Revision_Number_High_Any, 1},
        {"VendorToken", p.VendorToken, 0xABCD},
        {"Edit_OsIndex1", p.Edit_OsIndex1, 0x5150},
        {"Edit_OsSubindex1", p.Edit_OsSubindex1, 3},
        {"Edit_OsNextValueVarIndex", p.Edit_OsNextValueVarIndex, 0x5151},
        {"Edit_OsNextValueVarSubindex", p.Edit_OsNextValueVarSubindex, 0},
        {"Edit_ControlIndex", p.Edit_ControlIndex, 0x5150},
        {"Edit_ControlSubindex", p.Edit_ControlSubindex, 2},
        {"Edit_SamplingRateIndex", p.Edit_SamplingRateIndex, 0x5150},
        {"Edit_SamplingRateSubindex", p.Edit_SamplingRateSubindex, 11},
        {"ScopeTriggerIndex", p.ScopeTriggerIndex, 0x5160},
        {"LE_ReqDat1Index", p.LE_ReqDat1Index, 0x2506},
        {"LE_ReqDat1Subindex", p.LE_ReqDat1Subindex, 1},
        {"LE_AnsDat1Index", p.LE_AnsDat1Index, 0x2506},
        {"LE_AnsDat1Subindex", p.LE_AnsDat1Subindex, 2},
        {"LE_DataL1Index", p.LE_DataL1Index, 0x2506},
        {"LE_DataL1Subindex", p.LE_DataL1Subindex, 3},
        {"LE_DataH1Index", p.LE_DataH1Index, 0x2506},
        {"LE_DataH1Subindex", p.LE_DataH1Subindex, 4},
        {"CheckBoxFaultsEnumEnabled", p.CheckBoxFaultsEnumEnabled, 1},
        {"CB_FaultsLinkedEnum", p.CB_FaultsLinkedEnum, 102},
        {"CB_EventsLinkedEnum", p.CB_EventsLinkedEnum, -7},
        {"LE_Tests1Index", p.LE_Tests1Index, 0x2540},
        {"LE_Tests1Subindex", p.LE_Tests1Subindex, 1},
        {"LE_Tests2Index", p.LE_Tests2Index, 0x2540},
        {"LE_Tests2Subindex", p.LE_Tests2Subindex, 2},
        {"LE_Tests3Index", p.LE_Tests3Index, 0x2540},
        {"LE_Tests3Subindex", p.LE_Tests3Subindex, 3},
        {"CpuType", p.CpuType, 3},
    };
    for (const Field& f : fields) EXPECT_EQ(f.got, f.expected) << f.name;
    EXPECT_EQ(p.FirmwareFileMask, "drive_*.efw");

    EXPECT_EQ(p.MainPanel.Xml.childCount(), 2);
    EXPECT_TRUE(p.MainPanel.Background.isNull());
    ASSERT_EQ(p.Panels.size(), 3u);
    EXPECT_EQ(p.Panels[0].Name(), "Пуск и останов");
    EXPECT_EQ(p.Panels[0].Background.size(), QSize(4, 2)) << "a PNG is decoded";
    EXPECT_EQ(p.Panels[1].Name(), "Broken picture");
    EXPECT_TRUE(p.Panels[1].Background.isNull()) << "invalid Base64 gives no picture";
    EXPECT_EQ(p.Panels[2].Name(), "Windows metafile");
    EXPECT_TRUE(p.Panels[2].Background.isNull()) << "a metafile is not decoded here";

    // Written back under other names: the same bytes each time (the Cyrillic names as the same
    // windows-1251 bytes, every picture text as it was), and the profile in memory unchanged.
    const std::string before = p.MainPanel.Xml.renderText() + p.Panels[0].Xml.renderText();
    for (const char* name : {"copy1.xml", "copy2.xml"}) {
        p.FileName = name;
        ASSERT_EQ(store.SaveProfile(p, false), ProfileWriteResult::Saved);
        EXPECT_EQ(FileBytes(name), Fixture("full.xml")) << name;
    }
    EXPECT_EQ(p.MainPanel.Xml.renderText() + p.Panels[0].Xml.renderText(), before);
    EXPECT_EQ(p.Panels.size(), 3u);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(ProfilesTest, ManufacturerKeyAndProcessorDefaults)
{
    struct KeyCase {
        const char* text;
        uint32_t key;
    };
    const KeyCase keys[] = {
        {"0000ABCD", 0xABCD}, {"abcd", 0xABCD},  {"80000000", 0x80000000u}, {"FFFFFFFF", 0xFFFFFFFFu},
        {"", 0},              {nullptr, 0},      {"xyz", 0},                {"0x12", 0},
        {" 12", 0},           {"12 ", 0},        {"-1", 0},                 {"1FFFFFFFF", 0xFFFFFFFFu},
    };
    for (const KeyCase& c : keys) EXPECT_EQ(ParseVendorToken(c.text), c.key) << (c.text ? c.text : "(none)");
    for (const uint32_t key : {0xABCDu, 0x80000000u, 0u, 0x12345678u}) {
        TProfileFull p;
        p.VendorToken = key;
        const XMLNode root = ProfileToXml(p).childAt(0);
        TProfileFull back;
        ProfileFromXml(root, back);
        EXPECT_EQ(back.VendorToken, key);
        if (key == 0xABCD) {
            EXPECT_STREQ(root.findChild("Device").findChild("VendorToken").findAttribute("value"), "0000ABCD");
        }
    }

    struct CpuCase {
        const char* settings;
        int32_t cpuType;
        const char* mask;
    };
    const CpuCase cpus[] = {
        {"<CpuType value='0'/>", 0, "*.out"},
        {"<CpuType value='1'/>", 1, "*.out"},
        {"<CpuType value='2'/>", 2, "*.elf"},
        {"<CpuType value='3'/>", 3, "*.efw"},
        {"<CpuType value='4'/>", 4, "*.out"},
        {"<CpuType value='7'/>", 7, ""},
        {"", 1, "*.out"},
        {"<CpuType value='two'/>", 1, "*.out"},
        {"<CpuType value='2'/><FirmwareFileMask value='x*.bin'/>", 2, "x*.bin"},
        {"<CpuType value='2'/><FirmwareFileMask value=''/>", 2, "*.elf"},
    };
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    for (const CpuCase& c : cpus) {
        TProfileFull p;
        ProfileFromXml(XMLNode::parseFromString(std::string("<root><Settings>") + c.settings + "</Settings></root>"), p);
        EXPECT_EQ(p.CpuType, c.cpuType) << c.settings;
        EXPECT_EQ(p.FirmwareFileMask, c.mask) << c.settings;
        // The mask is always written, so a file we wrote reads back the same.
        TProfileFull back;
        ProfileFromXml(ProfileToXml(p).childAt(0), back);
        EXPECT_EQ(back.CpuType, c.cpuType);
        EXPECT_EQ(back.FirmwareFileMask, c.mask);
    }

    // A new record is what a file that names nothing gives.
    TProfileFull fresh, fromNothing;
    ProfileFromXml(XMLNode::parseFromString("<root/>"), fromNothing);
    EXPECT_EQ(Snapshot(fresh), Snapshot(fromNothing));
}

TEST_F(ProfilesTest, FilesThatLackPartsTakeTheDefaults)
{
    Put("noAny.xml", "noAny.xml");
    Put("noDevice.xml", "noDevice.xml");
    Put("noControlPanel.xml", "noControlPanel.xml");

    // Without `any` a profile loads as a wildcard for every code, yet the scan takes the codes as
    // exact: a file the program writes always carries the flags.
    TProfileFull p;
    ASSERT_TRUE(store.LoadProfile("noAny.xml", p));
    EXPECT_TRUE(p.Product_Code_Low_Any && p.Product_Code_High_Any && p.Revision_Number_Low_Any && p.Revision_Number_High_Any);
    EXPECT_EQ(p.Product_Code_Low, 5);
    EXPECT_EQ(p.Revision_Number_High, 8);
    EXPECT_EQ(p.VendorToken, 0x12345678u);
    store.ScanProfiles();
    ASSERT_EQ(store.Previews.size(), 3u);
    const TProfilePreview& preview = store.Previews[0];
    EXPECT_EQ(preview.FileName, "noAny.xml");
    EXPECT_FALSE(preview.Product_Code_Low_Any || preview.Product_Code_High_Any || preview.Revision_Number_Low_Any ||
                 preview.Revision_Number_High_Any);
    EXPECT_EQ(store.Match(0x00060005, 0x00080007, 0x12345678), std::vector<std::string>{"noAny.xml"});
    EXPECT_TRUE(store.Match(0x00060006, 0x00080007, 0x12345678).empty());
    p.FileName = "noAny.xml";
    ASSERT_EQ(store.SaveProfile(p, true), ProfileWriteResult::Saved);
    EXPECT_NE(FileBytes("noAny.xml").find("<Product_Code_Low value=\"5\" any=\"1\"/>"), std::string::npos);

    // No `Device`: every code a wildcard; the settings still read.
    ASSERT_TRUE(store.LoadProfile("noDevice.xml", p));
    EXPECT_TRUE(p.Product_Code_Low_Any && p.Revision_Number_High_Any);
    EXPECT_EQ(p.CpuType, 2);
    EXPECT_EQ(p.FirmwareFileMask, "*.elf");

    // No `ControlPanel`: an empty main panel, written as an empty element on the next save; a value
    // that is no number takes its default.
    ASSERT_TRUE(store.LoadProfile("noControlPanel.xml", p));
    EXPECT_EQ(p.MainPanel.Xml.childCount(), 0);
    EXPECT_STREQ(p.MainPanel.Xml.nodeName(), "ControlPanel");
    EXPECT_TRUE(p.Panels.empty());
    EXPECT_EQ(p.Edit_OsIndex1, 0);
    EXPECT_FALSE(p.Product_Code_Low_Any);
    ASSERT_EQ(store.SaveProfile(p, true), ProfileWriteResult::Saved);
    const std::string written = Cp1251ToUtf8(FileBytes("noControlPanel.xml"));
    EXPECT_NE(written.find("\t\t<FirmwareFileMask value=\"*.elf\"/>\n\t\t<ControlPanel/>\n\t</Settings>"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("ControlPanels"), std::string::npos) << "no further panels, no element for them";
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(ProfilesTest, HostileFilesAndNamesLeaveTheTargetAsItWas)
{
    Put("full.xml", "full.xml");
    Put("bad_notXml.xml", "bad_notXml.xml");
    Put("bad_otherRoot.xml", "bad_otherRoot.xml");
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    PutText("bad_tooDeep.xml", "<root>" + deep);
    exe.Write("Settings/outside.xml", Fixture("full.xml"));

    const NamedPipe pipe(exe / (FolderRel() + "pipe.xml"));

    TProfileFull target;
    ASSERT_TRUE(store.LoadProfile("full.xml", target));
    const std::string before = Snapshot(target);

    const std::string folder = PathText(ProfilesFolder());
    struct Case {
        const char* name;
        const char* shownPath;  // after the folder
    };
    const Case cases[] = {
        {"bad_notXml.xml", "/bad_notXml.xml"},
        {"bad_otherRoot.xml", "/bad_otherRoot.xml"},
        {"bad_tooDeep.xml", "/bad_tooDeep.xml"},
        {"missing.xml", "/missing.xml"},
        {"pipe.xml", "/pipe.xml"},  // a named pipe, never waited on for a writer
        {"..\\outside.xml", "/..\\outside.xml"},
        {"../outside.xml", "/../outside.xml"},
        {"..", "/.."},
        {"", "/"},
        {"a\nb.xml", "/a\nb.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->asked.clear();
        EXPECT_FALSE(store.LoadProfile(c.name, target));
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(dialogs->Messages()[0].toStdString(), "Ошибка открытия файла настроек" + folder + c.shownPath);
        EXPECT_EQ(Snapshot(target), before) << "the target keeps its content and its name";
    }

    // A file with more components than a window can hold is refused, with its own message; one at
    // the bound loads.
    for (const int count : {kProfileComponentsMax, kProfileComponentsMax + 1}) {
        // Nested components count too: a group box and its label are two.
        std::string fields = "<GroupBox><Controls><Label/></Controls></GroupBox>";
        for (int i = 2; i < count; ++i) fields += "<ViewVar pos_x='1'/>";
        PutText("many.xml", "<root><Settings><ControlPanel>" + fields + "</ControlPanel></Settings></root>");
        dialogs->asked.clear();
        TProfileFull many = target.Clone();
        const bool loaded = store.LoadProfile("many.xml", many);
        SCOPED_TRACE(count);
        if (count <= kProfileComponentsMax) {
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(dialogs->Messages().empty());
            continue;
        }
        EXPECT_FALSE(loaded);
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_NE(dialogs->Messages()[0].toStdString().find("больше 2000 компонентов"), std::string::npos);
        EXPECT_EQ(Snapshot(many), before) << "the target keeps its content";
    }

    // A name that would lead out of the folder is never written either.
    TProfileFull escape = target.Clone();
    for (const char* name : {"..\\outside.xml", "../outside.xml", "", ".", "x\x01.xml"}) {
        escape.FileName = name;
        EXPECT_EQ(store.SaveProfile(escape, true), ProfileWriteResult::Failed) << name;
    }
    EXPECT_EQ(exe.Read("Settings/outside.xml"), Fixture("full.xml"));
    EXPECT_EQ(Journal().size(), 5u);
}

TEST_F(ProfilesTest, SaveTellsSavedExistsAndFailed)
{
    TProfileFull p;
    p.FileName = "Привод.xml";
    p.Product_Code_Low = 17;

    // The folder does not exist yet: it is made.
    ASSERT_EQ(store.SaveProfile(p, false), ProfileWriteResult::Saved);
    const std::string first = FileBytes("Привод.xml");
    EXPECT_NE(first.find("value=\"17\""), std::string::npos);

    // Overwrite clear on an existing file: nothing written, nothing said.
    p.Product_Code_Low = 18;
    EXPECT_EQ(store.SaveProfile(p, false), ProfileWriteResult::Exists);
    EXPECT_EQ(FileBytes("Привод.xml"), first);
    EXPECT_TRUE(Journal().empty());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(store.SaveProfile(p, true), ProfileWriteResult::Saved);
    EXPECT_NE(FileBytes("Привод.xml").find("value=\"18\""), std::string::npos);

    // The profiles folder names a regular file: the save fails and says so (a permission check
    // would not do: the tests may run as root).
    exe.Write("blocked", "a file, not a folder");
    ProgramSettings.ProfilesDir = ".\\blocked\\";
    EXPECT_EQ(store.SaveProfile(p, true), ProfileWriteResult::Failed);
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rfind("Не удалось сохранить профиль устройства " + PathText(exe / "blocked" / "Привод.xml"), 0), 0u)
        << journal[0];

    // No name at all: nothing to write into.
    ProgramSettings.ProfilesDir = kProfilesDir;
    TProfileFull unnamed;
    EXPECT_EQ(store.SaveProfile(unnamed, true), ProfileWriteResult::Failed);
}

TEST_F(ProfilesTest, ScanListsXmlFilesInTheOrderWindowsListsThem)
{
    // No folder: no profiles, nothing reported.
    store.ScanProfiles();
    EXPECT_TRUE(store.Previews.empty());
    EXPECT_TRUE(Journal().empty());

    for (const char* name : {"b.xml", "A.XML", "c.Xml", "Б.xml", "а.xml", ".hidden.xml"}) Put(name, "full.xml");
    Put("broken.xml", "bad_notXml.xml");
    Put("notes.txt", "full.xml");
    Put("x.xml.bak", "full.xml");
    std::filesystem::create_directories(exe / (FolderRel() + "folder.xml"));
    const NamedPipe pipe(exe / (FolderRel() + "pipe.xml"));

    store.ScanProfiles();
    std::vector<std::string> names;
    for (const TProfilePreview& p : store.Previews) names.push_back(p.FileName);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.xml", "A.XML", "b.xml", "c.Xml", "а.xml", "Б.xml"}));
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 2u) << "the broken file and the named pipe are left out, the scan goes on";
    EXPECT_EQ(journal[0], "Ошибка открытия файла настроек" + PathText(ProfilesFolder() / "broken.xml"));
    EXPECT_EQ(journal[1], "Ошибка открытия файла настроек" + PathText(ProfilesFolder() / "pipe.xml"));
    EXPECT_TRUE(dialogs->asked.empty()) << "a scan asks nobody";
    // Scanned again and again (the window scans on every showing), the file as it was is not
    // reported again; changed, and still unreadable, it is, once.
    for (int scan = 0; scan < 3; ++scan) store.ScanProfiles();
    EXPECT_EQ(Journal().size(), 2u) << "one row per state of the file, not one per scan";
    {
        std::ofstream more(ProfilesFolder() / "broken.xml", std::ios::app | std::ios::binary);
        more << "<more/>";
    }
    for (int scan = 0; scan < 3; ++scan) store.ScanProfiles();
    EXPECT_EQ(Journal().size(), 3u);

    const TProfilePreview& a = store.Previews[1];
    EXPECT_EQ(a.Product_Code_Low, 4660);
    EXPECT_FALSE(a.Product_Code_Low_Any);
    EXPECT_TRUE(a.Product_Code_High_Any);
    EXPECT_EQ(a.VendorToken, 0xABCDu);

    // Names equal when upper-cased keep one order too.
    EXPECT_TRUE(ProfileNameLess("A.xml", "a.xml"));
    EXPECT_FALSE(ProfileNameLess("a.xml", "A.xml"));
    EXPECT_TRUE(ProfileNameLess("ab.xml", "abc.xml"));
    EXPECT_TRUE(ProfileNameLess("a.xml", "_.xml")) << "'a' upper-cased is 'A', which comes before '_'";
    EXPECT_TRUE(ProfileNameLess("Z.xml", "_.xml"));
}

TEST_F(ProfilesTest, MatchingFollowsTheFiveRules)
{
    const auto preview = [](const char* name, int32_t codes[4], bool any[4], uint32_t key) {
        TProfilePreview p;
        p.FileName = name;
        p.Product_Code_Low = codes[0];
        p.Product_Code_High = codes[1];
        p.Revision_Number_Low = codes[2];
        p.Revision_Number_High = codes[3];
        p.Product_Code_Low_Any = any[0];
        p.Product_Code_High_Any = any[1];
        p.Revision_Number_Low_Any = any[2];
        p.Revision_Number_High_Any = any[3];
        p.VendorToken = key;
        return p;
    };
    int32_t codes[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    bool allAny[4] = {true, true, true, true};
    bool none[4] = {false, false, false, false};
    TProfilePreviews previews = {preview("any.xml", codes, allAny, 0), preview("keyed.xml", codes, allAny, 0x12345678),
                                 preview("exact.xml", codes, none, 0)};
    for (int half = 0; half < 4; ++half) {
        bool one[4] = {true, true, true, true};
        one[half] = false;
        previews.push_back(preview(("half" + std::to_string(half) + ".xml").c_str(), codes, one, 0));
    }

    struct Case {
        const char* what;
        uint32_t product, revision, key;
        std::vector<std::string> fits;
    };
    const Case cases[] = {
        {"the exact device", 0x22221111, 0x44443333, 0,
         {"any.xml", "exact.xml", "half0.xml", "half1.xml", "half2.xml", "half3.xml"}},
        {"the exact device with the key", 0x22221111, 0x44443333, 0x12345678,
         {"any.xml", "keyed.xml", "exact.xml", "half0.xml", "half1.xml", "half2.xml", "half3.xml"}},
        {"another key", 0x22221111, 0x44443333, 0x12345679,
         {"any.xml", "exact.xml", "half0.xml", "half1.xml", "half2.xml", "half3.xml"}},
        {"device type differs", 0x22221112, 0x44443333, 0, {"any.xml", "half1.xml", "half2.xml", "half3.xml"}},
        {"hardware version differs", 0x22231111, 0x44443333, 0, {"any.xml", "half0.xml", "half2.xml", "half3.xml"}},
        {"software version differs", 0x22221111, 0x44443334, 0, {"any.xml", "half0.xml", "half1.xml", "half3.xml"}},
        {"software date differs", 0x22221111, 0x44453333, 0, {"any.xml", "half0.xml", "half1.xml", "half2.xml"}},
        {"nothing alike", 0, 0, 0, {"any.xml"}},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchProfiles(previews, c.product, c.revision, c.key), c.fits) << c.what;
}

TEST_F(ProfilesTest, OneStateForNoActiveProfile)
{
    Put("full.xml", "full.xml");
    Put("bad_notXml.xml", "bad_notXml.xml");
    store.ScanProfiles();
    EXPECT_EQ(ActiveDeviceProfile(), nullptr);

    ASSERT_TRUE(store.ActivateProfile("full.xml"));
    ASSERT_EQ(ActiveDeviceProfile(), &store.ActiveProfile);
    EXPECT_EQ(ActiveDeviceProfile()->Edit_OsIndex1, 0x5150);
    EXPECT_EQ(ActiveDeviceProfile()->Panels.size(), 3u);

    const std::string empty = Snapshot(TProfileFull());
    struct Case {
        const char* what;
        std::function<void()> run;
        int messages;
    };
    const Case cases[] = {
        {"the empty name", [&] { EXPECT_FALSE(store.ActivateProfile("")); }, 0},
        {"the name 0", [&] { EXPECT_FALSE(store.ActivateProfile("0")); }, 0},
        {"a file that does not load", [&] { EXPECT_FALSE(store.ActivateProfile("bad_notXml.xml")); }, 1},
        {"a file that is gone", [&] { EXPECT_FALSE(store.ActivateProfile("gone.xml")); }, 1},
        {"the connection or the last device", [&] { store.ClearActiveProfile(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store.ActivateProfile("full.xml"));
        dialogs->asked.clear();
        c.run();
        EXPECT_EQ(ActiveDeviceProfile(), nullptr);
        EXPECT_EQ(Snapshot(store.ActiveProfile), empty) << "no field of the previous profile is left";
        EXPECT_EQ(static_cast<int>(dialogs->Messages().size()), c.messages);

        // Nothing can write into the previous device's file any more.
        EXPECT_FALSE(store.SaveActiveVendorKey(0x55AA55AA));
        EXPECT_EQ(FileBytes("full.xml"), Fixture("full.xml"));
    }

    // With a profile active, the device's key is stored, written and scanned again.
    ASSERT_TRUE(store.ActivateProfile("full.xml"));
    EXPECT_TRUE(store.SaveActiveVendorKey(0x55AA55AA));
    EXPECT_NE(FileBytes("full.xml").find("<VendorToken value=\"55AA55AA\"/>"), std::string::npos);
    ASSERT_EQ(store.Previews.size(), 1u);
    EXPECT_EQ(store.Previews[0].VendorToken, 0x55AA55AAu);
    EXPECT_EQ(store.ActiveProfile.VendorToken, 0x55AA55AAu);

    // A device of unknown type takes the active profile's name in the names of saved files.
    EXPECT_EQ(DeviceNameForFiles("Неизв. устройство (1234)"), "full.xml");
    EXPECT_EQ(DeviceNameForFiles("SD-4"), "SD-4");
    store.ClearActiveProfile();
    EXPECT_EQ(DeviceNameForFiles("Неизв. устройство (1234)"), "Неизв. устройство (1234)");

    // Without a store (before start-up) no profile is active.
    SetProfileStore(nullptr);
    EXPECT_EQ(ActiveDeviceProfile(), nullptr);
    SetProfileStore(&store);
}

// An edit of the active profile whose save failed is held until it is saved or the user lets it
// go, one for each profile: another profile, a new connection and the profile again bring the edit
// back, not the old file; it follows its file when the user renames it and goes when the user
// deletes it.
TEST_F(ProfilesTest, AnEditWhoseSaveFailedIsHeldUntilSavedOrLetGo)
{
    Put("a.xml", "full.xml");
    Put("b.xml", "full.xml");
    // Edits the active profile and saves it on a full disk.
    const auto editUnsaved = [&](int32_t value) {
        store.ActiveProfile.Edit_OsIndex1 = value;
        const FileSizeLimit full(0);
        std::string failure;
        EXPECT_FALSE(store.SaveActiveProfile(&failure));
        EXPECT_EQ(failure.rfind("Не удалось сохранить профиль устройства " + PathText(ProfilesFolder() / store.ActiveProfile.FileName), 0), 0u)
            << failure;
    };
    const auto shows = [&](int32_t value) { return store.Active() && store.ActiveProfile.Edit_OsIndex1 == value; };
    ASSERT_TRUE(store.ActivateProfile("a.xml"));
    editUnsaved(0x4321);
    EXPECT_TRUE(store.ActiveHoldsKeptEdit());
    // Another profile with an edit of its own: both are held.
    ASSERT_TRUE(store.ActivateProfile("b.xml"));
    EXPECT_FALSE(shows(0x4321));
    EXPECT_FALSE(store.ActiveHoldsKeptEdit());
    editUnsaved(0x1234);
    EXPECT_EQ(store.KeptEditNames(), (std::vector<std::string>{"a.xml", "b.xml"}));
    store.ClearActiveProfile();
    ASSERT_TRUE(store.ActivateProfile("a.xml"));
    EXPECT_TRUE(shows(0x4321)) << "the edit, not the file";
    ASSERT_TRUE(store.ActivateProfile("b.xml"));
    EXPECT_TRUE(shows(0x1234));
    EXPECT_EQ(FileBytes("a.xml"), Fixture("full.xml"));
    EXPECT_EQ(FileBytes("b.xml"), Fixture("full.xml"));

    // Renamed by the user: the edit follows its file.
    std::filesystem::rename(exe / (FolderRel() + "a.xml"), exe / (FolderRel() + "c.xml"));
    store.ProfileFileMoved("a.xml", "c.xml");
    ASSERT_TRUE(store.ActivateProfile("c.xml"));
    EXPECT_TRUE(shows(0x4321));
    // Saved once the disk takes it: nothing held any more, the file holds the edit.
    EXPECT_TRUE(store.SaveKeptEdit("c.xml"));
    EXPECT_FALSE(store.KeptEdit("c.xml"));
    store.ClearActiveProfile();
    ASSERT_TRUE(store.ActivateProfile("c.xml"));
    EXPECT_TRUE(shows(0x4321)) << "read from the file";

    // Deleted by the user: the edit goes with it.
    std::filesystem::remove(exe / (FolderRel() + "b.xml"));
    store.ProfileFileMoved("b.xml", "");
    EXPECT_TRUE(store.KeptEditNames().empty());
    EXPECT_FALSE(store.ActivateProfile("b.xml"));
}

// A kept edit goes only with a save of content that holds it: a save of anything else under its
// name (the file as a window loaded it, a new profile named so while its file is gone, an older
// kept edit written back) writes nothing and leaves the edit kept.
TEST_F(ProfilesTest, NoSaveOfOtherContentDropsAKeptEdit)
{
    const std::filesystem::path file = exe / (FolderRel() + "a.xml");
    // The file as loaded, then two edits of it that fail on a full disk; their serials.
    TProfileFull asLoaded, firstEdit;
    uint64_t first = 0, second = 0;
    const auto twoFailedEdits = [&] {
        store = TProfileStore();
        Put("a.xml", "full.xml");
        ASSERT_TRUE(store.ActivateProfile("a.xml"));
        asLoaded = store.ActiveProfile.Clone();
        const FileSizeLimit full(0);
        store.ActiveProfile.Edit_OsIndex1 = 0x1111;
        EXPECT_FALSE(store.SaveActiveProfile());
        first = store.KeptEditSerial("a.xml");
        firstEdit = store.KeptEdit("a.xml")->Clone();
        store.ActiveProfile.Edit_OsIndex1 = 0x2222;
        EXPECT_FALSE(store.SaveActiveProfile());
        second = store.KeptEditSerial("a.xml");
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, first) << "each failed save keeps a new edit";
        ErrorsJournal().Clear();
    };
    TProfileFull blank;
    blank.FileName = "a.xml";
    const struct {
        const char* save;
        bool fileGone;  // removed by another program first
        std::function<ProfileWriteResult()> run;
    } others[] = {
        {"the file as loaded, written over", false, [&] { return store.SaveProfile(asLoaded, true); }},
        {"the first edit, written over the second", false,
         [&] { return store.SaveProfile(firstEdit, true, nullptr, first); }},
        {"a new profile of that name, its file gone", true, [&] { return store.SaveProfile(blank, false); }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.save);
        ASSERT_NO_FATAL_FAILURE(twoFailedEdits());
        if (other.fileGone) std::filesystem::remove(file);
        EXPECT_EQ(other.run(), ProfileWriteResult::Exists);
        if (other.fileGone) {
            EXPECT_FALSE(std::filesystem::exists(file)) << "nothing written";
        } else {
            EXPECT_EQ(FileBytes("a.xml"), Fixture("full.xml")) << "nothing written";
        }
        EXPECT_EQ(store.KeptEditSerial("a.xml"), second);
        if (const TProfileFull* kept = store.KeptEdit("a.xml")) EXPECT_EQ(kept->Edit_OsIndex1, 0x2222);
        EXPECT_TRUE(Journal().empty()) << "nothing failed";
    }
    // A new profile takes the next free name; the edit's own save writes it and lets it go.
    EXPECT_EQ(SaveUnderFreeName(store, blank, "a", 3, nullptr), std::optional<std::string>("a1.xml"));
    EXPECT_TRUE(store.SaveKeptEdit("a.xml"));
    EXPECT_EQ(store.KeptEditSerial("a.xml"), 0u);
    TProfileFull saved;
    ASSERT_TRUE(store.LoadProfile("a.xml", saved));
    EXPECT_EQ(saved.Edit_OsIndex1, 0x2222);
}

TEST_F(ProfilesTest, ClonesShareNothing)
{
    Put("full.xml", "full.xml");
    TProfileFull p;
    ASSERT_TRUE(store.LoadProfile("full.xml", p));
    const std::string before = Snapshot(p);
    TProfileFull copy = p.Clone();
    EXPECT_EQ(Snapshot(copy), before);
    EXPECT_FALSE(copy.Panels[0].Background.isNull());
    copy.MainPanel.Xml.newChild("Label");
    copy.Panels[0].Xml.setAttribute("Другая", nullptr, "name");
    copy.Panels[2].Xml.findChild("backgroundImage").deleteSubtree();
    EXPECT_EQ(Snapshot(p), before);

    // Neither does the document written from a profile, while it lives.
    XMLNode document = ProfileToXml(p);
    EXPECT_TRUE(p.MainPanel.Xml.parentNode().isNull());
    EXPECT_TRUE(p.Panels[0].Xml.parentNode().isNull());
    XMLNode settings = document.childAt(0).findChild("Settings");
    settings.findChild("ControlPanel").newChild("Label");
    settings.findChild("ControlPanels").findChild("ControlPanel").deleteSubtree();
    EXPECT_EQ(Snapshot(p), before);
}

TEST_F(ProfilesTest, AProfileChosenByPositionStaysChosenWhenAnEarlierFileAppears)
{
    Put("m.xml", "full.xml");
    Put("other.xml", "full.xml");
    store.ScanProfiles();
    const TProfilePreview& p = store.Previews.at(0);
    const uint32_t product = uint32_t(p.Product_Code_High) << 16 | uint32_t(p.Product_Code_Low);
    const uint32_t revision = uint32_t(p.Revision_Number_High) << 16 | uint32_t(p.Revision_Number_Low);
    const uint32_t key = p.VendorToken;
    constexpr int kNode = 7;
    struct Remembered {
        int32_t num;
        const char* file;
        const char* chosen;
    };
    // Nothing chosen yet (position 0), and a file that is gone: the position's file is kept by name.
    for (const Remembered r : {Remembered{0, "", "m.xml"}, Remembered{1, "gone.xml", "other.xml"}}) {
        ProgramSettings.ProfileNum[kNode] = r.num;
        ProgramSettings.ProfileFile[kNode] = r.file;
        store.ScanProfiles();
        ProfileListing listing = ListNodeProfiles(store, kNode, product, revision, key);
        ASSERT_EQ(listing.names.at(size_t(listing.selected)), r.chosen);
        Put("a.xml", "full.xml");
        store.ScanProfiles();
        listing = ListNodeProfiles(store, kNode, product, revision, key);
        EXPECT_EQ(listing.names.at(size_t(listing.selected)), r.chosen) << "a file sorting earlier takes nothing";
        fs::remove(exe.path() / (FolderRel() + "a.xml"));
    }
    // A remembered file that exists but does not fit this device stays remembered.
    ProgramSettings.ProfileNum[kNode] = 0;
    ProgramSettings.ProfileFile[kNode] = "elsewhere.xml";
    PutText("elsewhere.xml", "<root><Device><Product_Code_Low value='1'/><Product_Code_High value='1'/></Device></root>");
    store.ScanProfiles();
    ListNodeProfiles(store, kNode, product ^ 0x10001u, revision, key);
    EXPECT_EQ(ProgramSettings.ProfileFile[kNode], "elsewhere.xml");
    ProgramSettings.ProfileNum[kNode] = 0;
    ProgramSettings.ProfileFile[kNode].clear();
}

TEST(ProfileChoice, ANameWinsOverAPosition)
{
    const std::vector<std::string> names = {"a.xml", "b.xml", "c.xml"};
    struct Case {
        int32_t num;
        const char* file;
        int expected;
    };
    const Case cases[] = {
        {0, "c.xml", 2}, {2, "a.xml", 0}, {1, "", 1}, {1, "gone.xml", 1}, {3, "", -1}, {-1, "", -1}, {5, "gone.xml", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(RememberedProfilePosition(names, c.num, c.file), c.expected) << c.num << c.file;
    EXPECT_EQ(RememberedProfilePosition({}, 0, ""), -1);
}

}  // namespace
