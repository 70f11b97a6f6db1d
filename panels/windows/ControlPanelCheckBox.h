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

class TControlPanelCheckBox : public QCheckBox, public IControlPanelComponent {
    Q_OBJECT

public:
    static TControlPanelCheckBox* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelCheckBox* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    QWidget* Clone(QWidget* newParent, int x, int y) override;
    QWidget* GetControl() override { return this; }
    bool SaveToXml(XMLNode& parent) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void MoveBy(int dx, int dy) override { move(x() + dx, y() + dy); }
    void ResizeBy(int dw, int dh) override;
    int32_t Kind() const override { return TAG_CHECKBOX; }
    PanelComponentText Texts() const override;

    CheckBoxAttrs Attributes() const;
    void SetAttributes(const CheckBoxAttrs& a);
    QString GetCaption() const { return text(); }
    void SetCaption(const QString& caption);
    void SetCheckBoxWidth(int width);
    // The device's bit shown: never taken for the user's click.
    void SetCheckedByRefresh(bool checked);
    // True while the refresh sets the box.
    bool Refreshing() const { return refreshing_; }
    void MarkUnbound();

private:
    TControlPanelCheckBox(QWidget* parent, PanelHandlers handlers);
    void Refit();
    // In the designer, and without a check-box handler, the box always shows a tick.
    void KeepTicked();
    CheckBoxAttrs attrs_;
    ComponentParts parts_;
    bool refreshing_ = false;
};

class TControlCheckBoxConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlCheckBoxConfigForm(QWidget* owner, TControlPanelCheckBox* box);
    ~TControlCheckBoxConfigForm() override;
    Ui::TControlCheckBoxConfigForm* ui() const { return ui_.get(); }

protected:
    void LoadControls() override;
    void ApplyAll() override;
    QLineEdit* FirstEdit() override;

private:
    std::unique_ptr<Ui::TControlCheckBoxConfigForm> ui_;
    TControlPanelCheckBox* box_;
    CheckBoxAttrs a_;
};
