// The oscilloscope page of the running program on the simulated network, one tick after another:
// elements put on channels from the parameter grid (Ctrl, channel keys, popup items), the limit of
// the node's channels, colours, the edit boxes of the time base, the scale and offset editor, the
// recording of every channel with gaps where the node was away, a channel that cannot record, the
// channel grid's rows and its commands across nodes, the drawing surface's mouse and scroll bar,
// the wheel, the layout kept across runs, and the fold of the control strip.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"
#include "canopen/AnswerWatch.h"
#include "canopen/ValueTexts.h"
#include "common/ByteIO.h"
#include "common/Paths.h"
#include "scope/ChannelFile.h"
#include "scope/ScopeChannels.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/ScopePaintBox.h"
#include "support/BusClock.h"
#include "support/Guards.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QWheelEvent>
#include <QTest>
#include <map>

namespace {

constexpr int kNode = 3;
constexpr int kScopePage = 2;

struct ScopePageTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        form = program.form;
        form->resize(1100, 760);
        form->show();
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        ASSERT_EQ(CurrentNode.load(), kNode);
        ASSERT_TRUE(program.ChooseObject(0x2002));
        ErrorsJournal().Clear();  // the first load finds no cache
        page = form->ScopePage;
        scope = page->Scope();
        ASSERT_NE(scope, nullptr);
    }

    Ui::TForm1& ui() { return *form->ui(); }
    int32_t Abs(int index, int sub) { return program.Abs(index, sub); }
    // The program closed as the user closes it, then started again in the same folder.
    void Restart()
    {
        form->close();
        program.Stop();
        ASSERT_TRUE(program.Start());
        form = program.form;
        page = form->ScopePage;
        scope = page->Scope();
        form->resize(1100, 760);
        form->show();
        QApplication::processEvents();
    }
    int Row(int index, int sub)
    {
        const MUF_REQUEST_LIST& list = PageRequestList[kNode];
        for (int i = 0; i < list.count; ++i)
            if (list.abs[size_t(i)] == Abs(index, sub)) return i;
        return -1;
    }
    // A click on the caption of the element in the parameter grid, with modifiers.
    void ClickCaption(int index, int sub, Qt::KeyboardModifiers modifiers = {})
    {
        QTableWidget* grid = ui().StringGridParam;
        const int row = Row(index, sub);
        ASSERT_GE(row, 0);
        grid->scrollToItem(grid->item(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualRect(grid->model()->index(row, 1)).center());
    }
    // The same click while a channel key is held.
    void ClickCaptionWithKey(int index, int sub, Qt::Key key)
    {
        QTest::keyPress(ui().StringGridParam, key);
        ClickCaption(index, sub);
        QTest::keyRelease(ui().StringGridParam, key);
    }
    std::vector<int32_t> Monitor() const
    {
        const MUF_REQUEST_LIST& list = MonitorRequestList[kNode];
        return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count);
    }
    int32_t On(int slot) const { return scope->Slot(slot).inUse ? scope->Slot(slot).id.absIndex : -1; }
    // A turn of the wheel over a widget at `at`, as the platform hands it over.
    static void Wheel(QWidget* w, QPoint at, int delta, Qt::KeyboardModifiers modifiers = {})
    {
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }
    void ShowScopePage()
    {
        ui().PageControlMainTabs->setCurrentIndex(kScopePage);
        program.Tick();
    }
    std::string File(int slot) const
    {
        std::string bytes;
        ReadFileBytes(scope->DayFolder(QDate::currentDate()) / scope->Slot(slot).fileName, bytes);
        return bytes;
    }
    uint32_t Records(int slot) const { return uint32_t((File(slot).size() - scopefile::kHeaderSize) / scopefile::kRecordSize); }
    uint8_t Marker(int slot, uint32_t n) const { return uint8_t(File(slot)[scopefile::kHeaderSize + n * scopefile::kRecordSize]); }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
    TScopePage* page = nullptr;
    Toscilloscope* scope = nullptr;
};

