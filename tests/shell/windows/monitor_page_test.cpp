// The monitor page and the element grids' popup menus of the running program on the simulated
// network: elements added and removed through the popups, monitor lists through files and back
// (also from another device and from hostile files), the CSV recording of moving values, the
// element information window, the variable viewer and the copy commands.
//
// Mouse clicks go through the window system, as the user's do, so that a right click also brings
// the context menu event that follows it.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "common/windows/WidgetHelpers.h"
#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Numbers.h"
#include "shell/GridCopy.h"
#include "canopen/AccessLevels.h"
#include "shell/windows/QuickInfo.h"
#include "shell/windows/UnitViewVar.h"
#include "support/FileSizeLimit.h"
#include "support/Guards.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "ui_QuickInfo.h"
#include "ui_UnitViewVar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tab index in PageControlMainTabs; the first test uses 1 for the page that holds the parameter
// grid.
constexpr int kMonitorPage = 0;

// Fixture that starts the program on the simulated network and keeps the node whose tab is open.
// The helpers drive the two grids through their popups and read the outcome back from the per-node
// request lists, so a test can compare what the user sees with what the program holds.
struct MonitorPage : ::testing::Test {
    // Runs to an online network with the first tab loaded before a test begins. The asserts are
    // fatal: when one fails, GoogleTest skips the test body but still calls TearDown.
    void SetUp() override
    {
        // The access block is a global that several tests raise, so it starts from its defaults
        // here and is put back again in TearDown.
        CurrentAccess = AccessBlock();
        ASSERT_TRUE(program.Start());
        form = program.form;
        form->resize(1100, 700);
        // The recording tests count ticks against this period: with a line due after 1000 ms, four
        // ticks of 250 ms make one line.
        ProgramSettings.MainTimerInterval = 250;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        // The helpers index the request lists and the dictionaries by this number. A test that
        // loads another tab has to read it again, or it would go on looking at the former device.
        node = CurrentNode.load();
        ErrorsJournal().Clear();  // the first load finds no cache
    }
    // The form is still null if the start failed in SetUp, hence the check. Stopping here ends a
    // recording that a test left running.
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
        if (form) form->ButtonLogStopClick();
    }

    Ui::TForm1& ui() { return *form->ui(); }
    // Returns the live list, not a copy, so a count read through it after a command shows that
    // command's effect.
    const MUF_REQUEST_LIST& Monitor() { return MonitorRequestList[static_cast<size_t>(node)]; }
    // Copies the used part of the list, its first count entries, in list order. The values are
    // absolute element numbers, among which 0 is a real element (0x1000 sub 0), so emptiness is
    // told by the count and not by a zero.
    std::vector<int32_t> MonitorEntries()
    {
        return std::vector<int32_t>(Monitor().abs.begin(), Monitor().abs.begin() + Monitor().count);
    }
    // Dereferences without a check, although ElementAt can return null, as the dictionary loop
    // further down allows for. Use it just for elements that the current node's dictionary has.
    const TOdElement& Element(int index, int sub) { return *CO_OD[node].ElementAt(program.Abs(index, sub)); }

    // Grid row of an element on the parameter page.
    int PageRow(int index, int sub)
    {
        // A row of the parameter grid has the same number as its entry in the page request list,
        // so the position found is the row. The object must have been chosen before; an element
        // that is not on the page gives -1.
        const int32_t a = program.Abs(index, sub);
        const MUF_REQUEST_LIST& page = PageRequestList[static_cast<size_t>(node)];
        for (int i = 0; i < page.count; ++i)
            if (page.abs[static_cast<size_t>(i)] == a) return i;
        return -1;
    }
    // Opens the grid's popup over a row as a right click does.
    QMenu* Popup(QTableWidget* grid, int row)
    {
        // The row has to be scrolled into view first, because the click position is taken from its
        // visible rectangle.
        if (QTableWidgetItem* item = grid->item(row, 1)) grid->scrollToItem(item);
        const QPoint at = grid->visualRect(grid->model()->index(row, 1)).center();
        // The event is built and sent by hand, so no mouse press comes before it. The test of
        // right and left clicks on a value uses real mouse clicks instead.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &event);
        // The monitor grid opens PopupMenu4; PopupMenuMonitor belongs to the parameter grid. The
        // visibility check is an EXPECT because a fatal assert cannot be used in a function that
        // returns a value.
        QMenu* menu = grid == ui().StringGridMonitor ? form->PopupMenu4 : form->PopupMenuMonitor;
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }
    // Chooses a visible, enabled item of the open menu.
    void Choose(QMenu* menu, QAction* item)
    {
        // A failed assert leaves just this helper: the failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(menu->actions().contains(item));
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << item->text().toStdString();
        // Triggering the action from code does not close the menu as a user's click would, so it
        // is hidden by hand.
        item->trigger();
        menu->hide();
    }
    // Adds an element to the monitor through the parameter grid's popup.
    void AddToMonitor(int index, int sub)
    {
        // This moves the parameter page to the given object and leaves it there, so a test that
        // needs another object's rows afterwards must choose that object again. The element must
        // be listed at the current access level, or the row check fails.
        ASSERT_TRUE(program.ChooseObject(index));
        const int row = PageRow(index, sub);
        ASSERT_GE(row, 0);
        Choose(Popup(ui().StringGridParam, row), ui().PopupAddMonitor);
    }
    void ShowMonitorPage()
    {
        // The tests read the monitor grid's rows after this, so a tick is run once the page is in
        // front.
        ui().PageControlMainTabs->setCurrentIndex(kMonitorPage);
        program.Tick();
    }
    // The recording is written in Windows-1251; it is converted to UTF-8 so that its Russian
    // header can be compared with the literals here.
    std::string ReadCsv(const fs::path& file)
    {
        std::string bytes;
        ReadFileBytes(file, bytes);
        return Cp1251ToUtf8(bytes);
    }
    // Empty parts are kept. A recording begins with a line feed, so "\nheader\nvalues" gives three
    // parts: an empty one, the header and the values. The line counts in the tests include that
    // empty first part.
    static std::vector<std::string> Lines(const std::string& text) { return SplitString(text, "\n", true); }

    // Members are destroyed in reverse order, so the scripted dialogs go before the program does.
    ProgramOnSimNet program;
    // Borrowed from the program fixture, and null until the start has succeeded.
    TForm1* form = nullptr;
    int node = -1;
    // Stands in for the user at file dialogs and message boxes. A path answer has to be queued
    // before the command that asks for it; what was asked is collected in order, and tests clear
    // that record to count the boxes of a single step.
    ScopedDialogs dialogs;
};

