#include "firmware/windows/ProgrammerDialog.h"

#include "common/Dialogs.h"
#include "common/Language.h"

#include <QCloseEvent>
#include <QShowEvent>

bool ProgrammerDialog::RefuseClose()
{
    if (RunIdle()) return false;
    ShowMessage(TranslateText("Идет прошивка, не буду закрываться."), this);
    return true;
}

void ProgrammerDialog::showEvent(QShowEvent* event)
{
    if (!event->spontaneous() && RunIdle()) FormShow();
    else FollowRun();
    QDialog::showEvent(event);
}

void ProgrammerDialog::closeEvent(QCloseEvent* event)
{
    if (RefuseClose()) {
        event->ignore();
        return;
    }
    // A shown window ends its work in reject(), which closing it calls; a hidden one here.
    if (!isVisible()) FormClose();
    QDialog::closeEvent(event);
}

void ProgrammerDialog::reject()
{
    if (RefuseClose()) return;
    FormClose();
    QDialog::reject();
}
