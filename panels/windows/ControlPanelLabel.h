// The label component: a coloured text, or, bound to an object (index and subindex above 0), the
// object's value with its units.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QLabel>
#include <memory>

namespace Ui {
class TControlLabelConfigForm;
}

class TControlPanelLabel : public TControlPanelComponentOf<TControlPanelLabel, QLabel, TAG_LABEL> {
    Q_OBJECT

public:
    static TControlPanelLabel* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelLabel* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int, int) override {}

    // The label's attributes, its position included; setting them shows them at once.
    LabelAttrs Attributes() const;
    void SetAttributes(const LabelAttrs& a);
    // The shown text (a bound label shows its object's value).
    void SetCaption(const QString& text);
    // An object that is not in the dictionary: red.
    void MarkUnbound();

private:
    using TControlPanelComponentOf::TControlPanelComponentOf;
    LabelAttrs attrs_;
};

class TControlLabelConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlLabelConfigForm(QWidget* owner, TControlPanelLabel* label);
    ~TControlLabelConfigForm() override;
    Ui::TControlLabelConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;
    void LoadExtras() override;

private:
    std::unique_ptr<Ui::TControlLabelConfigForm> ui_;
    LabelAttrs a_;
};
