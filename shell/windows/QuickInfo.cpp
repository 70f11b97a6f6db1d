/*
 * Shows the attributes of one dictionary element in a picture-shaped pop-up that fades in and out.
 * ShowElement copies the element out of the current node's dictionary, MakeQuickInfoTexts turns it
 * into strings without touching the window, and the labels take them over. The fade is a small
 * state machine: the timer steps share FadingIn, FadingOut and the current alpha, and the timer
 * stops when neither flag is set. Filling the labels does not start a fade-in; that needs FadingIn
 * set and TimerQInfo running.
 */
#include "shell/windows/QuickInfo.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "canopen/TypeWord.h"
#include "common/Images.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Numbers.h"
#include "shell/windows/EventHook.h"
#include "ui_QuickInfo.h"

#include <QTimer>

TFormQuickInfo* FormQuickInfo = nullptr;

namespace {

// With these numbers the first fade-in climbs from 2 by 20 per step to 222 in 11 steps, and the
// twelfth sets it back to 220, about 300 ms in all. A fade-out from 220 reaches 20 after ten steps
// and hides the window on the eleventh.
constexpr int kFadeStepMs = 25;
constexpr int kFadeStep = 20;
constexpr int kShownOpacity = 220;
constexpr int kLayoutOpacity = 2;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A 16-bit word as the device's signed number, widened to 32 bits, in hexadecimal.
QString WordHex(uint16_t word) { return Q(FormatC("%08Xh", static_cast<uint32_t>(static_cast<int16_t>(word)))); }

}  // namespace

QuickInfoTexts MakeQuickInfoTexts(const TOdElement& e, const TTextSetDimContainer* texts)
{
    const QString notIq = TranslateText("Не IQ");
    const bool iq = e.flags & OD_FLAG_IQ;
    // Two kinds of element carry a scale. Any other gets the notIq text in the fields that depend
    // on one, and a scale value of 1.
    const bool scaled = iq || (e.flags & OD_FLAG_SCALED_FLOAT);
    const QString units = Q(e.unitsText.str());

    QuickInfoTexts t;
    t.name = Q(ElementCaption(e));
    t.shortText = Q(e.shortName.str());
    t.value = Q(e.valueText.str());
    t.valueHex = Q(FormatC("%08Xh", static_cast<uint32_t>(e.value)));
    t.valueIQ = scaled ? Q(FloatToStrF(e.unscaledValue, FloatFormat::General, 4, 5)) : notIq;
    t.qBits = scaled ? QString::number(e.q) : notIq;
    t.valueFloat = Q(FloatToStrF(e.realValue, FloatFormat::General, 9, 9));
    t.textNumber = QString::number(e.textNumber);
    t.setNumber = TranslateText("нет");
    // The word set above stays when there is no text base, when the base does not know the text,
    // and when the text's set number is 0.
    if (texts)
        if (auto found = texts->texts.find(e.textNumber); found != texts->texts.end() && found->second.sets != 0)
            t.setNumber = QString::number(found->second.sets);
    t.defaultText = Q(e.defText.str());
    t.maxText = Q(e.maxText.str());
    t.minText = Q(e.minText.str());
    // An IQ element keeps this number in bits 5 to 9 of the type word, a scaled float in bits 0 to
    // 4: a type of 0A45h gives 12h for the first and 05h for the second.
    if (iq) t.scaleNumber = Q(FormatC("%02Xh", static_cast<unsigned>((e.type >> 5) & 0x1F)));
    else if (e.flags & OD_FLAG_SCALED_FLOAT) t.scaleNumber = Q(FormatC("%02Xh", static_cast<unsigned>(e.type & 0x1F)));
    else t.scaleNumber = notIq;
    t.format = WordHex(e.type);
    t.scaleFormat = scaled ? WordHex(e.scaleFormat) : notIq;
    if (scaled) {
        ScaleDescriptor sd;
        // The decoder needs a text base object, so a shared empty one is passed when there is
        // none.
        static const TTextSetDimContainer kNoTexts;
        DecodeScaleDescriptor(sd, e.scaleFormat, e.scaleBase, texts ? *texts : kNoTexts, TEXT_LANG_RU);
        t.scaleValue = Q(FloatToStr(sd.scale)) + " " + units;
    } else {
        t.scaleValue = "1 " + units;
    }
    t.group = Q(e.groupText.str());
    t.groupNumber = QString::number(static_cast<uint32_t>(e.group));
    return t;
}

