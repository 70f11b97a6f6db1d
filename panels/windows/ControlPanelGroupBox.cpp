/*
 * Makes a titled frame that holds other panel components, with default attributes or from an XML
 * element whose child components are loaded into it. Position and size live in the widget, the
 * other settings in attrs_; Attributes() joins the two for saving and for the dialog.
 */
#include "panels/windows/ControlPanelGroupBox.h"

#include "ui_ControlPanelGroupBoxConfigForm.h"

TControlPanelGroupBox* TControlPanelGroupBox::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* g = new TControlPanelGroupBox(parent, h);
    GroupBoxAttrs a = GroupBoxAttrs::New();
    a.x = x;
    a.y = y;
    g->SetAttributes(a);
    g->FinishNew(true);
    return g;
}

TControlPanelGroupBox* TControlPanelGroupBox::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* g = new TControlPanelGroupBox(parent, h);
    g->SetAttributes(GroupBoxAttrs::FromXml(e));
    // The children get g as their parent, so their positions count from the frame's corner and
    // they move with it.
    LoadControlPanelComponents(g, e.findChild(kControlsElement), h);
    g->FinishFromXml(true);
    return g;
}

GroupBoxAttrs TControlPanelGroupBox::Attributes() const
{
    GroupBoxAttrs a = attrs_;
    a.x = x();
    a.y = y();
    // Unlike the button, the frame has no automatic width, so both sides are read from the widget,
    // where ResizeBy changes them.
    a.width = width();
    a.height = height();
    return a;
}

void TControlPanelGroupBox::SetAttributes(const GroupBoxAttrs& a)
{
    attrs_ = a;
    // A width of 3 becomes 5 here. attrs_ still holds the 3, but Attributes() reports the widget's
    // 5.
    setGeometry(a.x, a.y, std::clamp(a.width, 5, kMaxComponentExtent), std::clamp(a.height, 5, kMaxComponentExtent));
    // The font goes first, because FitCaption measures the title with it.
    ApplyComponentFont(this, a.font);
    // The frame shows as much of its caption as the bound of components holds.
    setTitle(FitCaption(font(), QString::fromStdString(a.caption)).text);
    SetBackgroundColor(this, a.color);
    SetTextColor(this, a.fontColor);
}

void TControlPanelGroupBox::ResizeBy(int dw, int dh)
{
    resize(std::clamp(width() + dw, 5, kMaxComponentExtent), std::clamp(height() + dh, 5, kMaxComponentExtent));
}

bool TControlPanelGroupBox::SaveToXml(XMLNode& parent)
{
    // Children are saved under the node that ToXml returns, which keeps the nesting that
    // CreateFromXml reads back.
    SaveContainerChildren(this, Attributes().ToXml(parent));
    return true;
}

bool TControlPanelGroupBox::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlPanelGroupBoxConfigForm dialog(owner, this);
    dialog.exec();
    // The edits were already applied when the dialog closed; false does not mean that they were
    // dropped.
    return false;
}

// ---- the dialog ----

TControlPanelGroupBoxConfigForm::TControlPanelGroupBoxConfigForm(QWidget* owner, TControlPanelGroupBox* box)
    : TControlPanelConfigDialog(owner, box), ui_(std::make_unique<Ui::TControlPanelGroupBoxConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlPanelGroupBoxConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindExtent(u.editWidth, &a_.width);
    BindExtent(u.editHeight, &a_.height);
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    // Each preview shows both colours, so a change of either one repaints the two through
    // LoadExtras.
    BindColor(u.panelColor, u.btnResetColor, &a_.color, clBtnFace, [this] { LoadExtras(); });
    BindColor(u.panelFontColor, u.btnResetFontColor, &a_.fontColor, clWindowText, [this] { LoadExtras(); });
    FinishSetup([this, box] { a_ = box->Attributes(); }, [this, box] { box->SetAttributes(a_); });
}

TControlPanelGroupBoxConfigForm::~TControlPanelGroupBoxConfigForm() = default;

QLineEdit* TControlPanelGroupBoxConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlPanelGroupBoxConfigForm::LoadExtras()
{
    ShowColors(ui_->panelColor, a_.color, a_.fontColor);
    ShowColors(ui_->panelFontColor, a_.color, a_.fontColor);
}
