/*
 * Makes a push button for a panel, with default attributes or from an XML element, and keeps its
 * settings in attrs_. Changes of caption, font or width end in Refit, which derives the shown text
 * and the widget's size from them. The dialog edits a copy taken with Attributes() and hands it
 * back through SetAttributes().
 */
#include "panels/windows/ControlPanelButton.h"

#include "ui_ControlButtonConfigForm.h"

#include "common/Dialogs.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <QLabel>

TControlPanelButton::TControlPanelButton(QWidget* parent, PanelHandlers handlers)
    : TControlPanelComponentOf(parent, std::move(handlers))
{
    setAutoDefault(false);
    // A mouse click does not take the focus, so it stays in the edit the user was typing in.
    setFocusPolicy(Qt::TabFocus);
}

TControlPanelButton* TControlPanelButton::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* b = new TControlPanelButton(parent, h);
    ButtonAttrs a = ButtonAttrs::New();
    a.x = x;
    a.y = y;
    b->SetAttributes(a);
    b->FinishNew(false);
    return b;
}

TControlPanelButton* TControlPanelButton::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* b = new TControlPanelButton(parent, h);
    // Without a handler, or in the designer, a click is not connected. The lambda holds its own
    // copy of the handler and so does not depend on h later.
    if (h->buttonPress && !h->Designing()) {
        const auto handler = h->buttonPress;
        connect(b, &QPushButton::clicked, b, [b, handler] { handler(*b); });
    }
    b->SetAttributes(ButtonAttrs::FromXml(e));
    b->FinishFromXml(false);
    return b;
}

ButtonAttrs TControlPanelButton::Attributes() const
{
    ButtonAttrs a = attrs_;
    a.x = x();
    a.y = y();
    // ResizeBy changes the height in the widget, not in attrs_, so it is read back here. The width
    // is left as stored: width() would turn an automatic 0 into a fixed number.
    a.height = height();
    return a;
}

void TControlPanelButton::SetAttributes(const ButtonAttrs& a)
{
    attrs_ = a;
    move(a.x, a.y);
    attrs_.fixedWidth = ClampComponentExtent(a.fixedWidth);
    // The font and the height go before Refit, which measures the caption with font() and keeps
    // height() as it finds it.
    ApplyComponentFont(this, a.font);
    // A height below the least (a negative one from a file) would leave a button no one can see
    // or pick; one above the bound of components, none can show.
    resize(width(), std::clamp(a.height, kMinSide, kMaxComponentExtent));
    Refit();
}

QString TControlPanelButton::GetCaption() const { return QString::fromStdString(attrs_.caption); }

void TControlPanelButton::SetCaption(const QString& caption)
{
    attrs_.caption = caption.toStdString();
    Refit();
}

void TControlPanelButton::SetButtonWidth(int width)
{
    attrs_.fixedWidth = ClampComponentExtent(width);
    Refit();
}

void TControlPanelButton::Refit()
{
    // The button shows as much of its caption as the bound of components holds, and is never
    // wider than that bound.
    const ShownCaption shown = FitCaption(font(), QString::fromStdString(attrs_.caption));
    setText(shown.text);
    // A fixedWidth of 0 means automatic: the shown caption plus the margin. A fixedWidth of 5
    // gives a button 8 wide, by the clamp below.
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : shown.width + kAutoWidthMargin;
    resize(std::clamp(w, kMinSide, kMaxComponentExtent), height());
    if (plate_) {
        plate_->setGeometry(2, 2, width() - 4, height() - 4);
        plate_->setText(text());
    }
    update();
}

void TControlPanelButton::ResizeBy(int dw, int dh)
{
    // The first resize fixes an automatic width: shown 70 wide, with dw = 5, the button stores 70,
    // then 75, and no longer follows its caption.
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    attrs_.fixedWidth = std::clamp(attrs_.fixedWidth + dw, kMinSide, kMaxComponentExtent);
    resize(width(), std::clamp(height() + dh, kMinSide, kMaxComponentExtent));
    Refit();
}

void TControlPanelButton::MarkUnbound()
{
    if (!plate_) {
        plate_ = new QLabel(this);
        plate_->setAlignment(Qt::AlignCenter);
        plate_->setFont(font());
        SetBackgroundColor(plate_, clRed);
        // Qt then leaves the context menu to the parent, so a right click on the plate reaches the
        // button.
        plate_->setContextMenuPolicy(Qt::NoContextMenu);
        plate_->show();
    }
    Refit();
}

bool TControlPanelButton::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlButtonConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlButtonConfigForm::TControlButtonConfigForm(QWidget* owner, TControlPanelButton* button)
    : TControlPanelConfigDialog(owner, button), ui_(std::make_unique<Ui::TControlButtonConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlButtonConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindExtent(u.editWidth, &a_.fixedWidth);
    BindExtent(u.editHeight, &a_.height);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    BindReal(u.editValue, &a_.value);
    BindText(u.editFilePath, &a_.settingsFile, false, false);
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    // tabBarClicked comes from the user's click and not from setCurrentIndex, so the page set by
    // LoadExtras does not count as a choice.
    connect(u.pcAction, &QTabWidget::tabBarClicked, this, [this] { pageChosen_ = true; });
    connect(u.btnSelectFile, &QPushButton::clicked, this, [this] {
        const QString chosen = OpenFileDialog(QString(), QString::fromStdString(PathText(AppPath(ProgramSettings.OD_ParamsDir))),
                                              "Unified Parameters Xml files (*.unpx)", this);
        if (!chosen.isEmpty()) ui_->editFilePath->setText(chosen);
    });
    FinishSetup([this, button] { a_ = button->Attributes(); }, [this, button] { button->SetAttributes(a_); });
}

TControlButtonConfigForm::~TControlButtonConfigForm() = default;

QLineEdit* TControlButtonConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlButtonConfigForm::LoadExtras()
{
    pageChosen_ = false;
    ui_->pcAction->setCurrentIndex(a_.type == 1 ? 1 : 0);
}

void TControlButtonConfigForm::StoreExtras()
{
    // A type of 5 shows page 0 but stays 5 unless a tab was clicked. Types 0 and 1 have pages, so
    // the current page is taken even when it was changed from the keyboard.
    if (pageChosen_ || a_.type == 0 || a_.type == 1) a_.type = ui_->pcAction->currentIndex();
}
