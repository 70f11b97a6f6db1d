// The variable viewer: one element's value as a decimal number and as a 32-bit word in
// hexadecimal, binary and dotted binary, for reading bit fields and status words.
#pragma once

#include "canopen/OdElement.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

namespace Ui {
class TFormViewVar;
}

// The word the viewer shows for a real value: truncated toward zero and taken as 32 bits. Values
// beyond what a 32-bit word holds, signed or unsigned, saturate (below -2^31 to 0x80000000, above
// 2^32 - 1 to 0xFFFFFFFF); NaN gives 0.
uint32_t ViewVarWord(double value);

struct ViewVarTexts {
    QString dec;        // the real value in the shortest general form (the current separator)
    QString hex;        // the word, 8 hexadecimal digits
    QString bin;        // 8 binary digits, 16 above 255, 32 above 65535
    QString binPoints;  // the same with a dot after every four digits
};
ViewVarTexts MakeViewVarTexts(double value);

class TFormViewVar : public QDialog {
    Q_OBJECT
public:
    explicit TFormViewVar(QWidget* parent = nullptr);
    ~TFormViewVar() override;

    Ui::TFormViewVar* ui() const { return ui_.get(); }

    // Fills the viewer from the element and shows it without waiting for it.
    void ShowElement(const TOdElement& e);
    void Button1Click();

private:
    void FormCreate();

    std::unique_ptr<Ui::TFormViewVar> ui_;
};

extern TFormViewVar* FormViewVar;
