// The two-sided comparison: the merge of two sets line by line over a table of cases, the thread
// that runs it (stopped at any moment), and the window with files and the simulated drive.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ParamWindowsFixture.h"
#include "paramsets/windows/UnitParamsCompare.h"
#include "ui_UnitParamsCompare.h"
#include "SyntheticImage.h"

#include <QScrollBar>
#include <QSettings>
#include <QTimer>

namespace {

// ---- the merge ----

constexpr uint16_t kU16 = 0x4A00;    // a writable 16-bit value
// Differs from kU16 in the single bit 0x4000, so a pair of elements built with one and the other
// has the same name, group and value text and can be told apart by the type word alone.
constexpr uint16_t kU16ro = 0x0A00;  // the same, read-only
constexpr uint16_t kHeader = 0x0002; // an object's header: two entries follow

// Runs the merge in the calling thread and gathers its lines in the order they are handed over.
// The stop flag is there because the merge takes one; nothing here raises it, so the merge runs to
// its end. Passing nullptr for the progress callback is part of what is tested: the merge has to
// do without one.
std::vector<CompareLine> Merge(const TNodeRecord& left, const TNodeRecord& right, const CompareOptions& options)
{
    std::vector<CompareLine> lines;
    std::atomic<bool> stop{false};
    CompareParamImages(left, right, options, stop, [&](CompareLine l) { lines.push_back(std::move(l)); }, nullptr);
    return lines;
}

// Flattens the lines into one string, so a single comparison checks the count, the order and the
// text of both sides. A one-sided line shows as "[ | text]" or "[text | ]", and a result without
// lines is the empty string, which is what the cases of equal sets expect.
std::string Pairs(const std::vector<CompareLine>& lines)
{
    std::string out;
    for (const CompareLine& l : lines) out += "[" + l.left + " | " + l.right + "]";
    return out;
}

// The braces fill CompareOptions by position, and the five members are given as plain bools.
// Reordering them in the struct would still compile but switch on the wrong comparison here.
CompareOptions Only(bool names, bool groups, bool formats, bool values, bool ignoreStandard = false)
{
    return {names, groups, formats, values, ignoreStandard};
}

// Each case builds two sets from short element lists, merges them under its options and compares
// the flattened result with one string.
TEST(CompareMerge, ListsOneSidedAndDifferingElementsOppositeEachOther)
{
    const CompareOptions all;
    // These fields come back in the printed line as index.subindex, group, name and value: this
    // element gives "2601.00: Привод --> Скорость = 1500 u". The " u" is not part of the element's
    // fields here, so the expected strings have to add it.
    const El speed{0x2601, 0, kU16, "Скорость", "Привод", "1500"};
    const El ramp{0x2602, 0, kU16, "Разгон", "Привод", "200"};
    const El stop{0x2603, 0, kU16, "Останов", "Привод", "1"};
    struct Case {
        const char* what;
        std::vector<El> left, right;
        CompareOptions options;
        std::string expected;
    };
    // In "interleaved" the left set holds 2601 and 2603, the right one 2602 and 2603. 2601 has no
    // partner and stands alone on the left, 2602 alone on the right, and 2603 meets itself with 1
    // against 0 and gives a two-sided line. In "standard objects left out" 0x2500 is still dropped
    // and 0x2501 is already kept, which pins the edge of the range. The pair of 2000.00 with 3
    // against 5 would give a line if it were not left out.
    const std::vector<Case> cases = {
        {"identical sets", {speed, ramp}, {speed, ramp}, all, ""},
        {"an element only on the right",
         {speed, stop},
         {speed, ramp, stop},
         all,
         "[ | 2602.00: Привод --> Разгон = 200 u]"},
        {"an element only on the left", {speed, ramp}, {ramp}, all, "[2601.00: Привод --> Скорость = 1500 u | ]"},
        {"interleaved",
         {speed, stop},
         {ramp, {0x2603, 0, kU16, "Останов", "Привод", "0"}},
         all,
         "[2601.00: Привод --> Скорость = 1500 u | ][ | 2602.00: Привод --> Разгон = 200 u]"
         "[2603.00: Привод --> Останов = 1 u | 2603.00: Привод --> Останов = 0 u]"},
        {"values only: another type word with the same value text is no difference",
         {speed},
         {{0x2601, 0, kU16ro, "Скорость", "Привод", "1500"}},
         Only(false, false, false, true),
         ""},
        {"formats",
         {speed},
         {{0x2601, 0, kU16ro, "Скорость", "Привод", "1500"}},
         Only(false, false, true, false),
         "[2601.00: Привод --> Скорость = 1500 u | 2601.00: Привод --> Скорость = 1500 u]"},
        {"names only",
         {speed, ramp},
         {{0x2601, 0, kU16, "Speed", "Привод", "1500"}, {0x2602, 0, kU16, "Разгон", "Привод", "999"}},
         Only(true, false, false, false),
         "[2601.00: Привод --> Скорость = 1500 u | 2601.00: Привод --> Speed = 1500 u]"},
        {"groups only",
         {speed, ramp},
         {{0x2601, 0, kU16, "Speed", "Привод", "1"}, {0x2602, 0, kU16, "Разгон", "Связь", "200"}},
         Only(false, true, false, false),
         "[2602.00: Привод --> Разгон = 200 u | 2602.00: Связь --> Разгон = 200 u]"},
        {"standard objects left out",
         {{0x2500, 1, kU16, "A", "G", "1"}, {0x2000, 0, kU16, "Узел", "G", "3"}, speed},
         {{0x2000, 0, kU16, "Узел", "G", "5"}, {0x2501, 0, kU16, "B", "G", "1"}},
         Only(true, true, true, true, true),
         "[ | 2501.00: G --> B = 1 u][2601.00: Привод --> Скорость = 1500 u | ]"},
        {"headers never give a line",
         {{0x2700, 0, kHeader, "Объект", "G", "2"}, {0x2700, 1, kU16, "a", "G", "1"}, {0x2700, 2, kU16, "b", "G", "1"}},
         {{0x2700, 0, 0x0003, "Объект", "H", "3"}, {0x2700, 1, kU16, "a", "G", "1"}, {0x2700, 2, kU16, "b", "G", "1"},
          {0x2800, 0, 0x0000, "Пустой", "G", "0"}},
         all,
         ""},
        {"an empty side", {}, {speed}, all, "[ | 2601.00: Привод --> Скорость = 1500 u]"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output; the loop's assertions would otherwise all report
        // the same source line.
        SCOPED_TRACE(c.what);
        const TNodeRecord left = Image(c.left), right = Image(c.right);
        EXPECT_EQ(Pairs(Merge(left, right, c.options)), c.expected);
    }
}

TEST(CompareMerge, ReportsProgressAndStopsWhenAsked)
{
    std::vector<El> many;
    // A hundred elements, 0x3000 to 0x3063, set against an empty side: each one is one-sided and
    // would give a line, so the merge has a hundred lines to deliver if nobody stops it.
    for (int i = 0; i < 100; ++i) many.push_back({0x3000 + i, 0, kU16, "n", "g", std::to_string(i)});
    const TNodeRecord left = Image(many), right = Image({});
    std::vector<int32_t> positions;
    std::atomic<bool> stop{false};
    int lines = 0;
    CompareParamImages(left, right, CompareOptions{}, stop,
                       [&](CompareLine) {
                           // Raises the flag from inside the line callback, in the same thread, so
                           // the moment of the stop is exact and the counts below can be checked
                           // for equality.
                           if (++lines == 10) stop = true;
                       },
                       [&](int32_t position, int32_t total) {
                           EXPECT_EQ(total, 100);
                           positions.push_back(position);
                       });
    EXPECT_EQ(lines, 10);
    // Eleven positions against ten lines: position 10 is still reported, but no eleventh line
    // follows it. A change that moves the check of the flag relative to the progress report shows
    // up here.
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// ---- the thread ----

TEST(CompareThread, DeliversEveryLineInOrderThenItsEndOnce)
{
    std::vector<El> left, right;
    for (int i = 0; i < 3000; ++i) {
        left.push_back({0x3000 + i, 0, kU16, "n", "g", "1"});
        // The values differ where i is divisible by 3, which is 1000 of the 3000 elements. The
        // first two differing ones are i = 0 and i = 3, hence 3003.00 as the second line below.
        right.push_back({0x3000 + i, 0, kU16, "n", "g", i % 3 ? "1" : "2"});
    }
    const TNodeRecord l = Image(left), r = Image(right);
    std::vector<CompareLine> got;
    std::vector<int> progress;
    int ends = 0;
    // The sets and the counters the callbacks write to are declared before the thread. Locals are
    // destroyed in reverse order, so even when an assertion leaves the test early the thread goes
    // first and nothing it uses is gone before it.
    auto thread = std::make_unique<TCompareThread>(
        l, r, CompareOptions{}, [&](std::vector<CompareLine> lines) { got.insert(got.end(), lines.begin(), lines.end()); },
        [&](int p) { progress.push_back(p); }, [&] { ++ends; });
    // The callbacks arrive through the event loop of this thread, so the test has to pump events;
    // a plain wait would not bring the end.
    ASSERT_TRUE(ParamWindowsTest::Pump([&] { return ends > 0; }));
    EXPECT_TRUE(thread->Completed());
    thread.reset();
    // One more round of events after the thread is gone: a second end still waiting in the queue
    // would be delivered here and raise the count to 2.
    QApplication::processEvents();
    EXPECT_EQ(ends, 1);
    // Fatal on purpose, since got[1] is read next and a short result would be indexed past its
    // end.
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got[1].left, "3003.00: g --> n = 1 u");
    EXPECT_EQ(got[1].right, "3003.00: g --> n = 2 u");
    // Equal neighbours pass this check: progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FALSE(progress.empty());
}

TEST(CompareThread, DeletedAtAnyMomentDeliversNothingMore)
{
    std::vector<El> left;
    // Spreads 30000 elements over 150 objects of 200 subindices: i = 199 gives 3000 with subindex
    // 200, i = 200 gives 3001 with subindex 1. Against an empty side each of them is a line, so
    // there is plenty of work to interrupt.
    for (int i = 0; i < 30000; ++i) left.push_back({0x3000 + i / 200, i % 200 + 1, kU16, "n", "g", "1"});
    const TNodeRecord l = Image(left), r = Image({});
    // The pauses aim at different stages: deletion straight after creation, shortly after it, and
    // with some of the work probably done. The expected result is the same for each, so the test
    // does not depend on how far the thread really got.
    for (int delayUs : {0, 50, 500}) {
        int calls = 0;
        auto thread = std::make_unique<TCompareThread>(
            l, r, CompareOptions{}, [&](std::vector<CompareLine>) { ++calls; }, [&](int) { ++calls; }, [&] { ++calls; });
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        thread.reset();  // terminates and joins: no wait on the GUI
        QApplication::processEvents();
        // Between creation and deletion this thread runs no events, so whatever the worker had
        // queued is still undelivered when it is deleted. Zero calls means that the queued
        // deliveries were dropped with it, and also that the worker did not call the callbacks
        // directly.
        EXPECT_EQ(calls, 0) << delayUs;
    }
}

// ---- the window ----

struct CompareWindowTest : ParamWindowsTest {
    TFormParamsCompare& W() { return *FormParamsCompare; }
    Ui::TFormParamsCompare& U() { return *FormParamsCompare->ui(); }

    void SetUp() override
    {
        ParamWindowsTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the lines below would go on to use a form and a directory that may not have been set up.
        if (HasFatalFailure()) return;
        fs::copy_file(TestData("paramsets/coTextBase.xml"), program.dir / "coTextBase.xml");
        // From here on a read of the drive is advanced by the test through
        // Drive(W().Downloader()), which lets it look at the window while the read is still under
        // way.
        W().StepManually(true);
    }
    // A copy of the small fixture with one text replaced.
    fs::path Small(const std::string& name, const std::string& from = {}, const std::string& to = {})
    {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(TestData("paramsets/good_small.unpx"), bytes));
        if (!from.empty()) {
            // Replaces the first occurrence and leaves later ones alone, so the text to look for
            // must be long enough to single out the intended place. With an empty text the file is
            // an exact copy.
            const size_t at = bytes.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            bytes.replace(at, from.size(), to);
        }
        program.dir.Write(name, bytes);
        return program.dir / name;
    }
    // Imitates a user who types a path and confirms it. The handler is given no path, so the text
    // must be in the edit before it is called.
    void SetFile(int side, const fs::path& file)
    {
        QLineEdit* edit = side == TFormParamsCompare::SIDE_LEFT ? U().editFilePathLeft : U().editFilePathRight;
        edit->setText(QString::fromStdString(file.string()));
        if (side == TFormParamsCompare::SIDE_LEFT) W().editFilePathLeftKeyPress();
        else W().editFilePathRightKeyPress();
    }
    // Also true at once when no comparison is running. A test that needs proof of a comparison has
    // to check Comparing() first or look at the lines afterwards.
    bool Finish() { return Pump([&] { return !W().Comparing(); }); }
    QStringList Lines(QListWidget* view)
    {
        QStringList out;
        for (int i = 0; i < view->count(); ++i) out << view->item(i)->text();
        return out;
    }
};

// Goes through the life of a pair of files in one window: one side, both sides, a difference, the
// option boxes, and then the ways in which a file can fail. Each step starts from the state the
// one before it left, so the order matters.
TEST_F(CompareWindowTest, TwoFilesComparedLineByLine)
{
    W().show();
    SetFile(TFormParamsCompare::SIDE_LEFT, Small("a.unpx"));
    EXPECT_FALSE(W().Comparing()) << "one side alone is not compared";
    SetFile(TFormParamsCompare::SIDE_RIGHT, Small("b.unpx"));
    // Holds however quickly the thread finishes: its end reaches the window through the event
    // loop, which the test does not run until Finish().
    EXPECT_TRUE(W().Comparing());
    EXPECT_FALSE(U().panelBottom->isEnabled());
    EXPECT_EQ(U().labelStatus->text(), "Сравнение параметров");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(U().viewLeft->count(), 0) << "identical files";
    EXPECT_EQ(U().viewRight->count(), 0);
    EXPECT_TRUE(U().panelBottom->isEnabled());
    EXPECT_TRUE(U().panelLeftTop->isEnabled());
    EXPECT_EQ(U().labelStatus->text(), "");

    // Another value of the node number, another group and another format.
    fs::path other = Small("c.unpx", "value=\"3\" info_value=\"3 U8\"", "value=\"5\" info_value=\"5 U8\"");
    SetFile(TFormParamsCompare::SIDE_RIGHT, other);
    ASSERT_TRUE(Finish());
    // The replaced text changes the node number from 3 to 5 and nothing else, so one line is
    // expected, with the same address on both sides.
    EXPECT_EQ(Lines(U().viewLeft), QStringList{"2000.00: Нулевая --> Номер узла = 3 U8"});
    EXPECT_EQ(Lines(U().viewRight), QStringList{"2000.00: Нулевая --> Номер узла = 5 U8"});
    // When a comparison ends with lines, the first one is chosen in both lists.
    EXPECT_EQ(U().viewLeft->currentRow(), 0);
    EXPECT_EQ(U().viewRight->currentRow(), 0);

    // Without the values the pair is equal; with the standard objects left out too.
    U().cbValues->click();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(U().viewLeft->count(), 0) << Lines(U().viewLeft).join("\n").toStdString() << " | "
                                         << Lines(U().viewRight).join("\n").toStdString();
    U().cbValues->click();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(U().viewLeft->count(), 1);
    // The one differing element is 2000.00, which belongs to the standard objects, so leaving them
    // out empties the lists although the values still differ.
    U().cbIgnore2500->click();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(U().viewLeft->count(), 0);
    // Puts the option back and by that starts a comparison nobody waits for. The load that follows
    // meets it in progress, and Comparing() must still be false after that load fails.
    U().cbIgnore2500->click();

    // A file that does not parse: the library's message in the status line, the side empty.
    U().editFilePathRight->setText(QString::fromStdString(TestData("paramsets/bad_notXml.unpx").string()));
    W().editFilePathRightKeyPress();
    EXPECT_TRUE(U().labelStatus->text().startsWith("Ошибка при открытии файла: ")) << U().labelStatus->text().toStdString();
    // Longer than the bare prefix, which shows that a reason was appended without tying the test
    // to its wording.
    EXPECT_GT(U().labelStatus->text().size(), QString("Ошибка при открытии файла: ").size());
    EXPECT_EQ(W().RightImage.num_items, 0);
    EXPECT_FALSE(W().Comparing());

    // A broken record and a missing text base.
    SetFile(TFormParamsCompare::SIDE_RIGHT, Small("d.unpx", "abs_index=\"4\"", "abs_index=\"9\""));
    EXPECT_EQ(U().labelStatus->text(), "Ошибка чтения файла настроек");
    // 4660 is 0x1234, and the text base is looked up by that key as eight hexadecimal digits:
    // coTextBase_00001234.xml. SetUp provided just coTextBase.xml, so the lookup fails.
    SetFile(TFormParamsCompare::SIDE_RIGHT,
            Small("e.unpx", "EngText=\"Manufacturer key\" value=\"0\"", "EngText=\"Manufacturer key\" value=\"4660\""));
    EXPECT_EQ(U().labelStatus->text(), "Не найден файл текстов 'coTextBase_00001234.xml'");

    // A missing file leaves the side empty without a word.
    U().editFilePathRight->setText(QString::fromStdString((program.dir / "none.unpx").string()));
    W().editFilePathRightKeyPress();
    // The message of the previous file must go as well; the status line still held it before this
    // call.
    EXPECT_EQ(U().labelStatus->text(), "");
    EXPECT_EQ(W().RightImage.num_items, 0);
}

TEST_F(CompareWindowTest, TheDriveAgainstAFileWithCoupledLists)
{
    // The set of the drive before its settings change.
    TNodeRecord copy;
    // Saves the set to a file and keeps it in copy too. The changes made below therefore reach the
    // simulated drive but neither the file nor copy, which serve as the old state.
    const fs::path file = SaveDriveSet("drive.unpx", copy);
    ASSERT_FALSE(HasFailure());
    std::vector<int32_t> changed;
    // Takes at most 40 elements that can be written and have neither a scale nor the type bits
    // masked here. Flipping the lowest bit guarantees a different value next to the old one: 200
    // becomes 201, and 201 becomes 200. The null check comes first in the condition because the
    // later parts use e.
    for (int32_t k = 0; k < copy.num_items && changed.size() < 40; ++k)
        if (const TOdElement* e = copy.ElementAt(k); e && !IsObjectHeader(copy, k) && !(e->flags & OD_FLAG_READ_ONLY) &&
                                                     (e->type & 0x3000) == 0 && e->scaleFormat == 0) {
            SimDriver::Sim(FormatC("node 3 set 0x%X %d %u", unsigned(e->index), e->subindex, unsigned(e->value) ^ 1u));
            changed.push_back(k);
        }

    W().show();
    // The answer has to be lined up before the click, because the file dialog asks for it while
    // the click is being handled.
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    U().btnFileRight->click();
    EXPECT_EQ(U().editFilePathRight->text().toStdString(), file.string());
    EXPECT_EQ(U().editFilePathRight->cursorPosition(), U().editFilePathRight->text().size());
    EXPECT_TRUE(dialogs->asked.back().filter.contains("*.unpx"));

    U().rbNodeParamsLeft->click();
    EXPECT_EQ(W().LoadingSide, TFormParamsCompare::SIDE_LEFT);
    EXPECT_FALSE(U().btnFileLeft->isEnabled());
    EXPECT_FALSE(U().editFilePathLeft->isEnabled());
    // The other side is locked as well during the read, so the pair cannot change until the values
    // are in.
    EXPECT_FALSE(U().panelRightTop->isEnabled());
    EXPECT_EQ(U().labelStatus->text(), "Загрузка параметров из устройства");
    // Options changed while the values come in wait for them.
    U().cbFormats->click();
    EXPECT_FALSE(W().Comparing());
    ASSERT_TRUE(Drive(W().Downloader()));
    EXPECT_EQ(W().LoadingSide, TFormParamsCompare::SIDE_NONE);
    // Finish() would also succeed if no comparison had followed the read; the line counts below
    // are what proves that one did.
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(U().panelRightTop->isEnabled());
    // Every changed setting stands opposite its saved value (the drive's clock moves besides).
    const QStringList left = Lines(U().viewLeft), right = Lines(U().viewRight);
    // A one-sided line puts an empty row in the opposite list, so both lists have the same length
    // and a row number means the same element on either side. The lookup below relies on that.
    ASSERT_EQ(left.size(), right.size());
    EXPECT_GE(left.size(), static_cast<int>(changed.size()));
    for (const int32_t k : changed) {
        const TOdElement& e = *copy.ElementAt(k);
        // The same address form the lines start with, for example "2601.00: ". The colon and the
        // blank keep it from matching anything but a whole address.
        const QString address = QString::fromStdString(FormatC("%04X.%02X: ", unsigned(e.index), unsigned(e.subindex)));
        const auto row = std::find_if(left.begin(), left.end(), [&](const QString& l) { return l.startsWith(address); });
        ASSERT_NE(row, left.end()) << address.toStdString();
        EXPECT_TRUE(right[static_cast<int>(row - left.begin())].startsWith(address));
        EXPECT_NE(*row, right[static_cast<int>(row - left.begin())]);
    }
    // Focus can be checked only while the window is active, which the platform running the tests
    // may not grant.
    EXPECT_TRUE(U().viewLeft->hasFocus() || !W().isActiveWindow());
    Picture(&W(), "params_compare_window.png");

    // Scrolling one list scrolls the other; choosing a line chooses it on the other side.
    U().viewLeft->resize(U().viewLeft->width(), 120);
    U().viewRight->resize(U().viewRight->width(), 120);
    ASSERT_GT(U().viewLeft->verticalScrollBar()->maximum(), 5);
    U().viewLeft->verticalScrollBar()->setValue(5);
    EXPECT_EQ(U().viewRight->verticalScrollBar()->value(), 5);
    U().viewRight->verticalScrollBar()->setValue(7);
    EXPECT_EQ(U().viewLeft->verticalScrollBar()->value(), 7);
    U().viewRight->setCurrentRow(9);
    EXPECT_EQ(U().viewLeft->currentRow(), 9);

    // Closing in the middle of a comparison: the thread ends before the sets go, and nothing it
    // queued arrives afterwards.
    W().RestartComparison();
    ASSERT_TRUE(W().Comparing());
    W().close();
    EXPECT_FALSE(W().Comparing());
    EXPECT_EQ(W().LeftImage.num_items, 0);
    EXPECT_EQ(W().RightImage.num_items, 0);
    // Runs the events after closing: lines the thread had queued would be added to the lists now,
    // and the counts below would not be zero.
    QApplication::processEvents();
    EXPECT_EQ(U().viewLeft->count(), 0);
    EXPECT_EQ(U().viewRight->count(), 0);
    QSettings placement(QString::fromStdString((program.dir / "FormStorage.ini").string()), QSettings::IniFormat);
    // Closing the window wrote its placement. A missing key reads as 0, so a positive width shows
    // that the entry exists.
    EXPECT_GT(placement.value("FormParamsCompare/Width").toInt(), 0);
}

TEST_F(CompareWindowTest, ASideOfTheDriveStaysEmptyWhileTheCoreIsBusy)
{
    W().show();
    // The request comes before the click, so the window finds the core busy when the side is
    // switched to the drive. The status then speaks of loading, yet no side is marked as loading
    // and no read begins.
    ASSERT_TRUE(RequestCoreState(STATE_RELOAD_OD));
    U().rbNodeParamsRight->click();
    EXPECT_EQ(U().labelStatus->text(), "Загрузка параметров из устройства");
    EXPECT_EQ(W().LoadingSide, TFormParamsCompare::SIDE_NONE);
    EXPECT_EQ(W().RightImage.num_items, 0);
    EXPECT_TRUE(U().panelLeftTop->isEnabled()) << "the other side stays usable";
    // The rounds below need a drive that can be read, so the reload must be over first.
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 400));

    // A read that breaks off leaves the side empty, and the status says why. A drive whose cable comes
    // loose near the read's end answers its last reads in its new life, its restart shown only by
    // its next heartbeat, after the last answer.
    struct Case {
        const char* what;
        std::function<void()> fault;
        int atPercent;
        std::string undo;
        std::string status;
    };
    // The drive that leaves goes last: the window, opened for the drive that left, refuses to read
    // the one that comes back.
    const Case cases[] = {
        {"the drive restarts", [] { SimDriver::Sim("node 3 reboot"); }, 20, "",
         "Ошибка загрузки параметров из устройства: Устройство перезапустилось во время чтения параметров"},
        {"its cable comes loose near the end", DriveFaults::LooseCable(kNode).fire, 95, "",
         "Ошибка загрузки параметров из устройства: Устройство перезапустилось во время чтения параметров"},
        {"the drive leaves", [] { SimDriver::Sim("node 3 leave"); }, 20, "node 3 return",
         "Ошибка загрузки параметров из устройства: Устройство (узел 3) пропало из сети."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Started since a boot-up the driver saw: a restart whose boot-up is lost shows.
        ASSERT_TRUE(program.TickUntil([] { return DriveFaults::Started(kNode); }, 20));
        // Goes to the file source and back, so that each round chooses the drive afresh and starts
        // a new read.
        U().rbFileRight->click();
        U().rbNodeParamsRight->click();
        ASSERT_EQ(W().LoadingSide, TFormParamsCompare::SIDE_RIGHT);
        bool fired = false;
        // Drive() succeeds here although the read fails: it reports that the read came to an end,
        // not that it went well. How it ended is judged by the status line and the empty set.
        ASSERT_TRUE(Drive(W().Downloader(), 120000, [&](int) {
            // The step callback keeps being called after the threshold is passed, so the flag
            // makes the fault a single event. Without it the drive would, for example, be rebooted
            // again at each later step.
            if (!fired && U().progressBar->value() >= c.atPercent) {
                c.fault();
                fired = true;
            }
        }));
        // The drive is brought back only after the read has ended, so the read has to notice the
        // loss by itself.
        if (!c.undo.empty()) SimDriver::Sim(c.undo);
        EXPECT_EQ(U().labelStatus->text().toStdString(), c.status);
        EXPECT_EQ(W().RightImage.num_items, 0);
        EXPECT_TRUE(U().panelLeftTop->isEnabled());
        EXPECT_TRUE(U().rbFileRight->isEnabled());
        // The drive back, and identified again: the window reads it once it is known to be the same.
        ASSERT_TRUE(program.TickUntil(
            [&] { return program.TabCount() == 3 && SimDriver::Present(kNode) && !NodeIdentityPending(kNode); }, 40));
    }
}

