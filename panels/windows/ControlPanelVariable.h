// The value-field component: a caption above a box that shows one object's value (as a number with
// units, a device date-time, a bit pattern or an enumeration text), coloured by up to three bands;
// a click on the box of an editable field opens the main window's editor for the object.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QFrame>
#include <memory>

class QLabel;
class QLineEdit;
namespace Ui {
class TControlVariableConfigForm;
}

class TControlPanelVariable : public TControlPanelComponentOf<TControlPanelVariable, QFrame, TAG_VARIABLE> {
    Q_OBJECT

public:
    static TControlPanelVariable* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelVariable* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    QWidget* Clone(QWidget* newParent, int x, int y) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int dw, int dh) override;
    PanelComponentText Texts() const override;

    VariableAttrs Attributes() const;
    void SetAttributes(const VariableAttrs& a);
    QString GetCaption() const;
    void SetCaption(const QString& caption);
    QString GetValueText() const;
    void SetValueText(const QString& text);
    void SetVarWidth(int width);
    void SetValueColor(ColorRef color);
    // The value box's bounds in the field.
    QRect GetEditBounds() const;
    QLineEdit* ValueBox() const { return box_; }
    void MarkUnbound();

private:
    TControlPanelVariable(QWidget* parent, PanelHandlers handlers);
    void Layout();
    // The caption label shows what of the caption fits within the bound of components.
    void ShowCaption();
    VariableAttrs attrs_;
    int captionWidth_ = 0;  // the advance of the shown caption
    QLabel* caption_ = nullptr;
    QLineEdit* box_ = nullptr;
};

class TControlVariableConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    // The enumerations offered are those of the text base of the profile's manufacturer key.
    TControlVariableConfigForm(QWidget* owner, TControlPanelVariable* field, uint32_t vendorKey, int language);
    // The enumeration list is as wide as this many characters, however long a line of the text base.
    static constexpr int kEnumListChars = 40;
    ~TControlVariableConfigForm() override;
    Ui::TControlVariableConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;
    void LoadExtras() override;
    void StoreExtras() override;

private:
    std::unique_ptr<Ui::TControlVariableConfigForm> ui_;
    VariableAttrs a_;
    std::vector<int32_t> enumIds_;  // list position - 1 -> enumeration id
    bool enumChosen_ = false;       // the user chose an item (else the field's id is kept)
};
