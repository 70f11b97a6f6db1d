/*
 * Makes a check box for a panel, with default attributes or from an XML element, and runs it in
 * one of two ways. With a handler on a working panel, the user's clicks go to the handler and
 * SetCheckedByRefresh sets the state; otherwise KeepTicked holds the tick. Caption, font and width
 * changes end in Refit, which sizes the box from attrs_.
 */
#include "panels/windows/ControlPanelCheckBox.h"

#include "ui_ControlCheckBoxConfigForm.h"

#include "common/Language.h"

#include <algorithm>

TControlPanelCheckBox* TControlPanelCheckBox::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* box = new TControlPanelCheckBox(parent, h);
    CheckBoxAttrs a = CheckBoxAttrs::New();
    a.x = x;
    a.y = y;
    box->SetAttributes(a);
    box->KeepTicked();
    box->FinishNew(false);
    return box;
}

TControlPanelCheckBox* TControlPanelCheckBox::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* box = new TControlPanelCheckBox(parent, h);
    if (h->checkBoxClick && !h->Designing()) {
        const auto handler = h->checkBoxClick;
        // Qt does not emit clicked for setChecked, so a refresh does not call the handler by
        // itself. The Refreshing() test also drops a click that arrives while SetCheckedByRefresh
        // is running.
        connect(box, &QCheckBox::clicked, box, [box, handler] {
            if (!box->Refreshing()) handler(*box);
        });
    } else {
        box->KeepTicked();
    }
    box->SetAttributes(CheckBoxAttrs::FromXml(e));
    box->FinishFromXml(false);
    return box;
}

void TControlPanelCheckBox::KeepTicked()
{
    setChecked(true);
    // A click that clears the box sends toggled(false), and the slot ticks it again. That sends
    // toggled(true), which the slot ignores, so the nesting ends after one step.
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) setChecked(true);
    });
}

CheckBoxAttrs TControlPanelCheckBox::Attributes() const
{
    // The stored width is kept, so an automatic 0 survives; the height is not read back because
    // Refit derives it from the style.
    CheckBoxAttrs a = attrs_;
    a.x = x();
    a.y = y();
    return a;
}

void TControlPanelCheckBox::SetAttributes(const CheckBoxAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    attrs_.fixedWidth = ClampComponentExtent(a.fixedWidth);
    ApplyComponentFont(this, a.font);
    Refit();
}

QString TControlPanelCheckBox::GetCaption() const { return QString::fromStdString(attrs_.caption); }

void TControlPanelCheckBox::SetCaption(const QString& caption)
{
    attrs_.caption = caption.toStdString();
    Refit();
}

void TControlPanelCheckBox::SetCheckBoxWidth(int width)
{
    attrs_.fixedWidth = ClampComponentExtent(width);
    Refit();
}

void TControlPanelCheckBox::Refit()
{
    // The box shows as much of its caption as the bound of components holds. The automatic width
    // is the caption's plus the box's margin, and never less than the style needs to show the box
    // and the whole caption (its box and spacing may take more than 18); never more than the bound.
    const ShownCaption shown = FitCaption(font(), QString::fromStdString(attrs_.caption));
    setText(shown.text);
    // The hint depends on the text and the font, so both must be set by now. If caption plus
    // margin makes 58 and the hint is 62, an automatic box is 62 wide; a fixed width ignores the
    // hint's width.
    const QSize hint = sizeHint();
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : std::max(shown.width + kCheckBoxAutoWidthMargin, hint.width());
    resize(std::min(w, kMaxComponentExtent), std::clamp(hint.height(), 8, kMaxComponentExtent));
    update();
}

void TControlPanelCheckBox::ResizeBy(int dw, int)
{
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    // The sum is made in 64 bits so that a large dw cannot overflow before the clamp. The height
    // change is ignored, as Refit sets the height.
    attrs_.fixedWidth = ClampComponentExtent(int64_t(attrs_.fixedWidth) + dw);
    Refit();
}

void TControlPanelCheckBox::SetCheckedByRefresh(bool checked)
{
    refreshing_ = true;
    setChecked(checked);
    refreshing_ = false;
}

void TControlPanelCheckBox::MarkUnbound() { SetBackgroundColor(this, clRed); }

PanelComponentText TControlPanelCheckBox::Texts() const
{
    // The caption comes whole from attrs_, not from text(), which Refit may have shortened.
    return {TAG_CHECKBOX, attrs_.caption, TranslateText(std::string(isChecked() ? TRANSLATABLE("ВКЛ") : TRANSLATABLE("ВЫКЛ")))};
}

bool TControlPanelCheckBox::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlCheckBoxConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlCheckBoxConfigForm::TControlCheckBoxConfigForm(QWidget* owner, TControlPanelCheckBox* box)
    : TControlPanelConfigDialog(owner, box), ui_(std::make_unique<Ui::TControlCheckBoxConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlCheckBoxConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindExtent(u.editWidth, &a_.fixedWidth);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    BindDecimal(u.editBitNum, 2, &a_.bitNum);
    // Stored on closing only, while a click on the bold box applies at once. Enter in another edit
    // therefore applies the copy with the old editable value.
    BindCheck(u.cbEditable, &a_.editable);
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    FinishSetup([this, box] { a_ = box->Attributes(); }, [this, box] { box->SetAttributes(a_); });
}

TControlCheckBoxConfigForm::~TControlCheckBoxConfigForm() = default;

QLineEdit* TControlCheckBoxConfigForm::FirstEdit() { return ui_->editCaption; }
