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

class TControlPanelLabel : public QLabel, public IControlPanelComponent {
    Q_OBJECT

public:
    static TControlPanelLabel* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelLabel* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    QWidget* Clone(QWidget* newParent, int x, int y) override;
    QWidget* GetControl() override { return this; }
    bool SaveToXml(XMLNode& parent) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void MoveBy(int dx, int dy) override { move(x() + dx, y() + dy); }
    void ResizeBy(int, int) override {}
    int32_t Kind() const override { return TAG_LABEL; }

    // The label's attributes, its position included; setting them shows them at once.
    LabelAttrs Attributes() const;
    void SetAttributes(const LabelAttrs& a);
    // The shown text (a bound label shows its object's value).
    void SetCaption(const QString& text);
    // An object that is not in the dictionary: red.
    void MarkUnbound();

private:
    TControlPanelLabel(QWidget* parent, PanelHandlers handlers);
    LabelAttrs attrs_;
    ComponentParts parts_;
};

class TControlLabelConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlLabelConfigForm(QWidget* owner, TControlPanelLabel* label);
    ~TControlLabelConfigForm() override;
    Ui::TControlLabelConfigForm* ui() const { return ui_.get(); }

protected:
    void LoadControls() override;
    void ApplyAll() override;
    QLineEdit* FirstEdit() override;

private:
    void ShowPreviews();
    std::unique_ptr<Ui::TControlLabelConfigForm> ui_;
    TControlPanelLabel* label_;
    LabelAttrs a_;
};
