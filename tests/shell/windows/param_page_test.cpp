// The parameter page of the running program on the simulated network: the rows a tree choice lists
// at each access level and text mode, values edited in place and held by the drive, the refusals,
// the node switch that keeps what each node showed, and the dictionary checks that flag a drive
// whose dictionary no longer fits.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "canopen/HashCheck.h"
#include "shell/ElementGrid.h"
#include "canopen/AccessLevels.h"
#include "scope/windows/ScopePage.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTest>
#include <cstring>
#include <tuple>

namespace {

constexpr int kNode = 3;

struct ParamPage : ::testing::Test {
    void SetUp() override
    {
        CurrentAccess = AccessBlock();
        ASSERT_TRUE(program.Start());
        form = program.form;
        form->resize(1100, 700);
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        Load(0);
        ErrorsJournal().Clear();  // the first load finds no cache
    }
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
    }

    // Loads the dictionary of the drive on the tab.
    void Load(int tab) { ASSERT_TRUE(program.LoadTab(tab)); }

    Ui::TForm1& ui() { return *form->ui(); }
    QTableWidget* Grid() { return ui().StringGridParam; }
    int32_t Abs(int index, int sub) { return program.Abs(index, sub); }

    // Chooses an object in the tree (objects without groups) as the user does.
    void ChooseObject(int index) { ASSERT_TRUE(program.ChooseObject(index)) << "no tree item for object " << std::hex << index; }

    // Grid row of an element of the list shown, -1 when it is not listed.
    int RowOf(int index, int sub, const MUF_REQUEST_LIST& list)
    {
        const int32_t a = Abs(index, sub);
        for (int i = 0; i < list.count; ++i)
            if (list.abs[static_cast<size_t>(i)] == a) return i;
        return -1;
    }
    int RowOf(int index, int sub) { return RowOf(index, sub, PageRequestList[static_cast<size_t>(CurrentNode.load())]); }
    QString Cell(int row, int column, QTableWidget* grid = nullptr)
    {
        const QTableWidgetItem* item = (grid ? grid : Grid())->item(row, column);
        return item ? item->text() : QString();
    }
    std::pair<QString, uint32_t> Letter(int row, QTableWidget* grid = nullptr)
    {
        const QTableWidgetItem* item = (grid ? grid : Grid())->item(row, 0);
        if (!item) return {};
        return {item->data(GRID_ROLE_LETTER).toString(), item->data(GRID_ROLE_LETTER_COLOUR).toUInt()};
    }
    void ClickCell(int row, int column, QTableWidget* grid = nullptr)
    {
        QTableWidget* g = grid ? grid : Grid();
        g->scrollToItem(g->item(row, column));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, column)).center());
    }
    uint32_t DriveValue(int index, int sub)
    {
        return static_cast<uint32_t>(std::stoul(SimDriver::Sim(FormatC("node %d get %d %d", kNode, index, sub))));
    }
    // Types into the open value editor and presses Enter.
    void Type(const QString& text)
    {
        ASSERT_TRUE(form->EditMainReplacer->isVisible());
        form->EditMainReplacer->selectAll();
        QTest::keyClicks(form->EditMainReplacer, text);
        QTest::keyClick(form->EditMainReplacer, Qt::Key_Return);
    }

    ProgramOnSimNet program;
    TForm1* form = nullptr;
    ScopedDialogs dialogs;
};