TEST_F(ScopePageTest, ElementsGoOnChannelsFromTheParameterGrid)
{
    ASSERT_EQ(CO_OD[kNode].scopeChannels, 4);
    const int32_t a = Abs(0x2002, 1), b = Abs(0x2002, 2), c = Abs(0x2002, 3), d = Abs(0x2002, 4), e = Abs(0x2002, 5);

    ClickCaption(0x2002, 1, Qt::ControlModifier);
    EXPECT_EQ(On(0), a);
    ClickCaptionWithKey(0x2002, 2, Qt::Key_3);
    EXPECT_EQ(On(2), b);
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{a, b}));
    // Ctrl on an element already shown changes nothing.
    ClickCaption(0x2002, 2, Qt::ControlModifier);
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
    // New channels take the palette in order.
    EXPECT_EQ(scope->Slot(0).color, kScopePalette[0]);
    EXPECT_EQ(scope->Slot(2).color, kScopePalette[1]);

    // The same element with another channel's key moves there and takes the place of its element.
    ClickCaptionWithKey(0x2002, 2, Qt::Key_1);
    EXPECT_EQ(On(0), b);
    EXPECT_EQ(On(2), -1);
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{b}));

    // The node has four channels: a fifth one is refused.
    ClickCaption(0x2002, 3, Qt::ControlModifier);
    ClickCaption(0x2002, 4, Qt::ControlModifier);
    ClickCaption(0x2002, 5, Qt::ControlModifier);
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 1, 2, 3}));
    ClickCaption(0x2002, 6, Qt::ControlModifier);
    page->ScopeAddChannel(kNode, Abs(0x2002, 6), 5, true);
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{b, c, d, e}));

    // Colours back to the slots' own.
    for (int slot = 0; slot < 4; ++slot) scope->SetChannelColor(slot, 0x123456);
    ui().BitBtnResetColors->click();
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(scope->Slot(slot).color, kScopePalette[size_t(slot)]) << slot;

    // The popup items name the channels and the keys.
    form->UpdateScopeChannelCaptions();
    const QList<QAction*> items = ui().miAddToScope->menu()->actions();
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items[0]->text().toStdString(), "Канал 1 (1 + ЛКМ) - " + scope->Slot(0).id.name);
    EXPECT_EQ(items[15]->text(), "Канал 16 (0 + ЛКМ)");
    EXPECT_TRUE(items[3]->isVisible());
    EXPECT_FALSE(items[4]->isVisible());
}

TEST_F(ScopePageTest, AColourChosenInTheLightSchemeIsKeptComplemented)
{
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    ShowScopePage();
    ui().sbInvertOsc->click();
    ASSERT_TRUE(ProgramSettings.InvertOscWindow);
    DialogAnswer chosen;
    chosen.accepted = true;
    chosen.result = MsgResult::Ok;
    chosen.color = QColor(0x12, 0x34, 0x56);
    dialogs->answers.push_back(chosen);
    page->sgScopeVarsMouseUp(1, 8);
    EXPECT_EQ(scope->Slot(0).color, InvertColor(0x563412));
    ui().sbInvertOsc->click();
    EXPECT_FALSE(ProgramSettings.InvertOscWindow);
}

