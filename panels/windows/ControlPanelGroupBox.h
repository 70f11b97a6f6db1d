// The group box component: a captioned frame holding other components, with its own colours and
// font and no object of its own.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class TControlPanelGroupBoxConfigForm;
}

class TControlPanelGroupBox : public QGroupBox, public IControlPanelComponent {
    Q_OBJECT

public:
    static TControlPanelGroupBox* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelGroupBox* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    QWidget* Clone(QWidget* newParent, int x, int y) override;
    QWidget* GetControl() override { return this; }
    bool SaveToXml(XMLNode& parent) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void MoveBy(int dx, int dy) override { move(x() + dx, y() + dy); }
    void ResizeBy(int dw, int dh) override;
    int32_t Kind() const override { return TAG_GROUPBOX; }

    GroupBoxAttrs Attributes() const;
    void SetAttributes(const GroupBoxAttrs& a);

private:
    TControlPanelGroupBox(QWidget* parent, PanelHandlers handlers);
    GroupBoxAttrs attrs_;
    ComponentParts parts_;
};

class TControlPanelGroupBoxConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlPanelGroupBoxConfigForm(QWidget* owner, TControlPanelGroupBox* box);
    ~TControlPanelGroupBoxConfigForm() override;
    Ui::TControlPanelGroupBoxConfigForm* ui() const { return ui_.get(); }

protected:
    void LoadControls() override;
    void ApplyAll() override;
    QLineEdit* FirstEdit() override;

private:
    void ShowPreviews();
    std::unique_ptr<Ui::TControlPanelGroupBoxConfigForm> ui_;
    TControlPanelGroupBox* box_;
    GroupBoxAttrs a_;
};
