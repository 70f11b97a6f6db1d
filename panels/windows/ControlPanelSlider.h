// The slider component: sets one object to a value between two limits by its thumb, and follows
// the object while the user is not working with it. Only the end of a change writes.
#pragma once

#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"

#include <QFrame>
#include <QSlider>
#include <memory>

class QLabel;
namespace Ui {
class TControlSliderConfigForm;
}

// The thumb control: positions 0 to 200, steps of 10 by keys and on the track; changeFinished when
// the user ends a change (a drag released, a click-and-hold on the track let go, a key step). The
// wheel scrolls the panel, never the thumb.
class PanelSlider : public QSlider {
    Q_OBJECT

public:
    explicit PanelSlider(QWidget* parent);
    static constexpr int kStep = 10;
    static constexpr int kRepeatMs = 400;

signals:
    void changeFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool trackPressed_ = false;
};

class TControlPanelSlider : public TControlPanelComponentOf<TControlPanelSlider, QFrame, TAG_SLIDER> {
    Q_OBJECT

public:
    static TControlPanelSlider* CreateNew(QWidget* parent, int x, int y, const PanelHandlers& handlers);
    static TControlPanelSlider* CreateFromXml(QWidget* parent, const PanelHandlers& handlers, const XMLNode& e);

    QWidget* Clone(QWidget* newParent, int x, int y) override;
    bool ShowConfigDialog(QWidget* owner, const TProfileFull* profile) override;
    void ResizeBy(int dw, int dh) override;
    PanelComponentText Texts() const override;

    SliderAttrs Attributes() const;
    void SetAttributes(const SliderAttrs& a);
    QString GetCaption() const;
    void SetCaption(const QString& caption);
    void SetSliderWidth(int width);
    bool IsSliderFocused() const;
    // The value of the thumb's position (quantised to the 200 positions).
    double GetValue() const;
    // Moves the thumb to the value and shows the value itself.
    void SetValue(double x);
    SliderRange Limits() const { return SliderLimits(attrs_); }
    // Digits and units of the bound object (from the dictionary at building).
    int Decimals() const { return decimals_; }
    PanelSlider* Thumb() const { return slider_; }
    QLabel* ValueLabel() const { return value_; }
    void MarkUnbound();

    static constexpr int kMinControl = 24;

private:
    TControlPanelSlider(QWidget* parent, PanelHandlers handlers);
    void Layout();
    // The caption label shows what of the caption fits within the bound of components.
    void ShowCaption();
    void ShowValue(double x);
    SliderAttrs attrs_;
    int captionWidth_ = 0;  // the advance of the shown caption
    QLabel* caption_ = nullptr;
    QLabel* value_ = nullptr;
    PanelSlider* slider_ = nullptr;
    int decimals_ = 0;
    std::string units_;
};

class TControlSliderConfigForm : public TControlPanelConfigDialog {
    Q_OBJECT

public:
    TControlSliderConfigForm(QWidget* owner, TControlPanelSlider* slider);
    ~TControlSliderConfigForm() override;
    Ui::TControlSliderConfigForm* ui() const { return ui_.get(); }

protected:
    QLineEdit* FirstEdit() override;

private:
    std::unique_ptr<Ui::TControlSliderConfigForm> ui_;
    SliderAttrs a_;
};
