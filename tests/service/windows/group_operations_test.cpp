// Group runs over eight simulated drives: parameter files saved and loaded back (one file for all,
// or each drive's own file matched in a folder), the non-volatile save, connecting and the
// dictionary update, each with its result lines; what each operation does when a node left before
// its turn, and that Stop touches no further node. No run asks the user anything.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "ui_UnitParamLoad.h"
#include "GroupFixture.h"
#include "canopen/windows/OdTreeView.h"
#include "common/Helpers.h"
#include "paramsets/ParamsUploader.h"
#include "support/Sd4ScopeProfile.h"

#include <QTest>
#include <fstream>
#include <gmock/gmock.h>

namespace {

using ::testing::Contains;
using ::testing::Not;

constexpr int kValue = 0x2900;  // a writable user parameter of both models (sub 1, 2)

// The parameter files of a folder, by name.
std::vector<std::string> Files(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order. Sorting makes the list the same on each
    // run, and FileOf then returns the first match in name order.
    std::sort(names.begin(), names.end());
    return names;
}

// Adds whole save and load runs to the group fixture, plus the lookups that check their results.
// SaveSets leaves its nodes checked and its folder in EditDir, so a test that needs another
// selection must call Check after it.
struct GroupOperationsTest : GroupTest {
    // Saves the checked drives' parameters into the folder with a group run.
    void SaveSets(const fs::path& folder, const std::set<int>& nodes)
    {
        // Creates nothing when the folder already exists, so a test may save into the same folder
        // more than once.
        fs::create_directories(folder);
        Check(nodes);
        U().EditDir->setText(QString::fromStdString(folder.string()));
        // A fatal failure in a helper returns from that helper only. The wrapper ends this method
        // as well, so no run is awaited that never began.
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FILES));
        ASSERT_TRUE(RunToEnd());
        for (const int n : nodes) ASSERT_TRUE(Logged("'" + NodeLine(n) + "' сохранен.")) << n;
    }
    fs::path FileOf(const fs::path& folder, int node)
    {
        // The underscores after the number close it: a prefix ending in "_1___" does not match a
        // file of node 12, whose name goes on with "_12___". The type goes through
        // SanitizeFileName first, so that it is compared in the form a file name can hold.
        const std::string prefix = SanitizeFileName(types[node]) + "_" + std::to_string(node) + "___";
        // With a start position of 0, rfind can match only at the beginning of the name, so this
        // is a starts-with test. With no match the method returns an empty path, which callers
        // compare or test with empty().
        for (const std::string& name : Files(folder))
            if (name.rfind(prefix, 0) == 0) return folder / name;
        return {};
    }
    // Parsing goes through 64 bits before narrowing, so text holding an unsigned 32-bit number
    // does not throw: "4294967295" comes out as -1. Text that is not a number still throws and
    // fails the test.
    int32_t Value(int node, int sub = 1) { return static_cast<int32_t>(std::stoll(Get(node, kValue, sub))); }
    // Loads one file into the checked drives with a group run.
    void LoadSet(const fs::path& file, const std::set<int>& nodes)
    {
        // Cleared first, so that a line left by an earlier run cannot satisfy a later Logged
        // check.
        U().RichEditLog->clear();
        U().RadioButtonLoadFromOneFile->setChecked(true);
        U().EditLoadFromOneFile->setText(QString::fromStdString(file.string()));
        Check(nodes);
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
        ASSERT_TRUE(RunToEnd());
    }
};

