// The main window's control panels: the host that builds, binds and refreshes them lives in the
// panels' own library; the window lends it its controls, its grid editors and the clock window,
// and forwards the apply, the tick's refresh, the page change and the close. The commands that
// edit the active profile's panels (the designer on a shown panel, the quick-add from the grid)
// end by saving the profile and applying it again.
#include "shell/windows/Unit1.h"

#include "ui_Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/UnitSettings.h"
#include "common/windows/WidgetHelpers.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/windows/ControlPanelSlider.h"
#include "panels/windows/ControlPanelVariable.h"
#include "panels/windows/ControlPanelsHost.h"
#include "panels/windows/UnitControlPanelConfig.h"
#include "service/windows/UnitDataSet.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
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
    hooks.editPanel = [this](TControlPanel& panel) { OnEditPanelClick(panel); };
    PanelsHost = std::make_unique<TControlPanelsHost>(ui_->PanelControl, ui_->ControlPanelScrollBox, ui_->SplitterRight,
                                                      ui_->PageControlMainTabs, std::move(hooks));

    ui_->sbEditProfilePanel->setVisible(true);
    connect(ui_->sbEditProfilePanel, &QToolButton::clicked, this, &TForm1::sbEditProfilePanelClick);
    // The parameter grid's quick-add: one element onto the main panel.
    QMenu* add = PopupMenuMonitor->addMenu(QString());
    SetCodeMenuText(add->menuAction(), TRANSLATABLE("Добавить на панель управления"));
    add->setObjectName("miAddControlPanel");
    const std::pair<const char*, std::pair<const char*, int32_t>> items[] = {
        {"miAddControlPanelVariable", {TRANSLATABLE("Переменную"), TAG_VARIABLE}},
        {"miAddControlPanelButton", {TRANSLATABLE("Кнопку"), TAG_BUTTON}},
        {"miAddControlPanelSlider", {TRANSLATABLE("Слайдер"), TAG_SLIDER}},
        {"miAddControlPanelCheckBox", {TRANSLATABLE("Флажок"), TAG_CHECKBOX}},
    };
    for (const auto& [name, item] : items) {
        QAction* a = add->addAction(QString());
        SetCodeMenuText(a, item.first);
        a->setObjectName(name);
        const int32_t tag = item.second;
        connect(a, &QAction::triggered, this, [this, tag] { AddControlPanelElement(tag); });
    }
}

QSize TForm1::PanelAreaSize() const { return ui_->PanelControl->size(); }
QSize TForm1::PagesSize() const { return ui_->PageControlMainTabs->size(); }
QRect TForm1::MainWindowFrame() const { return frameGeometry(); }

void TForm1::OnEditPanelClick(TControlPanel& panel)
{
    TProfileStore* store = ProfileStore();
    if (!store || !store->Active() || !CurrentNodeRecord()) return;
    int number = -1;
    for (size_t i = 0; i < store->ActiveProfile.Panels.size(); ++i)
        if (&store->ActiveProfile.Panels[i] == &panel) number = static_cast<int>(i);
    if (number < 0 && &panel != &store->ActiveProfile.MainPanel) return;
    EditActivePanel(number);
}

void TForm1::sbEditProfilePanelClick()
{
    TProfileStore* store = ProfileStore();
    if (!store || !store->Active() || !CurrentNodeRecord()) return;
    EditActivePanel(-1);
}

void TForm1::EditActivePanel(int number)
{
    TProfileStore* store = ProfileStore();
    if (!store || !FormControlPanelConfig) return;
    const std::string file = store->ActiveProfile.FileName;
    PanelsHost->BeginEdit();
    FormControlPanelConfig->EditPanel(store->ActiveProfile, number);
    PanelsHost->EndEdit();
    SaveEditedActiveProfile(file);
}

