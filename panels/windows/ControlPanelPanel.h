// The container panel: holds other components, may show a picture instead of its face, and may be
// enabled (or shown) by a bit or a value range of one object; while disabled its tooltip tells
// which condition would enable it.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QFrame>
#include <QImage>
#include <memory>

namespace Ui {
class TControlPanelPanelConfigForm;
}

class TControlPanelPanel : public TControlPanelComponentOf<TControlPanelPanel, QFrame, TAG_PANEL> {
    Q_OBJECT

public:
    static TControlPanelPanel* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelPanel* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    bool SaveToXml(XMLNode& parent) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int dw, int dh) override;

    PanelAttrs Attributes() const;
    void SetAttributes(const PanelAttrs& a);
    const QImage& Background() const { return background_; }
    // A picture file's bytes: taken when they are a picture the program can show, else nothing
    // changes. True when taken.
    bool SetPicture(const std::string& fileBytes);
    void RemovePicture();

    // The hint of a disabled panel (its tooltip).
    bool IsHintShown() const { return hintShown_; }
    void SetHintShown(bool on);
    void SetHintText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TControlPanelPanel(QWidget* parent, PanelHandlers handlers);
    PanelAttrs attrs_;
    QImage background_;
    QString hintText_;
    bool hintShown_ = false;
};

class TControlPanelPanelConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlPanelPanelConfigForm(QWidget* owner, TControlPanelPanel* panel);
    ~TControlPanelPanelConfigForm() override;
    Ui::TControlPanelPanelConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;
    void LoadExtras() override;

private:
    void SelectImage();
    std::unique_ptr<Ui::TControlPanelPanelConfigForm> ui_;
    TControlPanelPanel* panel_;
    PanelAttrs a_;
};