TEST_F(ParamPage, TheRowsOfAnObjectFollowTheAccessLevel)
{
    struct Case {
        int level;
        int rows;
        uint32_t writable, master;  // colours of "W" and "S" letters; 0: the row is not listed
    } cases[] = {
        {0, 14, LETTER_GREY, 0},           {1, 14, LETTER_GREEN, 0}, {2, 19, LETTER_GREEN, LETTER_GREEN},
        {3, 14, LETTER_GREEN, 0},          {4, 19, LETTER_GREEN, LETTER_GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CurrentAccess.Level = static_cast<uint8_t>(c.level);
        ChooseObject(0x2010);
        EXPECT_EQ(ui().PageControlMainTabs->currentIndex(), 1);
        ASSERT_EQ(Grid()->rowCount(), c.rows);
        EXPECT_EQ(Letter(RowOf(0x2010, 1)), std::make_pair(QString("W"), c.writable));
        EXPECT_EQ(Letter(RowOf(0x2010, 19)), std::make_pair(QString("P"), c.writable));
        if (c.master) EXPECT_EQ(Letter(RowOf(0x2010, 14)), std::make_pair(QString("S"), c.master));
        else EXPECT_EQ(RowOf(0x2010, 14), -1);
    }
    ChooseObject(0x1018);
    ASSERT_EQ(Grid()->rowCount(), 4) << "the header of the identity object is not listed";
    EXPECT_EQ(Letter(0), std::make_pair(QString("R"), uint32_t(LETTER_RED)));
    EXPECT_EQ(Cell(1, 2), QString::number(0x2D1B0001u)) << "the product code, read from the drive";
}

TEST_F(ParamPage, TheNameColumnFitsTheNamesWhileTheGridHasRoom)
{
    form->show();
    ui().StringGridParam->horizontalHeader()->resizeSection(1, 60);
    ChooseObject(0x2010);
    ASSERT_GT(Grid()->rowCount(), 3);
    program.Tick();
    const QFontMetrics metrics(Grid()->font());
    int widest = 0;
    for (int row = 0; row < Grid()->rowCount(); ++row) widest = std::max(widest, metrics.horizontalAdvance(Cell(row, 1)));
    EXPECT_GE(Grid()->horizontalHeader()->sectionSize(1), widest);
    // Never wider than the grid has room for.
    const QHeaderView* header = Grid()->horizontalHeader();
    EXPECT_LE(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3),
              Grid()->viewport()->width());
}