// ---- the grids' columns ----

// The names of both element grids are never cut while the grid has room for them: the name column
// takes what its longest name needs from the width the other columns leave; a name cut all the
// same (a narrow window) shows whole as its cell's tooltip.
TEST_F(MonitorPage, TheNamesOfBothGridsAreWholeWhileTheGridHasRoom)
{
    // The elements go straight into the request list here, since this test is about column widths
    // and not about the popups.
    for (const auto& [index, sub] : {std::pair{0x2002, 1}, {0x2002, 3}, {0x2002, 6}, {0x2401, 2}})
        MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(node, program.Abs(index, sub));
    ASSERT_TRUE(program.ChooseObject(0x2002));
    struct Case {
        const char* grid;
        int page;
    };
    const Case cases[] = {{"StringGridParam", 1}, {"StringGridMonitor", kMonitorPage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        ui().PageControlMainTabs->setCurrentIndex(c.page);
        for (int t = 0; t < 3; ++t) program.Tick();
        auto* grid = form->findChild<QTableWidget*>(c.grid);
        ASSERT_NE(grid, nullptr);
        ASSERT_GT(grid->rowCount(), 1);
        const QHeaderView* header = grid->horizontalHeader();
        // Column 1 holds the name; what the three other columns leave of the viewport is all it
        // can get.
        const int others = header->sectionSize(0) + header->sectionSize(2) + header->sectionSize(3);
        const int room = grid->viewport()->width() - others;
        int widest = 0;
        for (int row = 0; row < grid->rowCount(); ++row)
            if (const QTableWidgetItem* item = grid->item(row, 1))
                widest = std::max(widest, grid->fontMetrics().horizontalAdvance(item->text()));
        // Without a long name in the grid the width check below would pass whatever the column
        // did.
        ASSERT_GT(widest, 200) << "names longer than the column's first width";
        // With a longest name of 300 pixels and room for 500 the column must be at least 300 wide;
        // with room for 250 it must take those 250, and the tooltip has to show the rest.
        EXPECT_GE(header->sectionSize(1), std::min(widest, room));
        EXPECT_TRUE(ToolTipShowsCutText(grid->viewport()));
    }
}

// ---- the monitor list ----

TEST_F(MonitorPage, ThePopupsAddRemoveSortAndClearTheMonitor)
{
    // Three additions, one of them a repeat, must leave two entries in the order of adding.
    AddToMonitor(0x2002, 3);
    AddToMonitor(0x2002, 3);
    AddToMonitor(0x1000, 0);
    EXPECT_EQ(MonitorEntries(), (std::vector<int32_t>{program.Abs(0x2002, 3), 0})) << "once each; element 0 too";

    // Below the last row there is no element.
    QTableWidget* param = ui().StringGridParam;
    // Three pixels above the lower edge of the viewport; rowAt gives a negative number where there
    // is no row, which the assert confirms before the click is sent.
    const QPoint below(20, param->viewport()->height() - 3);
    ASSERT_LT(param->rowAt(below.y()), 0);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below, param->viewport()->mapToGlobal(below));
    QApplication::sendEvent(param->viewport(), &empty);
    Choose(form->PopupMenuMonitor, ui().PopupAddMonitor);
    // The menu still opens there, but its add command has no element to work on, so the count
    // stays at two.
    EXPECT_EQ(Monitor().count, 2);

    // A right click on a value opens the menu, not the value's editor.
    CurrentAccess.Level = 1;
    // The last addition left the page on object 0x1000, so 0x2002 has to be chosen again before
    // its row can be looked up.
    ASSERT_TRUE(program.ChooseObject(0x2002));
    const QRect value = param->visualRect(param->model()->index(PageRow(0x2002, 3), 2));
    // Goes through the window system, so press, release and the context menu event arrive as they
    // would from a user. Column 2, the value, is the one whose left click opens the editor.
    QTest::mouseClick(param->viewport(), Qt::RightButton, {}, value.center());
    EXPECT_TRUE(form->PopupMenuMonitor->isVisible());
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    form->PopupMenuMonitor->hide();
    QTest::mouseClick(param->viewport(), Qt::LeftButton, {}, value.center());
    EXPECT_TRUE(form->EditMainReplacer->isVisible()) << "the left button still edits";
    // The left click opened the editor; it is closed again before the test moves to the other
    // page.
    form->HideInplaceEditors();

    ShowMonitorPage();
    QTableWidget* grid = ui().StringGridMonitor;
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(1, 1)->text().toStdString(), ElementCaption(Element(0x1000, 0)));
    // The list was 0x2002 sub 3, then element 0; sorting swaps the two.
    Choose(Popup(grid, 0), ui().N24);
    EXPECT_EQ(MonitorEntries(), (std::vector<int32_t>{0, program.Abs(0x2002, 3)})) << "sorted by index";
    // Removes the element of the row the popup was opened on. After the sort that is element 0 in
    // the first row, so 0x2002 sub 3 remains.
    Choose(Popup(grid, 0), ui().N14);
    EXPECT_EQ(MonitorEntries(), (std::vector<int32_t>{program.Abs(0x2002, 3)}));
    EXPECT_EQ(grid->rowCount(), 1) << "the grid follows at once";
    Choose(Popup(grid, 0), ui().NClearMonitior);
    EXPECT_EQ(Monitor().count, 0);
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(MonitorPage, AListGoesThroughAFileAndBackAndTheQuickLoadTakesTheLastFile)
{
    // The order of adding is 0x1000, 0x2010, 0x2002 and deliberately not ascending, so the
    // comparison after loading also shows that the load does not sort.
    AddToMonitor(0x1000, 0);
    CurrentAccess.Level = 2;  // the Master-only element is listed
    AddToMonitor(0x2010, 14);
    AddToMonitor(0x2002, 3);
    const std::vector<int32_t> saved = MonitorEntries();
    ASSERT_EQ(saved.size(), 3u);

    ProgramSettings.MonitorDir = PathText(program.dir / "lists");
    fs::create_directories(program.dir / "lists");
    const QString file = QString::fromStdString(PathText(program.dir / "lists" / "three.unmx"));
    ShowMonitorPage();
    // Queued before the command, because the save dialog takes its answer while the command runs.
    dialogs->AnswerPath(file);
    Choose(Popup(ui().StringGridMonitor, 0), ui().N16);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].kind, DialogRequest::Kind::SaveFile);
    EXPECT_EQ(dialogs->asked[0].defaultSuffix, "unmx");
    EXPECT_TRUE(dialogs->asked[0].filter.contains("*.unmx"));
    EXPECT_EQ(dialogs->asked[0].initialPath.toStdString(), ProgramSettings.MonitorDir);
    ASSERT_TRUE(fs::exists(file.toStdString()));
    EXPECT_EQ(ProgramSettings.MonitorLastFile, file.toStdString());
    std::string bytes;
    ReadFileBytes(file.toStdString(), bytes);
    // The type word of this element has its top bit set and is stored as a signed 16-bit number,
    // hence the minus sign. A word of 8001h, for example, would be written as -32767.
    EXPECT_NE(bytes.find("format=\"-"), std::string::npos) << "the Master-only element's type word, as int16";

    Choose(Popup(ui().StringGridMonitor, 0), ui().NClearMonitior);
    ASSERT_EQ(Monitor().count, 0);
    dialogs->AnswerPath(file);
    // The handler is called directly, as the cleared monitor has no row over which to open the
    // popup.
    form->N17Click();
    EXPECT_EQ(dialogs->asked.back().kind, DialogRequest::Kind::OpenFile);
    EXPECT_EQ(MonitorEntries(), saved) << "the same elements in the same order";

    form->NClearMonitiorClick();
    // The number of dialogs so far: the quick load must not raise it while a last file is known.
    const size_t asked = dialogs->asked.size();
    ui().sbLoadMonVars->click();
    EXPECT_EQ(dialogs->asked.size(), asked) << "the last file again, without a dialog";
    EXPECT_EQ(MonitorEntries(), saved);

    // With no last file remembered, the same button has to fall back to the open dialog.
    ProgramSettings.MonitorLastFile.clear();
    ui().sbLoadMonVars->click();
    ASSERT_EQ(dialogs->asked.size(), asked + 1) << "no file yet: the dialog";
    EXPECT_EQ(dialogs->asked.back().kind, DialogRequest::Kind::OpenFile);
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(MonitorPage, SavingAnEmptyMonitorIsReportedWithoutADialog)
{
    form->N16Click();
    EXPECT_TRUE(dialogs->asked.empty());
    // Pending events are let run before the journal is read, here and in the other tests that
    // expect an entry in it.
    QCoreApplication::processEvents();
    EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Ошибка: нечего сохранять, в монитор ничего не добавлено."}));
}

