/*
 * Builds labels from default attributes or from XML, shows their attributes on the widget and
 * edits them in a modal dialog. Both ways of building go through SetAttributes before the base's
 * finishing call. The stored attributes hold the configured state, while the shown text and
 * background can be replaced without touching them. The dialog edits its own copy, filled from
 * Attributes() and handed back through SetAttributes.
 */
#include "panels/windows/ControlPanelLabel.h"

#include "ui_ControlLabelConfigForm.h"

TControlPanelLabel* TControlPanelLabel::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* label = new TControlPanelLabel(parent, h);
    LabelAttrs a = LabelAttrs::New();
    a.x = x;
    a.y = y;
    label->SetAttributes(a);
    label->FinishNew(false);
    return label;
}

TControlPanelLabel* TControlPanelLabel::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* label = new TControlPanelLabel(parent, h);
    label->SetAttributes(LabelAttrs::FromXml(e));
    label->FinishFromXml(false);
    return label;
}

LabelAttrs TControlPanelLabel::Attributes() const
{
    // The widget's own position wins over the stored one: a label set to x = 10 and then moved to
    // 30 reports 30.
    LabelAttrs a = attrs_;
    a.x = x();
    a.y = y();
    return a;
}

void TControlPanelLabel::SetAttributes(const LabelAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    // The font must be set before the caption, because SetCaption measures the text with font().
    ApplyComponentFont(this, a.font);
    SetBackgroundColor(this, a.color);
    SetTextColor(this, a.fontColor);
    SetCaption(QString::fromStdString(a.caption));
}

// attrs_.caption is not changed, so a value shown here never replaces the configured caption that
// Attributes() returns.
void TControlPanelLabel::SetCaption(const QString& text)
{
    // As much of the text as the bound of components holds; the label's size stays within it.
    setText(FitCaption(font(), text).text);
    FitLabelToText(this);
}

// attrs_.color keeps the configured colour, which the next SetAttributes applies again.
void TControlPanelLabel::MarkUnbound() { SetBackgroundColor(this, clRed); }

bool TControlPanelLabel::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlLabelConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlLabelConfigForm::TControlLabelConfigForm(QWidget* owner, TControlPanelLabel* label)
    : TControlPanelConfigDialog(owner, label), ui_(std::make_unique<Ui::TControlLabelConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlLabelConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    BindColor(u.panelColor, u.btnResetColor, &a_.color, clBtnFace, [this] { LoadExtras(); });
    BindColor(u.panelFontColor, u.btnResetFontColor, &a_.fontColor, clWindowText, [this] { LoadExtras(); });
    FinishSetup([this, label] { a_ = label->Attributes(); }, [this, label] { label->SetAttributes(a_); });
}

TControlLabelConfigForm::~TControlLabelConfigForm() = default;

QLineEdit* TControlLabelConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlLabelConfigForm::LoadExtras()
{
    // Each sample shows both colours together, so a change of either one has to refresh both.
    ShowColors(ui_->panelColor, a_.color, a_.fontColor);
    ShowColors(ui_->panelFontColor, a_.color, a_.fontColor);
}