TEST_F(ParamPage, CaptionsAndValuesFollowTheTextMode)
{
    const int language = ProgramSettings.ProgLanguage;
    struct Case {
        QRadioButton* button;
        int language;         // of the interface
        const char* caption;  // of 0x2000.0B, whose short name differs from its full one
        const char* value;    // of 0x2401.02, an enumeration bit ("Выкл@Off", "Вкл@On"), held 1
    } cases[] = {
        {ui().RadioButtonEngText, 0, "Motor overheat protection [2000.0B]", "On"},
        {ui().RadioButtonShortText, 0, "Защита от перегрева [2000.0B]", "Вкл"},
        {ui().RadioButtonFullText, 0, "Защита двигателя от перегрева [2000.0B]", "Вкл"},
        // Short names in an English interface: the names stay the short Russian ones, the
        // enumerations speak English.
        {ui().RadioButtonShortText, 1, "Защита от перегрева [2000.0B]", "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ProgramSettings.ProgLanguage = c.language;
        c.button->click();
        ChooseObject(0x2000);
        EXPECT_EQ(Cell(RowOf(0x2000, 11), 1), QString(c.caption));
        ChooseObject(0x2401);
        const int row = RowOf(0x2401, 2);
        EXPECT_EQ(Cell(row, 2), QString(c.value));
        EXPECT_FALSE(Cell(row, 3).isEmpty());
    }
    ProgramSettings.ProgLanguage = language;
    ui().RadioButtonFullText->click();
    // The separator of the caption follows the locale.
    SeparatorGuard comma(',');
    program.Tick();
    EXPECT_EQ(Cell(RowOf(0x2401, 2), 1), QString("Токовая защита [2401,02]"));
}

TEST_F(ParamPage, AValueEditedInTheGridIsHeldByTheDriveWithEitherDecimalSeparator)
{
    CurrentAccess.Level = 1;
    ChooseObject(0x2000);
    const int row = RowOf(0x2000, 6);  // a float with three decimals
    struct Case {
        char separator;
        const char* typed;
        float value;
        const char* shown;
    } cases[] = {{',', "2.5", 2.5f, "2,500"}, {',', "3,75", 3.75f, "3,750"}, {'.', "4,25", 4.25f, "4.250"}, {'.', "0.5", 0.5f, "0.500"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SeparatorGuard separator(c.separator);
        ClickCell(row, 2);
        ASSERT_TRUE(form->EditMainReplacer->isVisible());
        EXPECT_EQ(form->EditMainReplacer->property("Tag").toInt(), Abs(0x2000, 6));
        Type(c.typed);
        EXPECT_FALSE(form->EditMainReplacer->isVisible());
        EXPECT_TRUE(CO_OD[kNode].ElementAt(Abs(0x2000, 6))->flags & OD_FLAG_WRITE_PENDING) << "written, not confirmed";
        ASSERT_TRUE(program.TickUntil([&] { return Cell(row, 2) == QString(c.shown); }, 20)) << Cell(row, 2).toStdString();
        uint32_t bits = 0;
        std::memcpy(&bits, &c.value, 4);
        EXPECT_EQ(DriveValue(0x2000, 6), bits);
    }
    EXPECT_TRUE(JournalTexts().empty()) << (JournalTexts().empty() ? "" : JournalTexts()[0]);
}

TEST_F(ParamPage, EntriesAreConvertedCheckedAgainstTheLimitsAndEnumerationsChosenFromAList)
{
    CurrentAccess.Level = 2;
    ProgramSettings.CheckParamRange = true;
    ChooseObject(0x2000);
    const int row = RowOf(0x2000, 5);  // pole pairs, 1 to 32
    ClickCell(row, 1);                  // the caption opens the value's editor too
    Type("1Fh");
    ASSERT_TRUE(program.TickUntil([&] { return DriveValue(0x2000, 5) == 31; }, 20));

    // Out of the limits: the question, cancelled, writes nothing; accepted, writes and warns.
    ClickCell(row, 2);
    dialogs->Answer(MsgResult::Cancel);
    Type("40");
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    ASSERT_EQ(dialogs->Messages().size(), 1) << dialogs->Messages().join("|").toStdString();
    EXPECT_EQ(dialogs->Messages()[0],
              QString("Вводимое значение '40' выходит за границы\r\nдопустимого диапазона [1...32]\r\nПродолжить?"));
    EXPECT_EQ(dialogs->asked[0].caption, QString("Внимание!"));
    for (int t = 0; t < 3; ++t) program.Tick();
    EXPECT_EQ(DriveValue(0x2000, 5), 31u);
    // Accepted, it is sent with a warning; the drive refuses a value above its maximum, and the
    // journal says that too.
    ClickCell(row, 2);
    dialogs->Answer(MsgResult::Ok);
    Type("40");
    ASSERT_TRUE(program.TickUntil([&] { return JournalTexts().size() == 2u; }, 20));
    EXPECT_NE(JournalTexts()[0].find("больше максимума"), std::string::npos);
    EXPECT_NE(JournalTexts()[1].find("устройство отклонило запись"), std::string::npos);
    EXPECT_EQ(DriveValue(0x2000, 5), 31u);

    // A text that is no number keeps the editor open; Escape leaves it.
    ClickCell(row, 2);
    Type("0xZ");
    EXPECT_TRUE(form->EditMainReplacer->isVisible());
    EXPECT_EQ(form->EditMainReplacer->text(), QString("0x")) << "Z is no key of a number";
    QTest::keyClick(form->EditMainReplacer, Qt::Key_Escape);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    // Column 3 opens nothing.
    ClickCell(row, 3);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());

    // An enumeration: its items in a list, the value's item chosen; another item is written.
    ChooseObject(0x2401);
    const int bit = RowOf(0x2401, 3);
    ClickCell(bit, 2);
    QComboBox* combo = form->ComboBoxMainReplacer;
    ASSERT_TRUE(combo->isVisible());
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QString("Выкл"));
    EXPECT_EQ(combo->currentIndex(), 1) << "the drive's value";
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_FALSE(combo->isVisible());
    ASSERT_TRUE(program.TickUntil([&] { return DriveValue(0x2401, 1) == 31u - 2u; }, 20));
    EXPECT_TRUE(program.TickUntil([&] { return Cell(bit, 2) == QString("Выкл"); }, 20));
}