TEST_F(MonitorPage, AListOfAnotherDeviceBringsWhatThisDictionaryHolds)
{
    AddToMonitor(0x2002, 13);  // the servo drive only
    AddToMonitor(0x2002, 3);   // both drives
    const fs::path file = program.dir / "servo.unmx";
    dialogs->AnswerPath(QString::fromStdString(PathText(file)));
    form->N16Click();
    ASSERT_TRUE(fs::exists(file));

    ASSERT_TRUE(program.LoadTab(2));  // the frequency converter
    // The node must follow the tab, since Monitor() would otherwise return the servo drive's list.
    // The file was saved from that drive with two elements.
    node = CurrentNode.load();
    ASSERT_EQ(node, 9);
    // An item the dictionary does not hold is left out without failing the load, so one of the two
    // saved elements arrives.
    EXPECT_TRUE(form->LoadMonitorList(QString::fromStdString(PathText(file))));
    EXPECT_EQ(MonitorEntries(), (std::vector<int32_t>{program.Abs(0x2002, 3)}));
}

TEST_F(MonitorPage, AHostileListFileIsReportedAndTheListKept)
{
    AddToMonitor(0x2002, 3);
    const std::vector<int32_t> before = MonitorEntries();
    // Three kinds of unusable content, each of which must end in one error box that names the
    // file, with the list as it was.
    for (const char* bad : {"monitor/list_brokenXml.unmx", "monitor/list_noRoot.unmx", "monitor/list_empty.unmx"}) {
        SCOPED_TRACE(bad);
        dialogs->asked.clear();
        // The result does not tell whether the list changed: it is true for a file that was found
        // but rejected, and false, without a message box, for the missing file further down.
        EXPECT_TRUE(form->LoadMonitorList(QString::fromStdString(PathText(TestData(bad)))));
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
        EXPECT_TRUE(dialogs->Messages()[0].contains(QString::fromStdString(PathText(TestData(bad)))));
        EXPECT_EQ(MonitorEntries(), before);
        program.Tick();  // the program goes on
    }
    dialogs->asked.clear();
    EXPECT_FALSE(form->LoadMonitorList(QString::fromStdString(PathText(program.dir / "missing.unmx"))));
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(MonitorEntries(), before);

    // Thousands of items: every element of the dictionary, last to first, three times, and junk.
    std::string items;
    // Three rounds bring each element up to three times, and each is followed by an item with
    // index 65535 and subindex 255. The repeats and those items must add nothing.
    for (int round = 0; round < 3; ++round)
        for (int32_t k = CO_OD[node].num_items - 1; k >= 0; --k) {
            const TOdElement* e = CO_OD[node].ElementAt(k);
            // Numbers without an element are passed over, so the file holds items for real ones
            // only, apart from the junk.
            if (!e) continue;
            // Text number and type are cast to 16 bits with a sign, the form the type word has in
            // a saved list.
            items += FormatC("\t<MonitorItem co_index=\"%d\" co_subindex=\"%d\" text_num=\"%d\" format=\"%d\" text=\"\"/>\n",
                             e->index, e->subindex, static_cast<int16_t>(e->textNumber), static_cast<int16_t>(e->type));
            items += "\t<MonitorItem co_index=\"65535\" co_subindex=\"255\" text_num=\"0\" format=\"0\"/>\n";
        }
    program.dir.Write("many.unmx", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + items + "</root>\n");
    dialogs->asked.clear();
    EXPECT_TRUE(form->LoadMonitorList(QString::fromStdString(PathText(program.dir / "many.unmx"))));
    EXPECT_TRUE(dialogs->asked.empty());
    // In a dictionary of 500 elements the first round fills the entries 499 down to 0 and the
    // later rounds find them all present, giving 500. The list's own capacity caps the number.
    ASSERT_EQ(Monitor().count, std::min(CO_OD[node].num_items, kRequestListSize));
    EXPECT_EQ(Monitor().abs[0], CO_OD[node].num_items - 1) << "the file's order";
    // Holds as long as the whole dictionary fits into the list, because element 0 comes last in
    // the round.
    EXPECT_EQ(Monitor().abs[static_cast<size_t>(Monitor().count - 1)], 0) << "element 0 is listed too";
    program.Tick();
}