TEST_F(ScopePageTest, TheTimeBaseIsAppliedASecondAfterTheLastKey)
{
    ShowScopePage();
    QLineEdit* x = ui().EditXScale;
    struct Case {
        const char* typed;
        int64_t msPerDiv;
    };
    for (const Case& c : {Case{"250", 250}, Case{"0", 1}, Case{"abc", 10000}, Case{"99999999999", 10000},
                          Case{"90000000", 86400000}}) {
        SCOPED_TRACE(c.typed);
        const int64_t before = scope->msPerDiv;
        x->selectAll();
        QTest::keyClicks(x, c.typed);
        EXPECT_TRUE(page->EditBoxChangedTimer->isActive());
        EXPECT_EQ(page->EditBoxChangedTimer->interval(), 1000);
        EXPECT_EQ(scope->msPerDiv, before);
        page->EditBoxChangedTimerTimer();
        EXPECT_EQ(scope->msPerDiv, c.msPerDiv);
    }
    // Enter and Escape apply at once; a comma is typed as a point.
    x->selectAll();
    QTest::keyClicks(x, "1,5");
    EXPECT_EQ(x->text(), "1.5");
    x->selectAll();
    QTest::keyClicks(x, "700");
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(scope->msPerDiv, 700);
    EXPECT_FALSE(page->EditBoxChangedTimer->isActive());
    x->selectAll();
    QTest::keyClicks(x, "800");
    QTest::keyClick(x, Qt::Key_Escape);
    EXPECT_EQ(scope->msPerDiv, 800);

    // The divider of the buffer kind stays within 1..255.
    for (auto [typed, shown] : {std::pair{"300", "255"}, {"0", "1"}, {"x", "1"}, {"17", "17"}}) {
        ui().EditDelimiter->setText(typed);
        page->Edit_Exit(ui().EditDelimiter);
        EXPECT_EQ(ui().EditDelimiter->text(), shown);
    }
}

TEST_F(ScopePageTest, ScaleAndOffsetAreTypedInTheGrid)
{
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    ShowScopePage();
    QLineEdit* editor = ui().sgScopeVars->findChild<QLineEdit*>("editScopeScaleOffset");
    ASSERT_NE(editor, nullptr);
    auto type = [&](int column, const char* text) {
        page->sgScopeVarsMouseUp(1, column);
        EXPECT_TRUE(editor->isVisible());
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_FALSE(editor->isVisible());
    };
    for (char sep : {',', '.'}) {
        SeparatorGuard guard(sep);
        scope->SetChannelScale(0, 7.0f);
        type(6, "1,5");
        EXPECT_EQ(scope->Slot(0).scale, 1.5f) << sep;
        scope->SetChannelScale(0, 7.0f);
        type(6, "1.5");
        EXPECT_EQ(scope->Slot(0).scale, 1.5f) << sep;
    }
    type(6, "4294967295");
    EXPECT_EQ(scope->Slot(0).scale, 1.5f);
    type(6, "-4294967296");
    EXPECT_EQ(scope->Slot(0).scale, 1.5f);
    type(6, "abc");  // letters are not even typed
    EXPECT_EQ(scope->Slot(0).scale, 1.5f);
    type(6, "0");
    EXPECT_EQ(scope->Slot(0).scale, 1.0f);
    type(7, "-2,25");
    EXPECT_EQ(scope->Slot(0).offset, -2.25f);
    // Escape leaves the channel as it was.
    page->sgScopeVarsMouseUp(1, 7);
    QTest::keyClicks(editor, "9");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(scope->Slot(0).offset, -2.25f);
}

TEST_F(ScopePageTest, EveryChannelRecordsEveryTickAndAPauseStartsANewSegment)
{
    for (int sub : {1, 2, 3}) page->PutOnFreeChannel(kNode, Abs(0x2002, sub));
    ShowScopePage();
    const uint32_t start = Records(0);
    for (int t = 0; t < 20; ++t) program.Tick();
    for (int slot : {0, 1, 2}) EXPECT_EQ(Records(slot), start + 20) << slot;

    // The core is busy for a while (a command of the non-volatile memory runs): no records
    // meanwhile, and the first one after carries the gap marker, so that the trace does not join
    // across the pause.
    const uint32_t away = Records(0);
    MUF_CO_State = 10;
    for (int t = 0; t < 5; ++t) program.Tick();
    EXPECT_EQ(Records(0), away);
    MUF_CO_State = STATE_NORMAL;
    ASSERT_EQ(scope->Listed(), (std::vector<int>{0, 1, 2}));
    program.Tick();
    for (int slot : {0, 1, 2}) {
        ASSERT_EQ(Records(slot), away + 1) << slot;
        EXPECT_EQ(Marker(slot, away), 1) << slot;
        EXPECT_EQ(Marker(slot, away - 1), 0) << slot;
    }
    program.Tick();
    EXPECT_EQ(Marker(0, away + 1), 0);
}

