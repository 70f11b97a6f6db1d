// The error journal window and its indicator: rows numbered by the journal and always one empty
// row below them, the oldest rows dropped above the limit while the numbering goes on, rows
// reported before the window existed or from another thread, the node column, the blinking "!"
// and what stops it, the description column's width and the translated headers.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ModalDriver.h"
#include "ProgramFixture.h"
#include "common/Colors.h"
#include "common/GuiThread.h"
#include "shell/windows/UnitErrorsLog.h"
#include "ui_UnitErrorsLog.h"

#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <thread>

namespace {

QTableWidget* GridOf(TErrorsLogForm* form) { return form->ui()->sgErrors; }

QString Cell(QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// The filled rows of the grid as "number text"; fails when the last row is not the empty one.
std::vector<std::string> Shown(QTableWidget* grid)
{
    std::vector<std::string> out;
    const int last = grid->rowCount() - 1;
    for (int r = 0; r < last; ++r)
        out.push_back((Cell(grid, r, TErrorsLogForm::COL_NUMBER) + " " + Cell(grid, r, TErrorsLogForm::COL_TEXT)).toStdString());
    EXPECT_GE(last, 0);
    for (int c = 0; c < TErrorsLogForm::COL_COUNT && last >= 0; ++c) EXPECT_EQ(Cell(grid, last, c), QString()) << c;
    // The empty row waits unseen; every report shows, the latest selected.
    EXPECT_TRUE(grid->isRowHidden(last));
    for (int r = 0; r < last; ++r) EXPECT_FALSE(grid->isRowHidden(r)) << r;
    EXPECT_EQ(grid->currentRow(), last - 1);
    return out;
}

ErrorJournalRow Row(const std::string& text) { return {0, "2026-03-01", "12:30:05", "", text}; }

// ---- the window on a journal of its own ----

TEST(ErrorsLogWindow, FirstRowIsNumberOneAboveTheEmptyRow)
{
    ErrorJournal journal;
    TErrorsLogForm form(nullptr, journal);
    QTableWidget* grid = GridOf(&form);
    EXPECT_EQ(grid->rowCount(), 1);  // only the empty row
    EXPECT_EQ(grid->columnCount(), 5);

    journal.Add({0, "2026-03-01", "12:30:05", "3", "Нет связи"}, true);
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(Cell(grid, 0, 0), "1");
    EXPECT_EQ(Cell(grid, 0, 1), "2026-03-01");
    EXPECT_EQ(Cell(grid, 0, 2), "12:30:05");
    EXPECT_EQ(Cell(grid, 0, 3), "3");
    EXPECT_EQ(Cell(grid, 0, 4), "Нет связи");
    EXPECT_EQ(Shown(grid), std::vector<std::string>{"1 Нет связи"});
    EXPECT_EQ(grid->currentRow(), 0);  // the selection follows to the latest report, not the empty row

    journal.Add(Row("второй"), false);
    EXPECT_EQ(Shown(grid), (std::vector<std::string>{"1 Нет связи", "2 второй"}));
    EXPECT_EQ(grid->currentRow(), 1);
}

TEST(ErrorsLogWindow, TheOldestRowsGoAboveTheLimitAndNumbersGoOn)
{
    ErrorJournal journal(3);
    journal.Add(Row("a"), false);
    journal.Add(Row("b"), false);
    TErrorsLogForm form(nullptr, journal);  // rows reported before the window exist are shown
    QTableWidget* grid = GridOf(&form);
    EXPECT_EQ(Shown(grid), (std::vector<std::string>{"1 a", "2 b"}));

    for (const char* text : {"c", "d", "e"}) journal.Add(Row(text), false);
    EXPECT_EQ(Shown(grid), (std::vector<std::string>{"3 c", "4 d", "5 e"}));
    EXPECT_EQ(grid->currentRow(), 2);

    // Emptied, the window is empty too; the next row keeps counting.
    journal.Clear();
    EXPECT_EQ(Shown(grid), std::vector<std::string>{});
    journal.Add(Row("f"), false);
    EXPECT_EQ(Shown(grid), std::vector<std::string>{"6 f"});
}

TEST(ErrorsLogWindow, ARowsListenerThatWasReplacedIsCaughtUp)
{
    ErrorJournal journal;
    TErrorsLogForm form(nullptr, journal);
    journal.Add(Row("a"), false);
    // Another listener for a while: the window misses rows and then sees the journal again.
    {
        size_t seen = 0;
        journal.SetListener([&](const ErrorJournalRow&, size_t, bool) { ++seen; });
        journal.Add(Row("b"), false);
        EXPECT_EQ(seen, 1u);
    }
    journal.SetListener([&form](const ErrorJournalRow& row, size_t dropped, bool) { form.AddJournalRow(row, dropped); });
    journal.Add(Row("c"), false);
    EXPECT_EQ(Shown(GridOf(&form)), (std::vector<std::string>{"1 a", "2 b", "3 c"}));
    journal.SetListener(nullptr);
}

// ---- the program's journal and the main window's indicator ----

class ErrorsLogProgram : public ::testing::Test {
protected:
    void SetUp() override { CurrentNode = -1; }
    void TearDown() override { CurrentNode = -1; }

    void Start()
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(ErrorsLogForm);
        CurrentNode = -1;
    }
    QTableWidget* Grid() { return GridOf(ErrorsLogForm); }
    QTimer* Blink() { return program.form->NewErrorsTimer; }
    QColor Indicator() { return program.form->ui()->lbErrors->palette().color(QPalette::Window); }
    static QColor Red() { return ColorFromBGR(0x0000FF); }
    static QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

    ProgramOnSimNet program;
};

TEST_F(ErrorsLogProgram, IsCreatedSecondAndShowsWhatWasReportedBefore)
{
    ReportError("до окон", true);
    Start();
    EXPECT_EQ(ErrorsLogForm->parent(), program.form);
    EXPECT_EQ(ErrorsLogForm->windowTitle(), "Журнал ошибок");
    const int64_t first = ErrorsJournal().Rows().front().number;
    EXPECT_EQ(Shown(Grid()), std::vector<std::string>{std::to_string(first) + " до окон"});
    // The indicator shows it is waiting.
    EXPECT_TRUE(program.form->ui()->lbErrors->isVisible());
    EXPECT_TRUE(Blink()->isActive());
    EXPECT_EQ(Blink()->interval(), 500);
}

TEST_F(ErrorsLogProgram, RowsCarryDateTimeAndTheSelectedNode)
{
    Start();
    const struct {
        int node;
        const char* shown;
    } cases[] = {{-1, ""}, {0, ""}, {7, "7"}, {127, "127"}};
    for (const auto& c : cases) {
        CurrentNode = c.node;
        ReportError("узел " + std::to_string(c.node), false);
        const int row = Grid()->rowCount() - 2;
        EXPECT_EQ(Cell(Grid(), row, TErrorsLogForm::COL_NODE), c.shown) << c.node;
        EXPECT_EQ(Cell(Grid(), row, TErrorsLogForm::COL_TEXT).toStdString(), "узел " + std::to_string(c.node));
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$").match(Cell(Grid(), row, TErrorsLogForm::COL_DATE)).hasMatch());
        EXPECT_TRUE(QRegularExpression("^\\d{2}:\\d{2}:\\d{2}$").match(Cell(Grid(), row, TErrorsLogForm::COL_TIME)).hasMatch());
    }
    EXPECT_EQ(Grid()->rowCount(), 5);
}

TEST_F(ErrorsLogProgram, KeepsTheLatestThousandRows)
{
    Start();
    for (int i = 1; i <= 1001; ++i) ReportError("ошибка " + std::to_string(i), false);
    const int64_t first = ErrorsJournal().Rows().front().number;
    ASSERT_EQ(Grid()->rowCount(), 1001);  // 1000 rows and the empty one
    std::vector<std::string> shown = Shown(Grid());
    EXPECT_EQ(shown.front(), std::to_string(first) + " ошибка 2");
    EXPECT_EQ(shown.back(), std::to_string(first + 999) + " ошибка 1001");
    EXPECT_EQ(Grid()->currentRow(), 999);

    ReportError("ещё одна", false);
    shown = Shown(Grid());
    ASSERT_EQ(shown.size(), 1000u);
    EXPECT_EQ(shown.front(), std::to_string(first + 1) + " ошибка 3");
    EXPECT_EQ(shown.back(), std::to_string(first + 1000) + " ещё одна");
}

TEST_F(ErrorsLogProgram, AReportFromAnotherThreadReachesTheWindow)
{
    Start();
    std::thread worker([] {
        ReportError("из потока 1", true);
        ReportError("из потока 2", true);
    });
    worker.join();
    EXPECT_EQ(Grid()->rowCount(), 1);  // rows are written on the GUI thread
    ProcessPostedGuiWork();
    const std::vector<std::string> shown = Shown(Grid());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("из потока 1"), std::string::npos);
    EXPECT_NE(shown[1].find("из потока 2"), std::string::npos);
    EXPECT_TRUE(Blink()->isActive());
}

