// The main window's control panels: the host that builds, binds and refreshes them lives in the
// panels' own library; the window lends it its controls, its grid editors and the clock window,
// and forwards the apply, the tick's refresh, the page change and the close.
#include "shell/windows/Unit1.h"

#include "ui_Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/UnitSettings.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/windows/ControlPanelVariable.h"
#include "panels/windows/ControlPanelsHost.h"
#include "service/windows/UnitDataSet.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

void TForm1::InitPanelsArea()
{
    PanelsHostHooks hooks;
    hooks.hideEditors = [this] { HideInplaceEditors(); };
    hooks.editValue = [this](TControlPanelVariable& field, int32_t absIndex) { ShowPanelValueEditor(field, absIndex); };
    hooks.editDateTime = [](int32_t absIndex, uint32_t word) {
        if (!FormDataTime) return;
        FormDataTime->ClockElement = absIndex;
        FormDataTime->ClockValue = DecodeDeviceDateTime(word);
        FormDataTime->show();
        FormDataTime->raise();
    };
    hooks.textMode = [this] { return TextMode(); };
    PanelsHost = std::make_unique<TControlPanelsHost>(ui_->PanelControl, ui_->ControlPanelScrollBox, ui_->SplitterRight,
                                                      ui_->PageControlMainTabs, std::move(hooks));
}

// The wheel over the main panel (the components pass it on) scrolls it a fiftieth of its range per
// message; with Shift across.
bool TForm1::ControlPanelScrollBoxMouseWheel(QWheelEvent* event)
{
    QScrollArea* box = ui_->ControlPanelScrollBox;
    QScrollBar* bar = (event->modifiers() & Qt::ShiftModifier) ? box->horizontalScrollBar() : box->verticalScrollBar();
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    const int step = (bar->maximum() - bar->minimum()) / 50;
    bar->setValue(delta > 0 ? bar->value() - step : bar->value() + step);
    return true;
}

void TForm1::DeletePanelComponents()
{
    if (PanelsHost) PanelsHost->DeletePanelComponents();
}

void TForm1::RefreshShownPanels()
{
    if (PanelsHost) PanelsHost->RefreshShownPanels();
}

std::vector<int32_t> TForm1::PanelElements() const
{
    return PanelsHost ? PanelsHost->PanelElements() : std::vector<int32_t>();
}

std::vector<PanelValueText> TForm1::PanelSnapshot() const
{
    std::vector<PanelValueText> out;
    if (!PanelsHost) return out;
    for (const PanelComponentText& t : PanelsHost->MainPanelTexts()) out.push_back({t.tag, t.caption, t.valueText});
    return out;
}

void TForm1::ShowPanelValueEditor(TControlPanelVariable& field, int32_t absIndex)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return;
    const TOdElement* e = CO_OD[static_cast<size_t>(node)].ElementAt(absIndex);
    if (!e) return;
    HideInplaceEditors();
    const QRect box = field.GetEditBounds();
    if (e->displayKind == DISPLAY_ENUM) {
        QComboBox* combo = ComboBoxMainReplacer;
        QSignalBlocker quiet(combo);
        combo->setProperty("Tag", absIndex);
        combo->setParent(&field);
        combo->setGeometry(box.left(), box.top() - 1, box.width(), combo->sizeHint().height());
        // The items of the element's enumeration; the last one whose text is the field's shown.
        FillEnumEditor(e->textNumber, field.GetValueText(), true);
        combo->show();
        combo->raise();
        combo->setFocus(Qt::OtherFocusReason);
        return;
    }
    QLineEdit* edit = EditMainReplacer;
    edit->setParent(&field);
    edit->setProperty("Tag", absIndex);
    edit->setGeometry(box.left() + 2, box.top() + 3, box.width() - 3, box.height() - 4);
    edit->setText(QString::fromStdString(e->valueText.str()));
    edit->show();
    edit->raise();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}
