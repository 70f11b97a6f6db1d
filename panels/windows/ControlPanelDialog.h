// What the configuration dialogs of the seven component kinds share: opened modally for one
// component and placed beside it, translated once, the first edit focused with its text selected;
// Enter applies the edit it is pressed in, and closing the dialog in any way (Escape included)
// applies every field: there is no cancel. Edits take only what their field can hold.
//
// A dialog binds its controls to the fields of a copy of the component's attributes (Bind...);
// showing loads every bound control from the component, Enter in a bound edit stores that edit and
// applies the copy to the component, closing stores every bound control and applies.
#pragma once

#include "panels/ColorRef.h"
#include "panels/ComponentXml.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QWidget;

class TControlPanelConfigDialog : public QDialog {
    Q_OBJECT

public:
    TControlPanelConfigDialog(QWidget* owner, QWidget* component);

    // Closing in any way applies every field, once.
    void done(int result) override;

protected:
    // Called once the controls are bound (after setupUi): translation, tool window, buttons that
    // never act on Enter. `reload` copies the component's attributes into the dialog's copy,
    // `apply` gives the copy to the component.
    void FinishSetup(std::function<void()> reload, std::function<void()> apply);
    // The edit that has the focus on show; nullptr: none.
    virtual QLineEdit* FirstEdit() = 0;
    // Shown after the bound controls were loaded (the parts of a dialog that are not bound).
    virtual void LoadExtras() {}
    // Stored after the bound controls, before the copy is applied.
    virtual void StoreExtras() {}

    void showEvent(QShowEvent* event) override;

    // Controls bound to fields of the dialog's copy of the attributes.
    // A text (windows-1251 characters only); `normalise` puts the locale's decimal separator in.
    void BindText(QLineEdit* edit, std::string* field, bool normalise = false, bool onEnter = true);
    // A real-number text (digits, sign, separators, exponent), stored with the locale's separator.
    void BindReal(QLineEdit* edit, std::string* field, bool filter = true);
    // A decimal number of at most maxLength digits; a text that does not read keeps the value, and
    // a number above the maximum is taken (and shown) as the maximum.
    void BindDecimal(QLineEdit* edit, int maxLength, int32_t* field, int32_t maximum = INT32_MAX);
    // A width or a height: at most the bound of components (as a profile's sizes are).
    void BindExtent(QLineEdit* edit, int32_t* field);
    // An index and a subindex, shown "%04X" and "%02X", typed in hexadecimal (capitals); Enter in
    // either applies both and shows them formatted.
    void BindAddress(QLineEdit* index, QLineEdit* subindex, int32_t* indexField, int32_t* subindexField);
    // A check box stored on closing, or (atOnce) applied when clicked.
    void BindCheck(QCheckBox* box, bool* field, bool atOnce = false);
    // The font's size (Enter applies) and bold (applied when clicked).
    void BindFont(QLineEdit* size, QCheckBox* bold, FontAttrs* font);
    // A colour chosen with the colour dialog (`choose`) and reset (`reset`), applied at once; then
    // `shown` repaints the previews.
    void BindColor(QAbstractButton* choose, QAbstractButton* reset, ColorRef* field, ColorRef resetTo,
                   std::function<void()> shown);

    // Gives the dialog's copy to the component.
    void Apply();
    // The colour dialog preset to the colour; true and the colour changed when one was chosen.
    bool ChooseColor(ColorRef& color);
    // A colour preview: its face in the background colour, its text in the text colour.
    static void ShowColors(QAbstractButton* preview, ColorRef background, ColorRef text);

    QWidget* component_;

private:
    struct Bound {
        std::function<void()> load;
        std::function<void()> store;
    };
    void OnEnter(QLineEdit* edit, std::function<void()> store);

    std::vector<Bound> bound_;
    std::function<void()> reload_;
    std::function<void()> apply_;
    bool applied_ = false;
};
