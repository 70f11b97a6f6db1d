/*
 * Implements a slider with a caption and a value text, stacked above its thumb control. A thumb
 * movement updates the value text through valueChanged, while changeFinished marks the end of a
 * user's change and calls the write handler when the panel is running. SetValue moves the thumb
 * from code without emitting changeFinished, so following the object does not write to it.
 * Geometry is settled in Layout, which relies on the caption width that ShowCaption measured
 * before.
 */
#include "panels/windows/ControlPanelSlider.h"

#include "ui_ControlSliderConfigForm.h"

#include "canopen/NodeOd.h"
#include "canopen/ValueTexts.h"
#include "common/Helpers.h"
#include "common/Numbers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

// ---- the thumb control ----

PanelSlider::PanelSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, kSliderPositions);
    setSingleStep(kStep);
    setPageStep(kStep);
    // Covers the drag of the thumb; keys and presses on the track emit changeFinished in their own
    // handlers.
    connect(this, &QSlider::sliderReleased, this, &PanelSlider::changeFinished);
}

void PanelSlider::keyPressEvent(QKeyEvent* event)
{
    const int v = value();
    int target = v;
    // Up and right go toward the maximum, down and left toward the minimum, each to the next
    // multiple of the step.
    switch (event->key()) {
    case Qt::Key_Home: target = minimum(); break;
    case Qt::Key_End: target = maximum(); break;
    case Qt::Key_Up:
    case Qt::Key_Right:
    // Rounds down, then goes one step up: both 50 and 53 give 60.
    case Qt::Key_PageUp: target = (v / kStep + 1) * kStep; break;
    case Qt::Key_Down:
    case Qt::Key_Left:
    // Rounds up, then goes one step down: 53 gives 50 and 50 gives 40. At 0 the result is -10,
    // which the clamp below turns into 0.
    case Qt::Key_PageDown: target = ((v + kStep - 1) / kStep - 1) * kStep; break;
    default: QSlider::keyPressEvent(event); return;
    }
    event->accept();
    setValue(std::clamp(target, minimum(), maximum()));
    // Emitted even when the thumb already stood at the end and did not move.
    emit changeFinished();
}

void PanelSlider::mousePressEvent(QMouseEvent* event)
{
    QSlider::mousePressEvent(event);
    // Needs the base handler to have run, since that decides whether the press took the thumb or
    // started a repeated step on the track. A taken thumb is left to sliderReleased, so one press
    // does not report twice.
    trackPressed_ = !isSliderDown() && repeatAction() != SliderNoAction;
    // Restarts the repeat with the control's own delay, used both before the first repetition and
    // between later ones.
    if (trackPressed_) setRepeatAction(repeatAction(), kRepeatMs, kRepeatMs);
}

void PanelSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class ends the repetition first, so the value is final when changeFinished goes
    // out.
    QSlider::mouseReleaseEvent(event);
    if (trackPressed_) {
        trackPressed_ = false;
        emit changeFinished();
    }
}

// An ignored wheel event is passed on by Qt to the parent widget.
void PanelSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

// ---- the component ----

TControlPanelSlider::TControlPanelSlider(QWidget* parent, PanelHandlers handlers)
    : TControlPanelComponentOf(parent, std::move(handlers))
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    caption_->move(2, 2);
    value_ = new QLabel(this);
    value_->move(2, 2);
    slider_ = new PanelSlider(this);
    slider_->move(2, 2);
    connect(slider_, &QSlider::valueChanged, this, [this](int p) { ShowValue(SliderValueAt(Limits(), p)); });
}

TControlPanelSlider* TControlPanelSlider::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* s = new TControlPanelSlider(parent, h);
    SliderAttrs a = SliderAttrs::New();
    a.x = x;
    a.y = y;
    s->SetAttributes(a);
    s->slider_->setEnabled(false);
    // Moving the thumb fires valueChanged, which writes a value text; the sample text must
    // therefore be set after it.
    s->slider_->setValue(50);
    s->value_->setText("50 Hz");
    s->value_->adjustSize();
    // A new slider: the control 70 pixels high below the value.
    s->slider_->setGeometry(2, s->value_->y() + s->value_->height(), s->width() - 4, 70);
    s->resize(s->width(), s->slider_->y() + s->slider_->height() + 2);
    s->FinishNew(false);
    return s;
}