// ---- the CSV recording ----

TEST_F(MonitorPage, ARecordingWritesItsHeaderAndALineOfMovingValuesEveryFourthTick)
{
    // Sets the decimal separator for this test; the pattern for the data lines expects the day
    // number with a comma.
    SeparatorGuard comma(',');
    AddToMonitor(0x2500, 25);  // a counter the drive moves
    AddToMonitor(0x2500, 14);
    const fs::path file = program.dir / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
    ui().CSpinEditLog->setValue(1000);
    program.Tick();
    // The line count below rests on this: 12 ticks of 250 ms are 3000 ms, which at one line per
    // 1000 ms makes three lines.
    ASSERT_EQ(form->TimerMain->interval(), 250);

    ui().ButtonLogStart->click();
    ASSERT_TRUE(form->CsvRecording);
    EXPECT_EQ(ui().LabelLogStatus->text(), "ИДЕТ ЗАПИСЬ");
    for (int t = 0; t < 12; ++t) program.Tick();
    ui().ButtonLogStop->click();
    EXPECT_FALSE(form->CsvRecording);
    EXPECT_EQ(ui().LabelLogStatus->text(), "ОСТАНОВЛЕНО");

    const std::string text = ReadCsv(file);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 5u) << text;  // before the first line feed, the header, three lines
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Время; TDateTime; " + Element(0x2500, 25).displayName.str() + "; " +
                            Element(0x2500, 14).displayName.str() + "; ");
    EXPECT_NE(text.back(), '\n') << "lines start with the line feed";
    // Groups 1 to 7 are the date and time down to milliseconds, 8 is the same moment as a day
    // number, 9 the counter and 10 the second element. The last field is also followed by a
    // semicolon and a space.
    const QRegularExpression data(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}); (\d+(?:,\d+)?); (-?\d+); (\d+); $)");
    // The lowest possible value, so the first line's counter passes the comparison and just the
    // later ones are really tested against their predecessor.
    int64_t lastCounter = std::numeric_limits<int64_t>::min();
    for (size_t i = 2; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const QRegularExpressionMatch m = data.match(QString::fromStdString(lines[i]));
        ASSERT_TRUE(m.hasMatch());
        const TDateTime stamped = EncodeDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                                 m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                                 m.captured(7).toInt());
        double dayNumber = 0;
        ASSERT_TRUE(StrToFloatAnySep(m.captured(8).toStdString(), dayNumber));
        // Day numbers count in days, so a millisecond is 1/86400000, about 1.16e-8. The text is
        // cut to milliseconds, so the two columns may differ by that much, with a little added for
        // rounding.
        EXPECT_NEAR(dayNumber, stamped, 1.0 / 86400000 + 1e-9) << "one reading of the clock for both columns";
        const int64_t counter = m.captured(9).toLongLong();
        EXPECT_GT(counter, lastCounter) << "the drive's counter moves";
        lastCounter = counter;
    }

    // Appending: a new start writes a new header after what the file holds.
    ui().ButtonLogStart->click();
    ui().ButtonLogStop->click();
    // The five parts from before and the new header. No tick ran between start and stop, so no
    // line of values was added.
    EXPECT_EQ(Lines(ReadCsv(file)).size(), 6u);
}

