// The check-box component: one bit of an object, which a click sets or clears in the device when
// the box is editable.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QCheckBox>
#include <memory>

namespace Ui {
class TControlCheckBoxConfigForm;
}

class TControlPanelCheckBox : public TControlPanelComponentOf<TControlPanelCheckBox, QCheckBox, TAG_CHECKBOX> {
    Q_OBJECT

public:
    static TControlPanelCheckBox* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelCheckBox* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int dw, int dh) override;
    PanelComponentText Texts() const override;

    CheckBoxAttrs Attributes() const;
    void SetAttributes(const CheckBoxAttrs& a);
    // The whole caption (the box shows what of it fits within the bound of components).
    QString GetCaption() const;
    void SetCaption(const QString& caption);
    void SetCheckBoxWidth(int width);
    // The device's bit shown: never taken for the user's click.
    void SetCheckedByRefresh(bool checked);
    // True while the refresh sets the box.
    bool Refreshing() const { return refreshing_; }
    void MarkUnbound();

private:
    using TControlPanelComponentOf::TControlPanelComponentOf;
    void Refit();
    // In the designer, and without a check-box handler, the box always shows a tick.
    void KeepTicked();
    CheckBoxAttrs attrs_;
    bool refreshing_ = false;
};

class TControlCheckBoxConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlCheckBoxConfigForm(QWidget* owner, TControlPanelCheckBox* box);
    ~TControlCheckBoxConfigForm() override;
    Ui::TControlCheckBoxConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;

private:
    std::unique_ptr<Ui::TControlCheckBoxConfigForm> ui_;
    CheckBoxAttrs a_;
};
