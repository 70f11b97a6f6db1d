/*
 * Edits a device trigger through the window's widgets and writes to it only when everything
 * entered is accepted. Prepare remembers the trigger, the oscilloscope and the dictionary and
 * fills the widgets under blocked signals; btnOkClick checks them and copies them back. The three
 * pointers are borrowed and stay set after closing, so the objects must live as long as the window
 * may use them. For a dictionary source the two hex fields are the actual choice, and the list
 * only helps to fill them.
 */
#include "scope/windows/UnitScopeTrigger.h"

#include "canopen/NodeOd.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/windows/FormTexts.h"
#include "scope/Oscilloscope.h"
#include "scope/ScopeTrigger.h"
#include "ui_UnitScopeTrigger.h"

#include <QSignalBlocker>

TFormScopeTrigger* FormScopeTrigger = nullptr;

namespace {

// Holds the slot number in the items of lbScopeVars and the element number in those of
// lbDictionary.
constexpr int kSlotRole = Qt::UserRole;
// Elements with a lower index are listed only while cbShowBefore2500 is checked.
constexpr int kFirstOwnObject = 0x2500;

// Text that is empty or not hexadecimal reads as 0 and cannot be told from a typed zero.
int HexField(const QLineEdit* edit)
{
    bool ok = false;
    const uint value = edit->text().trimmed().toUInt(&ok, 16);
    return ok ? int(value) : 0;
}

// Index 0x2532 with subindex 1 gives "[2532.01] " and the name. The filter searches this whole
// text, so an object is found by its number as well as by its name.
QString ObjectText(const TOdElement& e)
{
    return QString::fromStdString(
        FormatC("[%.4X.%.2X] %s", unsigned(e.index), unsigned(e.subindex), ElementDisplayName(&e, false).c_str()));
}

}  // namespace

