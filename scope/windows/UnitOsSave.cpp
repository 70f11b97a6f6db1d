/*
 * Lets the user choose a kind of file and its options, then has the page export the oscillogram
 * shown. The constructor wires the widgets and restores the stored choices; every showing then
 * runs FormShow, which picks the screen or the whole data anew and fills the memo with a fresh
 * description. The widgets hold the state between the steps: saving reads the kind, the table's
 * options and the memo back from them, so the description is written as the user left it. Both
 * ways of closing pass through done, where the choices are stored.
 */
#include "scope/windows/UnitOsSave.h"

#include "canopen/DeviceList.h"
#include "common/DateTime.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/windows/FormStorage.h"
#include "common/windows/FormTexts.h"
#include "scope/ScopeExport.h"
#include "scope/ScopeWindow.h"
#include "scope/windows/ScopePage.h"
#include "ui_UnitOsSave.h"

#include <QButtonGroup>
#include <QFileInfo>

TFormOsSave* FormOsSave = nullptr;

namespace {

// RestoreProperties and StoreProperties must name the same section, or the values kept by the last
// run are not found.
const QString kSection = "FormOsSave";

}  // namespace

TFormOsSave::TFormOsSave(TScopePage& page, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormOsSave>()), page_(page)
{
    ui_->setupUi(this);
    setModal(true);
    // The three kinds of file are one choice. As siblings of every other radio button of the window
    // they would share their exclusivity with all of them, and the checked kind could be clicked off.
    auto* kinds = new QButtonGroup(this);
    kinds->setExclusive(true);
    for (QRadioButton* kind : {ui_->RadioButtonPic, ui_->RadioButtonPNG, ui_->RadioButtonExcel}) kinds->addButton(kind);
    connect(ui_->Button1, &QPushButton::clicked, this, &TFormOsSave::ButtonSavePic);
    connect(ui_->ButtonCancel, &QPushButton::clicked, this, &TFormOsSave::ButtonCancelClick);
    // A radio button raises clicked for the user's click but not for setChecked, so code that
    // checks one of these has to show or hide the panel that depends on it, as RestoreProperties
    // and FormShow do.
    connect(ui_->RadioButtonPic, &QRadioButton::clicked, this, &TFormOsSave::RadioButtonPicClick);
    connect(ui_->RadioButtonPNG, &QRadioButton::clicked, this, &TFormOsSave::RadioButtonPNGClick);
    connect(ui_->RadioButtonExcel, &QRadioButton::clicked, this, &TFormOsSave::RadioButtonExcelClick);
    connect(ui_->OnScreen, &QRadioButton::clicked, this, &TFormOsSave::OnScreenClick);
    connect(ui_->AllData, &QRadioButton::clicked, this, &TFormOsSave::AllDataClick);
    connect(ui_->rbTabSeparator, &QRadioButton::clicked, this, &TFormOsSave::rbTabSeparatorClick);
    connect(ui_->rbSymbol, &QRadioButton::clicked, this, &TFormOsSave::rbSymbolClick);
    TranslateForm(this);
    RestoreProperties();
}

TFormOsSave::~TFormOsSave() = default;

