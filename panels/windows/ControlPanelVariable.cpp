/*
 * Implements a field with a caption above a value box, and the dialog that configures it. The box
 * shows text set from outside; in a running panel a left click on it is passed to the value-edit
 * handler through an event filter. Width is either fixed or derived from the caption, and height
 * follows from the caption and the box. The dialog also offers the enumerations of a text base,
 * with enumIds_ linking list positions to ids.
 */
#include "panels/windows/ControlPanelVariable.h"

#include "ui_ControlVariableConfigForm.h"

#include "canopen/TextBase.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Paths.h"
#include "panels/Profile.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>
#include <filesystem>

namespace {

// Clicks on the value box of a running panel go to the main window's value-edit handler.
class BoxClicks : public QObject {
public:
    // The field is the filter's parent, so Qt deletes the filter with it and field_ needs no
    // ownership of its own.
    BoxClicks(TControlPanelVariable* field, std::function<void(TControlPanelVariable&)> handler)
        : QObject(field), field_(field), handler_(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type is tested first, because the cast to QMouseEvent is valid only for mouse
        // events.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            handler_(*field_);
        // The event is not consumed: the box still handles the click itself.
        return false;
    }

private:
    TControlPanelVariable* field_;
    std::function<void(TControlPanelVariable&)> handler_;
};

}  // namespace

TControlPanelVariable::TControlPanelVariable(QWidget* parent, PanelHandlers handlers)
    : TControlPanelComponentOf(parent, std::move(handlers))
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    caption_->move(2, 2);
    box_ = new QLineEdit(this);
    box_->move(2, 2);
    box_->setReadOnly(true);
    // Disabled by default, so the box takes no mouse input; CreateFromXml enables it for a running
    // panel.
    box_->setEnabled(false);
}

TControlPanelVariable* TControlPanelVariable::CreateNew(QWidget* parent, int x, int y, const PanelHandlers& h)
{
    auto* f = new TControlPanelVariable(parent, h);
    VariableAttrs a = VariableAttrs::New();
    a.x = x;
    a.y = y;
    f->SetAttributes(a);
    f->box_->setText("50 Hz");
    f->box_->setReadOnly(!a.editable);
    // A new field: the box right below the caption, the field as wide as its fixed width.
    f->resize(a.fixedWidth, f->height());
    // The box sits 2 pixels below the caption here, whereas Layout leaves 5, so the first call of
    // Layout moves it slightly.
    f->box_->setGeometry(2, f->caption_->y() + f->caption_->height() + 2, f->width() - 4, f->box_->height());
    f->resize(f->width(), f->box_->y() + f->box_->height() + 2);
    f->FinishNew(false);
    return f;
}

TControlPanelVariable* TControlPanelVariable::CreateFromXml(QWidget* parent, const PanelHandlers& h, const XMLNode& e)
{
    auto* f = new TControlPanelVariable(parent, h);
    // Without a handler, or while designing, the box stays disabled and gets no filter.
    if (h->valueEdit && !h->Designing()) {
        f->box_->setEnabled(true);
        f->box_->installEventFilter(new BoxClicks(f, h->valueEdit));
    }
    f->SetAttributes(VariableAttrs::FromXml(e));
    f->FinishFromXml(false);
    return f;
}

QWidget* TControlPanelVariable::Clone(QWidget* newParent, int x, int y)
{
    QWidget* copy = TControlPanelComponentOf::Clone(newParent, x, y);
    // The shown text is not part of the attributes, so the copy made by the base receives it here.
    if (auto* f = dynamic_cast<TControlPanelVariable*>(copy)) f->SetValueText(GetValueText());
    return copy;
}

VariableAttrs TControlPanelVariable::Attributes() const
{
    // Only the position is taken from the widget. The width stays as stored, since 0 means
    // automatic and the actual width would turn it into a fixed one.
    VariableAttrs a = attrs_;
    a.x = x();
    a.y = y();
    return a;
}

void TControlPanelVariable::SetAttributes(const VariableAttrs& a)
{
    attrs_ = a;
    attrs_.fixedWidth = ClampComponentExtent(a.fixedWidth);
    move(a.x, a.y);
    ApplyComponentFont(this, a.font);
    caption_->setFont(font());
    box_->setFont(font());
    box_->setReadOnly(!a.editable);
    // The box's height depends on its font, so this follows setFont, and it precedes Layout, which
    // places everything by that height.
    box_->resize(box_->width(), box_->sizeHint().height());
    ShowCaption();
    Layout();
}

