// The program settings: the window shows and applies a settings file byte for byte, defaults and
// missing values, range checks, damaged and unwritable files, Restore defaults with Cancel, the
// removal of old oscilloscope days, and the window in English.
#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/windows/UnitSettings.h"
#include "support/FileSizeLimit.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include "ui_UnitSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

// Readable failure messages for texts of widgets.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Returns the sample settings file as raw bytes, still in its own encoding, so that a test can
// compare it byte for byte with SavedFile(). A failed read is only recorded by EXPECT_TRUE, and
// the calling test goes on with whatever bytes there are.
std::string Fixture()
{
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(TestData("settings/Settings.xml"), bytes));
    return bytes;
}

// The settings file of a scratch executable folder, with the globals reset around each test.
class Settings : public ::testing::Test {
protected:
    // These globals outlive a test, and loading a file does not reset all of them: entries of
    // ProgrammerDirs are kept and added to. Without the reset, the result of one test would depend
    // on those run before it.
    void SetUp() override
    {
        ProgramSettings = TSettings{};
        ProgrammerDirs.clear();
        SettingsHooks = {};
    }
    // A test may install hooks that capture its local variables by reference. They must be dropped
    // here, because those variables are gone once the test body has returned. The dictionary is
    // global too, and one test loads the English one.
    void TearDown() override
    {
        SettingsHooks = {};
        LoadDictionary("", 0);
    }
    // The body is what stands directly under root, so a caller supplies the current_settings
    // element itself, or leaves it out on purpose. The text is converted because the declaration
    // promises windows-1251 while the literals here are UTF-8.
    void WriteSettings(const std::string& utf8Body)
    {
        exe.Write("settings/Settings.xml",
                  Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + utf8Body + "</root>\n"));
    }
    std::string SavedFile() const { return exe.Read("settings/Settings.xml"); }
    // Converted back to UTF-8 so that it can be searched with ordinary literals; comparisons of
    // exact bytes use SavedFile() instead.
    std::string SavedText() const { return Cp1251ToUtf8(SavedFile()); }

    // Constructing it also makes its folder the executable folder, under which the program looks
    // for settings/Settings.xml. A second ScratchExeDir in a test therefore redirects the program
    // to that one.
    ScratchExeDir exe;
    ScopedDialogs dialogs;
};

