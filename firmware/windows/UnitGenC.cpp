/*
 * Loads a linker output through LoadFirmwareImage, keeps its sections, and on request turns them
 * into a C source saved beside the loaded file. Opening a file fills Sections and OpenedPath,
 * which generation reads later, so a load has to come first. The generating_ flag is up while
 * GenerateCSource runs: its progress callback pumps window events, and the flag makes closeEvent
 * and reject refuse to close the window under it.
 */
#include "firmware/windows/UnitGenC.h"

#include "common/Dialogs.h"
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "firmware/CSourceGenerator.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareWindow.h"
#include "firmware/ImageLoader.h"
#include "ui_UnitGenC.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QShowEvent>

TFormGenC* FormGenC = nullptr;

namespace {

const char* const kOutFilter = "Binary output files (*.out)";
const char* const kElfFilter = "Executable and Linkable Format (*.elf)";

}  // namespace

TFormGenC::TFormGenC(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormGenC>())
{
    ui_->setupUi(this);
    ui_->RichEdit1->hide();
    connect(ui_->ButtonOpen, &QPushButton::clicked, this, &TFormGenC::ButtonOpenClick);
    connect(ui_->btnGen, &QPushButton::clicked, this, &TFormGenC::btnGenClick);
    connect(ui_->CB_CPUType, &QComboBox::currentIndexChanged, this, &TFormGenC::CB_CPUTypeChange);
    FormCreate();
}

TFormGenC::~TFormGenC()
{
    if (FormGenC == this) FormGenC = nullptr;
}

void TFormGenC::FormCreate() { TranslateForm(this); }

void TFormGenC::showEvent(QShowEvent* event)
{
    // Shown again by the window system, or while it generates: the button stays as it is.
    if (!event->spontaneous() && !generating_) ui_->btnGen->setEnabled(false);
    QDialog::showEvent(event);
}

void TFormGenC::closeEvent(QCloseEvent* event)
{
    // Refused while a generation runs: it lets the window's events through as it goes.
    if (generating_) event->ignore();
    else QDialog::closeEvent(event);
}

void TFormGenC::reject()
{
    if (!generating_) QDialog::reject();
}

void TFormGenC::AddLine(const std::string& line) { ui_->Memo1->appendPlainText(QString::fromStdString(line)); }

QString TFormGenC::Filter() const
{
    // The processor type only reorders the two filters, since the dialog starts on the first:
    // index 2 puts *.elf first, the others *.out. Both stay selectable.
    return filterIndex_ == 2 ? QString("%1;;%2").arg(kElfFilter, kOutFilter) : QString("%1;;%2").arg(kOutFilter, kElfFilter);
}

void TFormGenC::CB_CPUTypeChange()
{
    ui_->Memo1->clear();
    const int index = ui_->CB_CPUType->currentIndex();
    // Index 0 and an empty selection (-1) fall through to the error branch, which ends on type 1
    // with the *.out filter.
    if (index == 1 || index == 3 || index == 4) {
        filterIndex_ = 1;
    } else if (index == 2) {
        filterIndex_ = 2;
    } else {
        const QString item = ui_->CB_CPUType->currentText();
        ShowError(TranslateText("Данный тип процессора не поддерживается: ") + item, QString(), this);
        // Without the blocker, setting the index would run this slot again from inside itself.
        const QSignalBlocker quiet(ui_->CB_CPUType);
        ui_->CB_CPUType->setCurrentIndex(1);
        filterIndex_ = 1;
    }
}

