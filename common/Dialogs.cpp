/*
 * Sends every question of the program to one replaceable dialog service. The public functions fill
 * a DialogRequest, pass it through AskCurrent and turn the DialogAnswer into a simple result. The
 * service pointer is shared state guarded by g_lock, which is held only while the pointer is read
 * or changed, never while a question is open.
 */
#include "common/Dialogs.h"

#include "common/Logger.h"

#include <QGuiApplication>
#include <mutex>

namespace {

// Until the program installs its dialogs (a process without windows): nothing is shown; the
// question is logged and answered as cancelled.
class NoDialogService : public DialogService {
public:
    DialogAnswer Ask(const DialogRequest& r, QWidget*) override
    {
        LogLine(2, "No dialog service for: " + r.caption.toStdString() + ": " + r.text.toStdString());
        return {};
    }
};

std::mutex g_lock;
std::shared_ptr<DialogService> g_service;

// Returns a counted copy, so the caller can use the service after the lock is released. The
// fallback is created on first need and stays until another service is set.
std::shared_ptr<DialogService> Current()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_service) g_service = std::make_shared<NoDialogService>();
    return g_service;
}

DialogAnswer AskCurrent(const DialogRequest& r, QWidget* parent)
{
    // Because the lock is already free here, a dialog may ask another question or replace the
    // service without a deadlock.
    auto s = Current();  // keeps the service alive for the whole question
    return s->Ask(r, parent);
}

}  // namespace

// The reference does not keep the service alive, so do not hold on to it across a SetDialogService
// call.
DialogService& Dialogs() { return *Current(); }

std::shared_ptr<DialogService> SetDialogService(std::shared_ptr<DialogService> service)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The previous service is handed back, so it can be restored later, and it is not destroyed
    // under the lock. It is null when nothing was set or asked before. Setting null brings the
    // fallback back at the next question.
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
    MessageBox(text, QGuiApplication::applicationDisplayName(), MsgButtons::Ok, MsgIcon::None, parent);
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
    // Every result other than Yes counts as no.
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
    // An empty string means that nothing was chosen; a path in a refused answer is ignored.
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
    // A service may fill in only the single path. Wrapping it means an accepted answer never gives
    // an empty list, so an empty list always means cancelled.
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
    // The suffix is only passed on; the returned path is not changed here.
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
    // The caller's colour changes only with an accepted and valid answer, exactly when the
    // function returns true.
    if (a.accepted && a.color.isValid()) color = a.color;
    return a.accepted && a.color.isValid();
}

bool TextDialog(const QString& caption, const QString& prompt, QString& text, QWidget* parent)
{
    DialogRequest r;
    r.kind = DialogRequest::Kind::Text;
    r.caption = caption;
    r.text = prompt;
    // Text questions reuse the path fields: the starting text goes in as initialPath and the
    // edited text comes back as path, while r.text holds the prompt. A service must follow this.
    r.initialPath = text;
    const DialogAnswer a = AskCurrent(r, parent);
    // An accepted empty text replaces the old one, so test the return value, not the text.
    if (a.accepted) text = a.path;
    return a.accepted;
}