// A parameter set's file as text: the attributes of its elements' `param` records.
struct SetFile {
    // Takes the file as raw text rather than through the parser, so Set can change one attribute
    // and leave every other byte as it was saved.
    explicit SetFile(const fs::path& file) { ReadFileBytes(file, bytes); }
    // Where the attribute's value of the element's record begins; npos without one.
    size_t Find(int index, int subindex, const std::string& name) const
    {
        // Indices are written in decimal in the file: 0x2900 sub 1 is looked for as
        // co_index="10496" co_subindex="1". The two attributes must stand side by side in this
        // order.
        const std::string key = "co_index=\"" + std::to_string(index) + "\" co_subindex=\"" + std::to_string(subindex) + "\"";
        const size_t at = bytes.find(key);
        if (at == std::string::npos) return std::string::npos;
        // The end of this record bounds the search. Without it, an attribute absent here would be
        // found in a following record and credited to the wrong element.
        const size_t end = bytes.find("/>", at);
        // The leading space keeps a longer attribute name with the same ending from matching. The
        // search starts at the key, so only attributes written after the index pair are found.
        const size_t attr = bytes.find(" " + name + "=\"", at);
        // Skips the space, the name, the equals sign and the opening quote: for "value" that is 5
        // + 3 = 8 characters.
        return attr == std::string::npos || attr > end ? std::string::npos : attr + name.size() + 3;
    }
    std::string Attr(int index, int subindex, const std::string& name) const
    {
        const size_t at = Find(index, subindex, name);
        // A missing record or attribute gives "(none)", which differs from an attribute that is
        // present but empty. A comparison with "0" therefore also proves that the record is there.
        return at == std::string::npos ? "(none)" : bytes.substr(at, bytes.find('"', at) - at);
    }
    void Set(int index, int subindex, const std::string& name, const std::string& value)
    {
        // Looked up anew on each call, because a replacement of another length shifts all that
        // follows it and makes earlier positions stale.
        const size_t at = Find(index, subindex, name);
        ASSERT_NE(at, std::string::npos) << index << "." << subindex << " " << name;
        bytes.replace(at, bytes.find('"', at) - at, value);
    }
    std::string bytes;
};

TEST_F(GroupOperationsTest, SaveToFilesWritesOneFileOfEachDriveThatTheLoadWindowReads)
{
    // Each drive gets a value of its own, 1001 to 1008, so a file written with another drive's
    // data shows up in the comparison below.
    for (int n = 1; n <= kDrives; ++n) Set(n, kValue, 1, 1000 + n);
    const fs::path folder = program.dir / "sets";
    fs::create_directories(folder);
    U().EditDir->setText(QString::fromStdString(folder.string()));
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FILES));
    EXPECT_EQ(U().EditDir->text().toStdString(), folder.string() + "/") << "the edit keeps the separator";
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(Log().front(), "Начата операция сохранения параметров устройств в файлы");
    for (int n = 1; n <= kDrives; ++n) EXPECT_TRUE(Logged("'" + NodeLine(n) + "' сохранен.")) << n;
    EXPECT_EQ(Log().back(), "Завершено.");
    // The folder was created empty for this run, so the exact count also rules out stray or
    // doubled files.
    ASSERT_EQ(Files(folder).size(), size_t(kDrives));
    for (int n = 1; n <= kDrives; ++n) {
        const fs::path file = FileOf(folder, n);
        ASSERT_FALSE(file.empty()) << n;
        // The set is read back through the uploader and its dictionary image, not as text, so the
        // check covers the format as well as the number.
        TParamsUploader set(file, nullptr, false);
        ASSERT_TRUE(set.Result()) << file;
        const TOdElement* e = set.Image().ElementAt(FindOdElement(kValue, 1, set.Image()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, 1000 + n) << n;
    }
    EXPECT_FALSE(FormParamSave->isVisible());
    EXPECT_TRUE(dialogs->asked.empty());
    Picture("group_operations.png");
}

// One unreadable object fails the whole set of its drive: no file appears for node 2, while the
// nodes on either side of it have theirs.
TEST_F(GroupOperationsTest, SaveToFilesReportsReadErrorsAndAFolderThatTakesNoFile)
{
    SimDriver::Sim("node 2 abort 0x2900 1 0x06060000");
    const fs::path folder = program.dir / "sets";
    // Node 2 is left out here because SaveSets asserts a "saved" line for each node it is given,
    // and node 2 cannot produce one.
    ASSERT_NO_FATAL_FAILURE(SaveSets(folder, {1, 3}));
    Check({1, 2, 3});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FILES));
    ASSERT_TRUE(RunToEnd());
    const std::vector<std::string> log = Log();
    const auto error = std::find(log.begin(), log.end(), "Ошибка при загрузке параметров из устройства '" + NodeLine(2) + "':");
    ASSERT_NE(error, log.end());
    ASSERT_LT(error + 2, log.end());
    // The reason stands on the line right after the heading. Only its beginning is compared, since
    // the rest depends on the object that failed.
    EXPECT_EQ(error[1].rfind("Ошибка. Не могу прочитать ", 0), 0u) << error[1];
    EXPECT_TRUE(Logged(NodeLine(2) + " ошибка!"));
    EXPECT_FALSE(Logged("'" + NodeLine(2) + "' сохранен."));
    EXPECT_EQ(FileOf(folder, 2), fs::path());
    EXPECT_NE(FileOf(folder, 1), fs::path());
    EXPECT_NE(FileOf(folder, 3), fs::path());

    // The folder is gone when the files are written (a plain file stands in its place): every node
    // fails with the reason, none is said to be saved, and nothing asks the user.
    SimDriver::Sim("node 2 abort clear");
    const fs::path gone = program.dir / "gone";
    fs::create_directories(gone);
    U().RichEditLog->clear();
    U().EditDir->setText(QString::fromStdString(gone.string()));
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FILES));
    // One period lets the run get under way while the folder still exists. The folder must be
    // removed before the write below, since a plain file cannot take the name of an existing
    // directory.
    Period();
    fs::remove_all(gone);
    program.dir.Write("gone", "x");
    ASSERT_TRUE(RunToEnd());
    for (const int n : {1, 2, 3}) {
        EXPECT_TRUE(Logged(NodeLine(n) + " ошибка!")) << n;
        EXPECT_FALSE(Logged("'" + NodeLine(n) + "' сохранен.")) << n;
    }
    int reasons = 0;
    // Each comparison adds 0 or 1. The path after the quote differs from node to node, so only the
    // beginning is matched; three checked nodes must give three reasons.
    for (const std::string& line : Log()) reasons += line.rfind("Не удалось сохранить параметры в файл '", 0) == 0;
    EXPECT_EQ(reasons, 3);
    EXPECT_TRUE(dialogs->asked.empty());
}