// Opened while drive 3 is current, the window reads drive 3 or nothing: once drive 3 has left the
// network (its tab went and drive 5's became current), or restarted as another model, a side set to
// the drive says so and reads no drive, also after drive 3 came back.
TEST_F(CompareWindowTest, ASideReadsOnlyTheDriveTheWindowWasOpenedFor)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const std::string gone = "Устройство (узел 3) больше не доступно: откройте окно заново";
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    // An assertion inside one of these lambdas returns from the lambda alone, so the call below is
    // wrapped in ASSERT_NO_FATAL_FAILURE to stop the test when the fault did not take hold.
    const Case cases[] = {
        {"off the bus past its heartbeat time-out",
         [&] {
             SimDriver::Sim("node 3 leave");
             ASSERT_TRUE(program.TickUntil([&] { return DeviceTabOfNode(kNode) < 0; }, 60));
         }},
        {"restarted as another model",
         [&] {
             DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
             ASSERT_TRUE(program.TickUntil([&] {
                 const int tab = DeviceTabOfNode(kNode);
                 // The tab may be missing for a while during the restart, and the index is tested
                 // before the list is accessed. The wait ends once the node is listed with a
                 // product code other than the first one.
                 return tab >= 0 && std::to_string(DeviceList[static_cast<size_t>(tab)].productCode) != productCode;
             }, 60));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        // The side is set to a file before the window is shown, so opening it starts no read and
        // the click after the fault is the first to ask for the drive.
        U().rbFileRight->click();
        W().show();
        ASSERT_NO_FATAL_FAILURE(c.fault());
        // Makes sure that another drive has become current. Otherwise the test could not tell a
        // window bound to its drive from one that follows the current drive.
        ASSERT_NE(CurrentNode.load(), kNode);
        // Applies to the drive that left. The one restarted as another model already has a tab
        // again and needs no return.
        if (DeviceTabOfNode(kNode) < 0) {
            // Back on the bus, and identified again.
            SimDriver::Sim("node 3 return");
            ASSERT_TRUE(program.TickUntil([&] { return DeviceTabOfNode(kNode) >= 0; }, 60));
        }
        U().rbNodeParamsRight->click();
        EXPECT_EQ(U().labelStatus->text().toStdString(), gone);
        EXPECT_EQ(W().Downloader(), nullptr) << "no drive is read";
        EXPECT_EQ(W().LoadingSide, TFormParamsCompare::SIDE_NONE);
        EXPECT_EQ(W().RightImage.num_items, 0);
        W().close();
        // Opened anew, it reads the drive current then.
        W().show();
        U().rbNodeParamsRight->click();
        ASSERT_NE(W().Downloader(), nullptr);
        // Compared with the current node, not with a fixed number, because which drive is current
        // at this point depends on the fault of the round.
        EXPECT_EQ(W().Downloader()->Node(), CurrentNode.load());
        W().close();
    }
    // The refusal is told in the status line; no dialog came up in either round.
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(CompareWindowTest, TheMainMenuOpensItModallyInsideTheMainWindow)
{
    Ui::TForm1& ui = *program.form->ui();
    EXPECT_TRUE(ui.miCompareParams->isVisible());
    program.form->setGeometry(100, 100, 1600, 1000);
    // Too large for the main window and far away from it, so both the position and the size have
    // to be corrected on opening.
    W().setGeometry(5000, 5000, 2000, 2000);
    QRect shown;
    bool modal = false;
    // Scheduled before the menu item is triggered, because a modal window holds trigger() until it
    // is closed. The timer fires inside the window's own event loop, takes the readings and closes
    // it; without that close the test would hang.
    QTimer::singleShot(0, [&] {
        shown = W().geometry();
        modal = W().isModal();
        W().close();
    });
    ui.miCompareParams->trigger();
    EXPECT_TRUE(modal);
    const QRect main = program.form->geometry();
    // A margin of 50 on each side: with the main window at 100, 100 and 1600 by 1000 in size, the
    // window starts at 150, 150 and has at most 1500 by 900 to itself.
    EXPECT_EQ(shown.left(), main.left() + 50);
    EXPECT_EQ(shown.top(), main.top() + 50);
    EXPECT_LE(shown.left() + shown.width(), main.left() + main.width() - 50);
    EXPECT_LE(shown.top() + shown.height(), main.top() + main.height() - 50);

    // Reopened after it was left partly outside the main window (and off the screen): back inside,
    // keeping its size where that fits, made smaller only where it does not.
    const QSize size = W().minimumSize().expandedTo(QSize(700, 400));
    ASSERT_LE(size.width(), 1200);
    // Here left is the geometry in which the window was left, not a side of the comparison, and
    // size is what it must have when reopened. In the first row a width of 700 at offset 1200 ends
    // at 1900, well past the limit of 1550, so the window has to move but keeps its size. The last
    // row cannot fit and shrinks to 1500 by 900.
    const struct {
        const char* name;
        QRect left;
        QSize size;
    } rows[] = {
        {"past the right and bottom edges", QRect(QPoint(main.left() + 1200, main.top() + 800), size), size},
        {"past the left and top edges", QRect(QPoint(main.left() - 300, main.top() - 200), size), size},
        {"larger than the main window", QRect(main.left() + 100, main.top() + 100, 2000, 2000), QSize(1500, 900)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        W().setGeometry(row.left);
        QTimer::singleShot(0, [&] {
            shown = W().geometry();
            W().close();
        });
        ui.miCompareParams->trigger();
        EXPECT_EQ(shown.size(), row.size);
        // Bounds, not exact positions: a window that fits may stand anywhere within the margins.
        EXPECT_GE(shown.left(), main.left() + 50);
        EXPECT_GE(shown.top(), main.top() + 50);
        EXPECT_LE(shown.left() + shown.width(), main.left() + main.width() - 50);
        EXPECT_LE(shown.top() + shown.height(), main.top() + main.height() - 50);
    }
}

}  // namespace
