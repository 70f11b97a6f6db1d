#include "common/windows/QtDialogs.h"

#include "common/Logger.h"
#include "common/windows/WidgetHelpers.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Qt's detail view sizes its size, type and date columns for English samples, so a translated
// header or a long date is cut. Each of them is widened to its header and its texts whenever the
// dialog has read a folder, and the dialog is widened (as far as its screen allows) so that every
// column lies in sight, not behind the scroll bar. A native dialog has no such view and is left as
// it is.
void KeepDetailColumnsWhole(QFileDialog& dialog)
{
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!tree || !model) return;
    QDialog* window = &dialog;
    auto fit = std::make_shared<std::function<void()>>();
    *fit = [tree, window, again = std::weak_ptr<std::function<void()>>(fit)] {
        QHeaderView* header = tree->header();
        int columns = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const int wanted = c == 0 ? 0 : ColumnContentWidth(tree, c);
            if (header->sectionSize(c) < wanted) header->resizeSection(c, wanted);
            columns += header->sectionSize(c);
        }
        const int missing = columns - tree->viewport()->width();
        if (missing <= 0 || !window->isVisible()) return;
        const int width = std::min(window->width() + missing, WindowClientRoom(window).width());
        if (width <= window->width()) return;
        window->resize(width, window->height());
        // Over the window it belongs to again, on the screen.
        QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        if (owner && owner->isVisible())
            CentreOnOwner(window, owner);
        else
            CentreOnScreen(window);
        FitWindowToScreen(window);
        // The dialog shares its new width between its places and the view: looked at again once
        // laid out (the width only grows, and no further than the screen).
        if (const auto next = again.lock()) QTimer::singleShot(0, tree, [next] { (*next)(); });
    };
    // The folder's rows are laid out after the signal. On a loaded machine the folder may be read
    // before the dialog shows, and its rows may be laid out (the scroll bar taking its room beside
    // the columns) after the look: looked at again once shown, and whenever the rows' extent changes.
    const auto later = [tree, fit] { QTimer::singleShot(0, tree, [fit] { (*fit)(); }); };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, later);
    QObject::connect(tree->verticalScrollBar(), &QScrollBar::rangeChanged, tree, later);
    later();
}

// A file dialog of the given kind, with its columns whole.
QString AskForFiles(const DialogRequest& r, QWidget* parent, QStringList* several)
{
    QFileDialog dialog(parent, r.caption, r.initialPath, r.filter);
    switch (r.kind) {
    case DialogRequest::Kind::OpenFiles: dialog.setFileMode(QFileDialog::ExistingFiles); break;
    case DialogRequest::Kind::SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (!r.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(r.defaultSuffix);
        break;
    case DialogRequest::Kind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    default: dialog.setFileMode(QFileDialog::ExistingFile); break;
    }
    KeepDetailColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    if (several) *several = dialog.selectedFiles();
    return dialog.selectedFiles().front();
}

class QtDialogService : public DialogService {
public:
    DialogAnswer Ask(const DialogRequest& r, QWidget* asked) override
    {
        // Every dialog belongs to the window that asked (or to the program's window on top), so
        // that it comes above that window and is centred on it.
        QWidget* parent = DialogOwner(asked);
        // The log is on disk before a question that may be the run's last (the process can be
        // ended while it waits).
        if (GlobalLogger) GlobalLogger->Flush();
        DialogAnswer a;
        switch (r.kind) {
        case DialogRequest::Kind::Message: {
            QMessageBox box(parent);
            box.setText(r.text);
            box.setWindowTitle(r.caption);
            switch (r.icon) {
            case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
            case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
            case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
            case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
            case MsgIcon::None: break;
            }
            QMessageBox::StandardButtons b;
            switch (r.buttons) {
            case MsgButtons::Ok: b = QMessageBox::Ok; break;
            case MsgButtons::OkCancel: b = QMessageBox::Ok | QMessageBox::Cancel; break;
            case MsgButtons::YesNo: b = QMessageBox::Yes | QMessageBox::No; break;
            case MsgButtons::YesNoCancel: b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
            case MsgButtons::RetryCancel: b = QMessageBox::Retry | QMessageBox::Cancel; break;
            case MsgButtons::AbortRetryIgnore: b = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
            }
            box.setStandardButtons(b);
            // Questions and errors of the program are modal for the whole application.
            box.setWindowModality(Qt::ApplicationModal);
            if (r.onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint);
            switch (box.exec()) {
            case QMessageBox::Ok: a.result = MsgResult::Ok; break;
            case QMessageBox::Yes: a.result = MsgResult::Yes; break;
            case QMessageBox::No: a.result = MsgResult::No; break;
            case QMessageBox::Retry: a.result = MsgResult::Retry; break;
            case QMessageBox::Abort: a.result = MsgResult::Abort; break;
            case QMessageBox::Ignore: a.result = MsgResult::Ignore; break;
            default: a.result = r.buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel; break;
            }
            a.accepted = a.result == MsgResult::Ok || a.result == MsgResult::Yes;
            break;
        }
        case DialogRequest::Kind::OpenFile:
        case DialogRequest::Kind::OpenFiles:
        case DialogRequest::Kind::SaveFile:
        case DialogRequest::Kind::Folder:
            a.path = AskForFiles(r, parent, r.kind == DialogRequest::Kind::OpenFiles ? &a.paths : nullptr);
            a.accepted = !a.path.isEmpty();
            break;
        case DialogRequest::Kind::Color: {
            const QColor c = QColorDialog::getColor(r.initialColor, parent, r.caption);
            a.accepted = c.isValid();
            a.color = c;
            break;
        }
        case DialogRequest::Kind::Text: {
            bool ok = false;
            a.path = QInputDialog::getText(parent, r.caption, r.text, QLineEdit::Normal, r.initialPath, &ok);
            a.accepted = ok;
            break;
        }
        }
        if (r.kind != DialogRequest::Kind::Message) a.result = a.accepted ? MsgResult::Ok : MsgResult::Cancel;
        return a;
    }
};

}  // namespace

std::shared_ptr<DialogService> MakeQtDialogService() { return std::make_shared<QtDialogService>(); }
