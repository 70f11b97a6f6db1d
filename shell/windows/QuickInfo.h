// The element information window: a shaped pop-up that stays on top, fades in and out, and lists
// every attribute of one element of the current node (its texts, raw and scaled value, type word,
// scale descriptor, limits and group), as a commissioning engineer checks a dictionary entry.
#pragma once

#include "canopen/OdElement.h"
#include "canopen/TextBase.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class TFormQuickInfo;
}
class QTimer;

// The value labels' texts for one element. `texts` is the text base that links the element's text
// to its enumeration (nullptr: no link is known).
struct QuickInfoTexts {
    QString name;         // LabelName
    QString shortText;    // LabelShortText
    QString value;        // LabelValue
    QString valueHex;     // LabelValueHEX
    QString valueIQ;      // LabelValueIQ
    QString qBits;        // LabelQbitsNum
    QString valueFloat;   // LabelValueFloat
    QString textNumber;   // LabelTextNumText
    QString setNumber;    // LabelSetNum
    QString defaultText;  // LabelValDef
    QString maxText;      // LabelValMax
    QString minText;      // LabelValMin
    QString scaleNumber;  // LabelScaleNum
    QString format;       // LabelFormatVal
    QString scaleFormat;  // LabelScaleFormat
    QString scaleValue;   // LabelScaleVal
    QString group;        // LabelGroup
    QString groupNumber;  // LabelGroupNum
};
QuickInfoTexts MakeQuickInfoTexts(const TOdElement& e, const TTextSetDimContainer* texts);

class TFormQuickInfo : public QWidget {
    Q_OBJECT
public:
    // Shapes the window by its picture and translates it.
    explicit TFormQuickInfo(QWidget* parent = nullptr);
    ~TFormQuickInfo() override;

    Ui::TFormQuickInfo* ui() const { return ui_.get(); }

    // Fills the labels from the current node's element (nothing for an element it does not hold).
    void ShowElement(int32_t absIndex);
    // One step of the fade, every 25 ms while the timer runs.
    void TimerQInfoTimer() { FadeStep(); }
    void FadeStep();
    void SpeedButtonCloseClick();
    void Image1Click();
    // Opacity as an alpha value, 0 to 255.
    int Opacity() const { return alpha_; }
    void SetOpacity(int alpha);

    QTimer* TimerQInfo = nullptr;
    bool FadingIn = false;
    bool FadingOut = false;

private:
    void FormCreate();
    void StartFadeOut();

    std::unique_ptr<Ui::TFormQuickInfo> ui_;
    QImage picture_;
    int alpha_ = 0;
};

extern TFormQuickInfo* FormQuickInfo;