// A drive that stops answering, or leaves, never shows as a flat line of its last values: once its
// reads fail the recorded fields stay empty (the layout kept) until it answers again; a recording
// that stops because the drive left says so in the journal.
TEST_F(MonitorPage, ARecordingOfASilentOrGoneDriveRecordsNoStaleValues)
{
    struct Case {
        const char* name;
        const char* fault;
        const char* cure;  // after 10 s of the fault; nullptr: the drive stays away
    };
    // The case without a cure has to stay last: it takes node 3 off the network, and the loop
    // demands node 3 at the start of each round.
    const Case cases[] = {
        {"silent", "node 3 silent on", "node 3 silent off"},
        {"gone", "node 3 leave", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(node, 3);
        // The second round would otherwise begin with the entries left by the first.
        MUF_CLEAR_MONITOR_REQUEST_LIST(3);
        AddToMonitor(0x2500, 25);
        AddToMonitor(0x2500, 14);
        ShowMonitorPage();
        const fs::path file = program.dir / (std::string(c.name) + ".csv");
        ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
        ui().CSpinEditLog->setValue(1000);
        // Cleared so that the journal checks below see entries of this case alone.
        ErrorsJournal().Clear();
        ui().ButtonLogStart->click();
        ASSERT_TRUE(form->CsvRecording);
        const std::string header = "Время; TDateTime; " + Element(0x2500, 25).displayName.str() + "; " +
                                   Element(0x2500, 14).displayName.str() + "; ";
        // Eight ticks are 2 s and give two lines, which become lines[2] and lines[3] after the
        // empty part and the header.
        for (int t = 0; t < 8; ++t) program.Tick();  // two lines of values
        SimDriver::Sim(c.fault);
        // Forty ticks of 250 ms at most. The loop ends early when the recording stops by itself,
        // as it does for the drive that leaves.
        for (int t = 0; t < 40 && form->CsvRecording; ++t) program.Tick();  // 10 s
        size_t faultLines = 0;
        if (c.cure) {
            ASSERT_TRUE(form->CsvRecording);
            // Taken before the cure: lines from this index on may hold values again, those before
            // it must not once the fields have gone empty.
            faultLines = Lines(ReadCsv(file)).size();
            SimDriver::Sim(c.cure);
            // Three more lines, enough for the drive to answer and for values to be back in the
            // last one.
            for (int t = 0; t < 12; ++t) program.Tick();
            ui().ButtonLogStop->click();
            EXPECT_TRUE(JournalTexts().empty());
        } else {
            EXPECT_FALSE(form->CsvRecording);
            QCoreApplication::processEvents();
            // The order counts: the recording is stopped by the change of the list first, then the
            // loss of the device is reported.
            EXPECT_EQ(JournalTexts(),
                      (std::vector<std::string>{"Запись протокола остановлена из-за изменения состава переменных в мониторе.",
                                                "Устройство (узел 3) пропало из сети."}));
        }

        const std::vector<std::string> lines = Lines(ReadCsv(file));
        ASSERT_GE(lines.size(), 8u);
        // Either separator is accepted in the day number, since this test does not set one.
        const QRegularExpression valued(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}; \d+(?:[.,]\d+)?; -?\d+; \d+; $)");
        // Both value fields are empty but their separators remain, so the columns stay aligned
        // with the header. A line with just one of the two fields filled matches neither pattern
        // and fails below.
        const QRegularExpression empty(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}; \d+(?:[.,]\d+)?; ; ; $)");
        auto isValued = [&](size_t i) { return valued.match(QString::fromStdString(lines[i])).hasMatch(); };
        auto isEmpty = [&](size_t i) { return empty.match(QString::fromStdString(lines[i])).hasMatch(); };
        EXPECT_TRUE(isValued(2) && isValued(3)) << lines[2] << "\n" << lines[3];
        // Every line is one of the two; once the drive's reads have failed its fields stay empty
        // while the fault lasts: no value of it comes back.
        size_t firstEmpty = 0;
        for (size_t i = 2; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            EXPECT_TRUE(isValued(i) || isEmpty(i));
            // Zero can stand for "none found", because the search starts at index 2.
            if (!firstEmpty && isEmpty(i)) firstEmpty = i;
        }
        EXPECT_EQ(lines[1], header);
        // The stretch to check ends where the fault did, or at the end of the file when the drive
        // did not return.
        const size_t faultEnd = c.cure ? faultLines : lines.size();
        // The drive that leaves may be taken off before any empty line is written; then there is
        // nothing to check here.
        if (firstEmpty) {
            for (size_t i = firstEmpty; i < faultEnd; ++i) EXPECT_TRUE(isEmpty(i)) << lines[i];
        }
        if (c.cure) {
            // The drive gone is taken off with its tab after the heartbeat time-out, about when its
            // reads would count as failed; the silent one stays and its fields empty.
            ASSERT_GT(firstEmpty, 0u) << "the fields of the silent drive were never left empty";
            // Index 4 is the first line after the fault set in. At a line a second, five seconds
            // of time-out and one line more put the first empty line at index 10 at the latest.
            EXPECT_LE(firstEmpty, 4u + 6u) << "within the driver's time-out of a read (5 s) and a line";
            EXPECT_TRUE(isValued(lines.size() - 1)) << "values again once the drive answers";
        }
    }
}

TEST_F(MonitorPage, StartingTwiceKeepsTheRunningRecordingAndAChangedMonitorStopsIt)
{
    AddToMonitor(0x2500, 25);
    const fs::path file = program.dir / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
    ui().ButtonLogStart->click();
    ASSERT_TRUE(form->CsvRecording);
    // A second start during a recording must change nothing. If it wrote another header, the line
    // count at the end would be five and not four.
    ui().ButtonLogStart->click();
    EXPECT_TRUE(form->CsvRecording);
    EXPECT_TRUE(dialogs->asked.empty()) << "no complaint, no second header";
    // The recording interval is not set in this test, so the one line counted below depends on the
    // spin box's starting value.
    for (int t = 0; t < 4; ++t) program.Tick();

    // The columns are fixed by the header already written, so a changed list must end the
    // recording. It is checked right after the addition, with no extra tick in the test.
    AddToMonitor(0x2500, 14);
    EXPECT_FALSE(form->CsvRecording);
    EXPECT_EQ(ui().LabelLogStatus->text(), "ОСТАНОВЛЕНО");
    QCoreApplication::processEvents();
    EXPECT_EQ(JournalTexts(),
              (std::vector<std::string>{"Запись протокола остановлена из-за изменения состава переменных в мониторе."}));

    // The same file is taken up again: the old header and its line stay, and a header for two
    // columns follows them.
    ui().ButtonLogStart->click();
    ASSERT_TRUE(form->CsvRecording);
    const std::vector<std::string> lines = Lines(ReadCsv(file));
    ASSERT_EQ(lines.size(), 4u);  // "", header, one line, the new header
    EXPECT_EQ(lines[1].rfind("Время; TDateTime; ", 0), 0u);
    EXPECT_EQ(lines[3], "Время; TDateTime; " + Element(0x2500, 25).displayName.str() + "; " +
                            Element(0x2500, 14).displayName.str() + "; ")
        << "the new column set";
}