void TFormOsSave::RestoreProperties()
{
    ui_->CSpinEditSampleTime->setValue(ReadFormValue(kSection, "CSpinEditSampleTime.Value", 1).toInt());
    // This pair lasts only until the window is shown, when FormShow checks one of the two by the
    // kind of oscilloscope.
    ui_->AllData->setChecked(ReadFormValue(kSection, "AllData.Checked", true).toBool());
    ui_->OnScreen->setChecked(ReadFormValue(kSection, "OnScreen.Checked", false).toBool());
    // The table is tried first, then BMP, and PNG is what remains, also when nothing is stored
    // yet; PNG therefore needs no stored value.
    if (ReadFormValue(kSection, "RadioButtonExcel.Checked", false).toBool()) ui_->RadioButtonExcel->setChecked(true);
    else if (ReadFormValue(kSection, "RadioButtonPic.Checked", false).toBool()) ui_->RadioButtonPic->setChecked(true);
    else ui_->RadioButtonPNG->setChecked(true);
    // Only a stored 1 chooses the second item; any other number chooses the first.
    const bool skip = ReadFormValue(kSection, "RadioGroupNoData.ItemIndex", 0).toInt() == 1;
    (skip ? ui_->RadioGroupNoDataItem1 : ui_->RadioGroupNoDataItem0)->setChecked(true);
    InitialDir = ReadFormValue(kSection, "SaveDialog1.InitialDir", QString()).toString();
    ui_->GroupBoxExcelSave->setVisible(ui_->RadioButtonExcel->isChecked());
    ui_->DecimationPanel->setVisible(ui_->AllData->isChecked());
}

// The keys and the 0 or 1 of RadioGroupNoData have to match what RestoreProperties reads.
void TFormOsSave::StoreProperties() const
{
    SaveFormValues(kSection, {
                                 {"CSpinEditSampleTime.Value", ui_->CSpinEditSampleTime->value()},
                                 {"AllData.Checked", ui_->AllData->isChecked()},
                                 {"OnScreen.Checked", ui_->OnScreen->isChecked()},
                                 {"RadioButtonExcel.Checked", ui_->RadioButtonExcel->isChecked()},
                                 {"RadioButtonPic.Checked", ui_->RadioButtonPic->isChecked()},
                                 {"RadioGroupNoData.ItemIndex", ui_->RadioGroupNoDataItem1->isChecked() ? 1 : 0},
                                 {"SaveDialog1.InitialDir", InitialDir},
                             });
}

void TFormOsSave::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormOsSave::done(int result)
{
    // Accepting and rejecting both end here, so the choices are kept after a cancel too.
    StoreProperties();
    QDialog::done(result);
}

void TFormOsSave::FormShow()
{
    const Toscilloscope* scope = page_.Scope();
    // Only kind 'A' offers the whole data; another kind, or no oscilloscope at all, falls back to
    // the screen's points.
    const bool continuous = scope && scope->Kind() == 'A';
    ui_->AllData->setEnabled(continuous);
    if (continuous) ui_->AllData->setChecked(true);
    else ui_->OnScreen->setChecked(true);
    ui_->DecimationPanel->setVisible(ui_->AllData->isChecked());
    (DecimalSeparator.load() == ',' ? ui_->rgDecimalSeparatorItem1 : ui_->rgDecimalSeparatorItem0)->setChecked(true);
    // The text is built anew at each showing, so additions typed into the memo earlier are
    // replaced.
    QStringList lines;
    for (const std::string& line : FillDescription()) lines << QString::fromStdString(line);
    ui_->Memo1->setPlainText(lines.join('\n'));
}

std::vector<std::string> TFormOsSave::FillDescription() const
{
    const Toscilloscope* scope = page_.Scope();
    if (!scope) return {};
    // Of the panel's values only those tagged 4100 go into the description, as pairs of caption
    // and value.
    PanelValueTexts values;
    for (const PanelValueText& v : ScopeWin().PanelSnapshot())
        if (v.tag == 4100) values.emplace_back(v.caption, v.value);
    return ScopeDescription(*scope, page_.GridSlots(), ScopeWin().DeviceName(), CurrentNode.load(), values, Now());
}