// A drive that stops answering is no flat line of its last values: once its reads count as failed
// (as long as the driver tries one read) its channels get no record, and the first record after it
// answers again carries the gap marker, so that the trace is not joined across the silence.
TEST_F(ScopePageTest, ASilentDriveIsRecordedAsAGapNotAFlatLine)
{
    for (int sub : {1, 2}) page->PutOnFreeChannel(kNode, Abs(0x2002, sub));
    ShowScopePage();
    for (int t = 0; t < 8; ++t) program.Tick();
    const uint32_t before[] = {Records(0), Records(1)};
    SimDriver::Sim("node 3 silent on");
    for (int t = 0; t < 40; ++t) program.Tick();  // 10 s
    const uint32_t silent[] = {Records(0), Records(1)};
    for (int t = 0; t < 8; ++t) program.Tick();
    // Recorded only until the reads counted as failed: the driver's time-out of a read and a tick.
    const int64_t ticks = ElementAnswerWatch::TryingMs() / form->TimerMain->interval();
    for (int slot : {0, 1}) {
        EXPECT_LE(silent[slot] - before[slot], uint32_t(ticks + 2)) << slot;
        EXPECT_EQ(Records(slot), silent[slot]) << slot;
    }

    SimDriver::Sim("node 3 silent off");
    ASSERT_TRUE(program.TickUntil([&] { return Records(0) > silent[0] && Records(1) > silent[1]; }, 40));
    for (int t = 0; t < 4; ++t) program.Tick();
    for (int slot : {0, 1}) {
        ASSERT_GT(Records(slot), silent[slot] + 1) << slot;
        EXPECT_EQ(Marker(slot, silent[slot]), 1) << slot;
        EXPECT_EQ(Marker(slot, silent[slot] + 1), 0) << slot;
        EXPECT_EQ(Marker(slot, silent[slot] - 1), 0) << slot;
    }
}

TEST_F(ScopePageTest, TheGridFollowsTheChannelsAndTheirNodes)
{
    const int32_t a = Abs(0x2002, 1), b = Abs(0x2002, 2), c = Abs(0x2002, 3);
    for (int32_t e : {a, b, c}) page->PutOnFreeChannel(kNode, e);
    ShowScopePage();
    EXPECT_EQ(page->FindScopeGridRow(2), 3);
    EXPECT_EQ(ui().sgScopeVars->item(1, 1)->text().toStdString(),
              ExpandCaptionTemplate(scope->Slot(1).id.group, scope->Slot(1).id.name));
    EXPECT_EQ(ui().sgScopeVars->item(0, 6)->text(), QString::fromStdString(ChannelNumberText(scope->Slot(0).scale)));

    // Another node's element of the same index is not this channel.
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(5, b);
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(5, b);
    EXPECT_EQ(On(1), b);
    // Off the current node's monitor list, the channel closes and the rows below move up.
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(kNode, b);
    EXPECT_EQ(On(1), -1);
    EXPECT_EQ(page->FindScopeGridRow(1), -1);
    EXPECT_EQ(page->FindScopeGridRow(2), 2);
    EXPECT_EQ(ui().sgScopeVars->rowCount(), 2);

    // "Удалить" on a row, then "Удалить всё".
    page->pmScopeVarsPopup(ui().sgScopeVars->visualRect(ui().sgScopeVars->model()->index(0, 1)).center());
    EXPECT_TRUE(page->miDeleteScopeVar->isEnabled());
    page->miDeleteScopeVarClick();
    EXPECT_EQ(scope->Listed(), (std::vector<int>{2}));
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{c}));
    page->PutOnFreeChannel(kNode, a);
    page->miDeleteAllScopeVarsClick();
    EXPECT_TRUE(scope->Listed().empty());
    EXPECT_TRUE(Monitor().empty());
    EXPECT_EQ(ui().sgScopeVars->rowCount(), 1);
}