TControlPanelSlider* TControlPanelSlider::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* s = new TControlPanelSlider(parent, h);
    s->resize(300, 300);
    // The thumb works only when there is a write handler and the panel is not being designed;
    // otherwise it stays disabled and nothing is connected.
    const bool writes = h->sliderWrite && !h->Designing();
    s->slider_->setEnabled(writes);
    if (writes) {
        // The lambda holds its own copy of the handler, and with s as the context the connection
        // ends when the slider is destroyed.
        const auto handler = h->sliderWrite;
        connect(s->slider_, &PanelSlider::changeFinished, s, [s, handler] { handler(*s); });
    }
    const SliderAttrs a = SliderAttrs::FromXml(e);
    // Units and decimals of the bound object, when the dictionary is at hand.
    if (h->dictionary) {
        const TNodeRecord& od = *h->dictionary;
        if (const TOdElement* el = od.ready == 1 ? od.ElementAt(FindOdElement(a.index, a.subindex, od)) : nullptr) {
            // The dictionary is const and shared, so the formatting works on a copy, from which
            // the units and the number of decimals are taken.
            TOdElement copy = *el;
            FormatElementValue(copy, copy.scaleFormat, copy.scaleBase, h->textLanguage);
            s->units_ = copy.unitsText.str();
            s->decimals_ = SliderDecimals(copy);
        }
    }
    s->SetAttributes(a);
    // Blocked signals keep valueChanged from showing a value for this starting position; the text
    // is set directly below.
    s->slider_->blockSignals(true);
    s->slider_->setValue(50);
    s->slider_->blockSignals(false);
    s->value_->setText("0");
    s->value_->adjustSize();
    s->FinishFromXml(false);
    return s;
}

QWidget* TControlPanelSlider::Clone(QWidget* newParent, int x, int y)
{
    QWidget* copy = TControlPanelComponentOf::Clone(newParent, x, y);
    // The base copies the component; the current value is not an attribute and has to be carried
    // over separately.
    if (auto* s = dynamic_cast<TControlPanelSlider*>(copy)) s->SetValue(GetValue());
    return copy;
}

SliderAttrs TControlPanelSlider::Attributes() const
{
    // The width is not read back, because a fixedWidth of 0 stands for automatic width and must
    // survive as 0.
    SliderAttrs a = attrs_;
    a.x = x();
    a.y = y();
    a.height = height();
    return a;
}

void TControlPanelSlider::SetAttributes(const SliderAttrs& a)
{
    attrs_ = a;
    attrs_.fixedWidth = ClampComponentExtent(a.fixedWidth);
    move(a.x, a.y);
    ApplyComponentFont(this, a.font);
    for (QWidget* w : {static_cast<QWidget*>(caption_), static_cast<QWidget*>(value_)}) w->setFont(font());
    slider_->setOrientation(a.vertical ? Qt::Vertical : Qt::Horizontal);
    ShowCaption();
    value_->adjustSize();
    // Layout derives the control's height from the height of the frame, so this must come before
    // it.
    resize(width(), ClampComponentExtent(a.height));
    Layout();
}