TEST_F(ParamPage, EditsTheLevelDoesNotAllowAreRefusedNamingTheLevelNeeded)
{
    ChooseObject(0x2010);
    ClickCell(RowOf(0x2010, 1), 2);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    EXPECT_FALSE(form->ComboBoxMainReplacer->isVisible());
    ASSERT_EQ(JournalTexts(), std::vector<std::string>{
                                  "Для редактирования параметра 2010.01 требуется уровень доступа Наладчик или Мастер."});
    EXPECT_TRUE(dialogs->Messages().empty()) << "no question without the warning setting";
    ProgramSettings.UserProtectedParamWarning = true;
    ErrorsJournal().Clear();
    ClickCell(RowOf(0x2010, 2), 2);
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], QString("Для редактирования параметра 2010.02 требуется уровень доступа Наладчик или "
                                              "Мастер.\nХотите сменить уровень доступа?"));
    EXPECT_EQ(JournalTexts().size(), 1u);
    ProgramSettings.UserProtectedParamWarning = false;

    // A Master-only element on the monitor page at level 1.
    CurrentAccess.Level = 1;
    ErrorsJournal().Clear();
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, Abs(0x2010, 14));
    ui().PageControlMainTabs->setCurrentIndex(0);
    program.Tick();
    ClickCell(0, 2, ui().StringGridMonitor);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    EXPECT_EQ(JournalTexts(),
              std::vector<std::string>{"Для редактирования параметра 2010.0E требуется уровень доступа Мастер."});

    // Read-only elements refuse silently, whatever the level.
    CurrentAccess.Level = 2;
    ErrorsJournal().Clear();
    ChooseObject(0x1018);
    ClickCell(1, 2);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(ParamPage, EachNodeGetsBackItsPageMonitorListTreeChoiceAndGridPosition)
{
    form->resize(1000, 420);
    Load(1);  // node 5
    ui().TabControl1->setCurrentIndex(0);
    ASSERT_EQ(CurrentNode.load(), kNode);

    // Node 3: a long group on the parameter page, scrolled down; a monitor list that starts with the
    // element at absolute index 0; then the monitor page.
    ui().TBTreeGroup->click();
    program.ClickTreeItem(ui().TreeView1->topLevelItem(2));
    program.Tick();
    QCoreApplication::processEvents();  // the grid lays out its new rows
    ASSERT_GT(Grid()->verticalScrollBar()->maximum(), 5) << Grid()->rowCount() << " rows in " << Grid()->height();
    Grid()->verticalScrollBar()->setValue(5);
    const std::vector<int32_t> page3(PageRequestList[kNode].abs.begin(), PageRequestList[kNode].abs.begin() + PageRequestList[kNode].count);
    const int32_t item3 = DeviceList[0].lastTreeItem;
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, 0);
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, Abs(0x2000, 3));
    ui().PageControlMainTabs->setCurrentIndex(0);
    program.Tick();

    // Node 5 starts on the parameter page with an empty monitor list.
    ui().TabControl1->setCurrentIndex(1);
    EXPECT_EQ(CurrentNode.load(), 5);
    EXPECT_EQ(ui().PageControlMainTabs->currentIndex(), 1);
    EXPECT_EQ(MonitorRequestList[5].count, 0);
    EXPECT_EQ(MonitorRequestList[kNode].count, 0) << "the node left reads nothing any more";
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(5, Abs(0x2010, 3));
    program.Tick();

    // Back to node 3: all as it was left.
    ui().TabControl1->setCurrentIndex(0);
    program.Tick();
    EXPECT_EQ(ui().PageControlMainTabs->currentIndex(), 0);
    ASSERT_EQ(MonitorRequestList[kNode].count, 2);
    EXPECT_EQ(MonitorRequestList[kNode].abs[0], 0) << "absolute index 0 is an element like any other";
    EXPECT_EQ(MonitorRequestList[kNode].abs[1], Abs(0x2000, 3));
    EXPECT_EQ(ui().StringGridMonitor->rowCount(), 2);
    EXPECT_EQ(DeviceList[0].lastTreeItem, item3);
    EXPECT_EQ(std::vector<int32_t>(PageRequestList[kNode].abs.begin(), PageRequestList[kNode].abs.begin() + PageRequestList[kNode].count), page3);
    EXPECT_EQ(Grid()->verticalScrollBar()->value(), 5);
    ui().TabControl1->setCurrentIndex(1);
    ASSERT_EQ(MonitorRequestList[5].count, 1);
    EXPECT_EQ(MonitorRequestList[5].abs[0], Abs(0x2010, 3));

    // Without the settings a node starts on the parameter page with an empty monitor list.
    ProgramSettings.RestoreTabOnNodeChange = false;
    ProgramSettings.RestoreMonOnNodeChange = false;
    ui().TabControl1->setCurrentIndex(0);
    EXPECT_EQ(ui().PageControlMainTabs->currentIndex(), 1);
    EXPECT_EQ(MonitorRequestList[kNode].count, 0);
}

