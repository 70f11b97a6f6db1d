// Small helpers of the windows.
#include "common/windows/FormStorage.h"
#include "common/windows/WidgetHelpers.h"
#include "common/Paths.h"
#include "support/FileSizeLimit.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"
#include "support/ToolTipAt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QFontMetrics>
#include <QScreen>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

TEST(SmallHelpers, ComboDropDownWidth)
{
    QComboBox combo;
    EXPECT_EQ(ComboDropDownWidth(&combo), 0);
    EXPECT_EQ(ComboDropDownWidth(nullptr), 0);
    combo.addItems({"a", "очень длинный пункт", "bb"});
    EXPECT_EQ(ComboDropDownWidth(&combo), QFontMetrics(combo.font()).horizontalAdvance("очень длинный пункт") + 20);
}

// A window designed taller and wider than the screen (900 pixels and more) opens inside its
// screen's available area, its minimum size lowered where the area cannot hold it.
TEST(SmallHelpers, WindowsOpenInsideTheirScreen)
{
    KeepWindowsOnScreen();
    QDialog tall;
    const QRect area = tall.screen()->availableGeometry();
    tall.setMinimumSize(area.width() + 300, 400);
    tall.resize(area.width() + 400, area.height() + 900);
    tall.move(area.right() - 10, area.top() - 50);
    tall.show();
    EXPECT_LE(tall.frameGeometry().width(), area.width());
    EXPECT_LE(tall.frameGeometry().height(), area.height());
    EXPECT_TRUE(area.contains(tall.frameGeometry().topLeft()));
    EXPECT_EQ(tall.minimumHeight(), 400);

    QDialog small;
    small.resize(200, 100);
    small.show();
    EXPECT_EQ(small.size(), QSize(200, 100));
}

}  // namespace

