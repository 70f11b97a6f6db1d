// The element information window and the variable viewer, opened on the element under a grid's
// popup menu.
#include "shell/windows/Unit1.h"

#include "shell/windows/QuickInfo.h"
#include "shell/windows/UnitViewVar.h"
#include "ui_Unit1.h"

#include <QMenu>
#include <QTimer>

namespace {

// Restarts the fade from whatever phase the window is in; the timer then carries it on. Without
// the window nothing happens.
void ShowQuickInfo(int32_t absIndex)
{
    if (!FormQuickInfo) return;
    FormQuickInfo->ShowElement(absIndex);
    // A new element while the window fades out brings it back.
    FormQuickInfo->FadingOut = false;
    FormQuickInfo->FadingIn = true;
    FormQuickInfo->TimerQInfo->start();
}

}  // namespace

// The two menus get separate actions because each handler is tied to one grid: those added to
// PopupMenuMonitor look up their element in StringGridParam, those added to PopupMenu4 in
// StringGridMonitor.
void TForm1::InitInfoArea()
{
    Ui::TForm1& u = *ui_;
    PopupMenuMonitor->addSeparator();
    PopupMenuMonitor->addActions({u.PopupInfo, u.N12});
    PopupMenu4->addSeparator();
    PopupMenu4->addActions({u.miInfo2, u.miInOtherFormats2});
    connect(u.PopupInfo, &QAction::triggered, this, &TForm1::PopupInfoClick);
    connect(u.miInfo2, &QAction::triggered, this, &TForm1::miInfo2Click);
    connect(u.N12, &QAction::triggered, this, &TForm1::N12Click);
    connect(u.miInOtherFormats2, &QAction::triggered, this, &TForm1::miInOtherFormats2Click);
}

void TForm1::PopupInfoClick()
{
    // The number is checked through CurrentElement before use, so the window opens only for an
    // element that is found.
    const int32_t a = ElementUnderPopup(ui_->StringGridParam);
    if (CurrentElement(a)) ShowQuickInfo(a);
}

void TForm1::miInfo2Click()
{
    const int32_t a = ElementUnderPopup(ui_->StringGridMonitor);
    if (CurrentElement(a)) ShowQuickInfo(a);
}

void TForm1::N12Click()
{
    // The viewer takes the element itself rather than its number, so both the element and the
    // window must exist before the call.
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridParam)); e && FormViewVar)
        FormViewVar->ShowElement(*e);
}

void TForm1::miInOtherFormats2Click()
{
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridMonitor)); e && FormViewVar)
        FormViewVar->ShowElement(*e);
}