TEST_F(ScopePageTest, AChannelThatCannotRecordIsToldAndItsElementLeavesTheList)
{
    // A regular file where today's folder of recordings would be.
    const fs::path day = scope->DayFolder(QDate::currentDate());
    std::error_code ec;
    fs::remove_all(day, ec);
    fs::create_directories(day.parent_path());
    ASSERT_TRUE(WriteFileAtomic(day, "not a folder"));
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    EXPECT_TRUE(scope->Listed().empty());
    EXPECT_TRUE(Monitor().empty());
    EXPECT_EQ(ui().sgScopeVars->rowCount(), 1);
    ASSERT_FALSE(ErrorsJournal().Rows().empty());
    EXPECT_EQ(ErrorsJournal().Rows().back().text.rfind("Ошибка осциллографа: ", 0), 0u) << ErrorsJournal().Rows().back().text;
    fs::remove(day);
}

TEST_F(ScopePageTest, DeletingAChannelTakesItsElementOffItsOwnNodesList)
{
    constexpr int kOtherNode = 5;
    ASSERT_TRUE(program.LoadTab(1));
    ui().TabControl1->setCurrentIndex(0);
    program.Tick();
    ASSERT_EQ(CurrentNode.load(), kNode);
    // The same absolute index on both drives: node 3 only monitors it, node 5's is on channel 1.
    const int32_t shared = Abs(0x2002, 2), own = Abs(0x2002, 1);
    ASSERT_NE(CO_OD[kOtherNode].ElementAt(shared), nullptr);
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, shared);
    auto otherList = [] {
        const MUF_REQUEST_LIST& list = MonitorRequestList[kOtherNode];
        return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count);
    };
    auto putOther = [&] {
        page->PutOnChannel(kOtherNode, shared, 0);
        ASSERT_EQ(scope->Slot(0).id.node, kOtherNode);
        ASSERT_EQ(otherList(), (std::vector<int32_t>{shared}));
    };
    putOther();
    page->PutOnFreeChannel(kNode, own);
    ASSERT_EQ(scope->Listed(), (std::vector<int>{0, 1}));
    ShowScopePage();

    // "Удалить" on node 5's row closes that channel; node 3's element stays monitored.
    page->pmScopeVarsPopup(ui().sgScopeVars->visualRect(ui().sgScopeVars->model()->index(0, 1)).center());
    page->miDeleteScopeVarClick();
    EXPECT_EQ(scope->Listed(), (std::vector<int>{1}));
    EXPECT_TRUE(otherList().empty());
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{shared, own}));

    // "Удалить всё" empties the grid, each element off its own node's list.
    putOther();
    page->miDeleteAllScopeVarsClick();
    EXPECT_TRUE(scope->Listed().empty());
    EXPECT_TRUE(otherList().empty());
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{shared}));
}

// Channels of two drives record into day files of their own, every tick a record for each. The
// day file's name comes from the element alone, so the same element of two drives names one file,
// which has one writer: the second add is refused with the reason, its element leaves its drive's
// list, and the channel that records loses no record.
TEST_F(ScopePageTest, ChannelsOfTwoDrivesEachKeepEveryRecord)
{
    constexpr int kOtherNode = 5;
    ASSERT_TRUE(program.LoadTab(1));
    ui().TabControl1->setCurrentIndex(0);
    program.Tick();
    ASSERT_EQ(CurrentNode.load(), kNode);
    ShowScopePage();
    struct Case {
        const char* what;
        int subOfNode3, subOfNode5;
        bool refused;  // the add of node 5's element
    };
    const Case cases[] = {
        {"0x2002.01 of node 3 and 0x2002.02 of node 5", 1, 2, false},
        {"the same element of nodes 3 and 5", 2, 2, true},
    };
    auto otherList = [] {
        const MUF_REQUEST_LIST& list = MonitorRequestList[kOtherNode];
        return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count);
    };
    auto records = [&](const std::string& fileName) {
        std::string bytes;
        ReadFileBytes(scope->DayFolder(QDate::currentDate()) / fileName, bytes);
        return (int64_t(bytes.size()) - scopefile::kHeaderSize) / scopefile::kRecordSize;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page->miDeleteAllScopeVarsClick();
        ErrorsJournal().Clear();
        const int32_t other = FindOdElement(0x2002, c.subOfNode5, CO_OD[kOtherNode]);
        ASSERT_GE(other, 0);
        page->PutOnChannel(kNode, Abs(0x2002, c.subOfNode3), 0);
        page->PutOnChannel(kOtherNode, other, 1);
        ASSERT_TRUE(scope->Slot(0).inUse);
        EXPECT_EQ(scope->Slot(1).inUse, !c.refused);
        if (c.refused) {
            EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка осциллографа: Can't open file in mode 2"});
            EXPECT_EQ(scope->Listed(), std::vector<int>{0});
            EXPECT_TRUE(otherList().empty());
        } else {
            EXPECT_TRUE(JournalTexts().empty());
        }

        // Every tick gives every recording channel a record that stays.
        std::map<std::string, int64_t> start;
        for (int slot : scope->Listed()) start[scope->Slot(slot).fileName] = records(scope->Slot(slot).fileName);
        constexpr int kTicks = 10;
        for (int t = 0; t < kTicks; ++t) program.Tick();
        int64_t added = 0;
        for (const auto& [fileName, before] : start) added += records(fileName) - before;
        EXPECT_EQ(added, kTicks * int64_t(scope->Listed().size()));
        for (int slot : scope->Listed()) EXPECT_EQ(scope->Slot(slot).RecordCount(), records(scope->Slot(slot).fileName)) << slot;
    }
}