TFormQuickInfo::TFormQuickInfo(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::TFormQuickInfo>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    TimerQInfo = new QTimer(this);
    TimerQInfo->setObjectName("TimerQInfo");
    TimerQInfo->setInterval(kFadeStepMs);
    connect(TimerQInfo, &QTimer::timeout, this, &TFormQuickInfo::TimerQInfoTimer);
    connect(ui_->SpeedButtonClose, &QToolButton::clicked, this, &TFormQuickInfo::SpeedButtonCloseClick);
    // Owned by Image1. Returning false lets the press go on to the image after the fade-out has
    // started.
    new EventHook(ui_->Image1, [this](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) Image1Click();
        return false;
    });
    FormCreate();
}

TFormQuickInfo::~TFormQuickInfo()
{
    if (FormQuickInfo == this) FormQuickInfo = nullptr;
}

void TFormQuickInfo::FormCreate()
{
    picture_ = LoadImageFromResource("QUICKINFO");
    if (!picture_.isNull()) {
        ui_->Image1->setPixmap(QPixmap::fromImage(picture_));
        ui_->Image1->resize(picture_.size());
        setFixedSize(picture_.size());
        setMask(MakeRegionFromBitmap(picture_));
    }
    FadingIn = false;
    FadingOut = false;
    SetOpacity(kLayoutOpacity);
    TranslateForm(this);
}

void TFormQuickInfo::SetOpacity(int alpha)
{
    alpha_ = std::clamp(alpha, 0, 255);
    setWindowOpacity(alpha_ / 255.0);
}

void TFormQuickInfo::ShowElement(int32_t absIndex)
{
    const int node = CurrentNode.load();
    // Node 0 and numbers from kNodeCount up are refused; the labels then keep their former texts.
    if (node <= 0 || node >= kNodeCount) return;
    const TOdElement* found = CO_OD[static_cast<size_t>(node)].ElementAt(absIndex);
    if (!found) return;
    const TOdElement e = *found;
    const TextBasePtr texts = CurrentTextBase();
    const QuickInfoTexts t = MakeQuickInfoTexts(e, texts.get());
    Ui::TFormQuickInfo& u = *ui_;
    u.LabelName->setText(t.name);
    u.LabelShortText->setText(t.shortText);
    u.LabelValue->setText(t.value);
    u.LabelValueHEX->setText(t.valueHex);
    u.LabelValueIQ->setText(t.valueIQ);
    u.LabelQbitsNum->setText(t.qBits);
    u.LabelValueFloat->setText(t.valueFloat);
    u.LabelTextNumText->setText(t.textNumber);
    u.LabelSetNum->setText(t.setNumber);
    u.LabelValDef->setText(t.defaultText);
    u.LabelValMax->setText(t.maxText);
    u.LabelValMin->setText(t.minText);
    u.LabelScaleNum->setText(t.scaleNumber);
    u.LabelFormatVal->setText(t.format);
    u.LabelScaleFormat->setText(t.scaleFormat);
    u.LabelScaleVal->setText(t.scaleValue);
    u.LabelGroup->setText(t.group);
    u.LabelGroupNum->setText(t.groupNumber);
    // A hidden window comes up over the middle of the window it explains.
    if (!isVisible())
        if (QWidget* owner = parentWidget()) move(owner->window()->geometry().center() - rect().center());
}

void TFormQuickInfo::FadeStep()
{
    // Fading out wins when both flags are set on a visible window. The last step hides it at alpha
    // 20 or less and leaves alpha at 0, where the next fade-in begins.
    if (FadingOut && isVisible()) {
        FadingIn = false;
        if (alpha_ <= kFadeStep) {
            hide();
            SetOpacity(0);
            FadingOut = false;
            TimerQInfo->stop();
        } else {
            SetOpacity(alpha_ - kFadeStep);
        }
    }
    if (FadingIn) {
        if (!isVisible()) {
            show();
            // The pop-up only explains; the keys stay with the main window.
            if (QWidget* owner = parentWidget()) owner->window()->activateWindow();
        }
        if (alpha_ < kShownOpacity) {
            SetOpacity(alpha_ + kFadeStep);
        } else {
            FadingIn = false;
            SetOpacity(kShownOpacity);
        }
    }
    if (!FadingIn && !FadingOut) TimerQInfo->stop();
}

void TFormQuickInfo::StartFadeOut()
{
    // A click during a fade-in turns it round from the alpha reached so far.
    FadingOut = true;
    FadingIn = false;
    TimerQInfo->start();
}

void TFormQuickInfo::SpeedButtonCloseClick() { StartFadeOut(); }

void TFormQuickInfo::Image1Click() { StartFadeOut(); }