TEST_F(MonitorPage, WithoutVariablesOrAFileNoRecordingStarts)
{
    const fs::path file = program.dir / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
    // The monitor is empty, and this has to be noticed before the file is touched: no file may be
    // left behind.
    ui().ButtonLogStart->click();
    EXPECT_FALSE(form->CsvRecording);
    EXPECT_EQ(dialogs->Messages(), QStringList{"Невозможно запустить протоколирование: нет переменных в мониторе."});
    EXPECT_FALSE(fs::exists(file));

    AddToMonitor(0x2500, 25);
    dialogs->asked.clear();
    // The folders do not exist and are not created for the user, so opening the file is what
    // fails.
    const fs::path nowhere = program.dir / "no" / "such" / "folder" / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(nowhere)));
    ui().ButtonLogStart->click();
    EXPECT_FALSE(form->CsvRecording);
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].startsWith("Не могу открыть файл"));
    EXPECT_EQ(ui().LabelLogStatus->text(), "ОСТАНОВЛЕНО");

    // A device that takes nothing: the header fails, so nothing is recorded.
    dialogs->asked.clear();
    // On Linux this device opens normally and then refuses each write for lack of space, so the
    // failure comes from writing the header and not from opening.
    ui().EditFileLog->setText("/dev/full");
    ui().ButtonLogStart->click();
    EXPECT_FALSE(form->CsvRecording);
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].contains("/dev/full"));
}

TEST_F(MonitorPage, AFileThatStopsTakingLinesStopsTheRecordingAndSaysSo)
{
    AddToMonitor(0x2500, 25);
    const fs::path file = program.dir / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
    ui().CSpinEditLog->setValue(1000);
    ui().ButtonLogStart->click();
    for (int t = 0; t < 4; ++t) program.Tick();
    // The size after the header and one complete line, which is the size the file must have again
    // at the end.
    const uintmax_t whole = fs::file_size(file);
    ASSERT_EQ(Lines(ReadCsv(file)).size(), 3u);
    {
        // The next line can start but not finish. The limit lasts only to the closing brace, so it
        // is lifted before the checks run.
        FileSizeLimit limit(whole + 10);  // a part of the next line fits
        for (int t = 0; t < 4; ++t) program.Tick();
    }
    EXPECT_FALSE(form->CsvRecording);
    EXPECT_EQ(ui().LabelLogStatus->text(), "ОСТАНОВЛЕНО: ошибка записи");
    QCoreApplication::processEvents();
    EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Запись протокола монитора остановлена: файл '" + PathText(file) +
                                                        "' не принимает данные (нет места на диске)."}));
    // Up to 10 bytes of the unfinished line could get into the file; equality means they have been
    // taken back out.
    EXPECT_EQ(fs::file_size(file), whole) << "no line cut off in the middle";
    // One more tick after the stop, with no recording left to serve.
    program.Tick();
}

