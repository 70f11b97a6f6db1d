/*
 * Shows one element's value in four notations. ShowElement passes the real value to
 * MakeViewVarTexts, which formats the decimal text from the value itself and the other three from
 * the word ViewVarWord makes of it. So 3.7 keeps its fraction in decimal while the word is 3.
 */
#include "shell/windows/UnitViewVar.h"

#include "common/Helpers.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Numbers.h"
#include "shell/ElementGrid.h"
#include "ui_UnitViewVar.h"

#include <cmath>

TFormViewVar* FormViewVar = nullptr;

uint32_t ViewVarWord(double value)
{
    // NaN fails every comparison below and would reach the integer cast, where its result is
    // undefined.
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    if (whole <= -2147483648.0) return 0x80000000u;
    if (whole >= 4294967295.0) return 0xFFFFFFFFu;
    // Within the two ranges: the signed and the unsigned reading give the same 32 bits.
    return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

ViewVarTexts MakeViewVarTexts(double value)
{
    const uint32_t v = ViewVarWord(value);
    // The width follows the word, not the value: 300 takes 16 digits, while -1 becomes 0xFFFFFFFF
    // and takes all 32.
    const int bits = v > 65535u ? 32 : v > 255u ? 16 : 8;
    ViewVarTexts t;
    t.dec = QString::fromStdString(FloatToStr(value));
    t.hex = QString::fromStdString(FormatC("%08X", v));
    t.bin = QString::fromStdString(BitsToText(v, bits));
    t.binPoints = QString::fromStdString(BitsToDottedText(v, bits));
    return t;
}

TFormViewVar::TFormViewVar(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFormViewVar>())
{
    ui_->setupUi(this);
    connect(ui_->Button1, &QPushButton::clicked, this, &TFormViewVar::Button1Click);
    FormCreate();
}

TFormViewVar::~TFormViewVar()
{
    if (FormViewVar == this) FormViewVar = nullptr;
}

void TFormViewVar::FormCreate()
{
    // Binary digits are read by their column.
    for (QWidget* edit : std::initializer_list<QWidget*>{ui_->EditDec, ui_->EditHex, ui_->EditBin, ui_->EditBinPoints})
        edit->setFont(MonospacedFont(9));
    TranslateForm(this);
}

void TFormViewVar::ShowElement(const TOdElement& e)
{
    const ViewVarTexts t = MakeViewVarTexts(e.realValue);
    ui_->LabelName->setText(QString::fromStdString(e.displayName.str()));
    ui_->EditDec->setText(t.dec);
    ui_->EditHex->setText(t.hex);
    ui_->EditBin->setText(t.bin);
    ui_->EditBinPoints->setText(t.binPoints);
    // Wide enough for 32 dotted digits.
    const int wanted = QFontMetrics(ui_->EditBinPoints->font()).horizontalAdvance(QString(40, '0')) + 12;
    // With a dot after every four, 32 digits take at most 40 characters. The minimum is only ever
    // raised here.
    if (ui_->EditBinPoints->width() < wanted) ui_->EditBinPoints->setMinimumWidth(wanted);
    // The viewer may already be open behind another window, so it is also raised and activated.
    show();
    raise();
    activateWindow();
}

void TFormViewVar::Button1Click() { close(); }