TEST_F(ScopePageTest, TheDrawingSurfaceHandsTheMouseAndTheBarToTheEngine)
{
    const BusClock clock;
    scope->SetClock(&clock);
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    ShowScopePage();
    auto* box = form->findChild<ScopePaintBox*>("PaintBox1");
    auto* bar = form->findChild<QScrollBar*>("ScrollBar1");
    ASSERT_TRUE(box && bar);
    QApplication::processEvents();
    ASSERT_EQ(scope->TraceWidth(), box->width());
    const int y = scope->TraceHeight() / 2;

    // Left places cursor 1, right cursor 2, a drag with the left button moves cursor 1; a press on
    // the status line places nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(100, y));
    EXPECT_EQ(scope->cursorPoint1.x, 100);
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(200, y));
    EXPECT_EQ(scope->cursorPoint2.x, 200);
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(100, y));
    QTest::mouseMove(box, QPoint(150, y));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(150, y));
    EXPECT_EQ(scope->cursorPoint1.x, 150);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(300, box->height() - 3));
    EXPECT_EQ(scope->cursorPoint1.x, 150);
    EXPECT_EQ(scope->cursorPoint2.x, 200);

    // Ten seconds of records at 100 ms per division: the bar follows the newest at its end.
    scope->SetTimeScale(100);
    for (int t = 0; t < 40; ++t) program.Tick();
    EXPECT_TRUE(scope->IsFollowingNewest());
    EXPECT_EQ(bar->value(), bar->maximum());
    // The user's move of the bar moves the view; the engine's own moves while it records keep the
    // view where the user left it.
    bar->setValue(bar->maximum() / 2);
    EXPECT_FALSE(scope->IsFollowingNewest());
    const int64_t viewed = scope->viewEnd;
    int64_t newest = 0, oldest = 0;
    ASSERT_TRUE(scope->GetTimeRange(newest, oldest));
    EXPECT_NEAR(double(viewed), double(oldest + newest) / 2, 300.0);
    const int before = bar->value();
    for (int t = 0; t < 8; ++t) program.Tick();
    EXPECT_EQ(scope->viewEnd, viewed);
    EXPECT_LT(bar->value(), before);
    // The wheel over the traces steps by a division, three with Shift, none with Ctrl.
    bar->setValue(bar->maximum() / 2);
    const QPoint middle(box->width() / 2, y);
    for (auto [modifiers, steps] : {std::pair{Qt::KeyboardModifiers(), 1}, {Qt::ShiftModifier, 3}, {Qt::ControlModifier, 0}}) {
        const int at = bar->value();
        int64_t newest = 0, oldest = 0;
        ASSERT_TRUE(scope->GetTimeRange(newest, oldest));
        const int division = int(100.0 * kScopeScrollMax / double(newest - oldest));
        Wheel(box, middle, -120, modifiers);
        EXPECT_NEAR(bar->value(), at - steps * division, 1) << int(modifiers);
    }
    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(scope->IsFollowingNewest());
    scope->SetClock(nullptr);
}