// A file of the monitor (a list or a recording) that the system refuses is named with the cause, as
// the parameter sets' saves name it: "нет места на диске" for a disk or a size limit that takes no
// more, else the system's own reason, never one that is not the cause.
TEST_F(MonitorPage, AFileTheSystemRefusesIsNamedWithItsCause)
{
    // One element is needed for any of the cases to reach the file at all; an empty monitor is
    // turned away earlier with another message.
    AddToMonitor(0x2500, 25);
    program.dir.Write("plainfile", "x");  // a file where a folder should be
    fs::create_directories(program.dir / "folder.unmx");
    fs::create_directories(program.dir / "folder.csv");
    program.dir.Write("closed.unmx", "<?xml version=\"1.0\"?>\n<root/>\n");
    // Takes all rights from the file so that reading is refused; they are given back at the end of
    // the test.
    fs::permissions(program.dir / "closed.unmx", fs::perms::none);
    // An ordinary open for reading waits on a named pipe that has no writer, so the load has to
    // recognise the pipe instead of simply reading it.
    const NamedPipe pipe(program.dir / "pipe.unmx");
    const auto path = [&](const char* name) { return PathText(program.dir / name); };
    const std::string saveList = "Не удалось сохранить список монитора в файл '";
    const std::string loadList = "Не удалось загрузить список монитора из файла '";
    // One refused file: how it is used, and the exact text the user must get for it.
    struct Case {
        const char* what;
        std::string file;
        std::function<void(const std::string& file)> act;
        std::string said;     // the one message box
        bool bindsRoot = true;  // false: the fault needs permissions that bind
    };
    const auto save = [&](const std::string& file) {
        dialogs->AnswerPath(QString::fromStdString(file));
        form->N16Click();
    };
    // The limit is an object of this lambda, so it covers the save and is gone before the message
    // is compared. The list needs more than 16 bytes.
    const auto saveLimited = [&](const std::string& file) {
        FileSizeLimit limit(16);
        save(file);
    };
    const auto load = [&](const std::string& file) { form->LoadMonitorList(QString::fromStdString(file)); };
    const auto record = [&](const std::string& file) {
        ui().EditFileLog->setText(QString::fromStdString(file));
        ui().ButtonLogStart->click();
    };
    // The header alone exceeds the limit: "Время; TDateTime; " is 18 bytes in Windows-1251 and the
    // line feed before it makes 19, without any column name.
    const auto recordLimited = [&](const std::string& file) {
        FileSizeLimit limit(16);
        record(file);
    };
    const Case cases[] = {
        {"list on a full disk", path("full.unmx"), saveLimited, saveList + path("full.unmx") + "': нет места на диске"},
        {"list under a file", path("plainfile/x.unmx"), save, saveList + path("plainfile/x.unmx") + "': Not a directory"},
        {"list that is a folder", path("folder.unmx"), load,
         loadList + path("folder.unmx") + "'. Список не изменён.\n\nIs a directory"},
        {"list that is a named pipe", path("pipe.unmx"), load,
         loadList + path("pipe.unmx") + "'. Список не изменён.\n\nnot a regular file"},
        {"list closed to the user", path("closed.unmx"), load,
         loadList + path("closed.unmx") + "'. Список не изменён.\n\nPermission denied", false},
        {"recording on a full disk", path("full.csv"), recordLimited,
         "Не удалось записать в файл '" + path("full.csv") + "': нет места на диске"},
        {"recording into a folder", path("folder.csv"), record, "Не могу открыть файл\n" + path("folder.csv") + ": Is a directory"},
        {"recording under a file", path("plainfile/x.csv"), record,
         "Не могу открыть файл\n" + path("plainfile/x.csv") + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root may read a file whatever its permission bits say, so the load would succeed and the
        // expected message would not come.
        if (!c.bindsRoot && ::geteuid() == 0) {
            std::printf("%s: not tried as root (permissions do not bind)\n", c.what);
            continue;
        }
        dialogs->asked.clear();
        c.act(c.file);
        // Joining the boxes into one text means that a second box, or none, fails the same
        // comparison as a wrong wording.
        EXPECT_EQ(dialogs->Messages().join("|").toStdString(), c.said);
        EXPECT_FALSE(form->CsvRecording);
        EXPECT_EQ(MonitorEntries().size(), 1u) << "the monitor list stays";
    }
    fs::permissions(program.dir / "closed.unmx", fs::perms::owner_all);
}

TEST_F(MonitorPage, ClosingTheProgramClosesTheRecording)
{
    AddToMonitor(0x2500, 25);
    const fs::path file = program.dir / "rec.csv";
    ui().EditFileLog->setText(QString::fromStdString(PathText(file)));
    // Shorter than the 250 ms tick, so a line is due at each tick and three ticks give three
    // lines.
    ui().CSpinEditLog->setValue(100);
    ui().ButtonLogStart->click();
    for (int t = 0; t < 3; ++t) program.Tick();
    // The recording is still running here; closing the form must end it and put the last line into
    // the file.
    form->close();
    ASSERT_EQ(program.terminations, 1);
    EXPECT_FALSE(form->CsvRecording);
    EXPECT_EQ(Lines(ReadCsv(file)).size(), 5u) << "header and three lines, all in the file";
    // A second opening of the same file by the recording's own file class shows that the first one
    // has let go of it.
    TCsvFile again;
    EXPECT_TRUE(again.Open(file)) << "the file is no longer held";
}

// ---- the element information window and the viewer ----

TEST_F(MonitorPage, InfoFadesInWithTheElementsAttributesAndFadesOutOnClose)
{
    ASSERT_TRUE(FormQuickInfo);
    // The one information window is used for both grids, so this reference and the label reference
    // below stay good for the whole test.
    TFormQuickInfo& info = *FormQuickInfo;
    EXPECT_FALSE(info.mask().isEmpty());
    EXPECT_FALSE(info.mask().contains(QPoint(0, 0))) << "the picture's top-left colour is cut out";
    EXPECT_TRUE(info.mask().contains(info.rect().center()));

    ASSERT_TRUE(program.ChooseObject(0x2010));
    program.Tick();
    Choose(Popup(ui().StringGridParam, PageRow(0x2010, 9)), ui().PopupInfo);  // an IQ value
    const TOdElement& iq = Element(0x2010, 9);
    Ui::TFormQuickInfo& u = *info.ui();
    EXPECT_EQ(u.LabelName->text().toStdString(), ElementCaption(iq));
    EXPECT_EQ(u.LabelValue->text().toStdString(), iq.valueText.str());
    // The fraction bits of the IQ format; with them the element counts as IQ, and the IQ field
    // shows something other than the "Не IQ" used for plain values.
    EXPECT_EQ(u.LabelQbitsNum->text(), "15");
    EXPECT_NE(u.LabelValueIQ->text(), "Не IQ");
    EXPECT_EQ(u.LabelScaleVal->text().toStdString(), "100 " + iq.unitsText.str());
    EXPECT_EQ(u.LabelFormatVal->text().toStdString(), FormatC("%08Xh", iq.type));

    ASSERT_TRUE(info.FadingIn);
    ASSERT_TRUE(info.TimerQInfo->isActive());
    int steps = 0;
    // The timer's handler is called by hand, so the fade does not depend on real time. The bound
    // of 50 keeps a fade that does not end from hanging the test.
    while (info.FadingIn && steps < 50) {
        info.TimerQInfoTimer();
        ++steps;
    }
    EXPECT_EQ(steps, 12) << "from the layout's 2 by 20 up to 220";
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.Opacity(), 220);

    // Closing just starts the fade; the window stays visible until the opacity has reached 0.
    info.ui()->SpeedButtonClose->click();
    steps = 0;
    while (info.isVisible() && steps < 50) {
        info.TimerQInfoTimer();
        ++steps;
    }
    // From 220 down to 0 in steps of 20 is 220 / 20 = 11 calls.
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(info.Opacity(), 0);
    EXPECT_FALSE(info.TimerQInfo->isActive());

    // From the monitor grid: an element of access class 3.
    CurrentAccess.Level = 2;
    AddToMonitor(0x2010, 14);
    ShowMonitorPage();
    Choose(Popup(ui().StringGridMonitor, 0), ui().miInfo2);
    // The type is shown as eight hex digits, and the leading FFFF is the sign of a negative value.
    // The same element's type is written with a minus sign in a saved list.
    EXPECT_EQ(u.LabelFormatVal->text().left(4), "FFFF");
    EXPECT_EQ(u.LabelValueIQ->text(), "Не IQ");
    EXPECT_EQ(u.LabelScaleVal->text().toStdString(), "1 " + Element(0x2010, 14).unitsText.str());
}

