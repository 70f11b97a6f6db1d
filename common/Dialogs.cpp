#include "common/Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <mutex>

namespace {

class QtDialogService : public DialogService {
public:
    DialogAnswer Ask(const DialogRequest& r, QWidget* parent) override
    {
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

std::mutex g_lock;
std::shared_ptr<DialogService> g_service;

std::shared_ptr<DialogService> Current()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_service) g_service = std::make_shared<QtDialogService>();
    return g_service;
}

DialogAnswer AskCurrent(const DialogRequest& r, QWidget* parent)
{
    auto s = Current();  // keeps the service alive for the whole question
    return s->Ask(r, parent);
}

}  // namespace

DialogService& Dialogs() { return *Current(); }

std::shared_ptr<DialogService> SetDialogService(std::shared_ptr<DialogService> service)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto old = g_service;
    g_service = std::move(service);
    return old;
}

MsgResult MessageBox(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::Message;
    r.text = text;
    r.caption = caption;
    r.buttons = buttons;
    r.icon = icon;
    return AskCurrent(r, parent).result;
}

void ShowMessage(const QString& text, QWidget* parent)
{
    MessageBox(text, QApplication::applicationDisplayName(), MsgButtons::Ok, MsgIcon::None, parent);
}

void ShowError(const QString& text, const QString& caption, QWidget* parent)
{
    MessageBox(text, caption, MsgButtons::Ok, MsgIcon::Error, parent);
}

void ShowWarning(const QString& text, const QString& caption, QWidget* parent)
{
    MessageBox(text, caption, MsgButtons::Ok, MsgIcon::Warning, parent);
}

bool AskYesNo(const QString& text, const QString& caption, QWidget* parent)
{
    return MessageBox(text, caption, MsgButtons::YesNo, MsgIcon::Question, parent) == MsgResult::Yes;
}

QString OpenFileDialog(const QString& caption, const QString& initialPath, const QString& filter, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::OpenFile;
    r.caption = caption;
    r.initialPath = initialPath;
    r.filter = filter;
    const DialogAnswer a = AskCurrent(r, parent);
    return a.accepted ? a.path : QString();
}

QStringList OpenFilesDialog(const QString& caption, const QString& initialPath, const QString& filter, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::OpenFiles;
    r.caption = caption;
    r.initialPath = initialPath;
    r.filter = filter;
    const DialogAnswer a = AskCurrent(r, parent);
    if (!a.accepted) return {};
    return a.paths.isEmpty() ? QStringList{a.path} : a.paths;
}

QString SaveFileDialog(const QString& caption, const QString& initialPath, const QString& filter,
                       const QString& defaultSuffix, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::SaveFile;
    r.caption = caption;
    r.initialPath = initialPath;
    r.filter = filter;
    r.defaultSuffix = defaultSuffix;
    const DialogAnswer a = AskCurrent(r, parent);
    return a.accepted ? a.path : QString();
}

QString FolderDialog(const QString& caption, const QString& initialPath, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::Folder;
    r.caption = caption;
    r.initialPath = initialPath;
    const DialogAnswer a = AskCurrent(r, parent);
    return a.accepted ? a.path : QString();
}

bool ColorDialog(QColor& color, const QString& caption, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::Color;
    r.caption = caption;
    r.initialColor = color;
    const DialogAnswer a = AskCurrent(r, parent);
    if (a.accepted && a.color.isValid()) color = a.color;
    return a.accepted && a.color.isValid();
}

bool TextDialog(const QString& caption, const QString& prompt, QString& text, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::Text;
    r.caption = caption;
    r.text = prompt;
    r.initialPath = text;
    const DialogAnswer a = AskCurrent(r, parent);
    if (a.accepted) text = a.path;
    return a.accepted;
}