TEST_F(Settings, WindowShowsTheFileAndApplyWritesItBackUnchanged)
{
    const std::string fixture = Fixture();
    exe.Write("settings/Settings.xml", fixture);
    // The constructor loads the file into ProgramSettings and ProgrammerDirs, so the form need not
    // be shown for the settings to be in use.
    TFormSettings form;
    EXPECT_TRUE(dialogs->asked.empty()) << "no message for a good file";
    form.show();
    const Ui::TFormSettings& u = *form.ui();
    EXPECT_TRUE(u.CBCloseQuest->isChecked());
    EXPECT_TRUE(u.CheckBoxUserProtectedParamWarning->isChecked());
    EXPECT_FALSE(u.CBShowHints->isChecked());
    EXPECT_FALSE(u.cbRestoreTabOnNodeChange->isChecked());
    EXPECT_FALSE(u.cbRestoreOscOnNodeChange->isChecked());
    EXPECT_FALSE(u.cbRestoreMonOnNodeChange->isChecked());
    EXPECT_FALSE(u.CheckBoxRebootErrorEna->isChecked());
    EXPECT_TRUE(u.CheckBoxRWColorsInvertion->isChecked());
    EXPECT_TRUE(u.CheckBoxHideInTray->isChecked());
    EXPECT_FALSE(u.CheckBoxUseDlogBT->isChecked());
    EXPECT_FALSE(u.CheckBoxTCPTransferEna->isChecked());
    EXPECT_FALSE(u.CheckBoxODAutoCheck->isChecked());
    EXPECT_FALSE(u.cbCheckParamRange->isChecked());
    EXPECT_TRUE(u.cbUseMonospacedFont->isChecked());
    EXPECT_FALSE(u.cbShowScopeDataTimestamp->isChecked());
    EXPECT_EQ(u.DirectoryEditProfilesDir->text(), ".\\Settings\\Profiles\\");
    EXPECT_EQ(u.editTextsUpdateUrl->text(), "http://texts.example/base.xml?a=1&b=<2>");
    EXPECT_EQ(u.cbTextsUpdatePeriod->currentIndex(), 2);
    EXPECT_EQ(u.seDelScopesDays->value(), 30);
    EXPECT_EQ(u.ComboBoxLanguage->currentIndex(), 0);
    EXPECT_EQ(u.cbDebugLogLevel->currentIndex(), 3);
    EXPECT_EQ(u.editGroupParamFormat->text(), "%p (%g)");

    // Members the window does not show.
    EXPECT_EQ(ProgramSettings.NameColumnWidth, 300);
    EXPECT_EQ(ProgramSettings.MainTimerInterval, 40000);
    EXPECT_EQ(ProgramSettings.MonitorLastFile, "C:\\Монитор\\насос.unmx");
    EXPECT_EQ(ProgramSettings.ProfileNum[5], 3);
    // 127 is the last node, as nodes run from 0 to 127. The stored -1 must come through as it is
    // and not be taken for a missing value.
    EXPECT_EQ(ProgramSettings.ProfileNum[127], -1);
    EXPECT_EQ(ProgramSettings.ProfileFile[5], "Привод & насос.xml");
    EXPECT_EQ(ProgramSettings.ProfileFile[6], "");
    // The last column, with a width one off its default of 48, so a loader that stopped early or
    // used the default would be noticed.
    EXPECT_EQ(ProgramSettings.ProfilesGridColumnWidth[5], 49);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", ProgramSettings.TimeOfLastCheckForTextsUpdate), "05.03.2024 14:07:09");
    // Product codes are signed, so a negative one is a valid key.
    EXPECT_EQ(ProgrammerDirs, (std::map<int32_t, std::string>{{-5, "C:\\fw\\neg\\"}, {17, "C:\\Прошивки\\17\\"}}));

    // Nothing was edited, so Apply has to reproduce the file exactly. That also covers what the
    // window does not show, such as the node profiles and the remembered folders, as well as the
    // encoding and the order of the keys.
    u.ButtonApply->click();
    EXPECT_EQ(SavedFile(), fixture);
    EXPECT_TRUE(dialogs->asked.empty());

    // English chosen, applied, and the window of the next start speaks English.
    u.ComboBoxLanguage->setCurrentIndex(1);
    u.ButtonOK->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_NE(SavedText().find("<ProgLanguage value=\"1\"/>"), std::string::npos);
    EXPECT_EQ(ReadProgLanguage(), 1);

    ScratchExeDir dictDir;
    fs::copy_file(fs::path(MOVARA_SOURCE_DIR) / "resources/data/lang_dict.xml", dictDir / "lang_dict.xml");
    LoadDictionary((dictDir / "lang_dict.xml").string(), ReadProgLanguage());
    // Creating dictDir made its folder the executable folder. The fixture's folder is put back
    // before the next window is constructed, or that window would not find the file saved above
    // and would start from the defaults.
    SetExeDir(exe.path());
    TFormSettings english;
    english.show();
    EXPECT_EQ(english.windowTitle(), "Settings");
    EXPECT_EQ(english.ui()->CBCloseQuest->text(), "Confirm before closing the program");
    EXPECT_EQ(english.ui()->ButtonApply->text(), "Apply");
    EXPECT_EQ(english.ui()->ComboBoxLanguage->currentIndex(), 1);
    EXPECT_EQ(english.ui()->cbTextsUpdatePeriod->itemText(1), "Every day");
    // The streamed part is evaluated only when the expectation fails, that is, when the list has
    // at least one entry, so the index 0 is valid there.
    EXPECT_TRUE(MissingTranslations().empty()) << MissingTranslations()[0].entry;
}