void TControlPanelVariable::ShowCaption()
{
    const ShownCaption shown = FitCaption(font(), QString::fromStdString(attrs_.caption));
    caption_->setText(shown.text);
    FitLabelToText(caption_);
    caption_->setVisible(!attrs_.caption.empty());
    // Layout uses this for automatic width, so ShowCaption has to run before Layout whenever the
    // caption or the font changes.
    captionWidth_ = shown.width;
}

void TControlPanelVariable::Layout()
{
    // A caption of many lines leaves the box its room within the bound.
    const int captionRoom = kMaxComponentExtent - (caption_->y() + 5 + box_->height() + 2);
    if (caption_->height() > captionRoom) caption_->resize(caption_->width(), std::max(0, captionRoom));
    // A caption at y = 2 that is 15 high puts the box at 22; with no caption the box moves up to
    // 2.
    const int top = caption_->isVisibleTo(this) ? caption_->y() + caption_->height() + 5 : caption_->y();
    box_->move(box_->x(), top);
    // A fixedWidth of 0 selects the caption's width plus a margin, held within the bound.
    const int w = attrs_.fixedWidth != 0 ? attrs_.fixedWidth : std::min(captionWidth_ + kAutoWidthMargin, kMaxComponentExtent);
    resize(w, std::min(box_->y() + box_->height() + 2, kMaxComponentExtent));
    // Done after the field's own resize, because it uses the new width: a field 100 wide with the
    // box at x = 2 gives a box of 96, with equal margins on both sides.
    box_->resize(width() - 2 * box_->x(), box_->height());
    update();
}

QString TControlPanelVariable::GetCaption() const { return QString::fromStdString(attrs_.caption); }

void TControlPanelVariable::SetCaption(const QString& caption)
{
    // The full text is stored, even when the label can show only part of it.
    attrs_.caption = caption.toStdString();
    ShowCaption();
    Layout();
}

QString TControlPanelVariable::GetValueText() const { return box_->text(); }

void TControlPanelVariable::SetValueText(const QString& text) { box_->setText(text); }

void TControlPanelVariable::SetVarWidth(int width)
{
    attrs_.fixedWidth = ClampComponentExtent(width);
    Layout();
}

// Base is the palette role Qt uses for the background of a text entry; the frame around the box
// keeps its colour.
void TControlPanelVariable::SetValueColor(ColorRef color)
{
    QPalette p = box_->palette();
    p.setColor(QPalette::Base, ColorRefToQColor(color, QPalette()));
    box_->setPalette(p);
}

QRect TControlPanelVariable::GetEditBounds() const { return box_->geometry(); }

// The change of height is ignored, since Layout computes the height. An automatic width of 80
// changed by -100 would be -20 and is stored as 5.
void TControlPanelVariable::ResizeBy(int dw, int)
{
    if (attrs_.fixedWidth == 0) attrs_.fixedWidth = width();
    attrs_.fixedWidth = std::clamp(attrs_.fixedWidth + dw, 5, kMaxComponentExtent);
    Layout();
}

void TControlPanelVariable::MarkUnbound()
{
    // Changes only what is shown; the stored attributes, the address included, remain as
    // configured.
    box_->setText("-- ??? --");
    SetBackgroundColor(this, clRed);
    SetValueColor(clRed);
}

PanelComponentText TControlPanelVariable::Texts() const
{
    return {TAG_VARIABLE, GetCaption().toStdString(), GetValueText().toStdString()};
}

bool TControlPanelVariable::ShowConfigDialog(QWidget* owner, const TProfileFull* profile)
{
    // Without a profile the vendor key is 0, and the dialog looks for the text base under that
    // key.
    TControlVariableConfigForm dialog(owner, this, profile ? profile->VendorToken : 0, parts_.Handlers()->textLanguage);
    dialog.exec();
    return true;
}

// ---- the dialog ----