TEST_F(ParamPage, TheOscilloscopeSetUpOfANodeComesBackWithItsChannels)
{
    Load(1);
    ui().TabControl1->setCurrentIndex(0);
    ProgramSettings.RestoreOscOnNodeChange = true;
    // Two channels in use: the element at absolute index 0 on channel 0 and a monitored element on
    // channel 3, hidden, with its own scale, offset and colour; a time base of 500 ms.
    TScopePage& page = *form->ScopePage;
    Toscilloscope& scope = *page.Scope();
    const int32_t monitored = Abs(0x2000, 3);
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, Abs(0x2000, 4));
    page.PutOnChannel(kNode, 0, 0);
    page.PutOnChannel(kNode, monitored, 3);
    scope.SetChannelScale(0, 2.0f);
    scope.SetChannelColor(0, 0x0000FF);
    scope.SetChannelVisible(3, false);
    scope.SetChannelScale(3, 1.0f);
    scope.SetChannelOffset(3, -5.0f);
    scope.SetChannelColor(3, 0x00FF00);
    ui().EditXScale->setText("500");
    page.ApplyScopeEdit(ui().EditXScale);

    ui().TabControl1->setCurrentIndex(1);
    const TOscSettings& kept = form->NodeOscSettings.at(kNode);
    EXPECT_EQ(kept.channels[0].index, 0x1000);
    EXPECT_EQ(kept.channels[3].index, 0x2000);
    EXPECT_EQ(kept.channels[3].subindex, 3);
    EXPECT_EQ(kept.channels[1].index, -1);
    EXPECT_EQ(kept.timeScale, 500);
    // Node 5 uses no channel.
    EXPECT_TRUE(scope.Listed().empty());

    ui().TabControl1->setCurrentIndex(0);
    EXPECT_EQ(scope.Listed(), (std::vector<int>{0, 3}));
    EXPECT_EQ(scope.Slot(0).id.absIndex, 0);
    EXPECT_EQ(scope.Slot(0).scale, 2.0f);
    EXPECT_EQ(scope.Slot(0).color, 0x0000FFu);
    EXPECT_EQ(scope.Slot(3).id.absIndex, monitored);
    EXPECT_FALSE(scope.Slot(3).visible);
    EXPECT_EQ(scope.Slot(3).offset, -5.0f);
    EXPECT_EQ(scope.Slot(3).color, 0x00FF00u);
    EXPECT_EQ(scope.msPerDiv, 500);
    EXPECT_EQ(ui().EditXScale->text(), "500");
    EXPECT_EQ(page.FindScopeGridRow(3), 2);
    // The monitored element comes back once, with its channel, after the other monitored one.
    std::vector<int32_t> monitor(MonitorRequestList[kNode].abs.begin(),
                                 MonitorRequestList[kNode].abs.begin() + MonitorRequestList[kNode].count);
    EXPECT_EQ(monitor, (std::vector<int32_t>{Abs(0x2000, 4), 0, monitored}));

    // Without the oscilloscope's restore, the elements of its channels stay out of the monitor too.
    ProgramSettings.RestoreOscOnNodeChange = false;
    ui().TabControl1->setCurrentIndex(1);
    ui().TabControl1->setCurrentIndex(0);
    EXPECT_TRUE(scope.Listed().empty());
    monitor.assign(MonitorRequestList[kNode].abs.begin(), MonitorRequestList[kNode].abs.begin() + MonitorRequestList[kNode].count);
    EXPECT_EQ(monitor, (std::vector<int32_t>{Abs(0x2000, 4)}));
}