TEST_F(Settings, MissingFileGivesDefaultsAndTheFirstSaveCreatesEveryKey)
{
    TFormSettings form;
    const std::string path = (exe / "settings" / "Settings.xml").string();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].toStdString(), "Файл настроек " + path + " не найден. Применены настройки по умолчанию");
    EXPECT_FALSE(fs::exists(exe / "settings")) << "nothing is written before a save";

    // The defaults for a missing file are not the fallbacks for a key missing from a file that
    // exists. NameColumnWidth is 250 here but 200 there, ValueColumnWidth 113 against 50, and
    // ShowHints and TCPTransferEnable are off here but on there. ValuesMissingFromTheFile holds
    // the other set; the two must not be merged.
    const TSettings& s = ProgramSettings;
    EXPECT_EQ(s.NameColumnWidth, 250);
    EXPECT_EQ(s.ValueColumnWidth, 113);
    EXPECT_EQ(s.UnitColumnWidth, 80);
    EXPECT_FALSE(s.ShowHints);
    EXPECT_EQ(s.ProfilesDir, ".\\Settings\\Profiles\\");
    EXPECT_EQ(s.WallpaperImagesDir, exe.path().string() + "/");
    EXPECT_EQ(s.ProgLanguage, LocaleLanguage());
    EXPECT_FALSE(s.TCPTransferEnable) << "no relay port opens on a fresh installation";
    EXPECT_TRUE(s.RestoreMonOnNodeChange);
    EXPECT_EQ(s.MainTimerInterval, 250);
    EXPECT_EQ(s.DebugLogLevel, 5);
    EXPECT_EQ(s.GroupParamFormat, "%g :: %p");

    // Inserted in descending order of code; the map sorts by key, so the saved file is expected to
    // list -1 before 3.
    ProgrammerDirs[3] = "C:\\b";
    ProgrammerDirs[-1] = "C:\\a";
    ASSERT_TRUE(form.SaveSettings(ProgramSettings)) << "the missing settings folder is created";
    const std::string text = SavedText();
    std::vector<std::string> order;
    // Collects the names of the elements indented by exactly two tabs. The searched string is four
    // characters long, so the name begins at pos + 4: with pos at 100, CloseQuest starts at 104,
    // the space after it is at 114, and the length is 114 - 104 = 10. Elements one level deeper
    // have a third tab before the bracket and do not match, and the closing tag of ProgrammerDirs
    // is skipped by the test for a slash.
    for (size_t pos = text.find("\n\t\t<"); pos != std::string::npos; pos = text.find("\n\t\t<", pos + 1))
        if (text[pos + 4] != '/') order.push_back(text.substr(pos + 4, text.find_first_of(" >/", pos + 4) - pos - 4));
    std::vector<std::string> expected = {
        "CloseQuest", "UserProtectedParamWarning", "ShowHints", "NameColumnWidth", "ValueColumnWidth",
        "UnitColumnWidth", "panelScopeVarsHeight", "sgScopeVarsCursor1ColWidth", "sgScopeVarsCursor2ColWidth",
        "sgScopeVarsCursor21ColWidth", "sgScopeVarsUnitsColWidth", "sgScopeVarsScaleColWidth",
        "sgScopeVarsOffsetColWidth", "ProfilesGridColumnWidth", "ProgrammerDirs", "SDLogsDir", "FaultLogsDir",
        "OD_ParamsDir", "MonitorDir", "MonitorLastFile", "WallpaperImagesDir", "ProgLanguage", "MainTimerInterval",
        "ProfilesDir", "RebootErrorEna", "RWColorsInvertion", "HideInTray", "UseDlogBT", "TCPTransferEnable",
        "ODAutoCheck", "TextsUpdateURL", "TextsUpdatePeriod", "TimeOfLastCheckForTextsUpdate", "UseMonospacedFont",
        "CheckParamRange", "RestoreOscOnNodeChange", "RestoreMonOnNodeChange", "RestoreTabOnNodeChange",
        "ShowScopeDataTimestamp", "InvertOscWindow"};
    // Every node gets an element even when no profile was ever assigned to it, and these stand
    // between InvertOscWindow and the last three keys.
    for (int n = 0; n < 128; ++n) expected.push_back("Node" + std::to_string(n));
    for (const char* k : {"DebugLogLevel", "DelScopesDays", "GroupParamFormat"}) expected.push_back(k);
    EXPECT_EQ(order, expected);
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the given header.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n", 0), 0u);
    EXPECT_NE(text.find("\t\t<ProgrammerDirs>\n\t\t\t<ProgrammerDir ProductCode=\"-1\" Dir=\"C:\\a\"/>\n"
                        "\t\t\t<ProgrammerDir ProductCode=\"3\" Dir=\"C:\\b\"/>\n\t\t</ProgrammerDirs>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<ProfilesGridColumnWidth col0=\"180\" col1=\"169\" col2=\"73\" col3=\"67\" col4=\"64\" col5=\"48\"/>"),
              std::string::npos);
    // A date value of 0 is written as 30.12.1899 00:00:00, the day this date type counts from.
    EXPECT_NE(text.find("<TimeOfLastCheckForTextsUpdate value=\"30.12.1899 00:00:00\"/>"), std::string::npos);
}

