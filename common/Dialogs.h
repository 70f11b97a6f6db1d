// Every message box, question, file, folder and colour dialog of the program goes through this
// service. The program installs the Qt dialogs (common/windows/QtDialogs.h); tests install a scripted
// service that records what was asked and answers without a person. GUI thread only: timer steps post to the GUI thread first.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class QWidget;

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgIcon { None, Information, Warning, Error, Question };
// Numbered as the program has always numbered them.
enum class MsgResult { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct DialogRequest {
    enum class Kind { Message, OpenFile, OpenFiles, SaveFile, Folder, Color, Text };
    Kind kind = Kind::Message;
    QString text;     // message text, or the prompt of a text question
    QString caption;  // window title
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    QString filter;       // file dialogs: "Parameter files (*.unpx)"
    QString initialPath;  // file and folder dialogs: folder or file proposed
    QString defaultSuffix;
    QColor initialColor;  // colour dialog
    bool onTop = false;   // stays above every other window (a question a machine waits for)
};

struct DialogAnswer {
    MsgResult result = MsgResult::Cancel;
    bool accepted = false;  // file, folder, colour and text dialogs
    QString path;           // chosen file or folder; the text of a text question
    QStringList paths;      // several chosen files
    QColor color;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogAnswer Ask(const DialogRequest& request, QWidget* parent) = 0;
};

// The service in use. Until one is installed, every question is logged and answered as cancelled.
DialogService& Dialogs();
// Installs a service; nullptr removes it. Returns the previous one.
std::shared_ptr<DialogService> SetDialogService(std::shared_ptr<DialogService> service);

MsgResult MessageBox(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon,
                     QWidget* parent = nullptr);
// A plain box with an OK button and the program's title as caption.
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// The error, warning and question boxes the program uses everywhere.
void ShowError(const QString& text, const QString& caption, QWidget* parent = nullptr);
void ShowWarning(const QString& text, const QString& caption, QWidget* parent = nullptr);
bool AskYesNo(const QString& text, const QString& caption, QWidget* parent = nullptr);

// File dialogs return an empty text when cancelled.
QString OpenFileDialog(const QString& caption, const QString& initialPath, const QString& filter,
                       QWidget* parent = nullptr);
QStringList OpenFilesDialog(const QString& caption, const QString& initialPath, const QString& filter,
                            QWidget* parent = nullptr);
QString SaveFileDialog(const QString& caption, const QString& initialPath, const QString& filter,
                       const QString& defaultSuffix = QString(), QWidget* parent = nullptr);
QString FolderDialog(const QString& caption, const QString& initialPath, QWidget* parent = nullptr);
// false when cancelled.
bool ColorDialog(QColor& color, const QString& caption = QString(), QWidget* parent = nullptr);
bool TextDialog(const QString& caption, const QString& prompt, QString& text, QWidget* parent = nullptr);

inline QString QS(const std::string& utf8) { return QString::fromStdString(utf8); }