TControlVariableConfigForm::TControlVariableConfigForm(QWidget* owner, TControlPanelVariable* field, uint32_t vendorKey,
                                                       int language)
    : TControlPanelConfigDialog(owner, field), ui_(std::make_unique<Ui::TControlVariableConfigForm>())
{
    ui_->setupUi(this);
    Ui::TControlVariableConfigForm& u = *ui_;
    BindText(u.editCaption, &a_.caption);
    BindExtent(u.editWidth, &a_.fixedWidth);
    BindAddress(u.editIndex, u.editSubIndex, &a_.index, &a_.subindex);
    BindCheck(u.cbEditable, &a_.editable);
    BindCheck(u.cbShowUnits, &a_.showDimension);
    BindCheck(u.cbShowAsBits, &a_.isBits);
    BindCheck(u.cbIsDateTime, &a_.isDateTime);
    BindCheck(u.cbColoring, &a_.coloring);
    QLineEdit* const from[3] = {u.editColor1From, u.editColor2From, u.editColor3From};
    QLineEdit* const to[3] = {u.editColor1To, u.editColor2To, u.editColor3To};
    QPushButton* const colors[3] = {u.panelBackColor1, u.panelBackColor2, u.panelBackColor3};
    for (size_t i = 0; i < 3; ++i) {
        BindReal(from[i], &a_.bands[i].from);
        BindReal(to[i], &a_.bands[i].to);
        // A band's colour has no reset button, hence the null pointer.
        BindColor(colors[i], nullptr, &a_.bands[i].color, 0, [this] { LoadExtras(); });
    }
    BindFont(u.editFontSize, u.cbFontBold, &a_.font);
    // The clicked signal comes from the user only; when the attributes are loaded, LoadExtras sets
    // the group's state.
    connect(u.cbColoring, &QCheckBox::clicked, this, [this](bool on) { ui_->gbColoring->setEnabled(on); });

    // The enumerations of the key's text base, loaded when this machine has it and not loaded yet
    // (an empty base is never made up for a missing file).
    u.cbBindedEnum->addItem(TranslateText("НЕТ ПРИВЯЗКИ"));
    TextBasePtr base = FindTextBase(vendorKey);
    std::error_code ec;
    // The error code keeps exists() from throwing. A failed load leaves base null, and the list
    // then holds only its first entry.
    if (!base && std::filesystem::exists(AppPath(TextBaseFileName(vendorKey)), ec) && LoadTextBase(vendorKey))
        base = FindTextBase(vendorKey);
    if (base) {
        for (const auto& [id, set] : base->sets) {
            std::string item = std::to_string(id) + " :";
            // Each text is followed by a slash, the last one too: id 7 with the texts Off and On
            // reads "7 :Off/On/".
            for (const SetTextItem& t : set) item += SelectLangText(t, language) + "/";
            u.cbBindedEnum->addItem(QString::fromStdString(item));
            // Filled in the same order as the list; LoadExtras and StoreExtras depend on that.
            enumIds_.push_back(id);
        }
    }
    // A text base's longest line would make the dialog wider than the screen: the list keeps a
    // bounded width, and each line is shown whole as its tool tip (and in the open list).
    u.cbBindedEnum->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    u.cbBindedEnum->setMinimumContentsLength(kEnumListChars);
    for (int i = 0; i < u.cbBindedEnum->count(); ++i)
        u.cbBindedEnum->setItemData(i, u.cbBindedEnum->itemText(i), Qt::ToolTipRole);
    // Qt sends activated only for a choice by the user, not for setCurrentIndex, so loading the
    // dialog does not count as a choice.
    connect(u.cbBindedEnum, qOverload<int>(&QComboBox::activated), this, [this] { enumChosen_ = true; });
    FinishSetup([this, field] { a_ = field->Attributes(); }, [this, field] { field->SetAttributes(a_); });
}

TControlVariableConfigForm::~TControlVariableConfigForm() = default;

QLineEdit* TControlVariableConfigForm::FirstEdit() { return ui_->editCaption; }

void TControlVariableConfigForm::LoadExtras()
{
    Ui::TControlVariableConfigForm& u = *ui_;
    enumChosen_ = false;
    const auto at = std::find(enumIds_.begin(), enumIds_.end(), a_.enumId);
    // With the ids 3, 7 and 12, an enumId of 7 selects position 2. A negative id, or one that is
    // not in the list, selects position 0.
    u.cbBindedEnum->setCurrentIndex(a_.enumId < 0 || at == enumIds_.end() ? 0 : 1 + int(at - enumIds_.begin()));
    u.gbColoring->setEnabled(a_.coloring);
    QPushButton* const colors[3] = {u.panelBackColor1, u.panelBackColor2, u.panelBackColor3};
    for (size_t i = 0; i < 3; ++i) ShowColors(colors[i], a_.bands[i].color, clWindowText);
}

void TControlVariableConfigForm::StoreExtras()
{
    // An id this machine's text base lacks stays bound unless the user chose another item.
    if (!enumChosen_) return;
    const int pos = ui_->cbBindedEnum->currentIndex();
    // The reverse of LoadExtras: position 2 gives enumIds_[1], while position 0 or no selection
    // gives -1, meaning no binding.
    a_.enumId = pos <= 0 || pos > int(enumIds_.size()) ? -1 : enumIds_[size_t(pos - 1)];
}