// Both ways of loading run on the same saved sets. The drives are overwritten with 7 before each
// run, so the values found afterwards can only have come from the files.
TEST_F(GroupOperationsTest, LoadFromOneFileAndFromMatchedFilesAfterADictionaryReload)
{
    for (int n = 1; n <= kDrives; ++n) Set(n, kValue, 1, 1000 + n);
    const fs::path folder = program.dir / "sets";
    ASSERT_NO_FATAL_FAILURE(SaveSets(folder, {1, 2, 3, 4, 5, 6, 7, 8}));
    FormParamLoad->ui()->CheckBoxReloadOD->setChecked(true);

    // One file into every drive of its model.
    for (int n = 1; n <= kDrives; ++n) Set(n, kValue, 1, 7);
    const fs::path one = FileOf(folder, 1);
    U().RichEditLog->clear();
    U().RadioButtonLoadFromOneFile->setChecked(true);
    U().EditLoadFromOneFile->setText(QString::fromStdString(one.string()));
    Check({1, 2, 3, 4});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    ASSERT_TRUE(RunToEnd());
    for (int n = 1; n <= 4; ++n) {
        // All four hold 1001, the value saved from drive 1, and not their own 1002 to 1004: the
        // one file really went into each of them.
        EXPECT_EQ(Value(n), 1001) << n;
        EXPECT_TRUE(Logged(NodeLine(n) + " - загружены параметры из " + one.string())) << n;
    }
    // Drive 5 was not checked for this run and must keep its 7.
    EXPECT_EQ(Value(5), 7);
    const std::vector<std::string> log = Log();
    // A line of 85 dashes closes the part of each loaded drive, so four drives give four of them.
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(85, '-')), 4);
    EXPECT_EQ(Log().back(), "Завершено.");

    // Each drive its own file, matched in the folder.
    for (int n = 1; n <= kDrives; ++n) Set(n, kValue, 1, 7);
    U().RichEditLog->clear();
    // The run above left only drives 1 to 4 checked; the matching below needs all eight.
    U().TBSelectAll->click();
    U().EditLoadFromFiles->setText(QString::fromStdString(folder.string()));
    U().SpeedButtonReworkDir->click();
    // The one-file button was set for the first run, and the test does not touch the choice again:
    // matching the folder has to switch it by itself.
    EXPECT_TRUE(U().RadioButtonLoadFromFiles->isChecked());
    for (int n = 1; n <= kDrives; ++n)
        EXPECT_TRUE(Logged(NodeLine(n) + "  -  файл \"" + FileOf(folder, n).filename().string() + "\"")) << n;
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    ASSERT_TRUE(RunToEnd(4000));
    // Here each drive gets its own number back. Drive 3 loaded from drive 1's file would show 1001
    // instead of 1003.
    for (int n = 1; n <= kDrives; ++n) EXPECT_EQ(Value(n), 1000 + n) << n;
    EXPECT_EQ(Log().back(), "Завершено.");
    EXPECT_FALSE(FormParamLoad->isVisible());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
}