// A file without current_settings and one with an empty current_settings must load alike: without
// a message, and with a fallback for each key.
TEST_F(Settings, ValuesMissingFromTheFile)
{
    for (const char* body : {"", "\t<current_settings/>\n"}) {
        SCOPED_TRACE(body);
        // SetUp runs once per test and not per body, so the second pass needs its own reset.
        ProgramSettings = TSettings{};
        // Set before loading to tell a path that is left alone from one that is cleared.
        // ProfilesDir behaves differently and falls back to its default folder.
        ProgramSettings.SDLogsDir = "kept";
        WriteSettings(body);
        TFormSettings form;
        EXPECT_TRUE(dialogs->asked.empty());
        const TSettings& s = ProgramSettings;
        EXPECT_EQ(s.NameColumnWidth, 200);
        EXPECT_EQ(s.ValueColumnWidth, 50);
        EXPECT_EQ(s.UnitColumnWidth, 50);
        EXPECT_TRUE(s.ShowHints);
        EXPECT_TRUE(s.TCPTransferEnable);
        EXPECT_TRUE(s.RestoreMonOnNodeChange);
        EXPECT_EQ(s.ProgLanguage, 0);
        EXPECT_EQ(s.SDLogsDir, "kept") << "a path missing from the file is left as it is";
        EXPECT_EQ(s.ProfilesDir, ".\\Settings\\Profiles\\");
        EXPECT_EQ(s.ProfilesGridColumnWidth[0], 180);
        EXPECT_EQ(s.TimeOfLastCheckForTextsUpdate, 0);
    }
}