void TControlPanelSlider::Layout()
{
    // A caption of many lines leaves the value and the control their room within the bound.
    const int captionRoom = kMaxComponentExtent - (caption_->y() + value_->height() + kMinControl + 2);
    if (caption_->height() > captionRoom) caption_->resize(caption_->width(), std::max(0, captionRoom));
    // isVisibleTo asks whether the caption would show if this frame were shown, so the layout is
    // also right before the panel appears.
    value_->move(2, caption_->isVisibleTo(this) ? caption_->y() + caption_->height() : caption_->y());
    const int sliderTop = value_->y() + value_->height();
    int controlHeight = height() - sliderTop - 2;
    // The frame grows when the control would be too low: with a height of 40 and sliderTop at 34,
    // only 4 pixels remain, so the control gets 24 and the frame 34 + 24 + 2 = 60.
    if (controlHeight <= kMinControl - 1) {
        controlHeight = kMinControl;
        resize(width(), sliderTop + kMinControl + 2);
    }
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : std::min(captionWidth_ + kAutoWidthMargin, kMaxComponentExtent);
    resize(w, height());
    int controlWidth = width() - 4;
    // The same rule for the width: a frame 20 wide leaves 16, so the control gets 24 and the frame
    // 28.
    if (controlWidth <= kMinControl - 1) {
        controlWidth = kMinControl;
        resize(kMinControl + 4, height());
    }
    slider_->setGeometry(2, sliderTop, controlWidth, controlHeight);
    update();
}

QString TControlPanelSlider::GetCaption() const { return QString::fromStdString(attrs_.caption); }

void TControlPanelSlider::SetCaption(const QString& caption)
{
    attrs_.caption = caption.toStdString();
    ShowCaption();
    Layout();
}

void TControlPanelSlider::ShowCaption()
{
    // Only the label's text is shortened; attrs_.caption keeps the full caption for GetCaption and
    // for saving.
    const ShownCaption shown = FitCaption(font(), QString::fromStdString(attrs_.caption));
    caption_->setText(shown.text);
    FitLabelToText(caption_);
    caption_->setVisible(!attrs_.caption.empty());
    captionWidth_ = shown.width;
}

void TControlPanelSlider::SetSliderWidth(int width)
{
    attrs_.fixedWidth = ClampComponentExtent(width);
    Layout();
}

bool TControlPanelSlider::IsSliderFocused() const { return slider_->hasFocus(); }

double TControlPanelSlider::GetValue() const { return SliderValueAt(Limits(), slider_->value()); }

void TControlPanelSlider::ShowValue(double x)
{
    value_->setText(QString::fromStdString(SliderValueText(x, decimals_, units_, attrs_.showDimension)));
    value_->adjustSize();
}

void TControlPanelSlider::SetValue(double x)
{
    slider_->setValue(SliderPositionOf(Limits(), x));
    // Comes last on purpose: a moved thumb has just shown the value of its position, and this
    // replaces it with the exact one.
    ShowValue(x);
}

void TControlPanelSlider::ResizeBy(int dw, int dh)
{
    // Resizing ends automatic width: the present width becomes the fixed one, so 120 changed by 10
    // gives 130.
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    attrs_.fixedWidth = std::clamp(attrs_.fixedWidth + dw, 20, kMaxComponentExtent);
    resize(width(), std::clamp(height() + dh, 20, kMaxComponentExtent));
    Layout();
}

void TControlPanelSlider::MarkUnbound()
{
    value_->setText("-- ??? --");
    value_->adjustSize();
    SetBackgroundColor(this, clRed);
}

PanelComponentText TControlPanelSlider::Texts() const
{
    return {TAG_SLIDER, GetCaption().toStdString(), FloatToStr(GetValue())};
}

bool TControlPanelSlider::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlSliderConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlSliderConfigForm::TControlSliderConfigForm(QWidget* owner, TControlPanelSlider* slider)
    : TControlPanelConfigDialog(owner, slider), ui_(std::make_unique<Ui::TControlSliderConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlSliderConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindExtent(u.editWidth, &a_.fixedWidth);
    BindExtent(u.editHeight, &a_.height);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    BindCheck(u.cbShowUnits, &a_.showDimension);
    BindReal(u.editMin, &a_.minimum);
    BindReal(u.editMax, &a_.maximum, false);
    BindCheck(u.cbVertical, &a_.vertical, true);
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    // The first function fills the dialog's copy from the slider, the second applies the copy
    // through SetAttributes, which also lays the slider out again.
    FinishSetup([this, slider] { a_ = slider->Attributes(); }, [this, slider] { slider->SetAttributes(a_); });
}

TControlSliderConfigForm::~TControlSliderConfigForm() = default;

QLineEdit* TControlSliderConfigForm::FirstEdit() { return ui_->editCaption; }