// A load whose writes are lost still runs to its end. The values that did not stay are counted and
// reported in the log, without a dialog.
TEST_F(GroupOperationsTest, LoadCountsTheValuesTheDriveDoesNotKeep)
{
    const fs::path folder = program.dir / "sets";
    Set(1, kValue, 1, 1001);
    Set(1, kValue, 2, 1002);
    ASSERT_NO_FATAL_FAILURE(SaveSets(folder, {1}));
    // The drive must differ from the file, 5 and 6 against 1001 and 1002, or a lost write could
    // not be told from a kept one.
    Set(1, kValue, 1, 5);
    Set(1, kValue, 2, 6);
    // Both subindices lose their writes, which is where the 2 in the line looked for below comes
    // from.
    SimDriver::Sim("node 1 dropwrite 0x2900 1 100");
    SimDriver::Sim("node 1 dropwrite 0x2900 2 100");
    U().RichEditLog->clear();
    U().EditLoadFromOneFile->setText(QString::fromStdString(FileOf(folder, 1).string()));
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    ASSERT_TRUE(RunToEnd());
    const std::vector<std::string> log = Log();
    const auto count = std::find(log.begin(), log.end(), "2 параметра не загружены. Видимо, ПО устройства их перезаписывает.");
    ASSERT_NE(count, log.end());
    // The count stands between the line of its node and the row of dashes, so a reader of the log
    // can tell which drive it belongs to.
    EXPECT_EQ(count[-1].rfind(NodeLine(1) + " - ", 0), 0u) << count[-1];
    ASSERT_LT(count + 1, log.end());
    EXPECT_EQ(count[1], std::string(85, '-'));
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(GroupOperationsTest, SaveToFlashKeepsTheValuesOverARebootAndGoesOnAfterAFailure)
{
    for (const int n : {1, 2, 5}) Set(n, kValue, 1, 4200 + n);
    // The failing drive is placed between two good ones, so that node 5 being saved proves the run
    // went on past the failure.
    SimDriver::Sim("node 2 nvfail 1");
    Check({1, 2, 5});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FLASH));
    ASSERT_TRUE(RunToEnd());
    EXPECT_THAT(Log(), Contains(NodeLine(1) + " сохранен."));
    EXPECT_THAT(Log(), Contains(NodeLine(2) + " ошибка!"));
    EXPECT_THAT(Log(), Not(Contains(NodeLine(2) + " сохранен.")));
    EXPECT_THAT(Log(), Contains(NodeLine(5) + " сохранен."));
    EXPECT_EQ(Log().back(), "Завершено.");
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_TRUE(dialogs->asked.empty()) << "the failure goes to the journal, not into a box";
    EXPECT_THAT(JournalTexts(), Contains("Ошибка записи в энергонезависимую память"));

    // The working value is zeroed before the reboot, so 4201 and 4205 can only come back from the
    // non-volatile memory. Drive 2 is left out because its save failed.
    for (const int n : {1, 5}) {
        Set(n, kValue, 1, 0);
        SimDriver::Sim("node " + std::to_string(n) + " reboot");
    }
    // Simulated time has to pass for the reboots before the values are read again.
    SimDriver::Advance(500);
    EXPECT_EQ(Value(1), 4201);
    EXPECT_EQ(Value(5), 4205);
}

// Nodes 1 to 3 are of one type. Only the first is compared with the dictionary on disk; the others
// are skipped because the node before them had the same type.
TEST_F(GroupOperationsTest, UpdateDictChecksTheFirstOfATypeByHashAndSkipsTheRest)
{
    Check({1, 2, 3});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_UPDATE_DICT));
    ASSERT_TRUE(RunToEnd());
    const std::string byHash = " - пропущен, так как словарь устройства совпал со словарем на диске (хэш одинаковый).";
    const std::string byType = " - пропущен, так как тип устройства такой же, как у предыдущего узла.";
    EXPECT_THAT(Log(), Contains(NodeLine(1) + byHash));
    EXPECT_THAT(Log(), Contains(NodeLine(2) + byType));
    EXPECT_THAT(Log(), Contains(NodeLine(3) + byType));
    EXPECT_EQ(Log().back(), "Завершено.");

    // Drive 1 looks re-flashed: its dictionary is read from it again. The run starts afresh: its
    // first node is not skipped for the type the last one had.
    SimDriver::Sim("node 1 set 0x2007 1 0x12345678");
    U().RichEditLog->clear();
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_UPDATE_DICT));
    ASSERT_TRUE(RunToEnd());
    // Only node 1 differs from the disk now. Nodes 2 and 3 are still skipped by type, as that test
    // looks at the previous node and not at how it fared.
    EXPECT_THAT(Log(), Contains(NodeLine(1) + " - обновлен."));
    EXPECT_THAT(Log(), Contains(NodeLine(2) + byType));
    EXPECT_THAT(Log(), Contains(NodeLine(3) + byType));
    EXPECT_EQ(CO_OD[1].ready, 1);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
}

