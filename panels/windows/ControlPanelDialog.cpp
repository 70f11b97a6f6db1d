/*
 * Carries values between a dialog's controls and the derived dialog's copy of the attributes. Each
 * Bind method but BindColor adds a load and store pair to bound_; showEvent runs the loads after
 * reload_ has refreshed the copy, and done runs the stores before apply_. The pairs keep raw
 * pointers to controls and fields, so the copy must live as long as the dialog and be refilled in
 * place. A derived constructor calls setupUi, then the Bind methods, then FinishSetup.
 */
#include "panels/windows/ControlPanelDialog.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/windows/FormTexts.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/windows/ControlPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

namespace {

// Accepts a text whose every character passes `allowed`; `upper` makes small letters capitals.
class CharValidator : public QValidator {
public:
    CharValidator(QObject* parent, std::function<bool(QChar)> allowed, bool upper)
        : QValidator(parent), allowed_(std::move(allowed)), upper_(upper)
    {
    }
    // Invalid makes the edit refuse the typed or pasted change. An empty text is Acceptable, so
    // the user can clear an edit, and Enter still works there. Capitals are made before the test:
    // "1f" becomes "1F" and passes Hex, which knows no small letters.
    State validate(QString& input, int&) const override
    {
        if (upper_) input = input.toUpper();
        for (const QChar c : input)
            if (!allowed_(c)) return Invalid;
        return Acceptable;
    }

private:
    std::function<bool(QChar)> allowed_;
    bool upper_;
};

bool Digit(QChar c) { return c >= '0' && c <= '9'; }
bool Hex(QChar c) { return Digit(c) || (c >= 'A' && c <= 'F'); }
// Characters are tested one by one, not the number as a whole: "1e-5" passes, and so does a lone
// "-".
bool RealChar(QChar c) { return Digit(c) || c == '+' || c == '-' || c == ',' || c == '.' || c == 'e' || c == 'E'; }
bool Cp1251Char(QChar c) { return CodePointToCp1251Byte(c.unicode()) >= 0; }

void Filter(QLineEdit* edit, bool (*allowed)(QChar), bool upper = false)
{
    // setValidator does not take ownership; the edit as parent deletes the validator.
    edit->setValidator(new CharValidator(edit, allowed, upper));
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

// The dialog belongs to the topmost of the program's windows (as the designer does): a modal
// dialog under a window that stays on top (the profiles window) would block it from beneath. It
// places itself beside its component, again once the window manager has framed it.
TControlPanelConfigDialog::TControlPanelConfigDialog(QWidget* owner, QWidget* component)
    : QDialog(DialogOwner(owner)), component_(component)
{
    PlaceWhenShown(this, [this] { PlaceConfigDialog(this, component_); });
}

void TControlPanelConfigDialog::FinishSetup(std::function<void()> reload, std::function<void()> apply)
{
    reload_ = std::move(reload);
    apply_ = std::move(apply);
    setWindowFlag(Qt::Tool, true);
    setModal(true);
    // The search finds only buttons that exist already, hence after setupUi. An auto-default
    // button in a QDialog would be pressed by Enter, along with the edit's own action.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    TranslateForm(this);
}

void TControlPanelConfigDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    applied_ = false;
    // The copy must be fresh before the loads read it, and LoadExtras comes last as it may use the
    // same copy.
    if (reload_) reload_();
    for (const Bound& b : bound_) b.load();
    LoadExtras();
    if (QLineEdit* first = FirstEdit()) {
        first->setFocus();
        // Selected after loading, because setText drops a selection.
        first->selectAll();
    }
    adjustSize();
    PlaceConfigDialog(this, component_);
}

void TControlPanelConfigDialog::done(int result)
{
    if (!applied_) {
        // Set before storing, so that a second done() arriving during Apply does not store again.
        // showEvent clears it for the next showing.
        applied_ = true;
        for (const Bound& b : bound_) b.store();
        StoreExtras();
        Apply();
    }
    QDialog::done(result);
}

void TControlPanelConfigDialog::Apply()
{
    if (apply_) apply_();
}

void TControlPanelConfigDialog::OnEnter(QLineEdit* edit, std::function<void()> store)
{
    // Apply hands over the whole copy, so what was typed in other edits without Enter goes out
    // with its previous value.
    connect(edit, &QLineEdit::returnPressed, this, [this, store = std::move(store)] {
        store();
        Apply();
    });
}

void TControlPanelConfigDialog::BindText(QLineEdit* edit, std::string* field, bool normalise, bool onEnter)
{
    Filter(edit, Cp1251Char);
    const auto store = [edit, field, normalise] { *field = normalise ? NormalizeDecimalSeparator(Text(edit)) : Text(edit); };
    bound_.push_back({[edit, field] { edit->setText(QString::fromStdString(*field)); }, store});
    if (onEnter) OnEnter(edit, store);
}

void TControlPanelConfigDialog::BindReal(QLineEdit* edit, std::string* field, bool filter)
{
    if (filter) Filter(edit, RealChar);
    // There is no OnEnter here: Enter leaves the field as it is, and the text is stored on
    // closing.
    bound_.push_back({[edit, field] { edit->setText(QString::fromStdString(*field)); },
                      [edit, field] { *field = NormalizeDecimalSeparator(Text(edit)); }});
}

void TControlPanelConfigDialog::BindDecimal(QLineEdit* edit, int maxLength, int32_t* field, int32_t maximum)
{
    edit->setMaxLength(maxLength);
    Filter(edit, Digit);
    const auto store = [edit, field, maximum] {
        *field = ParseDecimalField(Text(edit), *field);
        // A number above what the field can hold shows as the most it holds.
        if (*field > maximum) {
            *field = maximum;
            // With a maximum of 500, a typed 900 is stored as 500 and the edit is corrected to
            // match.
            edit->setText(QString::number(maximum));
        }
    };
    bound_.push_back({[edit, field] { edit->setText(QString::number(*field)); }, store});
    OnEnter(edit, store);
}

void TControlPanelConfigDialog::BindExtent(QLineEdit* edit, int32_t* field)
{
    // Four digits allow up to 9999, which is lowered to the bound; the digit filter keeps out a
    // minus sign.
    BindDecimal(edit, 4, field, kMaxComponentExtent);
}

void TControlPanelConfigDialog::BindAddress(QLineEdit* index, QLineEdit* subindex, int32_t* indexField,
                                            int32_t* subindexField)
{
    index->setMaxLength(4);
    subindex->setMaxLength(2);
    Filter(index, Hex, true);
    Filter(subindex, Hex, true);
    const auto load = [=] {
        index->setText(QString::fromStdString(HexFieldText(*indexField, 4)));
        subindex->setText(QString::fromStdString(HexFieldText(*subindexField, 2)));
    };
    const auto store = [=] {
        *indexField = ParseHexField(Text(index), *indexField);
        *subindexField = ParseHexField(Text(subindex), *subindexField);
    };
    bound_.push_back({load, store});
    for (QLineEdit* e : {index, subindex})
        connect(e, &QLineEdit::returnPressed, this, [this, load, store] {
            store();
            // Loading again shows the stored numbers formatted: "1F" as an index is stored as 31
            // and comes back as "001F". A text that did not read gives way to the value kept.
            load();
            Apply();
        });
}

void TControlPanelConfigDialog::BindCheck(QCheckBox* box, bool* field, bool atOnce)
{
    bound_.push_back({[box, field] { box->setChecked(*field); }, [box, field] { *field = box->isChecked(); }});
    // The load's setChecked does not emit clicked, so showing the dialog applies nothing.
    if (atOnce)
        connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
            *field = on;
            Apply();
        });
}