TEST_F(Settings, ValuesOutOfRangeOrUnreadableCountAsMissing)
{
    // One character more than the 299 the profiles folder field accepts, so it is the shortest
    // path that is too long.
    const std::string longPath(300, 'x');
    // Each case loads a file with a single element and reads the member back as text; a
    // floating-point date therefore appears as 0.000000. Fallbacks apply value by value: with
    // col0="x" and col3="5", column 0 becomes 180 while column 3 keeps its 5. A date without
    // leading zeros, 1.2.2020 3:4:5, is accepted and saved padded, but 31.02.2020 is no real day
    // and gives 0.
    struct Case {
        std::string element;
        std::function<std::string()> read;
        std::string expected;
        std::string saved;  // the element as the next save writes it; empty: not checked
    } cases[] = {
        {"<MainTimerInterval value=\"abc\"/>", [] { return std::to_string(ProgramSettings.MainTimerInterval); }, "250", ""},
        {"<MainTimerInterval value=\"0\"/>", [] { return std::to_string(ProgramSettings.MainTimerInterval); }, "250",
         "<MainTimerInterval value=\"250\"/>"},
        {"<MainTimerInterval value=\"-40\"/>", [] { return std::to_string(ProgramSettings.MainTimerInterval); }, "250", ""},
        {"<CloseQuest value=\"7\"/>", [] { return std::to_string(ProgramSettings.CloseQuest); }, "1",
         "<CloseQuest value=\"1\"/>"},
        {"<DebugLogLevel value=\"300\"/>", [] { return std::to_string(ProgramSettings.DebugLogLevel); }, "5", ""},
        {"<TextsUpdatePeriod value=\"9\"/>", [] { return std::to_string(ProgramSettings.TextsUpdatePeriod); }, "0", ""},
        {"<ProgLanguage value=\"2\"/>", [] { return std::to_string(ProgramSettings.ProgLanguage); }, "0", ""},
        {"<DelScopesDays value=\"-3\"/>", [] { return std::to_string(ProgramSettings.DelScopesDays); }, "0", ""},
        {"<NameColumnWidth value=\"-5\"/>", [] { return std::to_string(ProgramSettings.NameColumnWidth); }, "200", ""},
        {"<ProfilesGridColumnWidth col0=\"x\" col3=\"5\"/>",
         [] { return std::to_string(ProgramSettings.ProfilesGridColumnWidth[0]) + "," +
                     std::to_string(ProgramSettings.ProfilesGridColumnWidth[3]); },
         "180,5", ""},
        {"<ProfilesDir value=\"" + longPath + "\"/>", [] { return ProgramSettings.ProfilesDir; }, ".\\Settings\\Profiles\\", ""},
        {"<TimeOfLastCheckForTextsUpdate value=\"31.02.2020 10:00:00\"/>",
         [] { return std::to_string(ProgramSettings.TimeOfLastCheckForTextsUpdate); }, "0.000000", ""},
        {"<TimeOfLastCheckForTextsUpdate value=\"1.2.2020 3:4:5\"/>",
         [] { return FormatDateTime("dd.mm.yyyy hh:nn:ss", ProgramSettings.TimeOfLastCheckForTextsUpdate); },
         "01.02.2020 03:04:05", "<TimeOfLastCheckForTextsUpdate value=\"01.02.2020 03:04:05\"/>"},
        {"<Node9 ProfileNum=\"junk\"/>", [] { return std::to_string(ProgramSettings.ProfileNum[9]); }, "0", ""},
        {"<Node9 ProfileNum=\"2\" ProfileFile=\"" + longPath + "\"/>", [] { return ProgramSettings.ProfileFile[9]; }, "",
         "<Node9 ProfileNum=\"2\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        ProgramSettings = TSettings{};
        WriteSettings("\t<current_settings>\n\t\t" + c.element + "\n\t</current_settings>\n");
        TFormSettings form;
        EXPECT_EQ(c.read(), c.expected);
        if (!c.saved.empty()) {
            ASSERT_TRUE(form.SaveSettings(ProgramSettings));
            // The tabs before and the line break after make the whole line match, so an attribute
            // that should have been dropped, such as the overlong ProfileFile, would be noticed.
            EXPECT_NE(SavedText().find("\t\t" + c.saved + "\n"), std::string::npos) << SavedText().substr(0, 300);
        }
    }
}

TEST_F(Settings, UnknownElementsSurviveAndProgrammerDirsAreRewritten)
{
    WriteSettings("\t<current_settings>\n"
                  "\t\t<ProgrammerDirs>\n"
                  "\t\t\t<ProgrammerDir ProductCode=\"9\" Dir=\"C:\\nine\"/>\n"
                  "\t\t\t<ProgrammerDir ProductCode=\"4\" Dir=\"\"/>\n"
                  "\t\t\t<ProgrammerDir ProductCode=\"x\" Dir=\"C:\\zero\"/>\n"
                  "\t\t</ProgrammerDirs>\n"
                  "\t\t<Unknown value=\"u\"/>\n"
                  "\t\t<CloseQuest value=\"1\" note=\"mine\"/>\n"
                  "\t</current_settings>\n"
                  "\t<Elsewhere a=\"1\"/>\n");
    ProgrammerDirs[2] = "C:\\two";  // the map is not emptied by loading
    TFormSettings form;
    // Three rules meet here: an unreadable product code counts as 0, an entry with an empty folder
    // is not taken, and the entry already in the map stays beside the loaded ones.
    EXPECT_EQ(ProgrammerDirs,
              (std::map<int32_t, std::string>{{0, "C:\\zero"}, {2, "C:\\two"}, {9, "C:\\nine"}}));
    ASSERT_TRUE(form.SaveSettings(ProgramSettings));
    const std::string text = SavedText();
    // Saving edits the document that was read. Elements already there keep their place and their
    // extra attributes, and the keys that were missing follow them, beginning with
    // UserProtectedParamWarning.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n"
                         "\t\t<Unknown value=\"u\"/>\n\t\t<CloseQuest value=\"1\" note=\"mine\"/>\n"
                         "\t\t<UserProtectedParamWarning value=\"0\"/>\n",
                         0),
              0u)
        << text.substr(0, 400);
    EXPECT_NE(text.find("col5=\"48\"/>\n"
                        "\t\t<ProgrammerDirs>\n"
                        "\t\t\t<ProgrammerDir ProductCode=\"0\" Dir=\"C:\\zero\"/>\n"
                        "\t\t\t<ProgrammerDir ProductCode=\"2\" Dir=\"C:\\two\"/>\n"
                        "\t\t\t<ProgrammerDir ProductCode=\"9\" Dir=\"C:\\nine\"/>\n"
                        "\t\t</ProgrammerDirs>\n\t\t<SDLogsDir value=\"\"/>\n"),
              std::string::npos)
        << "the remembered folders are written again after the keys before them, in ascending order, "
           "without the empty one";
    EXPECT_NE(text.find("\t</current_settings>\n\t<Elsewhere a=\"1\"/>\n</root>\n"), std::string::npos);
    EXPECT_EQ(text.find("ProductCode=\"4\""), std::string::npos);
}

