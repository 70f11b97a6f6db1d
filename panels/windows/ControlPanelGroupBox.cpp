#include "panels/windows/ControlPanelGroupBox.h"

#include "ui_ControlPanelGroupBoxConfigForm.h"

TControlPanelGroupBox::TControlPanelGroupBox(QWidget* parent, PanelHandlers handlers)
    : QGroupBox(parent), parts_(std::move(handlers))
{
}

TControlPanelGroupBox* TControlPanelGroupBox::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* g = new TControlPanelGroupBox(parent, h);
    GroupBoxAttrs a = GroupBoxAttrs::New();
    a.x = x;
    a.y = y;
    g->SetAttributes(a);
    g->parts_.Attach(g, true);
    g->show();
    return g;
}

TControlPanelGroupBox* TControlPanelGroupBox::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* g = new TControlPanelGroupBox(parent, h);
    g->SetAttributes(GroupBoxAttrs::FromXml(e));
    LoadControlPanelComponents(g, e.findChild(kControlsElement), h);
    g->parts_.Attach(g, true);
    g->show();
    if (h->registerControl) h->registerControl(g);
    return g;
}

QWidget* TControlPanelGroupBox::Clone(QWidget* newParent, int x, int y)
{
    return CloneThroughXml(*this, newParent, x, y, parts_.Handlers());
}

GroupBoxAttrs TControlPanelGroupBox::Attributes() const
{
    GroupBoxAttrs a = attrs_;
    a.x = x();
    a.y = y();
    a.width = width();
    a.height = height();
    return a;
}

void TControlPanelGroupBox::SetAttributes(const GroupBoxAttrs& a)
{
    attrs_ = a;
    setGeometry(a.x, a.y, std::max(a.width, 5), std::max(a.height, 5));
    setTitle(QString::fromStdString(a.caption));
    ApplyComponentFont(this, a.font);
    SetBackgroundColor(this, a.color);
    SetTextColor(this, a.fontColor);
}

void TControlPanelGroupBox::ResizeBy(int dw, int dh) { resize(std::max(width() + dw, 5), std::max(height() + dh, 5)); }

bool TControlPanelGroupBox::SaveToXml(XMLNode& parent)
{
    XMLNode e = Attributes().ToXml(parent);
    const std::vector<IControlPanelComponent*> children = ContainerComponents(this);
    if (!children.empty()) {
        XMLNode controls = e.newChild(kControlsElement);
        for (IControlPanelComponent* c : children) c->SaveToXml(controls);
    }
    return true;
}

bool TControlPanelGroupBox::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlPanelGroupBoxConfigForm dialog(owner, this);
    dialog.exec();
    return false;
}

// ---- the dialog ----

TControlPanelGroupBoxConfigForm::TControlPanelGroupBoxConfigForm(QWidget* owner, TControlPanelGroupBox* box)
    : TControlPanelConfigDialog(owner, box), ui_(std::make_unique<Ui::TControlPanelGroupBoxConfigForm>()), box_(box)
{
    ui_->setupUi(this);
    Ui::TControlPanelGroupBoxConfigForm& u = *ui_;
    Cp1251Only(u.editCaption);
    DigitsOnly(u.editWidth, 4);
    DigitsOnly(u.editHeight, 4);
    DigitsOnly(u.editFontSize, 3);
    const auto apply = [this] { box_->SetAttributes(a_); };
    OnEnter(u.editCaption, [this, apply] {
        a_.caption = ui_->editCaption->text().toStdString();
        apply();
    });
    const auto size = [this, apply] {
        a_.width = ParseDecimalField(ui_->editWidth->text().toStdString(), a_.width);
        a_.height = ParseDecimalField(ui_->editHeight->text().toStdString(), a_.height);
        apply();
    };
    OnEnter(u.editWidth, size);
    OnEnter(u.editHeight, size);
    OnEnter(u.editFontSize, [this, apply] {
        a_.font.size = ParseDecimalField(ui_->editFontSize->text().toStdString(), a_.font.size);
        apply();
    });
    connect(u.cbFontBold, &QCheckBox::clicked, this, [this, apply](bool on) {
        a_.font.bold = on;
        apply();
    });
    const auto colour = [this](ColorRef GroupBoxAttrs::*member, bool choose, ColorRef reset) {
        if (choose) {
            if (!ChooseColor(a_.*member)) return;
        } else {
            a_.*member = reset;
        }
        box_->SetAttributes(a_);
        ShowPreviews();
    };
    connect(u.panelColor, &QPushButton::clicked, this, [colour] { colour(&GroupBoxAttrs::color, true, 0); });
    connect(u.btnResetColor, &QPushButton::clicked, this, [colour] { colour(&GroupBoxAttrs::color, false, clBtnFace); });
    connect(u.panelFontColor, &QPushButton::clicked, this, [colour] { colour(&GroupBoxAttrs::fontColor, true, 0); });
    connect(u.btnResetFontColor, &QPushButton::clicked, this,
            [colour] { colour(&GroupBoxAttrs::fontColor, false, clWindowText); });
    FinishSetup();
}

TControlPanelGroupBoxConfigForm::~TControlPanelGroupBoxConfigForm() = default;

QLineEdit* TControlPanelGroupBoxConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlPanelGroupBoxConfigForm::ShowPreviews()
{
    ShowColors(ui_->panelColor, a_.color, a_.fontColor);
    ShowColors(ui_->panelFontColor, a_.color, a_.fontColor);
}

void TControlPanelGroupBoxConfigForm::LoadControls()
{
    a_ = box_->Attributes();
    Ui::TControlPanelGroupBoxConfigForm& u = *ui_;
    u.editCaption->setText(QString::fromStdString(a_.caption));
    u.editWidth->setText(QString::number(a_.width));
    u.editHeight->setText(QString::number(a_.height));
    u.editFontSize->setText(QString::number(a_.font.size));
    u.cbFontBold->setChecked(a_.font.bold);
    ShowPreviews();
}

void TControlPanelGroupBoxConfigForm::ApplyAll()
{
    Ui::TControlPanelGroupBoxConfigForm& u = *ui_;
    a_.caption = u.editCaption->text().toStdString();
    a_.width = ParseDecimalField(u.editWidth->text().toStdString(), a_.width);
    a_.height = ParseDecimalField(u.editHeight->text().toStdString(), a_.height);
    a_.font.size = ParseDecimalField(u.editFontSize->text().toStdString(), a_.font.size);
    box_->SetAttributes(a_);
}
