#include "common/windows/QtDialogs.h"

#include "common/Logger.h"
#include "common/windows/WidgetHelpers.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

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
            a.path = QFileDialog::getOpenFileName(parent, r.caption, r.initialPath, r.filter);
            a.accepted = !a.path.isEmpty();
            break;
        case DialogRequest::Kind::OpenFiles:
            a.paths = QFileDialog::getOpenFileNames(parent, r.caption, r.initialPath, r.filter);
            a.accepted = !a.paths.isEmpty();
            if (a.accepted) a.path = a.paths.front();
            break;
        case DialogRequest::Kind::SaveFile: {
            QFileDialog dlg(parent, r.caption, r.initialPath, r.filter);
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            if (!r.defaultSuffix.isEmpty()) dlg.setDefaultSuffix(r.defaultSuffix);
            if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
                a.path = dlg.selectedFiles().front();
                a.accepted = true;
            }
            break;
        }
        case DialogRequest::Kind::Folder:
            a.path = QFileDialog::getExistingDirectory(parent, r.caption, r.initialPath);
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
