// What both programmer windows do alike. Shown by the program while idle the window starts afresh
// (FormShow); shown again by the window system (restored from the task bar), or while its run goes
// on, it keeps what it shows and only follows the run again. While a run goes on the window does not
// close, whichever way it is asked to (the close button, Escape, a close from the program);
// otherwise it ends its work (FormClose) and closes.
#pragma once

#include <QDialog>

class QCloseEvent;
class QShowEvent;

class ProgrammerDialog : public QDialog {
public:
    // Escape: refused like the close button while a run goes on.
    void reject() override;

protected:
    ProgrammerDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Whether the window's run is idle.
    virtual bool RunIdle() const = 0;
    // The window starts afresh: its files, counters and log are cleared.
    virtual void FormShow() = 0;
    // The window follows its run again (its timer), keeping what it shows.
    virtual void FollowRun() = 0;
    // The window's end of work when it closes.
    virtual void FormClose() = 0;

private:
    // True, with the message, when the close is refused.
    bool RefuseClose();
};