TEST_F(ParamPage, ADriveWhoseHashOrControllerWordsChangedMakesTheUpdateButtonBlink)
{
    QPushButton* reconnect = ui().ButtonReconnect;
    ASSERT_TRUE(program.TickUntil([] { return CO_OD[kNode].hashCheck != OD_CHECK_NOT_DONE &&
                                              CO_OD[kNode].controllerCheck != OD_CHECK_NOT_DONE; }, 100));
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_MATCH);
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MATCH);
    program.Tick();
    EXPECT_FALSE(reconnect->font().bold());
    const QString plainHint = reconnect->toolTip();

    auto recheck = [&] {
        StartDictionaryChecks(kNode);
        ASSERT_TRUE(program.TickUntil([] { return OdHashCheck.state == DICT_CHECK_IDLE && McuCheck.state == DICT_CHECK_IDLE; }, 200));
        program.Tick();
    };
    // A drive with another dictionary (its hash) and other scaling (a controller word).
    const uint32_t hash2 = DriveValue(0x2007, 2);
    SimDriver::Sim(FormatC("node %d set 0x2007 2 %u", kNode, hash2 ^ 0x10u));
    SimDriver::Sim(FormatC("node %d set 0x2103 2 0x1234", kNode));
    recheck();
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_MISMATCH);
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MISMATCH);
    EXPECT_EQ(CO_OD[kNode].controllerMismatch, 3);
    EXPECT_TRUE(reconnect->toolTip().contains("Не сошелся хэш словаря"));
    EXPECT_TRUE(reconnect->toolTip().contains("первый отличающийся: 03h"));
    const bool bold = reconnect->font().bold();
    program.Tick();
    EXPECT_NE(reconnect->font().bold(), bold) << "it blinks";

    // A drive that refuses the reads: the hash cannot be checked (no blinking for it), the
    // controller check fails without a position.
    SimDriver::Sim(FormatC("node %d set 0x2007 2 %u", kNode, hash2));
    SimDriver::Sim(FormatC("node %d abort 0x2007 1 0x06020000", kNode));
    SimDriver::Sim(FormatC("node %d abort 0x2100 1 0x06020000", kNode));
    recheck();
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_FAILED);
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MISMATCH);
    EXPECT_EQ(CO_OD[kNode].controllerMismatch, -1);
    EXPECT_FALSE(reconnect->toolTip().contains("Не сошелся хэш словаря"));
    EXPECT_TRUE(reconnect->toolTip().contains("Не получилось запросить масштабирующий коэффициент"));

    // Restored, the checks match again and the button rests.
    SimDriver::Sim(FormatC("node %d abort clear", kNode));
    SimDriver::Sim(FormatC("node %d set 0x2103 2 %u", kNode, CO_OD[kNode].controllerWords[3].sub2));
    recheck();
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_MATCH);
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MATCH);
    EXPECT_FALSE(reconnect->font().bold());
    EXPECT_EQ(reconnect->toolTip(), plainHint);
}

}  // namespace
