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

// The constructors come from the component template and keep the access they have there, whatever
// section the using line stands in. The template receives this class itself, the Qt base and the
// tag.
class TControlPanelGroupBox : public TControlPanelComponentOf<TControlPanelGroupBox, QGroupBox, TAG_GROUPBOX> {
    Q_OBJECT

public:
    static TControlPanelGroupBox* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelGroupBox* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    bool SaveToXml(XMLNode& parent) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int dw, int dh) override;

    GroupBoxAttrs Attributes() const;
    void SetAttributes(const GroupBoxAttrs& a);

private:
    using TControlPanelComponentOf::TControlPanelComponentOf;
    GroupBoxAttrs attrs_;
};

class TControlPanelGroupBoxConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlPanelGroupBoxConfigForm(QWidget* owner, TControlPanelGroupBox* box);
    // Only declared here, because unique_ptr cannot delete the forward-declared form class; the
    // definition belongs where that class is complete.
    ~TControlPanelGroupBoxConfigForm() override;
    // The dialog keeps ownership: the pointer is valid only as long as the dialog lives.
    Ui::TControlPanelGroupBoxConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;
    void LoadExtras() override;

private:
    std::unique_ptr<Ui::TControlPanelGroupBoxConfigForm> ui_;
    GroupBoxAttrs a_;
};