TEST_F(MonitorPage, TheViewerShowsWholeNumbersInOtherBases)
{
    ASSERT_TRUE(FormViewVar);
    CurrentAccess.Level = 2;
    ASSERT_TRUE(program.ChooseObject(0x2010));
    program.Tick();
    // The parameter grid's popup greys the viewer out for a scaled value, so the menu is only
    // looked at and then closed.
    QMenu* menu = Popup(ui().StringGridParam, PageRow(0x2010, 8));  // a scaled value
    EXPECT_FALSE(ui().N12->isEnabled());
    menu->hide();
    // The value comes from the drive while the ticks run, so the test waits for it before opening
    // the viewer.
    ASSERT_TRUE(program.TickUntil([&] { return Element(0x2010, 17).valueText.str() == "-7"; }, 20));
    Choose(Popup(ui().StringGridParam, PageRow(0x2010, 17)), ui().N12);
    Ui::TFormViewVar& v = *FormViewVar->ui();
    EXPECT_TRUE(FormViewVar->isVisible());
    EXPECT_EQ(v.LabelName->text().toStdString(), Element(0x2010, 17).displayName.str());
    EXPECT_EQ(v.EditDec->text(), "-7");
    // -7 as a 32-bit two's complement number is 2^32 - 7 = FFFFFFF9h; its last digit 9 is the
    // group 1001 at the end of the binary text.
    EXPECT_EQ(v.EditHex->text(), "FFFFFFF9");
    EXPECT_EQ(v.EditBinPoints->text(), "1111.1111.1111.1111.1111.1111.1111.1001");
    v.Button1->click();
    EXPECT_FALSE(FormViewVar->isVisible());

    // The monitor grid offers it for any element.
    AddToMonitor(0x2010, 8);
    ShowMonitorPage();
    // This is the scaled element for which the parameter grid's command was disabled a moment ago.
    Choose(Popup(ui().StringGridMonitor, 0), ui().miInOtherFormats2);
    EXPECT_TRUE(FormViewVar->isVisible());
    // The viewer takes the element's numeric value, not the text shown in the grid.
    EXPECT_EQ(v.EditDec->text().toStdString(), FloatToStr(Element(0x2010, 8).realValue));
}

// ---- copy commands ----

TEST_F(MonitorPage, CopyCommandsPutTheElementAndTheGridOnTheClipboard)
{
    // With a comma set, the test can tell the commands that copy the displayed text from the one
    // that puts a decimal point in.
    SeparatorGuard comma(',');
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(program.ChooseObject(0x2002));
    program.Tick();
    const TOdElement& integer = Element(0x2002, 3);
    // The units field of this element holds a type name and not a unit, which is why the copied
    // text below must end with the value.
    ASSERT_EQ(integer.unitsText.str(), "U16") << "an integer shows its type name as units";
    const std::string group = TrimmedText(integer.groupText.str());
    ASSERT_FALSE(group.empty());
    const std::string name = FormatC("%s [2002.03]", integer.displayName.c_str());

    Choose(Popup(ui().StringGridParam, PageRow(0x2002, 3)), ui().MenuItemCopyGroupAndName);
    EXPECT_EQ(clipboard->text().toStdString(), group + " :: " + name);
    Choose(Popup(ui().StringGridParam, PageRow(0x2002, 3)), ui().miCopyGroupNameValue);
    EXPECT_EQ(clipboard->text().toStdString(), group + " :: " + name + " = " + integer.valueText.str())
        << "no type name after the value";

    Choose(Popup(ui().StringGridParam, 0), ui().N20);
    QStringList lines = clipboard->text().split("\r\n");
    // Three heading lines, one line per row, and the empty piece that splitting leaves after the
    // final line end: 10 rows would give 14 parts.
    ASSERT_EQ(lines.size(), 3 + ui().StringGridParam->rowCount() + 1);  // the text ends with CR LF
    EXPECT_EQ(lines[1], "Узел 3: " + ui().LabelDeviceName->text());
    EXPECT_EQ(lines[2], "Группа: " + ui().TreeView1->currentItem()->text(0));
    EXPECT_TRUE(lines[3].startsWith(ui().StringGridParam->item(0, 1)->text() + " = "));

    // A real unit follows the value.
    AddToMonitor(0x2002, 6);
    ShowMonitorPage();
    const TOdElement& real = Element(0x2002, 6);
    ASSERT_FALSE(real.unitsText.str().empty());
    const std::string realName = FormatC("%s [2002.06]", real.displayName.c_str());
    Choose(Popup(ui().StringGridMonitor, 0), ui().miCopyGroupName);
    EXPECT_EQ(clipboard->text().toStdString(), "'" + group + "' --> '" + realName + "'");
    Choose(Popup(ui().StringGridMonitor, 0), ui().miCopyGroupNameValue2);
    // The single-element command keeps the displayed text, comma included, and adds the unit after
    // a space.
    EXPECT_EQ(clipboard->text().toStdString(),
              "'" + group + "' --> '" + realName + "' = " + real.valueText.str() + " " + real.unitsText.str());
    Choose(Popup(ui().StringGridMonitor, 0), ui().N27);
    lines = clipboard->text().split("\r\n");
    // Three heading lines, the one element and the empty piece after the last line end.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], "Монитор");
    QString value = QString::fromStdString(real.valueText.str());
    // Copying the whole grid writes "1,5" as "1.5", unlike the single-element command above.
    value.replace(',', '.');
    EXPECT_EQ(lines[3], ui().StringGridMonitor->item(0, 1)->text() + " = " + value + " " +
                            QString::fromStdString(real.unitsText.str()))
        << "the value with a decimal point, whatever the separator";

    // No tree item chosen: "Копировать всё" of the parameter grid copies nothing.
    clipboard->setText("unchanged");
    ui().TreeView1->setCurrentItem(nullptr);
    form->N20Click();
    EXPECT_EQ(clipboard->text(), "unchanged");
}

}  // namespace
