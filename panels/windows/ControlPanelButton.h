// The button component: writes a fixed value to one object, or loads a parameter-set file into
// the device, when pressed on a shown panel.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QPushButton>
#include <memory>

class QLabel;
namespace Ui {
class TControlButtonConfigForm;
}

class TControlPanelButton : public TControlPanelComponentOf<TControlPanelButton, QPushButton, TAG_BUTTON> {
    Q_OBJECT

public:
    static TControlPanelButton* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelButton* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    // The width never falls below 8 pixels (a narrower button could not be picked any more).
    void ResizeBy(int dw, int dh) override;

    ButtonAttrs Attributes() const;
    void SetAttributes(const ButtonAttrs& a);
    // The whole caption (the button shows what of it fits within the bound of components).
    QString GetCaption() const;
    void SetCaption(const QString& caption);
    void SetButtonWidth(int width);
    // The object is not in the dictionary: a red plate over the button showing its caption.
    void MarkUnbound();
    bool Unbound() const { return plate_ != nullptr; }

    static constexpr int kMinSide = 8;

private:
    TControlPanelButton(QWidget* parent, PanelHandlers handlers);
    void Refit();
    ButtonAttrs attrs_;
    QLabel* plate_ = nullptr;
};

class TControlButtonConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlButtonConfigForm(QWidget* owner, TControlPanelButton* button);
    ~TControlButtonConfigForm() override;
    Ui::TControlButtonConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;
    void LoadExtras() override;
    void StoreExtras() override;

private:
    std::unique_ptr<Ui::TControlButtonConfigForm> ui_;
    ButtonAttrs a_;
    bool pageChosen_ = false;  // the user chose the action's page (a type without a page is kept otherwise)
};