// Follows one selection through a click, the type button and the two buttons for all and none,
// comparing the run's own node list and the pictures in the tree.
TEST_F(GroupOperationsTest, TheTreeChecksByClickTypeAndAll)
{
    QTreeWidget* tree = Tree();
    // Reads the flags the run works from, not the tree's pictures, so a picture that disagrees
    // with its flag is caught by the separate ItemImage checks.
    auto checks = [&] {
        std::vector<int> out;
        for (const GroupNode& n : win->Run().Nodes)
            if (n.checked) out.push_back(n.data.NodeId);
        return out;
    };
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), NodeLine(1));
    EXPECT_EQ(checks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A right click turns the check of an item over. It is sent to the viewport because
    // visualItemRect gives coordinates of the viewport, not of the whole widget.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(tree->topLevelItem(0)).center());
    EXPECT_EQ(checks(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ItemImage(tree->topLevelItem(0)), CHECK_OFF);
    U().ToolButton1->click();  // the type of node 2
    // The selection was 2 to 8. Going by the type of node 2 adds node 1 again and drops 5 to 8,
    // which are of the other model.
    EXPECT_EQ(checks(), (std::vector<int>{1, 2, 3, 4}));
    // Items count from 0, so item 5 is node 6.
    EXPECT_EQ(ItemImage(tree->topLevelItem(5)), CHECK_OFF);
    U().TBSelectNone->click();
    EXPECT_TRUE(checks().empty());
    // With nothing checked there is no node to take a type from, and the button must leave the
    // selection empty.
    U().ToolButton1->click();
    EXPECT_TRUE(checks().empty());
    U().TBSelectAll->click();
    EXPECT_EQ(checks().size(), size_t(kDrives));
    EXPECT_EQ(ItemImage(tree->topLevelItem(7)), CHECK_ON);
}

TEST_F(GroupOperationsTest, AtTheUsersLevelTheLoadPageIsCoveredAndDoesNotStart)
{
    // Hiding and showing the window makes it apply the access level anew. The timer is stopped
    // after the show, so that the window ticks only when the test steps it.
    auto reopen = [&] {
        win->hide();
        win->show();
        win->Timer1->stop();
    };
    CurrentAccess.Level = ACCESS_USER;
    reopen();
    EXPECT_FALSE(U().panelLowAccessLevel2->isHidden());
    EXPECT_TRUE(U().PanelLoadOptions->isHidden());
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    // The refusal must be the only line: neither a start message nor the closing one may appear,
    // and the run stays idle.
    EXPECT_EQ(Log(), std::vector<std::string>{"Недостаточный уровень доступа для данной операции"});
    EXPECT_TRUE(win->Run().Idle());

    CurrentAccess.Level = ACCESS_ADJUSTER;
    reopen();
    EXPECT_TRUE(U().panelLowAccessLevel2->isHidden());
    EXPECT_FALSE(U().PanelLoadOptions->isHidden());
}

// A password entered (or a temporary level that runs out) while the window is open counts at the
// window's next tick, without reopening it.
TEST_F(GroupOperationsTest, TheLevelChangedWhileTheWindowIsOpenTakesEffect)
{
    CurrentAccess.Level = ACCESS_USER;
    win->hide();
    win->show();
    win->Timer1->stop();
    ASSERT_FALSE(U().panelLowAccessLevel2->isHidden());
    CurrentAccess.Level = ACCESS_MASTER;
    // The level was changed with the window open; this single tick, not a reopening, must bring
    // the panels up to date.
    Period();
    EXPECT_TRUE(U().panelLowAccessLevel1->isHidden());
    EXPECT_TRUE(U().panelLowAccessLevel2->isHidden());
    EXPECT_FALSE(U().PanelLoadOptions->isHidden());
    EXPECT_FALSE(U().cbSetErasableSectorsMask->isHidden());
    CurrentAccess.Level = ACCESS_USER;
    Period();
    EXPECT_FALSE(U().panelLowAccessLevel2->isHidden());
    EXPECT_TRUE(U().PanelLoadOptions->isHidden());
}

// A second start is tried both before the first period and after it. Had either been accepted, the
// log would hold more than one opening line or more than the three lines expected at the end.
TEST_F(GroupOperationsTest, StartIsRefusedWhileARunGoesOn)
{
    Check({1});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_CONNECT));
    EXPECT_FALSE(U().ButtonStart->isEnabled());
    // Calls the handler directly, because click() on a disabled button does nothing and would
    // leave the handler's own refusal untested.
    win->ButtonStartClick();
    Period();
    EXPECT_FALSE(U().ButtonStart->isEnabled());
    win->ButtonStartClick();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(U().ButtonStart->isEnabled());
    EXPECT_EQ(Log(), (std::vector<std::string>{"Начата операция подключения ко всем узлам", NodeLine(1) + " - подключен.",
                                               "Завершено."}));
}