TEST_F(ScopePageTest, TheWheelScrollsTheChannelGridAndTheParameterGrid)
{
    for (int sub : {1, 2, 3, 4}) page->PutOnFreeChannel(kNode, Abs(0x2002, sub));
    ShowScopePage();
    QApplication::processEvents();
    // The channel grid two rows high: half a row a turn, from row 1 to the last that can be on top.
    QTableWidget* grid = ui().sgScopeVars;
    auto* splitter = qobject_cast<QSplitter*>(ui().panelScopeVars->parentWidget());
    ASSERT_NE(splitter, nullptr);
    QList<int> sizes = splitter->sizes();
    const int index = splitter->indexOf(ui().panelScopeVars);
    const int small = grid->horizontalHeader()->height() + 2 * grid->verticalHeader()->defaultSectionSize() + 6;
    sizes[index - 1] += sizes[index] - small;
    sizes[index] = small;
    splitter->setSizes(sizes);
    QApplication::processEvents();
    const QPoint inGrid = grid->viewport()->rect().center();
    for (float expected : {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f}) {
        Wheel(grid->viewport(), inGrid, -120);
        EXPECT_FLOAT_EQ(page->ScopeVarsScrollPos, expected);
    }
    EXPECT_GT(grid->rowAt(0), 0);
    Wheel(grid->viewport(), inGrid, 120);
    EXPECT_FLOAT_EQ(page->ScopeVarsScrollPos, 2.5f);

    // Three rows or fewer: the grid is left to the platform.
    page->miDeleteAllScopeVarsClick();
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    page->ScopeVarsScrollPos = 1.0f;
    Wheel(grid->viewport(), inGrid, -120);
    EXPECT_FLOAT_EQ(page->ScopeVarsScrollPos, 1.0f);

    // On the parameter page the wheel steps the parameter grid by a tenth of a row (and the grid
    // scrolls by the wheel as well).
    ui().PageControlMainTabs->setCurrentIndex(1);
    form->resize(1100, 400);  // fewer rows than the object has
    QApplication::processEvents();
    QTableWidget* params = ui().StringGridParam;
    ASSERT_GE(params->verticalScrollBar()->maximum(), 2);
    params->verticalScrollBar()->setValue(1);  // row 2 on top
    Wheel(params->viewport(), params->viewport()->rect().center(), -120);
    EXPECT_FLOAT_EQ(form->ParamGridScrollPos, 2.1f);
    EXPECT_GT(params->verticalScrollBar()->value(), 1);
    // Elsewhere on the page nothing of it moves.
    const float kept = form->ParamGridScrollPos;
    Wheel(ui().TreeView1->viewport(), QPoint(5, 5), -120);
    EXPECT_FLOAT_EQ(form->ParamGridScrollPos, kept);
}

TEST_F(ScopePageTest, TheGridLayoutAndTheScalesOutliveTheProgram)
{
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    ShowScopePage();
    QApplication::processEvents();
    scope->SetChannelScale(0, 42.5f);
    const uint32_t key = scope->Slot(0).id.scaleKey;
    QTableWidget* grid = ui().sgScopeVars;
    grid->setColumnWidth(2, 123);  // cursor 1
    grid->setColumnWidth(7, 77);   // offset
    ui().sbAdjustScopeVarsPanelHeight->click();  // the grid's panel fitted to its rows
    QApplication::processEvents();
    const int height = ui().panelScopeVars->height();
    ASSERT_GT(height, 0);

    // Closing keeps them; a run that never shows the page keeps them as they were; the next run
    // that shows it gives them back.
    Restart();
    ASSERT_NE(ui().PageControlMainTabs->currentIndex(), kScopePage);
    Restart();
    EXPECT_EQ(program.terminations, 2);
    ui().PageControlMainTabs->setCurrentIndex(kScopePage);
    QApplication::processEvents();
    EXPECT_EQ(ui().sgScopeVars->columnWidth(2), 123);
    EXPECT_EQ(ui().sgScopeVars->columnWidth(7), 77);
    EXPECT_EQ(ui().panelScopeVars->height(), height);
    ASSERT_TRUE(page->ScaleDb.Has(key));
    EXPECT_EQ(page->ScaleDb.Get(key), 42.5);
}

