// The program's own dialog service as the user meets it: Qt's file dialogs in the interface
// language, with their columns whole.
#include "common/Language.h"
#include "common/windows/QtDialogs.h"
#include "shell/windows/ModalDriver.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QScreen>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// What a file dialog shows in its detail view once it has read its folder.
struct DetailView {
    QString folderType;  // the type column of the folder "sub"
    QString date;        // the date column of the file "a.unpx"
    int dateWidth = 0;   // the width the date's text needs, with the cell's margins
    int dateRoom = 0;    // the width of the date column
    int columnsEnd = 0;  // where the last column ends in the view
    int viewWidth = 0;   // the width the view shows, its scroll bar aside
    bool read = false;
};

DetailView LookOnce(QTreeView* tree, QFileSystemModel* model)
{
    DetailView seen;
    const QModelIndex root = tree->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex name = model->index(row, 0, root);
        if (name.data().toString() == "sub") seen.folderType = model->index(row, 2, root).data().toString();
        if (name.data().toString() == "a.unpx") {
            seen.date = model->index(row, 3, root).data().toString();
            seen.dateWidth = tree->fontMetrics().horizontalAdvance(seen.date) + 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 2;
            seen.read = !seen.date.isEmpty();
        }
    }
    seen.dateRoom = tree->header()->sectionSize(3);
    QHeaderView* header = tree->header();
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            seen.columnsEnd = std::max(seen.columnsEnd, header->sectionViewportPosition(c) + header->sectionSize(c));
    seen.viewWidth = tree->viewport()->width();
    return seen;
}

// The model reads the folder on a thread of its own and the dialog lays out its columns after:
// what the dialog shows once it has settled (or after twenty seconds of wall time: on a loaded
// machine the reading thread may take its time, and an empty event queue returns at once).
DetailView Look(QFileDialog* dialog)
{
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!tree || !model) return {};
    DetailView seen;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        seen = LookOnce(tree, model);
        if (seen.read && !seen.folderType.isEmpty() && seen.dateRoom >= seen.dateWidth && seen.columnsEnd <= seen.viewWidth)
            break;
        QThread::msleep(5);
    }
    return seen;
}

// Each file dialog of the service, in each language: a folder's type in that language, the date
// column wide enough for a file's date and its own header, and every column in sight (the dialog
// wide enough for them, not the date behind the scroll bar), the dialog on the screen.
TEST(QtFileDialogs, SpeakTheInterfaceLanguageAndShowTheDateWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "a.unpx") << "x";
    // Enough files for the view to scroll: its scroll bar takes room beside the columns.
    for (int i = 0; i < 60; ++i) std::ofstream(folder / ("b" + std::to_string(i) + ".unpx")) << "x";
    const auto previous = SetDialogService(MakeQtDialogService());
    const struct {
        int language;
        const char* folder;
    } languages[] = {{0, "Папка"}, {1, "Folder"}};
    const struct {
        const char* name;
        DialogRequest::Kind kind;
    } kinds[] = {{"open", DialogRequest::Kind::OpenFile},
                 {"open several", DialogRequest::Kind::OpenFiles},
                 {"save", DialogRequest::Kind::SaveFile}};
    for (const auto& l : languages) {
        SCOPED_TRACE(l.folder);
        LoadDictionary("", l.language);
        for (const auto& k : kinds) {
            SCOPED_TRACE(k.name);
            DetailView seen;
            QRect placed;
            OnModal<QFileDialog> dialog([&](QFileDialog* d) {
                seen = Look(d);
                placed = d->geometry();
                d->reject();
            });
            DialogRequest r;
            r.kind = k.kind;
            r.caption = "Файл";
            r.initialPath = dir.path();
            r.filter = "Все файлы (*)";
            EXPECT_FALSE(Dialogs().Ask(r, nullptr).accepted);
            ASSERT_EQ(dialog.Runs(), 1);
            ASSERT_TRUE(seen.read) << "the dialog showed its folder in a detail view";
            EXPECT_EQ(seen.folderType, l.folder);
            EXPECT_GE(seen.dateRoom, seen.dateWidth) << seen.date.toStdString();
            EXPECT_LE(seen.columnsEnd, seen.viewWidth) << "every column in sight; the dialog " << placed.width() << " wide";
            EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(placed))
                << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        }
    }
    LoadDictionary("", 0);
    SetDialogService(previous);
}

}  // namespace
