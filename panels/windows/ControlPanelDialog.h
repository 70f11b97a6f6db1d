// What the configuration dialogs of the seven component kinds share: opened modally for one
// component and placed beside it, translated once, the first edit focused with its text selected;
// Enter applies the edit it is pressed in, and closing the dialog in any way (Escape included)
// applies every field: there is no cancel. Edits take only what their field can hold.
#pragma once

#include "panels/ColorRef.h"

#include <QDialog>
#include <functional>

class QAbstractButton;
class QLineEdit;
class QWidget;

class TControlPanelConfigDialog : public QDialog {
    Q_OBJECT

public:
    TControlPanelConfigDialog(QWidget* owner, QWidget* component);

    // Closing in any way applies every field, once.
    void done(int result) override;

protected:
    // Called once the form's controls exist (after setupUi): translation, tool window, buttons that
    // never act on Enter.
    void FinishSetup();
    // The component's values into the controls.
    virtual void LoadControls() = 0;
    // Every field from the controls into the component.
    virtual void ApplyAll() = 0;
    // The edit that has the focus on show; nullptr: none.
    virtual QLineEdit* FirstEdit() = 0;

    void showEvent(QShowEvent* event) override;

    // Enter in the edit runs `apply`.
    void OnEnter(QLineEdit* edit, std::function<void()> apply);
    // Key filters: decimal digits; hexadecimal digits, small letters made capitals; the characters
    // of a real number (digits, sign, both separators, exponent); text that windows-1251 can hold.
    static void DigitsOnly(QLineEdit* edit, int maxLength);
    static void HexOnly(QLineEdit* edit, int maxLength);
    static void RealOnly(QLineEdit* edit);
    static void Cp1251Only(QLineEdit* edit);
    // The colour dialog preset to the colour; true and the colour changed when one was chosen.
    bool ChooseColor(ColorRef& color);
    // A colour preview: its face in the background colour, its text in the text colour.
    static void ShowColors(QAbstractButton* preview, ColorRef background, ColorRef text);

    QWidget* component_;

private:
    bool applied_ = false;
};