void TControlPanelConfigDialog::BindFont(QLineEdit* size, QCheckBox* bold, FontAttrs* font)
{
    BindDecimal(size, 3, &font->size);
    BindCheck(bold, &font->bold, true);
}

void TControlPanelConfigDialog::BindColor(QAbstractButton* choose, QAbstractButton* reset, ColorRef* field,
                                          ColorRef resetTo, std::function<void()> shown)
{
    // Colours have no entry in bound_: the field changes as soon as one is chosen, so closing has
    // nothing to store. A cancelled choice neither applies nor repaints.
    connect(choose, &QAbstractButton::clicked, this, [this, field, shown] {
        if (!ChooseColor(*field)) return;
        Apply();
        shown();
    });
    if (reset)
        connect(reset, &QAbstractButton::clicked, this, [this, field, resetTo, shown] {
            *field = resetTo;
            Apply();
            shown();
        });
}

bool TControlPanelConfigDialog::ChooseColor(ColorRef& color)
{
    QColor chosen = ColorRefToQColor(color, palette());
    if (!ColorDialog(chosen, QString(), this)) return false;
    color = QColorToColorRef(chosen);
    return true;
}

void TControlPanelConfigDialog::ShowColors(QAbstractButton* preview, ColorRef background, ColorRef text)
{
    preview->setAutoFillBackground(true);
    SetBackgroundColor(preview, background);
    SetTextColor(preview, text);
}