TEST_F(ErrorsLogProgram, TheIndicatorBlinksUntilAReportAsksForQuiet)
{
    Start();
    EXPECT_FALSE(Blink()->isActive());
    EXPECT_EQ(Indicator(), ButtonFace());

    ReportError("мигает", true);
    EXPECT_TRUE(Blink()->isActive());
    program.form->NewErrorsTimerTimer();
    EXPECT_EQ(Indicator(), Red());
    program.form->NewErrorsTimerTimer();
    EXPECT_EQ(Indicator(), ButtonFace());
    program.form->NewErrorsTimerTimer();
    EXPECT_EQ(Indicator(), Red());

    // A quiet report stops it, and the indicator is not left red.
    ReportError("тихо", false);
    EXPECT_FALSE(Blink()->isActive());
    EXPECT_FALSE(ErrorsJournal().Blinking());
    EXPECT_EQ(Indicator(), ButtonFace());
}

TEST_F(ErrorsLogProgram, OpeningTheJournalStopsTheBlinkingUntilTheNextReport)
{
    Start();
    ReportError("первая", true);
    program.form->NewErrorsTimerTimer();
    ASSERT_EQ(Indicator(), Red());

    bool stoppedWhenShown = false;
    OnModal<TErrorsLogForm> journal([&](TErrorsLogForm* w) {
        stoppedWhenShown = !Blink()->isActive() && !ErrorsJournal().Blinking() && Indicator() == ButtonFace();
        // A report that asks for blinking while the journal is open starts it again.
        ReportError("пока открыт", true);
        EXPECT_TRUE(Blink()->isActive());
        EXPECT_EQ(GridOf(w)->currentRow(), GridOf(w)->rowCount() - 2);
        w->reject();
    });
    QLabel* label = program.form->ui()->lbErrors;
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(journal.Runs(), 1);
    EXPECT_TRUE(stoppedWhenShown);
    EXPECT_TRUE(Blink()->isActive());
    EXPECT_TRUE(ErrorsJournal().Blinking());
    EXPECT_EQ(Shown(Grid()).size(), 2u);

    // Opened again with nothing new: it stays quiet after closing.
    OnModal<TErrorsLogForm> again([](TErrorsLogForm* w) { w->reject(); });
    program.form->lbErrorsClick();
    EXPECT_EQ(again.Runs(), 1);
    EXPECT_FALSE(Blink()->isActive());
    EXPECT_EQ(Indicator(), ButtonFace());
}