void TForm1::AddControlPanelElement(int32_t tag)
{
    TProfileStore* store = ProfileStore();
    if (!store || !store->Active() || !CurrentNodeRecord()) return;
    const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridParam));
    if (!e) return;
    int bottom = 0;
    for (IControlPanelComponent* c : ContainerComponents(PanelsHost->ComponentsArea())) {
        const QRect g = c->GetControl()->geometry();
        bottom = std::max(bottom, g.y() + g.height());
    }
    // Made apart from the shown panel (an apply may free that one), never shown itself; lying where
    // the panel's components lie, so that its dialog opens beside the place the component takes.
    QWidget scratch;
    if (QWidget* area = PanelsHost->ComponentsArea()) scratch.move(area->mapToGlobal(QPoint(0, 0)));
    QWidget* made = CreateNewComponent(tag, &scratch, 8, bottom + 8, std::make_shared<ControlPanelHandlers>());
    IControlPanelComponent* component = GetControlPanelComponent(made);
    if (!component) return;
    const QString name = QString::fromStdString(e->displayName.str());
    switch (tag) {
    case TAG_VARIABLE: {
        auto* v = static_cast<TControlPanelVariable*>(made);
        VariableAttrs a = v->Attributes();
        a.index = e->index, a.subindex = e->subindex;
        v->SetAttributes(a);
        v->SetCaption(name);
        v->SetVarWidth(0);
        break;
    }
    case TAG_BUTTON: {
        auto* b = static_cast<TControlPanelButton*>(made);
        ButtonAttrs a = b->Attributes();
        a.index = e->index, a.subindex = e->subindex;
        b->SetAttributes(a);
        b->SetCaption(name);
        b->SetButtonWidth(0);
        break;
    }
    case TAG_SLIDER: {
        auto* s = static_cast<TControlPanelSlider*>(made);
        SliderAttrs a = s->Attributes();
        a.index = e->index, a.subindex = e->subindex;
        a.maximum = "1000";
        s->SetAttributes(a);
        s->SetCaption(name);
        s->SetSliderWidth(0);
        break;
    }
    case TAG_CHECKBOX: {
        auto* c = static_cast<TControlPanelCheckBox*>(made);
        CheckBoxAttrs a = c->Attributes();
        a.index = e->index, a.subindex = e->subindex;
        c->SetAttributes(a);
        c->SetCaption(name);
        c->SetCheckBoxWidth(0);
        break;
    }
    default: break;
    }
    const std::string file = store->ActiveProfile.FileName;
    PanelsHost->BeginEdit();
    component->ShowConfigDialog(this, &store->ActiveProfile);
    PanelsHost->EndEdit();
    // The dialogs have no cancel: the component is added whatever happened in the dialog.
    component->SaveToXml(store->ActiveProfile.MainPanel.Xml);
    delete component;
    SaveEditedActiveProfile(file);
}

void TForm1::SaveEditedActiveProfile(const std::string& file)
{
    TProfileStore* store = ProfileStore();
    if (!store || file.empty()) return;
    if (store->ActiveProfile.FileName.empty()) {
        // The connection was made again or the last device went while the edit was open: the
        // profile is no longer the device's, but its file is there. The edit goes into the file it
        // was opened on (kept as that file's unsaved edit while the save fails); the panels show
        // it once the profile is applied again.
        TProfileFull edit = store->ActiveProfile.Clone();
        edit.FileName = file;
        std::string failure;
        const bool saved = store->SaveProfileEdit(edit, &failure);
        // What the event did not do while the edit was open; an apply waiting for the edit to end
        // (the device back) may run inside the box below.
        ClearActiveProfileName();
        store->ScanProfiles();
        if (!saved) ShowError(QString::fromStdString(failure), TranslateText("Ошибка!"), this);
        return;
    }
    if (store->ActiveProfile.FileName != file) {
        // Another profile took its place while the edit was open.
        ShowWarning(TranslateText("Профиль устройства перестал быть активным, пока панель редактировалась. "
                                  "Изменения не сохранены."),
                    TranslateText("Внимание!"), this);
        return;
    }
    // A save that fails is said over this window; the edit stays in the active profile (the apply
    // below keeps it rather than reading the old file), so the panel shows it and a later save can
    // succeed.
    std::string failure;
    if (!store->SaveActiveProfile(&failure))
        ShowError(QString::fromStdString(failure), TranslateText("Ошибка!"), this);
    store->ScanProfiles();
    QTabWidget* pages = ui_->PageControlMainTabs;
    const int page = pages->currentIndex();
    ApplyDeviceProfile();
    if (page >= 0) pages->setCurrentIndex(std::min(page, pages->count() - 1));
    PageControlMainTabsChange();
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