void TFormGenC::ButtonOpenClick()
{
    const int32_t key = FirmwareFolderKey(ActiveFirmwareProfile());
    const QString path = OpenFileDialog(QString(), QString::fromStdString(RememberedFirmwareFolder(key)), Filter(), this);
    if (path.isEmpty()) return;
    ui_->Memo1->clear();
    AddLine(TranslateText("Открываю файл: ").toStdString() + path.toStdString());
    ui_->btnGen->setEnabled(false);
    // Index 0 is no loadable type, so it quietly becomes 1 here. The blocker keeps
    // CB_CPUTypeChange from clearing the line just written to the memo.
    if (ui_->CB_CPUType->currentIndex() == 0) {
        const QSignalBlocker quiet(ui_->CB_CPUType);
        ui_->CB_CPUType->setCurrentIndex(1);
    }
    const int index = ui_->CB_CPUType->currentIndex();
    if (index < 0) {
        ShowError(TranslateText("Неизвестный тип процессора: ") + ui_->CB_CPUType->currentText(), QString(), this);
        return;
    }

    ImageLoadRequest request;
    request.path = path.toStdString();
    request.typeIndex = index;
    request.typeName = ui_->CB_CPUType->currentText().toStdString();
    request.use = ImageLoadFor::Generator;
    request.osProductName = ProgramSettings.OsProductName;
    request.productName = FirmwareWin().ProductName();
    request.rememberFolderKey = key;
    ImageLoadResult result = LoadFirmwareImage(request);
    for (const std::string& line : result.lines) AddLine(line);
    if (!result.box.empty()) {
        if (result.boxIsError) ShowError(QString::fromStdString(result.box), QString(), this);
        else ShowMessage(QString::fromStdString(result.box), this);
    }
    // The old sections give way only when the loader reports the image cleared. Otherwise the
    // earlier image stays, and the button below comes back on for it.
    if (result.imageCleared) Sections = std::move(result.sections);
    if (result.ok) {
        // Set only on success: the folder of this path is where btnGenClick saves the C file.
        OpenedPath = request.path;
        for (const std::string& line : result.summary) AddLine(line);
    }
    ui_->btnGen->setEnabled(Sections.Count() > 0);
}

void TFormGenC::btnGenClick()
{
    ui_->ProgressBarProgramming->setValue(0);
    // Undoes the locking of a run; the exit without an image and the normal end share it. The exit
    // for an unsupported type comes before anything is locked and does without it.
    const auto done = [this] {
        ui_->RichEdit1->clear();
        ui_->ButtonOpen->setEnabled(true);
        ui_->btnGen->setEnabled(true);
        generating_ = false;
    };
    if (Sections.Count() == 0) {
        AddLine(TranslateText("Ошибка: файл не загружен").toStdString());
        done();
        return;
    }
    const int index = ui_->CB_CPUType->currentIndex();
    const std::string name = GeneratedCFileName(index);
    if (name.empty()) {
        AddLine(TranslateText("Данный тип процессора не поддерживается: ").toStdString() +
                ui_->CB_CPUType->currentText().toStdString());
        // With signals on, CB_CPUTypeChange would clear the memo and take the message just added
        // with it.
        const QSignalBlocker quiet(ui_->CB_CPUType);
        ui_->CB_CPUType->setCurrentIndex(1);
        return;
    }
    // Both buttons are locked before the generator starts, because processEvents in the callback
    // delivers clicks: a second load or a nested generation could otherwise begin halfway through
    // this one.
    ui_->ButtonOpen->setEnabled(false);
    ui_->btnGen->setEnabled(false);
    generating_ = true;
    const std::string text =
        GenerateCSource(Sections, index, FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()), [this](int64_t words, int64_t total) {
            // The share is computed in double, as an integer division would stay 0 until the last
            // word. With a maximum of 100, 512 of 2048 words give 25.
            ui_->ProgressBarProgramming->setValue(
                static_cast<int>(ui_->ProgressBarProgramming->maximum() * double(words) / double(total)));
            QCoreApplication::processEvents();
        });
    ui_->ProgressBarProgramming->setValue(0);
    // Only the folder comes from the loaded file: for fw/app.out the source goes into fw under the
    // name chosen by the processor type.
    const fs::path file = PathFromText(OpenedPath).parent_path() / name;
    std::string error;
    if (SaveCSource(file, text, &error)) {
        AddLine(TranslateText("Создан файл:").toStdString());
        AddLine(PathText(file));
    } else {
        AddLine(TranslateText("Ошибка: не удалось создать файл ").toStdString() + PathText(file));
        if (!error.empty()) AddLine(error);
    }
    done();
}