// A damaged file, a named pipe in its place (which a reader would wait on for ever), or a file closed
// to the user is said, with the cause, kept aside as it is, and the defaults are used; the next save
// writes a fresh file.
TEST_F(Settings, ADamagedFileIsReportedKeptAndReplacedByDefaults)
{
    // Cut off inside a tag, after a CloseQuest of 1 that could still be read. The check below that
    // CloseQuest is false shows that nothing is taken from the part before the damage.
    const std::string damaged = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n\t\t<CloseQuest value=\"1\"";
    enum Kind { Damaged, Pipe, Closed };
    const struct {
        const char* name;
        Kind kind;
        const char* said;  // in the message
    } cases[] = {
        {"damaged bytes", Damaged, "Error: Unexpected token found"},
        {"a named pipe", Pipe, "not a regular file"},
        // The reader calls it "File not found"; the system's reason follows on a line of its own.
        {"a file closed to the user", Closed, "Error: File not found\nAt line 0, column 0.\nнет доступа\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not stop root from reading, so the file would load and the case would
        // prove nothing.
        if (c.kind == Closed && ::geteuid() == 0) {
            std::printf("%s: not tried as root (permissions do not bind)\n", c.name);
            continue;
        }
        const bool pipe = c.kind == Pipe;
        ScratchExeDir dir;
        dialogs->asked.clear();
        ProgramSettings = TSettings{};
        // Filled only for the pipe case. Declared after dir, it lives to the end of the pass and
        // is destroyed before the folder that holds the pipe.
        std::optional<NamedPipe> guard;
        if (pipe) guard.emplace(dir / "settings/Settings.xml");
        else dir.Write("settings/Settings.xml", damaged);
        if (c.kind == Closed) fs::permissions(dir / "settings/Settings.xml", fs::perms::none);
        // Compares as much as each case allows: a file without permissions cannot be read back, so
        // its presence has to do; a pipe is checked by its type, and damaged bytes are compared in
        // full.
        const auto kept = [&] {
            if (c.kind == Closed) return fs::exists(dir / "settings/Settings.xml.bad");
            return pipe ? NamedPipe::IsPipe(dir / "settings/Settings.xml.bad") : dir.Read("settings/Settings.xml.bad") == damaged;
        };
        // Asked before the window exists, while the bad file is still in place. The list of
        // messages was emptied above, so the single message expected below also means that this
        // call adds none of its own.
        EXPECT_EQ(ReadProgLanguage(), LocaleLanguage()) << "the language of the system";
        TFormSettings form;
        ASSERT_EQ(dialogs->asked.size(), 1u);
        EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
        EXPECT_TRUE(dialogs->asked[0].text.contains("Settings.xml.bad")) << dialogs->asked[0].text.toStdString();
        EXPECT_TRUE(dialogs->asked[0].text.contains(QString::fromUtf8(c.said))) << dialogs->asked[0].text.toStdString();
        EXPECT_TRUE(kept());
        EXPECT_EQ(ProgramSettings.NameColumnWidth, 250) << "the defaults are in use";
        EXPECT_FALSE(ProgramSettings.CloseQuest);
        ASSERT_TRUE(form.SaveSettings(ProgramSettings));
        EXPECT_NE(Cp1251ToUtf8(dir.Read("settings/Settings.xml")).find("<NameColumnWidth value=\"250\"/>"), std::string::npos);
        // Checked again because the save must write a new Settings.xml without touching the copy
        // set aside.
        EXPECT_TRUE(kept());
    }
}

TEST_F(Settings, AFailedSaveIsReported)
{
    // A plain file takes the name of the folder, so the folder cannot be created and the save has
    // to fail.
    exe.Write("settings", "a file where the folder should be");
    TFormSettings form;
    // Drops whatever loading reported, so that the one message expected below comes from the save.
    dialogs->asked.clear();
    EXPECT_FALSE(form.SaveSettings(ProgramSettings));
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
    EXPECT_TRUE(dialogs->asked[0].text.startsWith("Не удалось сохранить настройки в файл "));
}

// A save that does not fit on the disk (here a file-size limit) is reported and the file as it was
// stays; the next save that fits writes it.
TEST_F(Settings, ASaveThatDoesNotFitKeepsTheFile)
{
    const std::string fixture = Fixture();
    exe.Write("settings/Settings.xml", fixture);
    TFormSettings form;
    dialogs->asked.clear();
    ProgramSettings.NameColumnWidth = 321;
    {
        // Far too small for a save: the 128 node elements alone, at 11 bytes or more each, need at
        // least 1408 bytes. The inner block lifts the limit before the second save, which must
        // succeed with the same settings.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(form.SaveSettings(ProgramSettings));
    }
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].text.startsWith("Не удалось сохранить настройки в файл "));
    EXPECT_EQ(SavedFile(), fixture);
    EXPECT_TRUE(form.SaveSettings(ProgramSettings));
    EXPECT_NE(SavedText().find("<NameColumnWidth value=\"321\"/>"), std::string::npos);
}

