/*
 * Implements a framed container that can paint a picture over its whole face and saves its child
 * components with itself. The picture exists twice: as base64 text in the attributes, which is
 * what gets saved, and as the decoded image that paintEvent draws. SetAttributes, SetPicture and
 * RemovePicture keep the two in step. The dialog edits a copy of the attributes, but picture
 * changes go straight to the panel and are then repeated in that copy.
 */
#include "panels/windows/ControlPanelPanel.h"

#include "ui_ControlPanelPanelConfigForm.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Images.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <QPainter>

namespace {

// Returns a null image for empty text, for text that does not decode and for an empty result;
// callers test isNull() instead of handling an error.
QImage DecodePicture(const std::string& base64)
{
    std::string bytes;
    if (base64.empty() || !XMLParserBase64Tool::decode(base64.c_str(), bytes) || bytes.empty()) return QImage();
    return LoadImageFromMemory(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace

TControlPanelPanel::TControlPanelPanel(QWidget* parent, PanelHandlers handlers)
    : TControlPanelComponentOf(parent, std::move(handlers))
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

TControlPanelPanel* TControlPanelPanel::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* p = new TControlPanelPanel(parent, h);
    PanelAttrs a;
    a.x = x;
    a.y = y;
    p->SetAttributes(a);
    p->FinishNew(true);
    return p;
}

TControlPanelPanel* TControlPanelPanel::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* p = new TControlPanelPanel(parent, h);
    p->SetAttributes(PanelAttrs::FromXml(e));
    // Text is present but gave no image. It stays in attrs_, so saving the panel writes it back
    // unchanged.
    if (!p->attrs_.backgroundText.empty() && p->background_.isNull())
        LogLine(3, "TControlPanelPanel::CreateFromXml: the panel's picture cannot be shown here; its text is kept");
    LoadControlPanelComponents(p, e.findChild(kControlsElement), h);
    p->FinishFromXml(true);
    return p;
}

PanelAttrs TControlPanelPanel::Attributes() const
{
    // Position and size come from the widget, which may have been moved or resized since the
    // attributes were set; the rest is as stored.
    PanelAttrs a = attrs_;
    a.x = x();
    a.y = y();
    a.width = width();
    a.height = height();
    return a;
}

void TControlPanelPanel::SetAttributes(const PanelAttrs& a)
{
    // Must be worked out before attrs_ is overwritten. Decoding is skipped when the text is the
    // same and an image exists, so a mere move or colour change stays cheap; text that gave no
    // image is tried again on each call.
    const bool newPicture = a.backgroundText != attrs_.backgroundText || (background_.isNull() && !a.backgroundText.empty());
    attrs_ = a;
    // The limits apply to the widget only: a width of 3 gives a panel 5 wide, and Attributes()
    // then reports 5.
    setGeometry(a.x, a.y, std::clamp(a.width, 5, kMaxComponentExtent), std::clamp(a.height, 5, kMaxComponentExtent));
    SetBackgroundColor(this, a.color);
    if (newPicture) background_ = DecodePicture(a.backgroundText);
    update();
}

// The image is decoded before anything is changed, so a refused file leaves the old picture and
// its text in place. The saved text is made from the file's own bytes, not from the decoded image.
bool TControlPanelPanel::SetPicture(const std::string& fileBytes)
{
    const QImage image = LoadImageFromMemory(fileBytes.data(), static_cast<qint64>(fileBytes.size()));
    if (image.isNull()) return false;
    background_ = image;
    attrs_.backgroundText = XMLParserBase64Tool::encode(fileBytes);
    update();
    return true;
}

void TControlPanelPanel::RemovePicture()
{
    background_ = QImage();
    attrs_.backgroundText.clear();
    update();
}

void TControlPanelPanel::SetHintShown(bool on)
{
    hintShown_ = on;
    setToolTip(on ? hintText_ : QString());
}

void TControlPanelPanel::SetHintText(const QString& text)
{
    hintText_ = text;
    // While the hint is off the text is only remembered; SetHintShown(true) brings it up later.
    if (hintShown_) setToolTip(text);
}

void TControlPanelPanel::paintEvent(QPaintEvent* event)
{
    // With a picture the base class does not paint, so the raised frame is not drawn. The picture
    // is drawn unscaled from the top left corner, and the widget's edges cut off what exceeds
    // them.
    if (background_.isNull()) {
        QFrame::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), background_);
}

void TControlPanelPanel::ResizeBy(int dw, int dh)
{
    // A width of 8 changed by -10 would be -2 and becomes 5.
    resize(std::clamp(width() + dw, 5, kMaxComponentExtent), std::clamp(height() + dh, 5, kMaxComponentExtent));
}

bool TControlPanelPanel::SaveToXml(XMLNode& parent)
{
    // The children are written under the node that ToXml returns, so they nest inside this panel's
    // element.
    SaveContainerChildren(this, Attributes().ToXml(parent));
    return true;
}

bool TControlPanelPanel::ShowConfigDialog(QWidget* owner, const TProfileFull*)
{
    TControlPanelPanelConfigForm dialog(owner, this);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlPanelPanelConfigForm::TControlPanelPanelConfigForm(QWidget* owner, TControlPanelPanel* panel)
    : TControlPanelConfigDialog(owner, panel), ui_(std::make_unique<Ui::TControlPanelPanelConfigForm>()), panel_(panel)
{
    ui_->setupUi(this);
    Ui::TControlPanelPanelConfigForm& u = *ui_;
    BindExtent(u.editWidth, &a_.width);
    BindExtent(u.editHeight, &a_.height);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    u.editBitNum->setMaxLength(2);
    BindText(u.editBitNum, &a_.bitNum, false, false);
    BindReal(u.editValueFrom, &a_.valueFrom);
    BindReal(u.editValueTo, &a_.valueTo);
    BindCheck(u.cbVisibilityLogic, &a_.visibilityLogic);
    BindCheck(u.cbInvertedLogic, &a_.invertedLogic);
    BindColor(u.panelColor, u.btnResetColor, &a_.color, clBtnFace, [this] { LoadExtras(); });
    connect(u.btnSelectImage, &QPushButton::clicked, this, [this] { SelectImage(); });
    // The panel loses its picture at once. The dialog's copy must be cleared too, or the next
    // SetAttributes would see a differing text and bring the picture back.
    connect(u.btnRemoveImage, &QPushButton::clicked, this, [this] {
        panel_->RemovePicture();
        a_.backgroundText.clear();
    });
    FinishSetup([this] { a_ = panel_->Attributes(); }, [this] { panel_->SetAttributes(a_); });
}

TControlPanelPanelConfigForm::~TControlPanelPanelConfigForm() = default;

QLineEdit* TControlPanelPanelConfigForm::FirstEdit() { return ui_->editWidth; }

void TControlPanelPanelConfigForm::LoadExtras() { ShowColors(ui_->panelColor, a_.color, clWindowText); }

void TControlPanelPanelConfigForm::SelectImage()
{
    // Without a chosen file nothing happens. After a successful change the new text is copied into
    // a_, so that storing the dialog finds the same text and keeps the new picture.
    const std::optional<std::string> bytes = ChoosePictureFile(this);
    // The old picture goes only when the new file is one.
    if (bytes && panel_->SetPicture(*bytes)) a_.backgroundText = panel_->Attributes().backgroundText;
}