// ---- what each operation does with a node that left, and with Stop ----

struct FamilyCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and consist of
    // letters, digits or underscores.
    const char* name;
    int page;
    // The lines after "Узел не найден в сети." for node 2 (<2> stands for its node line).
    std::vector<std::string> missing;
    bool goesOn;         // node 3 is processed after node 2
    std::string done3;   // node 3's line when it is (after its node line)
    int stopState;       // a state of node 1's work in which Stop is pressed
};

// Puts the node line in place of the first "<2>"; a line without the mark is returned unchanged.
// The table needs this because node lines are known only once the fixture is running.
std::string Expand(const std::string& line, const std::string& node2)
{
    const size_t at = line.find("<2>");
    return at == std::string::npos ? line : line.substr(0, at) + node2 + line.substr(at + 3);
}

// The two saves go on to the next node after a missing one; the other four operations end there.
// Each stopState must be one that the operation passes through on node 1 and that is still seen
// between two periods, or the Stop test fails with that number.
const FamilyCase kFamilies[] = {
    {"SaveToFiles", PAGE_SAVE_TO_FILES, {"<2> ошибка!"}, true, "' сохранен.", 6},
    {"LoadFromFiles", PAGE_LOAD_FROM_FILES, {"<2> - ошибка!", "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой."},
     false, "", 35},
    {"SaveToFlash", PAGE_SAVE_TO_FLASH, {"<2> ошибка!"}, true, " сохранен.", 23},
    {"Connect", PAGE_CONNECT, {"<2> - ошибка!"}, false, "", 62},
    {"UpdateDict", PAGE_UPDATE_DICT, {"<2> - ошибка!"}, false, "", 77},
    {"Reboot", PAGE_REBOOT, {"<2> - ошибка!", "Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой."},
     false, "", 42},
};

// Combines the helpers above with the test parameter. Prepare comes first, then Check, then
// StartFamily: for the load page Prepare makes a save run that changes both the selection and the
// folder edit.
struct GroupFamilyTest : GroupOperationsTest, ::testing::WithParamInterface<FamilyCase> {
    // The load page loads drive 1's own set.
    void Prepare()
    {
        if (GetParam().page != PAGE_LOAD_FROM_FILES) return;
        const fs::path folder = program.dir / "sets";
        ASSERT_NO_FATAL_FAILURE(SaveSets(folder, {1}));
        U().EditLoadFromOneFile->setText(QString::fromStdString(FileOf(folder, 1).string()));
        // Drops the lines of the preparing save, so that the log checked later holds only the run
        // under test.
        U().RichEditLog->clear();
    }
    void StartFamily()
    {
        // Kept apart from "sets", where the load page's own file lies.
        const fs::path folder = program.dir / "out";
        fs::create_directories(folder);
        U().EditDir->setText(QString::fromStdString(folder.string()));
        ASSERT_NO_FATAL_FAILURE(Start(GetParam().page));
    }
};