TEST_F(Settings, RestoreDefaultsThenCancelChangesNothing)
{
    const std::string fixture = Fixture();
    exe.Write("settings/Settings.xml", fixture);
    std::vector<std::string> hookCalls;
    // The hooks are installed before the window is constructed because loading already calls them,
    // as the first expectation on hookCalls shows.
    SettingsHooks.setHints = [&](bool on) { hookCalls.push_back(on ? "hints on" : "hints off"); };
    SettingsHooks.setInvertOsc = [&](bool down) { hookCalls.push_back(down ? "invert down" : "invert up"); };
    SettingsHooks.useMonospacedGridFont = [&] { hookCalls.push_back("monospaced"); };
    Logger logger((exe / "test.log").c_str());
    Logger* previous = GlobalLogger;
    // The logger is a local variable, so the global pointer must be set back before the test ends.
    // Returning early, as a failed ASSERT would, skips that last line; the checks here are EXPECT
    // for that reason to stay so.
    GlobalLogger = &logger;

    TFormSettings form;
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"hints off", "monospaced", "invert down"}));
    EXPECT_EQ(logger.level, 3);
    // Emptied so that the later check proves that neither Restore defaults nor Cancel calls a
    // hook.
    hookCalls.clear();
    const TSettings before = ProgramSettings;
    const auto dirsBefore = ProgrammerDirs;

    form.show();
    // The file has this box off, which is also the default. Ticking it first makes the check after
    // Restore defaults meaningful.
    form.ui()->CheckBoxTCPTransferEna->setChecked(true);
    // The button only fills the widgets with the defaults. The settings, the remembered folders,
    // the log level and the file change on Apply, which is why Cancel has nothing to undo in them.
    form.ui()->Button_Restore_defs->click();
    EXPECT_EQ(form.ui()->editGroupParamFormat->text(), "%g :: %p") << "the defaults are shown";
    EXPECT_FALSE(form.ui()->CheckBoxTCPTransferEna->isChecked()) << "the relay is off by default";
    EXPECT_EQ(form.ui()->cbDebugLogLevel->currentIndex(), 5);
    form.ui()->ButtonCancel->click();
    EXPECT_EQ(ProgrammerDirs, dirsBefore);
    EXPECT_EQ(ProgramSettings.GroupParamFormat, before.GroupParamFormat);
    EXPECT_EQ(ProgramSettings.InvertOscWindow, before.InvertOscWindow);
    EXPECT_EQ(logger.level, 3);
    EXPECT_TRUE(hookCalls.empty());
    EXPECT_EQ(SavedFile(), fixture);

    // Shown again, the window holds the settings in use, not the defaults.
    form.show();
    EXPECT_EQ(form.ui()->editGroupParamFormat->text(), "%p (%g)");

    // Restore defaults and Apply: now everything the defaults cover is reset.
    form.ui()->Button_Restore_defs->click();
    form.ui()->ButtonApply->click();
    EXPECT_TRUE(ProgrammerDirs.empty());
    EXPECT_FALSE(ProgramSettings.InvertOscWindow);
    EXPECT_EQ(ProgramSettings.GroupParamFormat, "%g :: %p");
    EXPECT_EQ(logger.level, 5);
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"invert up", "hints off"}));
    // The space after the name matters: it matches a single entry but not the enclosing
    // ProgrammerDirs element.
    EXPECT_EQ(SavedText().find("<ProgrammerDir "), std::string::npos);

    // "Отключен" stops the debug log at once.
    form.ui()->cbDebugLogLevel->setCurrentIndex(0);
    form.ui()->ButtonApply->click();
    EXPECT_EQ(logger.level, 0);
    GlobalLogger = previous;
}

