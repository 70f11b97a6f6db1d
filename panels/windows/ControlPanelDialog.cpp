#include "panels/windows/ControlPanelDialog.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/windows/FormTexts.h"
#include "panels/windows/ControlPanel.h"

#include <QAbstractButton>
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

}  // namespace

TControlPanelConfigDialog::TControlPanelConfigDialog(QWidget* owner, QWidget* component)
    : QDialog(owner), component_(component)
{
}

void TControlPanelConfigDialog::FinishSetup()
{
    setWindowFlag(Qt::Tool, true);
    setModal(true);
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
    LoadControls();
    if (QLineEdit* first = FirstEdit()) {
        first->setFocus();
        first->selectAll();
    }
    adjustSize();
    PlaceConfigDialog(this, component_);
}

void TControlPanelConfigDialog::done(int result)
{
    if (!applied_) {
        applied_ = true;
        ApplyAll();
    }
    QDialog::done(result);
}

void TControlPanelConfigDialog::OnEnter(QLineEdit* edit, std::function<void()> apply)
{
    connect(edit, &QLineEdit::returnPressed, this, [apply = std::move(apply)] { apply(); });
}

void TControlPanelConfigDialog::DigitsOnly(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setValidator(new CharValidator(edit, Digit, false));
}

void TControlPanelConfigDialog::HexOnly(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setValidator(new CharValidator(edit, [](QChar c) { return Digit(c) || (c >= 'A' && c <= 'F'); }, true));
}

void TControlPanelConfigDialog::RealOnly(QLineEdit* edit)
{
    edit->setValidator(new CharValidator(
        edit, [](QChar c) { return Digit(c) || c == '+' || c == '-' || c == ',' || c == '.' || c == 'e' || c == 'E'; }, false));
}

void TControlPanelConfigDialog::Cp1251Only(QLineEdit* edit)
{
    edit->setValidator(new CharValidator(edit, [](QChar c) { return CodePointToCp1251Byte(c.unicode()) >= 0; }, false));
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