TEST_P(GroupFamilyTest, ANodeThatLeftBeforeItsTurnHasTheFamilysOutcome)
{
    const FamilyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // Must follow Prepare, whose save run leaves only node 1 checked on the load page.
    Check({1, 2, 3});
    SimDriver::Sim("node 2 leave");
    // Waits until the network table is down to seven nodes, so that node 2 is known to be gone
    // before the run starts, while it is still checked in the window.
    ASSERT_TRUE(program.TickUntil([&] { return program.TabCount() == kDrives - 1; }, 200));
    ASSERT_NO_FATAL_FAILURE(StartFamily());
    ASSERT_TRUE(RunToEnd());

    std::vector<std::string> log = Log();
    const auto missing = std::find(log.begin(), log.end(), "Узел не найден в сети.");
    ASSERT_NE(missing, log.end());
    // Makes sure the indexing below stays inside the log: two expected lines need three entries
    // from here, the "not found" line included.
    ASSERT_GE(log.end() - missing, std::ptrdiff_t(c.missing.size() + 1));
    for (size_t i = 0; i < c.missing.size(); ++i) EXPECT_EQ(missing[std::ptrdiff_t(i + 1)], Expand(c.missing[i], NodeLine(2)));
    // Searches only from the "not found" line on, so any mention of node 3 means its turn came
    // after the failure. The space after the digit keeps a longer number from matching.
    const bool third = std::any_of(missing, log.end(), [&](const std::string& l) { return l.find("Узел 3 ") != std::string::npos; });
    EXPECT_EQ(third, c.goesOn);
    if (c.goesOn) {
        // The save to files puts the node line in quotes. The closing quote is part of done3, so
        // only the opening one is added here.
        const std::string line = c.page == PAGE_SAVE_TO_FILES ? "'" + NodeLine(3) + c.done3 : NodeLine(3) + c.done3;
        EXPECT_THAT(log, Contains(line));
    }
    EXPECT_EQ(log.back(), "Завершено.");
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_P(GroupFamilyTest, StopTouchesNoFurtherNodeAndTheCoreComesBackIdle)
{
    const FamilyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Check({1, 2});
    ASSERT_NO_FATAL_FAILURE(StartFamily());
    bool reached = false;
    // Steps one period at a time to catch the run in the wanted state. The bound of 400 turns a
    // state that is never reached into a failure instead of an endless loop.
    for (int p = 0; p < 400 && !reached; ++p) {
        Period();
        reached = win->Run().OpState == c.stopState;
    }
    ASSERT_TRUE(reached) << "state " << c.stopState;
    EXPECT_EQ(CurrentNode.load(), 1);
    U().ButtonStop->click();
    // The window's run is idle as soon as Stop is pressed, while the core may still be finishing
    // its work on node 1; the periods below give it time for that.
    EXPECT_TRUE(win->Run().Idle());
    // Emptied after Stop, so the set compared below covers only what happened from then on. Node 2
    // appearing in it would mean the run had moved on.
    currentNodes.clear();
    for (int p = 0; p < 80; ++p) Period();
    EXPECT_EQ(currentNodes, std::set<int>{1});
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    // The interruption must stay the last line: no closing "finished" message may follow a stopped
    // run.
    EXPECT_EQ(Log().back(), "Операция прервана пользователем!");
    EXPECT_TRUE(win->Run().Idle());
}

INSTANTIATE_TEST_SUITE_P(Families, GroupFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A parameter set never carries a command word. Saved from an SD-4, the file lists the command and
// handshake objects of its SD card, fault banks and test modes, unchecked; loaded back through the
// group, nothing reaches the drive's services. A set of an older build that marked them, with
// commands in them, and the trigger the profile names: the load refuses each of them.
TEST_F(GroupOperationsTest, ASetNeverCarriesACommandWordIntoTheDrive)
{
    TProfileFull p = Sd4BanksProfile("services.xml");
    p.LE_Tests1Index = p.LE_Tests2Index = p.LE_Tests3Index = 0x2540;
    p.LE_Tests1Subindex = 1;
    p.LE_Tests2Subindex = 2;
    p.LE_Tests3Subindex = 3;
    NameSd4ScopeObjects(p);
    // The profile has to be complete before it is chosen, and chosen before the save, since the
    // objects it names are the ones expected unchecked in the file.
    ASSERT_NO_FATAL_FAILURE(ChooseProfile(p, {1}));
    SimDriver::Sim("node 1 sd clear");
    Set(1, kValue, 1, 1234);
    const fs::path folder = program.dir / "sets";
    ASSERT_NO_FATAL_FAILURE(SaveSets(folder, {1}));
    const fs::path file = FileOf(folder, 1);
    SetFile saved(file);
    const std::pair<int, int> services[] = {{0x2710, 0}, {0x2711, 1}, {0x2711, 4}, {0x2506, 1},
                                            {0x2506, 2}, {0x2540, 1}, {0x2540, 2}};
    for (const auto& [index, sub] : services)
        EXPECT_EQ(saved.Attr(index, sub, "checked"), "0") << std::hex << index << "." << sub << " is in the file, unchecked";
    EXPECT_EQ(saved.Attr(0x2710, 0, "value"), std::to_string(0x4000)) << "the status word read";
    EXPECT_EQ(saved.Attr(0x5160, 1, "checked"), "0") << "the trigger the profile names";
    EXPECT_EQ(saved.Attr(0x5150, 2, "checked"), "0") << "the recorder's control word";
    EXPECT_EQ(saved.Attr(kValue, 1, "checked"), "1");

    // Changed so that 1234 coming back proves the load really wrote to the drive. Without that,
    // the empty list of commands would prove nothing.
    Set(1, kValue, 1, 7);
    ASSERT_NO_FATAL_FAILURE(LoadSet(file, {1}));
    EXPECT_TRUE(Logged(NodeLine(1) + " - загружены параметры из " + file.string()));
    EXPECT_EQ(Value(1), 1234);
    EXPECT_EQ(SimDriver::Sim("node 1 sd commands"), "") << "no command word reached the SD interpreter";
    EXPECT_FALSE(FormParamLoad->ui()->RichEdit1->toPlainText().contains("!!! Нельзя загружать"))
        << "the set saved checked none of the services' objects";

    // Starts from a copy of the file just saved and alters only the records in the table below, so
    // any difference in the outcome comes from those marks.
    SetFile older(file);
    struct Marked {
        int index, sub;
        uint32_t value;
    };
    const Marked marked[] = {{0x2710, 0, 0x4205}, {0x2711, 1, 12}, {0x2506, 1, 5}, {0x2540, 1, 2}, {0x2540, 2, 1}, {0x5160, 1, 1}};
    for (const Marked& m : marked) {
        // Only the one bit is added and the rest of the saved format stays. If the record were
        // missing, Attr would give "(none)" and stoi would throw.
        const int32_t format = std::stoi(older.Attr(m.index, m.sub, "format"));
        older.Set(m.index, m.sub, "format", std::to_string(format | 0x4000));  // writable then
        older.Set(m.index, m.sub, "value", std::to_string(m.value));
        older.Set(m.index, m.sub, "checked", "1");
    }
    const fs::path olderFile = program.dir / "older.unpx";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the load opens it. Binary mode keeps the line ends as they were read.
    std::ofstream(olderFile, std::ios::binary) << older.bytes;
    ASSERT_NO_FATAL_FAILURE(LoadSet(olderFile, {1}));
    EXPECT_EQ(SimDriver::Sim("node 1 sd commands"), "");
    EXPECT_EQ(Get(1, 0x2540, 1), "0") << "the drive went into no test";
    EXPECT_EQ(Get(1, 0x2540, 2), "0");
    EXPECT_EQ(Get(1, 0x2506, 1), "0") << "no bank request";
    EXPECT_EQ(Get(1, 0x5160, 1), "0") << "the trigger was not armed";
    const QString lines = FormParamLoad->ui()->RichEdit1->toPlainText();
    // Each refused object must be named in the load window, with the index as four upper-case hex
    // digits and the subindex as two: 0x2540 sub 1 is looked for as [2540.01].
    for (const Marked& m : marked)
        EXPECT_TRUE(lines.contains(QString::asprintf("!!! Нельзя загружать  [%04X.%02X]", m.index, m.sub)))
            << std::hex << m.index << "\n" << lines.toStdString();
    EXPECT_TRUE(dialogs->asked.empty());
}

// The list of nodes is as wide as its longest name: no name is cut.
TEST_F(GroupOperationsTest, TheNodesNamesAreShownWhole)
{
    // Lets the pending layout events run first; the viewport has its final width only after them.
    QApplication::processEvents();
    QTreeWidget* tree = Tree();
    // With an empty tree the loop below would check nothing and the test would still pass.
    ASSERT_GT(tree->topLevelItemCount(), 0);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QString name = tree->topLevelItem(i)->text(0);
        // The icon and 8 pixels for the margins come on top of the text: a name 200 pixels wide
        // beside a 16-pixel icon needs at least 224.
        EXPECT_GE(tree->viewport()->width(), tree->fontMetrics().horizontalAdvance(name) + tree->iconSize().width() + 8)
            << name.toStdString();
    }
}
