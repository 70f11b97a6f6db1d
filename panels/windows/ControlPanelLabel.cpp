#include "panels/windows/ControlPanelLabel.h"

#include "ui_ControlLabelConfigForm.h"

TControlPanelLabel::TControlPanelLabel(QWidget* parent, PanelHandlers handlers) : QLabel(parent), parts_(std::move(handlers)) {}

TControlPanelLabel* TControlPanelLabel::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* label = new TControlPanelLabel(parent, h);
    LabelAttrs a = LabelAttrs::New();
    a.x = x;
    a.y = y;
    label->SetAttributes(a);
    label->parts_.Attach(label, false);
    label->show();
    return label;
}

TControlPanelLabel* TControlPanelLabel::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* label = new TControlPanelLabel(parent, h);
    label->SetAttributes(LabelAttrs::FromXml(e));
    label->parts_.Attach(label, false);
    label->show();
    if (h->registerControl && !h->registerControl(label)) label->MarkUnbound();
    return label;
}

QWidget* TControlPanelLabel::Clone(QWidget* newParent, int x, int y)
{
    return CloneThroughXml(*this, newParent, x, y, parts_.Handlers());
}

LabelAttrs TControlPanelLabel::Attributes() const
{
    LabelAttrs a = attrs_;
    a.x = x();
    a.y = y();
    return a;
}

void TControlPanelLabel::SetAttributes(const LabelAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    ApplyComponentFont(this, a.font);
    SetBackgroundColor(this, a.color);
    SetTextColor(this, a.fontColor);
    SetCaption(QString::fromStdString(a.caption));
}

void TControlPanelLabel::SetCaption(const QString& text)
{
    setText(text);
    adjustSize();
}

void TControlPanelLabel::MarkUnbound() { SetBackgroundColor(this, clRed); }

bool TControlPanelLabel::SaveToXml(XMLNode& parent)
{
    Attributes().ToXml(parent);
    return true;
}

bool TControlPanelLabel::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlLabelConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlLabelConfigForm::TControlLabelConfigForm(QWidget* owner, TControlPanelLabel* label)
    : TControlPanelConfigDialog(owner, label), ui_(std::make_unique<Ui::TControlLabelConfigForm>()), label_(label)
{
    ui_->setupUi(this);
    Ui::TControlLabelConfigForm& u = *ui_;
    Cp1251Only(u.editCaption);
    HexOnly(u.editIndex, 4);
    HexOnly(u.editSubIndex, 2);
    DigitsOnly(u.editFontSize, 3);
    OnEnter(u.editCaption, [this] {
        a_.caption = ui_->editCaption->text().toStdString();
        label_->SetAttributes(a_);
    });
    const auto address = [this] {
        a_.index = ParseHexField(ui_->editIndex->text().toStdString(), a_.index);
        a_.subindex = ParseHexField(ui_->editSubIndex->text().toStdString(), a_.subindex);
        ui_->editIndex->setText(QString::fromStdString(HexFieldText(a_.index, 4)));
        ui_->editSubIndex->setText(QString::fromStdString(HexFieldText(a_.subindex, 2)));
        label_->SetAttributes(a_);
    };
    OnEnter(u.editIndex, address);
    OnEnter(u.editSubIndex, address);
    OnEnter(u.editFontSize, [this] {
        a_.font.size = ParseDecimalField(ui_->editFontSize->text().toStdString(), a_.font.size);
        label_->SetAttributes(a_);
    });
    connect(u.cbFontBold, &QCheckBox::clicked, this, [this](bool on) {
        a_.font.bold = on;
        label_->SetAttributes(a_);
    });
    const auto colour = [this](ColorRef LabelAttrs::*member, bool choose, ColorRef reset) {
        if (choose) {
            if (!ChooseColor(a_.*member)) return;
        } else {
            a_.*member = reset;
        }
        label_->SetAttributes(a_);
        ShowPreviews();
    };
    connect(u.panelColor, &QPushButton::clicked, this, [colour] { colour(&LabelAttrs::color, true, 0); });
    connect(u.btnResetColor, &QPushButton::clicked, this, [colour] { colour(&LabelAttrs::color, false, clBtnFace); });
    connect(u.panelFontColor, &QPushButton::clicked, this, [colour] { colour(&LabelAttrs::fontColor, true, 0); });
    connect(u.btnResetFontColor, &QPushButton::clicked, this, [colour] { colour(&LabelAttrs::fontColor, false, clWindowText); });
    FinishSetup();
}

TControlLabelConfigForm::~TControlLabelConfigForm() = default;

QLineEdit* TControlLabelConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlLabelConfigForm::ShowPreviews()
{
    ShowColors(ui_->panelColor, a_.color, a_.fontColor);
    ShowColors(ui_->panelFontColor, a_.color, a_.fontColor);
}

void TControlLabelConfigForm::LoadControls()
{
    a_ = label_->Attributes();
    Ui::TControlLabelConfigForm& u = *ui_;
    u.editCaption->setText(QString::fromStdString(a_.caption));
    u.editIndex->setText(QString::fromStdString(HexFieldText(a_.index, 4)));
    u.editSubIndex->setText(QString::fromStdString(HexFieldText(a_.subindex, 2)));
    u.editFontSize->setText(QString::number(a_.font.size));
    u.cbFontBold->setChecked(a_.font.bold);
    ShowPreviews();
}

void TControlLabelConfigForm::ApplyAll()
{
    Ui::TControlLabelConfigForm& u = *ui_;
    a_.font.size = ParseDecimalField(u.editFontSize->text().toStdString(), a_.font.size);
    a_.caption = u.editCaption->text().toStdString();
    a_.index = ParseHexField(u.editIndex->text().toStdString(), a_.index);
    a_.subindex = ParseHexField(u.editSubIndex->text().toStdString(), a_.subindex);
    label_->SetAttributes(a_);
}