void TFormOsSave::ButtonSavePic()
{
    const Toscilloscope* scope = page_.Scope();
    if (!scope || page_.RefuseIncompleteCapture(this)) return;
    // A captured oscillogram of kind 'B' is named after the time of its capture, anything else
    // after the present time. Semicolons stand between hours, minutes and seconds because a
    // Windows file name cannot hold a colon.
    const QString name = QString::fromStdString(
        FormatDateTime("yyyy-mm-dd_hh;nn;ss", scope->Kind() == 'B' && scope->HasCapture() ? scope->captureTime : Now()));
    // The mode is the letter handed to Export: 'B' for BMP, 'P' for PNG, 'A' for a table of all
    // data and 'S' for one of the screen's points.
    struct Kind {
        const char* suffix;
        const char* filter;
        char mode;
    };
    const Kind kind = ui_->RadioButtonPic->isChecked()   ? Kind{"bmp", "Bitmap files (*.bmp)", 'B'}
                      : ui_->RadioButtonPNG->isChecked() ? Kind{"png", "PNG files (*.png)", 'P'}
                                                         : Kind{"csv", "CSV files (*.csv)", ui_->AllData->isChecked() ? 'A' : 'S'};
    // The table is written in windows-1251: a separator it cannot carry is refused before anything
    // is asked or written.
    const QString symbol = ui_->LE_Separator->text();
    std::string separator = "\t";
    // Only the first character of the field counts, so ";," gives ";". A character stored as a
    // surrogate pair takes two units, and both are kept because half of one cannot be turned into
    // UTF-8. The test for an empty field comes before at(0), which needs a character to be there.
    if (!ui_->rbTabSeparator->isChecked()) separator = symbol.isEmpty() ? ";" : symbol.left(symbol.at(0).isHighSurrogate() ? 2 : 1).toStdString();
    // Pictures pass without this check, as they use no separator.
    if (kind.mode != 'B' && kind.mode != 'P' && !CsvSeparatorFits(separator)) {
        MessageBox(QString::fromStdString(FormatTranslated("Символ '%s' нельзя использовать как разделитель столбцов",
                                                           separator.c_str())),
                   TranslateText("Ошибка"), MsgButtons::Ok, MsgIcon::Error, this);
        ui_->LE_Separator->setFocus();
        return;
    }
    // Until a folder is known, the bare file name is proposed.
    const QString proposed = (InitialDir.isEmpty() ? QString() : InitialDir + "/") + name + "." + kind.suffix;
    const QString file = SaveFileDialog(QString(), proposed, kind.filter, kind.suffix, this);
    if (!file.isEmpty()) {
        InitialDir = QFileInfo(file).absolutePath();
        CsvRequest csv;
        csv.stepSeconds = ui_->CSpinEditSampleTime->value();
        csv.skipMissing = ui_->RadioGroupNoDataItem1->isChecked();
        // An empty separator field stands for ";".
        csv.separator = separator;
        csv.decimal = ui_->rgDecimalSeparatorItem1->isChecked() ? ',' : '.';
        // The description follows only a successful export, so a failed one leaves no description
        // behind. Its name keeps the first suffix: "a.png" gets "a.png.txt".
        if (page_.Export(kind.mode, file, csv)) {
            std::vector<std::string> lines;
            for (const QString& line : ui_->Memo1->toPlainText().split('\n')) lines.push_back(line.toStdString());
            WriteScopeDescription(lines, PathFromText((file + ".txt").toStdString()));
        }
    }
    accept();
}

void TFormOsSave::ButtonCancelClick() { reject(); }

void TFormOsSave::RadioButtonPicClick() { ui_->GroupBoxExcelSave->hide(); }

void TFormOsSave::RadioButtonPNGClick() { ui_->GroupBoxExcelSave->hide(); }

void TFormOsSave::RadioButtonExcelClick() { ui_->GroupBoxExcelSave->show(); }

void TFormOsSave::OnScreenClick() { ui_->DecimationPanel->hide(); }

void TFormOsSave::AllDataClick() { ui_->DecimationPanel->show(); }

// The field is only disabled and keeps its text for a change back to rbSymbol.
void TFormOsSave::rbTabSeparatorClick() { ui_->LE_Separator->setEnabled(false); }

void TFormOsSave::rbSymbolClick() { ui_->LE_Separator->setEnabled(true); }
