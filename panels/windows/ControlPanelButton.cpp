#include "panels/windows/ControlPanelButton.h"

#include "ui_ControlButtonConfigForm.h"

#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <QLabel>

TControlPanelButton::TControlPanelButton(QWidget* parent, PanelHandlers handlers)
    : QPushButton(parent), parts_(std::move(handlers))
{
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
}

TControlPanelButton* TControlPanelButton::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* b = new TControlPanelButton(parent, h);
    ButtonAttrs a = ButtonAttrs::New();
    a.x = x;
    a.y = y;
    b->SetAttributes(a);
    b->parts_.Attach(b, false);
    b->show();
    return b;
}

TControlPanelButton* TControlPanelButton::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* b = new TControlPanelButton(parent, h);
    if (h->buttonPress && !h->Designing()) {
        const auto handler = h->buttonPress;
        connect(b, &QPushButton::clicked, b, [b, handler] { handler(*b); });
    }
    b->SetAttributes(ButtonAttrs::FromXml(e));
    b->parts_.Attach(b, false);
    b->show();
    if (h->registerControl && !h->registerControl(b)) b->MarkUnbound();
    return b;
}

QWidget* TControlPanelButton::Clone(QWidget* newParent, int x, int y)
{
    return CloneThroughXml(*this, newParent, x, y, parts_.Handlers());
}

ButtonAttrs TControlPanelButton::Attributes() const
{
    ButtonAttrs a = attrs_;
    a.x = x();
    a.y = y();
    a.height = height();
    return a;
}

void TControlPanelButton::SetAttributes(const ButtonAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    ApplyComponentFont(this, a.font);
    setText(QString::fromStdString(a.caption));
    resize(width(), a.height);
    Refit();
}

void TControlPanelButton::SetCaption(const QString& caption)
{
    attrs_.caption = caption.toStdString();
    setText(caption);
    Refit();
}

void TControlPanelButton::SetButtonWidth(int width)
{
    attrs_.fixedWidth = width;
    Refit();
}

void TControlPanelButton::Refit()
{
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : CaptionWidth(font(), text(), kAutoWidthMargin);
    resize(std::max(w, kMinSide), height());
    if (plate_) {
        plate_->setGeometry(2, 2, width() - 4, height() - 4);
        plate_->setText(text());
    }
    update();
}

void TControlPanelButton::ResizeBy(int dw, int dh)
{
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    attrs_.fixedWidth = std::max(attrs_.fixedWidth + dw, kMinSide);
    resize(width(), std::max(height() + dh, kMinSide));
    Refit();
}

void TControlPanelButton::MarkUnbound()
{
    if (!plate_) {
        plate_ = new QLabel(this);
        plate_->setAlignment(Qt::AlignCenter);
        plate_->setFont(font());
        SetBackgroundColor(plate_, clRed);
        plate_->setContextMenuPolicy(Qt::NoContextMenu);
        plate_->show();
    }
    Refit();
}

bool TControlPanelButton::SaveToXml(XMLNode& parent)
{
    Attributes().ToXml(parent);
    return true;
}

bool TControlPanelButton::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlButtonConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlButtonConfigForm::TControlButtonConfigForm(QWidget* owner, TControlPanelButton* button)
    : TControlPanelConfigDialog(owner, button), ui_(std::make_unique<Ui::TControlButtonConfigForm>()), button_(button)
{
    ui_->setupUi(this);
    Ui::TControlButtonConfigForm& u = *ui_;
    Cp1251Only(u.editCaption);
    DigitsOnly(u.editWidth, 4);
    DigitsOnly(u.editHeight, 4);
    HexOnly(u.editIndex, 4);
    HexOnly(u.editSubIndex, 2);
    RealOnly(u.editValue);
    Cp1251Only(u.editFilePath);
    DigitsOnly(u.editFontSize, 3);
    const auto apply = [this] { button_->SetAttributes(a_); };
    OnEnter(u.editCaption, [this, apply] {
        a_.caption = ui_->editCaption->text().toStdString();
        apply();
    });
    OnEnter(u.editWidth, [this, apply] {
        a_.fixedWidth = ParseDecimalField(ui_->editWidth->text().toStdString(), a_.fixedWidth);
        apply();
    });
    OnEnter(u.editHeight, [this, apply] {
        a_.height = ParseDecimalField(ui_->editHeight->text().toStdString(), a_.height);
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
    connect(u.pcAction, &QTabWidget::tabBarClicked, this, [this] { pageChosen_ = true; });
    connect(u.btnSelectFile, &QPushButton::clicked, this, [this] { SelectFile(); });
    FinishSetup();
}

TControlButtonConfigForm::~TControlButtonConfigForm() = default;

QLineEdit* TControlButtonConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlButtonConfigForm::SelectFile()
{
    const QString chosen = OpenFileDialog(QString(), QString::fromStdString(PathText(AppPath(ProgramSettings.OD_ParamsDir))),
                                          "Unified Parameters Xml files (*.unpx)", this);
    if (!chosen.isEmpty()) ui_->editFilePath->setText(chosen);
}

void TControlButtonConfigForm::LoadControls()
{
    a_ = button_->Attributes();
    pageChosen_ = false;
    Ui::TControlButtonConfigForm& u = *ui_;
    u.editCaption->setText(QString::fromStdString(a_.caption));
    u.editWidth->setText(QString::number(a_.fixedWidth));
    u.editHeight->setText(QString::number(a_.height));
    u.pcAction->setCurrentIndex(a_.type == 1 ? 1 : 0);
    u.editIndex->setText(QString::fromStdString(HexFieldText(a_.index, 4)));
    u.editSubIndex->setText(QString::fromStdString(HexFieldText(a_.subindex, 2)));
    u.editValue->setText(QString::fromStdString(a_.value));
    u.editFilePath->setText(QString::fromStdString(a_.settingsFile));
    u.editFontSize->setText(QString::number(a_.font.size));
    u.cbFontBold->setChecked(a_.font.bold);
}

void TControlButtonConfigForm::ApplyAll()
{
    Ui::TControlButtonConfigForm& u = *ui_;
    a_.font.size = ParseDecimalField(u.editFontSize->text().toStdString(), a_.font.size);
    a_.caption = u.editCaption->text().toStdString();
    a_.fixedWidth = ParseDecimalField(u.editWidth->text().toStdString(), a_.fixedWidth);
    a_.height = ParseDecimalField(u.editHeight->text().toStdString(), a_.height);
    if (pageChosen_ || a_.type == 0 || a_.type == 1) a_.type = u.pcAction->currentIndex();
    a_.index = ParseHexField(u.editIndex->text().toStdString(), a_.index);
    a_.subindex = ParseHexField(u.editSubIndex->text().toStdString(), a_.subindex);
    a_.value = NormalizeDecimalSeparator(u.editValue->text().toStdString());
    a_.settingsFile = u.editFilePath->text().toStdString();
    button_->SetAttributes(a_);
}