TEST_F(ScopePageTest, TheNameColumnTakesTheGridsWidthWhenShownAndResized)
{
    // Put on channels from the parameter page, before the oscilloscope page was ever laid out.
    ASSERT_NE(ui().PageControlMainTabs->currentIndex(), kScopePage);
    page->PutOnFreeChannel(kNode, Abs(0x2002, 1));
    page->PutOnFreeChannel(kNode, Abs(0x2002, 3));
    QTableWidget* grid = ui().sgScopeVars;
    auto fitted = [&] {
        int others = 0;
        for (int c = 0; c < grid->columnCount(); ++c)
            if (c != 1) others += grid->columnWidth(c);
        return grid->viewport()->width() - others - 2;
    };
    ShowScopePage();
    QApplication::processEvents();
    ASSERT_GT(fitted() + grid->columnWidth(1), 200);
    EXPECT_EQ(grid->columnWidth(1), fitted());
    form->resize(1300, 760);
    QApplication::processEvents();
    EXPECT_EQ(grid->columnWidth(1), fitted());
    EXPECT_GT(grid->columnWidth(1), 300);
    // A column the user narrows or widens gives its width to the names or takes it from them.
    for (const int width : {30, 150}) {
        SCOPED_TRACE(width);
        grid->horizontalHeader()->resizeSection(2, width);
        QApplication::processEvents();
        EXPECT_EQ(grid->columnWidth(2), width);
        EXPECT_EQ(grid->columnWidth(1), fitted());
    }
}

TEST_F(ScopePageTest, TheScaleStoreIsReadAtTheStartAfterEveryNormalExit)
{
    // Nothing remembered yet, then one scale: each normal exit leaves a store the next start reads,
    // and nothing is ever kept aside as damaged.
    const fs::path store = program.dir / "oscScales.db";
    ASSERT_TRUE(page->ScaleDb.Entries().empty());
    for (int run = 0; run < 2; ++run) {
        Restart();
        ASSERT_TRUE(fs::exists(store)) << run;
        EXPECT_TRUE(page->ScaleDb.Entries().empty()) << run;
    }
    EXPECT_FALSE(fs::exists(program.dir / "oscScales.db.bad"));
    EXPECT_FALSE(fs::exists(program.dir / "oscScales.db.bad1"));

    page->ScaleDb.Set(77, 2.5);
    Restart();
    ASSERT_TRUE(page->ScaleDb.Has(77));
    EXPECT_EQ(page->ScaleDb.Get(77), 2.5);
    EXPECT_FALSE(fs::exists(program.dir / "oscScales.db.bad"));
}

TEST_F(ScopePageTest, FoldingTheStripAndUnfoldingItGivesItsHeightBack)
{
    ShowScopePage();
    QApplication::processEvents();
    QWidget* strip = ui().panelScopeControl;
    const int height = strip->height();
    ui().btnMinimizeScopeControl->click();
    QApplication::processEvents();
    EXPECT_EQ(ui().btnMinimizeScopeControl->text(), "^");
    EXPECT_FALSE(ui().grpBoxMisc->isVisible());
    EXPECT_FALSE(ui().grpBoxProfiles->isVisible());
    EXPECT_LT(strip->height(), height);
    ui().btnMinimizeScopeControl->click();
    QApplication::processEvents();
    EXPECT_EQ(ui().btnMinimizeScopeControl->text(), "v");
    EXPECT_TRUE(ui().grpBoxMisc->isVisible());
    EXPECT_TRUE(ui().grpBoxProfiles->isVisible());
    EXPECT_EQ(strip->height(), height);
}

}  // namespace