TEST_F(ErrorsLogProgram, TheDescriptionTakesTheWidthTheOtherColumnsLeave)
{
    Start();
    QTableWidget* grid = Grid();
    // At least the usual widths, and wide enough for a whole date and time in this font.
    const int widths[] = {57, 64, 64, 65};
    for (int c = 0; c < 4; ++c) EXPECT_GE(grid->columnWidth(c), widths[c]) << c;
    const QFontMetrics font(grid->font());
    EXPECT_GT(grid->columnWidth(TErrorsLogForm::COL_DATE), font.horizontalAdvance("2026-12-31"));
    EXPECT_GT(grid->columnWidth(TErrorsLogForm::COL_TIME), font.horizontalAdvance("23:59:59"));
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 16);

    auto others = [grid] { return grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2) + grid->columnWidth(3); };
    ErrorsLogForm->show();
    ErrorsLogForm->resize(900, 300);
    QApplication::processEvents();
    ASSERT_EQ(grid->width(), 900);
    EXPECT_EQ(grid->columnWidth(TErrorsLogForm::COL_TEXT), grid->width() - others() - 32);
    // The user widens a column: the description gives the room.
    grid->horizontalHeader()->resizeSection(0, 120);
    EXPECT_EQ(grid->columnWidth(TErrorsLogForm::COL_TEXT), grid->width() - others() - 32);
    // Too narrow a window: the description keeps a usable width and the grid scrolls.
    ErrorsLogForm->resize(200, 300);
    QApplication::processEvents();
    EXPECT_EQ(grid->columnWidth(TErrorsLogForm::COL_TEXT), 64);
    ErrorsLogForm->hide();
}

TEST(ErrorsLogEnglish, HeadersAndCaptionAreTranslated)
{
    ProgramOnSimNet program(1);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(ErrorsLogForm);
    QTableWidget* grid = GridOf(ErrorsLogForm);
    QStringList headers;
    for (int c = 0; c < grid->columnCount(); ++c) headers << grid->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"NUMBER", "DATE", "TIME", "NODE", "DESCRIPTION"}));
    EXPECT_EQ(ErrorsLogForm->windowTitle(), "Error log");
    EXPECT_EQ(program.form->ui()->lbErrors->toolTip(), "Click to view the errors");
}

}  // namespace