TFormScopeTrigger::TFormScopeTrigger(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFormScopeTrigger>())
{
    ui_->setupUi(this);
    setModal(true);
    Ui::TFormScopeTrigger& u = *ui_;
    connect(u.editObjectFilter, &QLineEdit::textChanged, this, &TFormScopeTrigger::FillDictionary);
    connect(u.cbShowBefore2500, &QCheckBox::toggled, this, &TFormScopeTrigger::FillDictionary);
    // These signals follow typing only: SetTypedObject blocks them, so whoever calls it refreshes
    // the list or the name and the units itself.
    for (QLineEdit* hex : {u.editIndex, u.editSubIndex})
        connect(hex, &QLineEdit::textChanged, this, [this] {
            FillDictionary();
            UpdateUnits();
        });
    connect(u.lbDictionary, &QListWidget::itemDoubleClicked, this, &TFormScopeTrigger::lbDictionaryDblClick);
    connect(u.lbScopeVars, &QListWidget::currentRowChanged, this, &TFormScopeTrigger::UpdateUnits);
    connect(u.pcSource, &QTabWidget::currentChanged, this, &TFormScopeTrigger::UpdateUnits);
    connect(u.cbMode, qOverload<int>(&QComboBox::currentIndexChanged), this, &TFormScopeTrigger::cbModeChange);
    connect(u.btnOk, &QPushButton::clicked, this, &TFormScopeTrigger::btnOkClick);
    connect(u.btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    TranslateForm(this);
}

TFormScopeTrigger::~TFormScopeTrigger() = default;

int TFormScopeTrigger::Execute(TScopeTrigger* trigger, const Toscilloscope* scope, const TNodeRecord* od,
                               const std::vector<int>& gridSlots)
{
    if (!trigger || !scope || !od) return 0;
    Prepare(trigger, scope, od, gridSlots);
    // Confirming ends with done(1), which is QDialog::Accepted; any other way of closing counts as
    // cancelled.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void TFormScopeTrigger::Prepare(TScopeTrigger* trigger, const Toscilloscope* scope, const TNodeRecord* od,
                                const std::vector<int>& gridSlots)
{
    // The pointers are taken over before they are checked: after a call with one of them missing,
    // btnOkClick finds it null and does nothing.
    trigger_ = trigger;
    scope_ = scope;
    od_ = od;
    if (!trigger_ || !scope_ || !od_) return;
    Ui::TFormScopeTrigger& u = *ui_;

    // One item per row of the channel grid, carrying its slot.
    {
        // Filling the list would otherwise run UpdateUnits on a window that is only half set up;
        // cbModeChange at the end brings the units up to date once.
        QSignalBlocker quiet(u.lbScopeVars);
        u.lbScopeVars->clear();
        for (int slot : gridSlots) {
            if (slot < 0 || slot >= kScopeSlots) continue;
            const SosSlot& s = scope_->Slot(slot);
            auto* item = new QListWidgetItem(QString::number(slot + 1) + ": " +
                                             (s.inUse ? QString::fromStdString(s.id.name) : QString()));
            item->setData(kSlotRole, slot);
            u.lbScopeVars->addItem(item);
        }
        int channel = trigger_->channel;
        // The last row's slot is taken as the highest, which presumes ascending slots. With rows
        // for slots 0, 2 and 5, channel 7 becomes channel 0.
        const int lastSlot = gridSlots.empty() ? 0 : gridSlots.back();
        if (channel < 0 || channel > lastSlot) channel = 0;
        // The item showing that slot: the rows need not hold consecutive slots.
        for (int row = 0; row < u.lbScopeVars->count(); ++row)
            if (u.lbScopeVars->item(row)->data(kSlotRole).toInt() == channel) u.lbScopeVars->setCurrentRow(row);
    }

    // The fields come first because FillDictionary makes the element they name the current item.
    SetTypedObject(trigger_->index, trigger_->subIndex);
    FillDictionary();

    const int page = trigger_->sourceType == 1 ? 1 : 0;
    {
        QSignalBlocker quiet(u.pcSource);
        u.pcSource->setCurrentIndex(page);
    }
    if (page == 1) u.editObjectFilter->setFocus();

    // A mode outside the known range is shown as mode 0, and the trigger itself keeps its number
    // until the user confirms.
    const int mode = trigger_->mode >= 0 && trigger_->mode < kTriggerModes ? trigger_->mode : 0;
    {
        QSignalBlocker quiet(u.cbMode);
        u.cbMode->setCurrentIndex(mode);
    }
    u.editMinimum->setText(QString::fromStdString(trigger_->minimum));
    u.editMaximum->setText(QString::fromStdString(trigger_->maximum));
    u.editPrehistory->setValue(trigger_->prehistory);
    // Called by hand because the blocked combo box told nobody of its new index, and the visible
    // fields and units depend on it.
    cbModeChange();
}

// Only the low 16 bits of the index and the low 8 of the subindex are shown, in four and two hex
// digits.
void TFormScopeTrigger::SetTypedObject(int index, int subIndex)
{
    QSignalBlocker quietIndex(ui_->editIndex);
    QSignalBlocker quietSub(ui_->editSubIndex);
    ui_->editIndex->setText(QString::asprintf("%.4X", unsigned(index) & 0xFFFFu));
    ui_->editSubIndex->setText(QString::asprintf("%.2X", unsigned(subIndex) & 0xFFu));
}

int32_t TFormScopeTrigger::TypedElement() const
{
    // Without a loaded dictionary the answer is -1, so a caller that got a number of 0 or more may
    // use od_ without testing it again.
    if (!od_ || !od_->ready) return -1;
    return FindOdElement(HexField(ui_->editIndex), HexField(ui_->editSubIndex), *od_);
}

void TFormScopeTrigger::ShowTypedName()
{
    const int32_t abs = TypedElement();
    const TOdElement* e = abs >= 0 ? od_->ElementAt(abs) : nullptr;
    ui_->lblSrcObjName->setText(e ? QString::fromStdString(ElementDisplayName(e, false)) : QString());
}

void TFormScopeTrigger::FillDictionary()
{
    QListWidget* list = ui_->lbDictionary;
    QSignalBlocker quiet(list);
    list->clear();
    if (od_ && od_->ready) {
        // The filter and the item's text are both put in upper case, so the case typed does not
        // matter.
        const QString filter = ui_->editObjectFilter->text().toUpper();
        const bool early = ui_->cbShowBefore2500->isChecked();
        const int index = HexField(ui_->editIndex), sub = HexField(ui_->editSubIndex);
        for (int32_t abs = 0; abs < od_->num_items; ++abs) {
            const TOdElement* e = od_->ElementAt(abs);
            // An element whose type has no bits set above the low byte is never listed. With the
            // box unchecked, index 0x24FF is hidden and 0x2500 is shown.
            if (!e || (e->type >> 8) == 0 || (!early && e->index < kFirstOwnObject)) continue;
            const QString text = ObjectText(*e);
            if (!filter.isEmpty() && !text.toUpper().contains(filter)) continue;
            auto* item = new QListWidgetItem(text);
            // The element number is stored because filtering makes it differ from the row.
            item->setData(kSlotRole, abs);
            list->addItem(item);
            // When the filter hides the element the hex fields name, no item is made current, but
            // the fields still choose it.
            if (e->index == index && e->subindex == sub) list->setCurrentItem(item);
        }
    }
    ShowTypedName();
}

void TFormScopeTrigger::lbDictionaryDblClick()
{
    const QListWidgetItem* item = ui_->lbDictionary->currentItem();
    const TOdElement* e = item && od_ ? od_->ElementAt(item->data(kSlotRole).toInt()) : nullptr;
    if (!e) return;
    // The list is left as it is: refilling it here would delete the item just double-clicked.
    SetTypedObject(e->index, e->subindex);
    ShowTypedName();
    UpdateUnits();
}

void TFormScopeTrigger::cbModeChange()
{
    Ui::TFormScopeTrigger& u = *ui_;
    // An empty or unknown choice goes back to mode 0, blocked so that this method is not entered a
    // second time.
    if (u.cbMode->currentIndex() < 0 || u.cbMode->currentIndex() >= kTriggerModes) {
        QSignalBlocker quiet(u.cbMode);
        u.cbMode->setCurrentIndex(0);
    }
    // The number of values the mode compares with: 0 hides both fields, 1 leaves the minimum's
    // field as the single value, 2 shows the range.
    const int fields = TriggerValueFields(u.cbMode->currentIndex());
    u.lblMinimum->setVisible(fields >= 1);
    u.editMinimum->setVisible(fields >= 1);
    u.editMaximum->setVisible(fields == 2);
    // With one value the maximum's label shows the units beside it.
    u.lblMaximum->setVisible(fields >= 1);
    u.lblUnits->setVisible(fields == 2);
    u.lblMinimum->setText(TranslateText(fields == 1 ? "Значение" : "Минимум"));
    u.lblMaximum->setText(TranslateText("Максимум"));
    // Has to come last: with one value it replaces the text just given to the maximum's label by
    // the units.
    UpdateUnits();
}

int TFormScopeTrigger::SelectedSlot() const
{
    const QListWidgetItem* item = ui_->lbScopeVars->currentItem();
    return item ? item->data(kSlotRole).toInt() : -1;
}

// Units come from the source of the visible page and are empty when that source is not available.
void TFormScopeTrigger::UpdateUnits()
{
    QString units;
    if (ui_->pcSource->currentIndex() == 0) {
        const int slot = SelectedSlot();
        if (scope_ && slot >= 0 && slot < kScopeSlots && scope_->Slot(slot).inUse)
            units = QString::fromStdString(scope_->Slot(slot).id.units);
    } else {
        const int32_t abs = TypedElement();
        if (const TOdElement* e = abs >= 0 ? od_->ElementAt(abs) : nullptr) units = QString::fromStdString(e->unitsText.str());
    }
    ui_->lblUnits->setText(units);
    if (TriggerValueFields(ui_->cbMode->currentIndex()) == 1) ui_->lblMaximum->setText(units);
}

void TFormScopeTrigger::btnOkClick()
{
    if (!trigger_ || !scope_ || !od_) return;
    Ui::TFormScopeTrigger& u = *ui_;
    const int page = u.pcSource->currentIndex();
    const int slot = SelectedSlot();
    // Only the source on the visible page has to exist; the other page's choice is not checked.
    const bool source = page == 0 ? slot >= 0 && slot < kScopeSlots && scope_->Slot(slot).inUse : TypedElement() >= 0;
    if (!source) {
        MessageBox(TranslateText("Выбранный источник недоступен. Выберите другой."), TranslateText("Ошибка"),
                   MsgButtons::Ok, MsgIcon::Error, this);
        return;
    }
    const int mode = u.cbMode->currentIndex();
    const int fields = TriggerValueFields(mode);
    // The source element the values are raw values of.
    const TOdElement* element = nullptr;
    if (page == 0) {
        const SosSlot& s = scope_->Slot(slot);
        // A channel's element belongs to the dictionary of the channel's own node, which need not
        // be od_. Without an element only the form of the number is checked.
        if (s.id.node >= 0 && s.id.node < kNodeCount) element = CO_OD[size_t(s.id.node)].ElementAt(s.id.absIndex);
    } else {
        element = od_->ElementAt(TypedElement());
    }
    const std::pair<QLineEdit*, QLabel*> checked[] = {{u.editMaximum, u.lblMaximum}, {u.editMinimum, u.lblMinimum}};
    for (const auto& [edit, label] : checked) {
        // A hidden field is passed over, so old text in it cannot stop the user.
        if (edit == u.editMaximum ? fields < 2 : fields < 1) continue;
        double value = 0;
        const std::string text = edit->text().trimmed().toStdString();
        // A value the source's raw range cannot hold is no valid number for it either.
        if (StrToFloatAnySep(text, value) && (!element || TriggerValueInRange(*element, text))) continue;
        MessageBox(QString::fromStdString(
                       FormatTranslated("Поле '%s' содержит некорректное число", label->text().toStdString().c_str())),
                   TranslateText("Ошибка"), MsgButtons::Ok, MsgIcon::Error, this);
        edit->setFocus();
        return;
    }
    // All checks are behind, so the trigger is changed as a whole or not at all.
    trigger_->sourceType = page;
    // Stored for a dictionary source as well; it is -1 when no row is current, and Prepare turns
    // that into 0.
    trigger_->channel = slot;
    trigger_->index = static_cast<uint16_t>(HexField(u.editIndex));
    trigger_->subIndex = static_cast<uint16_t>(HexField(u.editSubIndex));
    trigger_->mode = static_cast<int8_t>(mode);
    // Values the mode does not use are stored empty.
    trigger_->minimum = fields >= 1 ? u.editMinimum->text().trimmed().toStdString() : std::string();
    trigger_->maximum = fields == 2 ? u.editMaximum->text().trimmed().toStdString() : std::string();
    trigger_->prehistory = u.editPrehistory->value();
    done(1);
}
