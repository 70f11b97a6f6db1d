#include "panels/windows/ControlPanelCheckBox.h"

#include "ui_ControlCheckBoxConfigForm.h"

#include "common/Language.h"

TControlPanelCheckBox::TControlPanelCheckBox(QWidget* parent, PanelHandlers handlers)
    : QCheckBox(parent), parts_(std::move(handlers))
{
}

TControlPanelCheckBox* TControlPanelCheckBox::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* box = new TControlPanelCheckBox(parent, h);
    CheckBoxAttrs a = CheckBoxAttrs::New();
    a.x = x;
    a.y = y;
    box->SetAttributes(a);
    box->KeepTicked();
    box->parts_.Attach(box, false);
    box->show();
    return box;
}

TControlPanelCheckBox* TControlPanelCheckBox::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* box = new TControlPanelCheckBox(parent, h);
    if (h->checkBoxClick && !h->Designing()) {
        const auto handler = h->checkBoxClick;
        connect(box, &QCheckBox::clicked, box, [box, handler] {
            if (!box->Refreshing()) handler(*box);
        });
    } else {
        box->KeepTicked();
    }
    box->SetAttributes(CheckBoxAttrs::FromXml(e));
    box->parts_.Attach(box, false);
    box->show();
    if (h->registerControl && !h->registerControl(box)) box->MarkUnbound();
    return box;
}

void TControlPanelCheckBox::KeepTicked()
{
    setChecked(true);
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) setChecked(true);
    });
}

QWidget* TControlPanelCheckBox::Clone(QWidget* newParent, int x, int y)
{
    return CloneThroughXml(*this, newParent, x, y, parts_.Handlers());
}

CheckBoxAttrs TControlPanelCheckBox::Attributes() const
{
    CheckBoxAttrs a = attrs_;
    a.x = x();
    a.y = y();
    return a;
}

void TControlPanelCheckBox::SetAttributes(const CheckBoxAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    ApplyComponentFont(this, a.font);
    setText(QString::fromStdString(a.caption));
    Refit();
}

void TControlPanelCheckBox::SetCaption(const QString& caption)
{
    attrs_.caption = caption.toStdString();
    setText(caption);
    Refit();
}

void TControlPanelCheckBox::SetCheckBoxWidth(int width)
{
    attrs_.fixedWidth = width;
    Refit();
}

void TControlPanelCheckBox::Refit()
{
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : CaptionWidth(font(), text(), kCheckBoxAutoWidthMargin);
    resize(w, std::max(sizeHint().height(), 8));
    update();
}

void TControlPanelCheckBox::ResizeBy(int dw, int)
{
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    attrs_.fixedWidth += dw;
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
    return {TAG_CHECKBOX, text().toStdString(), TranslateText(std::string(isChecked() ? TRANSLATABLE("ВКЛ") : TRANSLATABLE("ВЫКЛ")))};
}

bool TControlPanelCheckBox::SaveToXml(XMLNode& parent)
{
    Attributes().ToXml(parent);
    return true;
}

bool TControlPanelCheckBox::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlCheckBoxConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlCheckBoxConfigForm::TControlCheckBoxConfigForm(QWidget* owner, TControlPanelCheckBox* box)
    : TControlPanelConfigDialog(owner, box), ui_(std::make_unique<Ui::TControlCheckBoxConfigForm>()), box_(box)
{
    ui_->setupUi(this);
    Ui::TControlCheckBoxConfigForm& u = *ui_;
    Cp1251Only(u.editCaption);
    DigitsOnly(u.editWidth, 4);
    HexOnly(u.editIndex, 4);
    HexOnly(u.editSubIndex, 2);
    DigitsOnly(u.editBitNum, 2);
    DigitsOnly(u.editFontSize, 3);
    const auto apply = [this] { box_->SetAttributes(a_); };
    OnEnter(u.editCaption, [this, apply] {
        a_.caption = ui_->editCaption->text().toStdString();
        apply();
    });
    OnEnter(u.editWidth, [this, apply] {
        a_.fixedWidth = ParseDecimalField(ui_->editWidth->text().toStdString(), a_.fixedWidth);
        apply();
    });
    const auto address = [this, apply] {
        a_.index = ParseHexField(ui_->editIndex->text().toStdString(), a_.index);
        a_.subindex = ParseHexField(ui_->editSubIndex->text().toStdString(), a_.subindex);
        ui_->editIndex->setText(QString::fromStdString(HexFieldText(a_.index, 4)));
        ui_->editSubIndex->setText(QString::fromStdString(HexFieldText(a_.subindex, 2)));
        apply();
    };
    OnEnter(u.editIndex, address);
    OnEnter(u.editSubIndex, address);
    OnEnter(u.editFontSize, [this, apply] {
        a_.font.size = ParseDecimalField(ui_->editFontSize->text().toStdString(), a_.font.size);
        apply();
    });
    connect(u.cbFontBold, &QCheckBox::clicked, this, [this, apply](bool on) {
        a_.font.bold = on;
        apply();
    });
    FinishSetup();
}

TControlCheckBoxConfigForm::~TControlCheckBoxConfigForm() = default;

QLineEdit* TControlCheckBoxConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlCheckBoxConfigForm::LoadControls()
{
    a_ = box_->Attributes();
    Ui::TControlCheckBoxConfigForm& u = *ui_;
    u.editCaption->setText(QString::fromStdString(a_.caption));
    u.editWidth->setText(QString::number(a_.fixedWidth));
    u.editIndex->setText(QString::fromStdString(HexFieldText(a_.index, 4)));
    u.editSubIndex->setText(QString::fromStdString(HexFieldText(a_.subindex, 2)));
    u.editBitNum->setText(QString::number(a_.bitNum));
    u.cbEditable->setChecked(a_.editable);
    u.editFontSize->setText(QString::number(a_.font.size));
    u.cbFontBold->setChecked(a_.font.bold);
}

void TControlCheckBoxConfigForm::ApplyAll()
{
    Ui::TControlCheckBoxConfigForm& u = *ui_;
    a_.font.size = ParseDecimalField(u.editFontSize->text().toStdString(), a_.font.size);
    a_.caption = u.editCaption->text().toStdString();
    a_.fixedWidth = ParseDecimalField(u.editWidth->text().toStdString(), a_.fixedWidth);
    a_.index = ParseHexField(u.editIndex->text().toStdString(), a_.index);
    a_.subindex = ParseHexField(u.editSubIndex->text().toStdString(), a_.subindex);
    a_.bitNum = ParseDecimalField(u.editBitNum->text().toStdString(), a_.bitNum);
    a_.editable = u.cbEditable->isChecked();
    box_->SetAttributes(a_);
}