namespace {

// A window that asks for the whole screen's height opens with room for a title bar above it: its
// minimum size and its size leave the frame's allowance inside the available area, before the
// window manager has said how large its frame is; its place is that of its frame as known (a
// window manager's title bar that is smaller than the allowance moves nothing).
TEST(SmallHelpers, AWindowFitsWithTheFrameItWillGet)
{
    KeepWindowsOnScreen();
    QDialog full;
    const QRect area = full.screen()->availableGeometry();
    const QMargins frame = WindowFrameAllowance();
    full.setMinimumSize(400, area.height());
    full.resize(500, area.height());
    full.move(area.topLeft());
    full.show();
    QApplication::processEvents();
    EXPECT_LE(full.minimumHeight() + frame.top() + frame.bottom(), area.height());
    EXPECT_LE(full.height() + frame.top() + frame.bottom(), area.height());
    EXPECT_TRUE(area.contains(full.frameGeometry()))
        << full.frameGeometry().y() << " " << full.frameGeometry().height() << " on " << area.height();
    EXPECT_EQ(full.frameGeometry().top(), area.top()) << "the frame as known, not the allowance, keeps it off the edge";
}

// A window narrower than its title is widened, so that the title bar shows the title whole.
TEST(SmallHelpers, AWindowIsAsWideAsItsTitle)
{
    KeepWindowsOnScreen();
    QDialog narrow;
    narrow.setWindowTitle("Уровень доступа к параметрам устройства и его настройкам");
    narrow.resize(150, 100);
    narrow.show();
    EXPECT_GE(narrow.width(), WindowTitleWidth(&narrow));
    EXPECT_GT(WindowTitleWidth(&narrow), 150);

    QDialog untitled;
    untitled.resize(150, 100);
    untitled.show();
    EXPECT_EQ(untitled.width(), 150);
}

// A dialog opens over the window it belongs to: centred on its owner's frame, and a second one
// centred on the same owner (two questions at once) not exactly over the first. A question nobody
// asks from a window belongs to the window that stays on top, under which it would be hidden.
TEST(SmallHelpers, DialogsOpenOverTheirOwner)
{
    QWidget owner;
    owner.setWindowTitle("owner");
    owner.setGeometry(200, 150, 600, 400);
    owner.show();
    KeepWindowsOnScreen();
    QDialog first(&owner), second(&owner);
    for (QDialog* d : {&first, &second}) {
        d->resize(220, 90);
        d->setWindowModality(Qt::WindowModal);
    }
    first.show();
    QApplication::processEvents();
    const QPoint centre = owner.frameGeometry().center();
    EXPECT_LE(std::abs(first.frameGeometry().center().x() - centre.x()), 2);
    EXPECT_LE(std::abs(first.frameGeometry().center().y() - centre.y()), 2);
    second.show();
    QApplication::processEvents();
    EXPECT_NE(second.frameGeometry().topLeft(), first.frameGeometry().topLeft());
    EXPECT_TRUE(owner.frameGeometry().contains(second.frameGeometry().center()));
    second.hide();
    first.hide();

    EXPECT_EQ(DialogOwner(&first), &owner) << "a hidden window's question goes to its owner";
    QDialog onTop(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    onTop.resize(300, 200);
    onTop.show();
    QApplication::processEvents();
    EXPECT_EQ(DialogOwner(nullptr), &onTop);
    EXPECT_EQ(DialogOwner(&owner), &onTop) << "a modal window under a window on top would be hidden";
    onTop.hide();
    EXPECT_EQ(DialogOwner(&owner), &owner);

    // A box whose owner is not shown (a message before the main window is) lies in the middle of
    // the screen, not where the hidden owner would be.
    QWidget hidden;
    hidden.setGeometry(0, 0, 300, 200);
    QDialog early(&hidden);
    early.resize(220, 90);
    early.setWindowModality(Qt::ApplicationModal);
    early.show();
    QApplication::processEvents();
    const QPoint middle = early.screen()->availableGeometry().center();
    EXPECT_LE(std::abs(early.frameGeometry().center().x() - middle.x()), 2) << early.frameGeometry().x();
    EXPECT_LE(std::abs(early.frameGeometry().center().y() - middle.y()), 2) << early.frameGeometry().y();
    early.hide();

    // A dialog that places itself (beside what it belongs to) is not centred on its owner.
    QDialog beside(&owner);
    beside.resize(220, 90);
    beside.setModal(true);
    const QPoint at = owner.frameGeometry().topLeft() + QPoint(10, 10);
    int placed = 0;
    PlaceWhenShown(&beside, [&] {
        ++placed;
        beside.move(at);
    });
    EXPECT_TRUE(PlacesItself(&beside));
    beside.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(beside.frameGeometry().topLeft(), at);
    EXPECT_GE(placed, 1);
    beside.hide();
}

// A label cut by its width keeps its whole text and shows it as its tooltip; a label with room shows
// its own tooltip.
TEST(SmallHelpers, AnElidingLabelShowsItsWholeTextAsTooltip)
{
    const QString text = "SD-4 [код 0x00010203, ревизия 0x00000007, серийный номер 12345678]";
    QLabel label(text);
    label.setToolTip("подсказка");
    ElideWhenCut(&label);
    label.resize(120, 20);
    label.show();
    EXPECT_TRUE(ElidesWhenCut(&label));
    EXPECT_TRUE(LabelTextCut(&label));
    EXPECT_EQ(label.text(), text);
    EXPECT_EQ(ToolTipAt(&label, {10, 10}), text);

    label.resize(label.fontMetrics().horizontalAdvance(text) + 20, 20);
    EXPECT_FALSE(LabelTextCut(&label));
    EXPECT_EQ(ToolTipAt(&label, {10, 10}), "подсказка");
}

// A grid's cut cell shows its whole text as a tooltip, a whole one none.
TEST(SmallHelpers, ACutCellShowsItsWholeTextAsTooltip)
{
    QTableWidget grid(2, 1);
    grid.resize(300, 200);
    grid.setColumnWidth(0, 60);
    const QString longText = "очень длинное название параметра";
    grid.setItem(0, 0, new QTableWidgetItem(longText));
    grid.setItem(1, 0, new QTableWidgetItem("ok"));
    ShowCutCellsInToolTips(&grid);
    grid.show();
    QApplication::processEvents();
    EXPECT_TRUE(ToolTipShowsCutText(grid.viewport()));
    // The whole cell first: a tooltip once shown fades out only after a while.
    EXPECT_EQ(ToolTipAt(grid.viewport(), grid.visualItemRect(grid.item(1, 0)).center()), QString());
    EXPECT_EQ(ToolTipAt(grid.viewport(), grid.visualItemRect(grid.item(0, 0)).center()), longText);
}

// A row of pages kept in sight shows every tab inside its bar at every width; a caption cut for room
// shows whole as its tooltip, and none is cut once the row has room.
TEST(SmallHelpers, EveryTabStaysInSightAndACutCaptionShowsWhole)
{
    // The row inside a small window, so that it may be wider than the screen (a window is kept on
    // the screen).
    QWidget window;
    window.resize(400, 300);
    auto* pages = new QTabWidget(&window);
    const QStringList captions = {"Сохран. парам. в файлы", "Программир.", "Загрузить из файла", "Сохран. парам. в ЭНОЗУ",
                                  "Перезагрузка", "Подключ. ко всем", "Обнов. словарь", "Загруз. осц.", "Банки аварий"};
    for (const QString& caption : captions) pages->addTab(new QWidget, caption);
    pages->setTabVisible(1, false);  // a page the level does not offer
    ShowEveryTab(pages);
    window.show();
    QTabBar* tabs = pages->tabBar();
    for (const int width : {500, 900, 2000}) {
        SCOPED_TRACE(width);
        pages->resize(width, 300);
        QApplication::processEvents();
        ASSERT_EQ(tabs->width(), std::min(width, tabs->sizeHint().width()));
        int cut = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            const QRect tab = tabs->tabRect(i);
            EXPECT_TRUE(tabs->rect().contains(tab)) << captions[i].toStdString() << " lies outside the bar";
            if (!TabTextCut(tabs, i)) continue;
            ++cut;
            EXPECT_EQ(ToolTipAt(tabs, tab.center()), captions[i]);
        }
        EXPECT_EQ(cut > 0, width < 1200) << cut << " captions cut";
    }
    EXPECT_TRUE(ToolTipShowsCutText(tabs));
}

// A column sized to its content takes what its texts need, within the width the other columns
// leave free, and never less than its header.
TEST(SmallHelpers, AColumnFitsItsContentWithinTheFreeWidth)
{
    struct Case {
        int texts;  // characters of the longest cell
        bool fitsWhole;
    };
    const Case cases[] = {{10, true}, {25, true}, {400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts);
        QTableWidget grid(1, 2);
        grid.setHorizontalHeaderLabels({"a", "название"});
        grid.horizontalHeader()->setStretchLastSection(false);
        grid.resize(500, 200);
        grid.setColumnWidth(0, 100);
        grid.setItem(0, 1, new QTableWidgetItem(QString(c.texts, QChar('m'))));
        grid.show();
        QApplication::processEvents();
        FitColumnToContents(&grid, 1);
        const int free = grid.viewport()->width() - 100;
        const int width = grid.columnWidth(1);
        EXPECT_GE(width, grid.horizontalHeader()->sectionSizeHint(1));
        if (c.fitsWhole) EXPECT_EQ(width, std::max(ColumnContentWidth(&grid, 1), grid.horizontalHeader()->sectionSizeHint(1)));
        else EXPECT_EQ(width, free);
    }
}

// Sets or clears the file's immutable attribute (no name may replace it, not even the superuser's);
// false when the file system or the user cannot.
bool Immutable(const fs::path& file, bool on)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The window-placement file is written whole or not at all: a save that does not fit on the disk
// (here a file-size limit), whether the file was too large for it already or the save makes it so,
// fails, the file as it was stays, and the cause is named as the parameter-set saves name it.
TEST(FormStorage, ASaveThatDoesNotFitKeepsTheFile)
{
    const struct {
        const char* name;
        int kept;    // characters of the folder kept before
        int saved;   // characters of the folder saved under the limit
    } cases[] = {
        {"the file is larger than the disk takes", 3000, 0},
        {"the save makes the file larger than the disk takes", 10, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchExeDir exe;
        const fs::path file = exe / "FormStorage.ini";
        SetFormStorageFile(file);
        ASSERT_TRUE(SaveFormValues("FormOsSave", {{"SaveDialog1.InitialDir", QString(c.kept, QChar('d'))}}));
        const std::string before = exe.Read("FormStorage.ini");
        std::vector<std::pair<QString, QVariant>> values{{"Left", 10}, {"Top", 20}};
        if (c.saved) values.push_back({"SaveDialog1.InitialDir", QString(c.saved, QChar('e'))});
        std::string cause;
        {
            FileSizeLimit limit(1024);
            EXPECT_FALSE(SaveFormValues("MainForm", values, &cause));
        }
        EXPECT_EQ(cause, "нет места на диске");
        EXPECT_EQ(exe.Read("FormStorage.ini"), before);
        EXPECT_TRUE(SaveFormValues("MainForm", {{"Left", 10}, {"Top", 20}}));
        EXPECT_EQ(ReadFormValue("MainForm", "Left", 0).toInt(), 10);
        EXPECT_EQ(ReadFormValue("FormOsSave", "SaveDialog1.InitialDir", QString()).toString(), QString(c.kept, QChar('d')));
        SetFormStorageFile(fs::path());
    }

    // A folder that is a file, and a file the system does not let be replaced: the system's reason.
    ScratchExeDir exe;
    exe.Write("plainfile", "x");
    SetFormStorageFile(exe / "plainfile" / "FormStorage.ini");
    std::string cause;
    EXPECT_FALSE(SaveFormValues("MainForm", {{"Left", 10}}, &cause));
    EXPECT_EQ(cause, "Not a directory");
    SetFormStorageFile(exe / "FormStorage.ini");
    ASSERT_TRUE(SaveFormValues("MainForm", {{"Left", 10}}));
    if (Immutable(exe / "FormStorage.ini", true)) {
        cause.clear();
        EXPECT_FALSE(SaveFormValues("MainForm", {{"Left", 20}}, &cause));
        EXPECT_EQ(cause, "Operation not permitted");
        Immutable(exe / "FormStorage.ini", false);
        EXPECT_EQ(ReadFormValue("MainForm", "Left", 0).toInt(), 10);
    } else {
        std::printf("a file that may not be replaced: not tried (the file system or the user cannot make one)\n");
    }
    SetFormStorageFile(fs::path());
}


// A placement file that does not read as an INI file (random bytes, NUL bytes, a torn write), is
// too large to be one (more than any file is read whole; sparse here, it takes no room) or is no
// file at all (a named pipe, which the INI reader would wait on for ever) is kept aside under a name
// of its own and a fresh one is started: placements are saved again, and the damaged bytes are not
// lost. Until then nothing is read from a file too large or a pipe.
TEST(FormStorage, ADamagedFileIsKeptAsideAndAFreshOneStarted)
{
    std::string random;
    unsigned seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char c = char(seed >> 16);
        random += c == '\0' ? 'x' : c;  // foreign bytes without a NUL among them
    }
    struct Case {
        std::string bytes;
        std::uintmax_t size = 0;  // the file made this large after its bytes (sparse)
        bool pipe = false;        // a named pipe instead of a file
    };
    const std::uintmax_t huge = std::uintmax_t{300} << 20;
    const Case cases[] = {
        {random},
        {std::string(64, '\0')},
        {std::string("[MainForm]\nLeft=10\n\0\0\0\0Top=2\0", 22)},
        {std::string("[MainForm\nLeft=10\n\xff\xfe\x01=\n[", 25)},
        {"[MainForm]\nLeft=3\nTop=4\n", huge},
        {"", 0, true},
    };
    std::vector<std::unique_ptr<NamedPipe>> pipes;
    // The file as the case leaves it, with a tail of its own.
    const auto make = [&pipes](const fs::path& file, const Case& c, const std::string& tail) {
        if (c.pipe) {
            pipes.push_back(std::make_unique<NamedPipe>(file));
            return;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes << tail;
        if (c.size) fs::resize_file(file, c.size + tail.size());
    };
    // The file kept aside holds what the case left: its size, and its bytes where they are few.
    const auto keeps = [](const fs::path& kept, const Case& c, const std::string& tail) {
        std::error_code ec;
        if (c.pipe) return NamedPipe::IsPipe(kept);
        if (c.size) return fs::file_size(kept, ec) == c.size + tail.size();
        std::string bytes;
        return ReadFileBytes(kept, bytes) && bytes == c.bytes + tail;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pipe ? std::string("a named pipe")
                            : testing::PrintToString(c.bytes.substr(0, 24)) + (c.size ? " made large" : ""));
        ScratchExeDir exe;
        const fs::path file = exe / "FormStorage.ini";
        SetFormStorageFile(file);
        make(file, c, "");
        if (c.size || c.pipe) {
            EXPECT_EQ(ReadFormValue("MainForm", "Top", 77).toInt(), 77) << "nothing read from it";
        }
        ASSERT_TRUE(SaveFormValues("MainForm", {{"Left", 10}, {"Top", 37}}));
        EXPECT_EQ(ReadFormValue("MainForm", "Top", 0).toInt(), 37);
        ASSERT_TRUE(SaveFormValues("FormOsSave", {{"Left", 5}}));
        EXPECT_EQ(ReadFormValue("MainForm", "Top", 0).toInt(), 37);
        EXPECT_TRUE(keeps(exe / "FormStorage.ini.damaged", c, "")) << "the damaged file is kept aside";
        EXPECT_LT(fs::file_size(file), 1024u);
        // Damaged a second time: the first kept copy stays, the second goes beside it.
        make(file, c, "x");
        ASSERT_TRUE(SaveFormValues("MainForm", {{"Left", 1}}));
        EXPECT_TRUE(keeps(exe / "FormStorage.ini.damaged", c, ""));
        EXPECT_TRUE(keeps(exe / "FormStorage.ini.damaged1", c, "x"));
        SetFormStorageFile(fs::path());
        pipes.clear();
    }
    // A file that reads well keeps its values and nothing is put aside.
    ScratchExeDir exe;
    SetFormStorageFile(exe / "FormStorage.ini");
    exe.Write("FormStorage.ini", "[MainForm]\nLeft=3\nTop=4\n");
    ASSERT_TRUE(SaveFormValues("FormOsSave", {{"Left", 5}}));
    EXPECT_EQ(ReadFormValue("MainForm", "Top", 0).toInt(), 4);
    EXPECT_FALSE(fs::exists(exe / "FormStorage.ini.damaged"));
    SetFormStorageFile(fs::path());
}

}  // namespace
