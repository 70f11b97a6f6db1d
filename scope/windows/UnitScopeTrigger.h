// "Настройки триггера": the source of the device trigger (a channel of the oscilloscope or an object
// of the node's dictionary), its mode with the value or range the mode compares with, and the share
// of the recording kept from before the trigger point.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class TFormScopeTrigger;
}
class TScopeTrigger;
class Toscilloscope;
struct TNodeRecord;

class TFormScopeTrigger : public QDialog {
    Q_OBJECT
public:
    explicit TFormScopeTrigger(QWidget* parent = nullptr);
    ~TFormScopeTrigger() override;

    Ui::TFormScopeTrigger* ui() const { return ui_.get(); }

    // Edits the trigger modally: 1 when confirmed, 2 when cancelled; 0 without showing when the
    // trigger, the oscilloscope or the dictionary is missing. `gridSlots` are the slots of the
    // channel grid's rows, in row order.
    int Execute(TScopeTrigger* trigger, const Toscilloscope* scope, const TNodeRecord* od,
                const std::vector<int>& gridSlots);
    // What showing the window for these does (Execute runs it before the window opens).
    void Prepare(TScopeTrigger* trigger, const Toscilloscope* scope, const TNodeRecord* od,
                 const std::vector<int>& gridSlots);

    // The dictionary list anew from the filter, the check box and the hex fields.
    void FillDictionary();
    void lbDictionaryDblClick();
    void cbModeChange();
    void UpdateUnits();
    // Checks the source and the values, takes them over and closes with 1; else tells what is wrong
    // and stays open.
    void btnOkClick();

private:
    // The element the hex fields name, nullptr when the node has none.
    int32_t TypedElement() const;
    int SelectedSlot() const;
    // The hex fields without refilling the list.
    void SetTypedObject(int index, int subIndex);
    void ShowTypedName();

    std::unique_ptr<Ui::TFormScopeTrigger> ui_;
    TScopeTrigger* trigger_ = nullptr;
    const Toscilloscope* scope_ = nullptr;
    const TNodeRecord* od_ = nullptr;
};

// The one trigger window, created with the program's windows.
extern TFormScopeTrigger* FormScopeTrigger;