TEST_F(Settings, DefaultProfilesFolderButton)
{
    TFormSettings form;
    form.show();
    form.ui()->DirectoryEditProfilesDir->setText("/elsewhere");
    form.ui()->btnSetDefaultProfilesFolder->click();
    EXPECT_EQ(form.ui()->DirectoryEditProfilesDir->text(), ".\\Settings\\Profiles\\");
    EXPECT_EQ(form.ui()->DirectoryEditProfilesDir->maxLength(), 299);
}

// Two fallbacks are told apart: without a file, or with one that cannot be parsed, the system's
// language is used, while a good file that lacks the key gives 0.
TEST_F(Settings, LanguageReadBeforeTheWindowsExist)
{
    EXPECT_EQ(ReadProgLanguage(), LocaleLanguage()) << "no file";
    WriteSettings("\t<current_settings>\n\t\t<ProgLanguage value=\"1\"/>\n\t</current_settings>\n");
    EXPECT_EQ(ReadProgLanguage(), 1);
    WriteSettings("\t<current_settings/>\n");
    EXPECT_EQ(ReadProgLanguage(), 0);
    exe.Write("settings/Settings.xml", "<root><unclosed>");
    EXPECT_EQ(ReadProgLanguage(), LocaleLanguage());
}

TEST_F(Settings, OldOscilloscopeDaysAreRemoved)
{
    // Only a folder whose whole name is a real date may be removed. 2023-13-01 has no such month,
    // 2023-01-01x has a character too many, and abcd-ef-gh merely has the shape, so all three must
    // stay.
    for (const char* dir : {"2024-01-09", "2024-01-10", "2023-12-31", "abcd-ef-gh", "2023-13-01", "2023-01-01x", "keep"})
        fs::create_directories(exe / "scope" / dir / "inner");
    // Puts a file two levels down, so that the day can be removed only together with its contents.
    exe.Write("scope/2023-12-31/inner/rec.ocf", "data");
    exe.Write("scope/2023-01-02", "a file named like a day");
    exe.Write("scope/notes.txt", "text");

    // Half an hour past midnight on 10 January. With a limit of 1, 2024-01-09 is one day old and
    // goes, as does 2023-12-31, while 2024-01-10 is the current day and stays.
    const TDateTime now = EncodeDateTime(2024, 1, 10, 0, 30);
    ProgramSettings.DelScopesDays = 0;
    DeleteOldScopes(now);
    EXPECT_TRUE(fs::exists(exe / "scope" / "2023-12-31")) << "0 keeps everything";

    ProgramSettings.DelScopesDays = 1;
    DeleteOldScopes(now);
    // A directory is listed in no particular order, so the names are gathered in a set before they
    // are compared.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(exe / "scope")) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"2024-01-10", "abcd-ef-gh", "2023-13-01", "2023-01-01x", "keep", "2023-01-02",
                                           "notes.txt"}));

    fs::remove_all(exe / "scope");
    DeleteOldScopes(now);  // no folder: nothing to do
}

}  // namespace
