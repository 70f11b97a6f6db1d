/*
 * Runs the first programmer's window: it loads an image, gathers the settings into a
 * ProgrammerV1Setup and hands them to the ProgrammerV1 machine, which does the work over the
 * shared link. The machine reports lines, texts and its end through the sink methods at the
 * bottom, while a timer polls its counters and decides which buttons are live. goAllowed_
 * remembers that the loaded image may be started; the timer combines it with the machine being
 * idle and the node being ready. The busy state is published through FirmwareWin, and a start is
 * refused while the other programmer runs.
 */
#include "firmware/windows/UnitProgrammer.h"

#include "canopen/DeviceList.h"
#include "canopen/DriveRestarts.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "firmware/FileAge.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareWindow.h"
#include "firmware/ImageLoader.h"
#include "firmware/ProgrammerChoice.h"
#include "firmware/windows/FileAgeLabel.h"
#include "ui_UnitProgrammer.h"

#include <QLayout>
#include <QRegularExpressionValidator>
#include <QTextBlock>
#include <QTimer>

TFormProgrammer* FormProgrammer = nullptr;

namespace {

const char* const kOutFilter = "Binary output files (*.out)";
const char* const kElfFilter = "Executable and Linkable Format (*.elf)";
constexpr int kTimer1Ms = 250;

QString Tr(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// Members are initialised in the order the class declares them, so link_ has to be declared before
// machine_: the machine is built from the member after the parameter has been moved into it.
TFormProgrammer::TFormProgrammer(QWidget* parent, std::shared_ptr<ProgrammerLink> link)
    : ProgrammerDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      Sections(std::make_shared<SectionList>()),
      ui_(std::make_unique<Ui::TFormProgrammer>()),
      link_(std::move(link)),
      machine_(std::make_unique<ProgrammerV1>(link_))
{
    ui_->setupUi(this);
    // From here on the machine may call the sink methods, which write to widgets, so this follows
    // setupUi.
    machine_->SetSink(this);
    timer1_ = new QTimer(this);
    timer1_->setInterval(kTimer1Ms);
    connect(timer1_, &QTimer::timeout, this, &TFormProgrammer::Timer1Timer);
    const auto& u = *ui_;
    connect(u.ButtonOpen, &QPushButton::clicked, this, &TFormProgrammer::ButtonOpenClick);
    connect(u.ButtonGo, &QPushButton::clicked, this, &TFormProgrammer::ButtonGoClick);
    connect(u.ButtonStop, &QPushButton::clicked, this, &TFormProgrammer::ButtonStopClick);
    connect(u.ButtonReboot, &QPushButton::clicked, this, &TFormProgrammer::ButtonRebootClick);
    connect(u.ButtonHowTo, &QPushButton::clicked, this, &TFormProgrammer::ButtonHowToClick);
    connect(u.CB_CPUType, &QComboBox::currentIndexChanged, this, &TFormProgrammer::CB_CPUTypeChange);
    connect(u.cbSetErasableSectorsMask, &QCheckBox::toggled, this, &TFormProgrammer::cbSetErasableSectorsMaskClick);
    // Hexadecimal digits only: any other key is dropped.
    u.EditErasableSectorsMask->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,4}"), u.EditErasableSectorsMask));
    FormCreate();
}

TFormProgrammer::~TFormProgrammer()
{
    // The sink is taken away first so that the machine cannot call into a window that is being
    // destroyed. The machine is then released by hand, while the widgets still exist.
    machine_->SetSink(nullptr);
    machine_.reset();
    if (FormProgrammer == this) FormProgrammer = nullptr;
}

void TFormProgrammer::FormCreate()
{
    // Sets filterIndex_ to match the initial processor type. The size is fitted last because it
    // depends on the translated texts.
    CB_CPUTypeChange();
    TranslateForm(this);
    FitSize();
}

void TFormProgrammer::FitSize()
{
    // The designed size at least; longer texts (the English ones, another font) widen the window
    // rather than cut its labels, buttons and the processor list.
    layout()->activate();
    // expandedTo takes the larger value of each dimension separately: a size hint of 520 x 480
    // gives a window of 520 x 495.
    setFixedSize(QSize(461, 495).expandedTo(minimumSizeHint()).expandedTo(sizeHint()));
}

// Only the polling resumes; the first tick brings the labels and buttons up to date from the
// machine.
void TFormProgrammer::FollowRun() { timer1_->start(); }

// ProgrammerDialog::showEvent calls this only when the machine is idle, so the image and the
// counters can be dropped without disturbing a run.
void TFormProgrammer::FormShow()
{
    LogLine(4, "TFormProgrammer::FormShow");
    const auto& u = *ui_;
    u.Memo1->clear();
    Sections = std::make_shared<SectionList>();
    u.Edit_FilePath->clear();
    u.label_fileCreationDateTime->clear();
    ShowFileAge(std::nullopt, u.label_fileCreationDateTime);
    u.label_fileCreationDateTime_lab->setText(TranslateText("Дата создания: "));
    u.groupbox_firmwareInfo->setTitle(TranslateText("Прошивка"));
    ResetProgress();
    timer1_->start();
    // The flag is cleared along with the button: the timer sets the button from the flag, so
    // disabling the button alone would last only until a tick.
    goAllowed_ = false;
    u.ButtonGo->setEnabled(false);
    u.ButtonOpen->setEnabled(true);
    u.cbSmartMode->setChecked(false);
    if (const auto profile = ActiveFirmwareProfile()) {
        const QSignalBlocker quiet(u.CB_CPUType);
        // A profile whose type lies outside the list leaves the current choice alone.
        if (profile->cpuType >= 0 && profile->cpuType < u.CB_CPUType->count())
            u.CB_CPUType->setCurrentIndex(profile->cpuType);
    }
    // Called by hand because the signal was blocked, and also needed when no profile is active: it
    // replaces type 3 and sets the filter.
    CB_CPUTypeChange();
}

bool TFormProgrammer::RunIdle() const { return machine_->Idle(); }

void TFormProgrammer::FormClose()
{
    LogLine(4, "TFormProgrammer::FormClose");
    machine_->Stop();
    timer1_->stop();
    machine_->StopTimer();
    // With timer1_ stopped no later tick would withdraw the busy state, so it is withdrawn here.
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V1, false, 0);
}

QString TFormProgrammer::Filter() const
{
    return filterIndex_ == 2 ? QString("%1;;%2").arg(kElfFilter, kOutFilter) : QString("%1;;%2").arg(kOutFilter, kElfFilter);
}

void TFormProgrammer::AddMemoLine(const QString& line) { ui_->Memo1->appendPlainText(line); }

void TFormProgrammer::CB_CPUTypeChange()
{
    const int index = ui_->CB_CPUType->currentIndex();
    if (index == 3) {
        // The dual-core processors have a programmer of their own.
        const QSignalBlocker quiet(ui_->CB_CPUType);
        // The blocker keeps this slot from being entered again by its own change.
        ui_->CB_CPUType->setCurrentIndex(1);
    }
    // The index is read anew because it may just have been changed: a choice of 3 has become 1 by
    // now and gets the *.out filter.
    filterIndex_ = ui_->CB_CPUType->currentIndex() == 2 ? 2 : 1;
}

void TFormProgrammer::cbSetErasableSectorsMaskClick()
{
    ui_->EditErasableSectorsMask->setEnabled(ui_->cbSetErasableSectorsMask->isChecked());
}

void TFormProgrammer::ButtonOpenClick()
{
    if (AutoOpen) {
        LogLineF(4, "TFormProgrammer::ButtonOpenClick: auto programming file: %s", AutoFilePath.c_str());
        // Cleared before the load, so one request opens one file and the next click shows the
        // dialog again.
        AutoOpen = 0;
        // Nobody is there to answer a box: what it would say goes to the log.
        unattendedOpen_ = true;
        OpenOutfile(AutoFilePath);
        unattendedOpen_ = false;
        return;
    }
    const auto profile = ActiveFirmwareProfile();
    const QString path = OpenFileDialog(QString(), Tr(RememberedFirmwareFolder(FirmwareFolderKey(profile))), Filter(), this);
    if (path.isEmpty()) return;
    const std::string file = path.toStdString();
    // The name is checked against the mask only for a profile with a nonzero product code.
    // Answering anything but Yes returns before OpenOutfile, so the image loaded earlier stays as
    // it was.
    if (profile && profile->productCode != 0) {
        if (const auto mask = FailedFirmwareMask(profile, file)) {
            const std::string name = PathText(PathFromText(file).filename());
            LogLineF(3, "File name '%s' doesn't match the mask '%s' in device profile", name.c_str(), mask->c_str());
            const QString question = Tr(FormatTranslated(
                "Имя файла '%s' не соответствует маске '%s' в настройках профиля\r\n\tПродолжить?", name.c_str(),
                mask->c_str()));
            if (MessageBox(question, QString(), MsgButtons::YesNo, MsgIcon::Warning, this) != MsgResult::Yes) return;
        }
    }
    LogLineF(4, "TFormProgrammer::ButtonOpenClick: file selected by user: %s", file.c_str());
    OpenOutfile(file);
}

void TFormProgrammer::OpenOutfile(const std::string& path)
{
    const auto& u = *ui_;
    // Go is withdrawn before the load, and every early return leaves it so. The flag matters as
    // much as the button, since the timer can tick while a message box below is open and would
    // switch the button on again.
    goAllowed_ = false;
    u.ButtonGo->setEnabled(false);
    ImageLoadRequest request;
    request.path = path;
    request.typeIndex = u.CB_CPUType->currentIndex();
    request.typeName = u.CB_CPUType->currentText().toStdString();
    request.use = ImageLoadFor::Programmer;
    request.osProductName = ProgramSettings.OsProductName;
    request.productName = FirmwareWin().ProductName();
    request.rememberFolderKey = FirmwareFolderKey(ActiveFirmwareProfile());
    ImageLoadResult result = LoadFirmwareImage(request);
    for (const std::string& line : result.lines) AddMemoLine(Tr(line));
    if (!result.box.empty() && unattendedOpen_) {
        AddMemoLine(Tr(result.box));
    } else if (!result.box.empty()) {
        if (result.boxIsError) ShowError(Tr(result.box), QString(), this);
        else ShowMessage(Tr(result.box), this);
    }
    // Does not depend on result.ok: a file whose time was read but whose load failed still shows
    // its path and age.
    if (!result.fileTime.empty()) {
        u.Edit_FilePath->setText(Tr(path));
        // With the cursor at the end a long path shows its file name rather than its first
        // folders.
        u.Edit_FilePath->setCursorPosition(static_cast<int>(u.Edit_FilePath->text().size()));
        u.label_fileCreationDateTime->setText(Tr(result.fileTime));
        ShowFileAge(FileAgeSeconds(result.fileTime), u.label_fileCreationDateTime);
    }
    // A new list is put in place only when the loader reports the image cleared; otherwise the
    // earlier sections remain.
    if (result.imageCleared) Sections = std::make_shared<SectionList>(std::move(result.sections));
    if (!result.ok) return;
    // After a success the summary replaces the loading messages. A failed load has returned above,
    // so its messages stay readable.
    u.Memo1->clear();
    for (const std::string& line : result.summary) AddMemoLine(Tr(line));
    goAllowed_ = Sections->Count() > 0;
    u.ButtonGo->setEnabled(goAllowed_);
}

// The current node is read once here; everything after works with that number.
void TFormProgrammer::ButtonGoClick() { GoOnNode(CurrentNode.load()); }

// Checks run from the window's own state to the node's, and nothing is marked busy until all have
// passed. Each refusal returns with a line in the memo, except a click during a run, which is
// ignored.
void TFormProgrammer::GoOnNode(int node)
{
    const auto& u = *ui_;
    LogLineF(4, "TFormProgrammer::ButtonGoClick: forced set the interpreter: %s, smart mode: %s, CPU selected: %s",
             u.CheckBoxRudeInterp->isChecked() ? "true" : "false", u.cbSmartMode->isChecked() ? "true" : "false",
             u.CB_CPUType->currentText().toStdString().c_str());
    if (!machine_->Idle()) return;
    // Go is switched off at once against a second click. The refusals below do not touch
    // goAllowed_, so with an image loaded the next tick switches the button on again if the node
    // is ready.
    u.ButtonGo->setEnabled(false);
    if (Sections->Count() == 0) {
        AddMemoLine(TranslateText("Ошибка: файл не загружен"));
        u.ButtonOpen->setEnabled(true);
        LogLine(2, "TFormProgrammer::ButtonGoClick: file not loaded");
        return;
    }
    // The run takes the node it starts on and never asks which node is current again.
    if (!IsNodeNumber(node) || CO_OD[node].ready != 1) {
        AddMemoLine(TranslateText("Подключитесь к устройству!"));
        return;
    }
    const TNodeRecord* od = &CO_OD[node];
    if (FirmwareWin().ProgrammerRunning(PROGRAMMER_V2)) {
        AddMemoLine(TranslateText("Ошибка: идет прошивка другим программатором"));
        return;
    }
    ProgrammerV1Setup setup;
    setup.node = static_cast<uint8_t>(node);
    // Fills setup.objects and returns a value only when an object is missing. That value packs the
    // index above an eight-bit subindex: 0x200105 is reported as 2001.05.
    if (const auto missing = FindProgrammerV1Objects(*od, setup.objects)) {
        AddMemoLine(Tr(FormatTranslated("В словаре устройства отсутствует объект %04X.%02X", *missing >> 8,
                                        *missing & 0xFF)));
        return;
    }
    // The order of the fields is the order of the keys, and SetKeyTexts has to use the same one.
    QLineEdit* const keys[8] = {u.LabeledEditPW0, u.LabeledEditPW1, u.LabeledEditPW2, u.LabeledEditPW3,
                                u.LabeledEditPW4, u.LabeledEditPW5, u.LabeledEditPW6, u.LabeledEditPW7};
    for (size_t k = 0; k < 8; ++k) setup.keyTexts[k] = keys[k]->text().toStdString();
    setup.setMask = u.cbSetErasableSectorsMask->isChecked();
    setup.maskText = u.EditErasableSectorsMask->text().toStdString();
    setup.forceInterp = u.CheckBoxRudeInterp->isChecked();
    setup.maxPacketWords = u.CSpinEditMaxPacketSize->value();
    setup.cpuIndex = u.CB_CPUType->currentIndex();
    setup.odAutoCheck = ProgramSettings.ODAutoCheck;
    setup.smart = u.cbSmartMode->isChecked();
    // The run gets its own constant copy, so replacing Sections in the window later cannot change
    // the image being programmed.
    setup.image = std::make_shared<const SectionList>(*Sections);
    // Stays false until RunEnded sets it again from the loaded sections.
    goAllowed_ = false;
    u.ButtonOpen->setEnabled(false);
    // Published before the machine starts, so that the busy state does not wait for the next timer
    // tick.
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V1, true, node);
    machine_->Go(std::move(setup));
}

void TFormProgrammer::ButtonStopClick()
{
    LogLine(4, "TFormProgrammer::ButtonStopClick");
    // The buttons are left alone here: RunEnded and the timer switch them back.
    machine_->Stop();
}

void TFormProgrammer::ButtonRebootClick()
{
    LogLine(4, "TFormProgrammer::ButtonRebootClick");
    // A reboot in the middle of the other programmer's run would leave a core half programmed.
    if (FirmwareWin().ProgrammerRunning(PROGRAMMER_V2)) {
        AddMemoLine(TranslateText("Ошибка: идет прошивка другим программатором"));
        return;
    }
    // During a run of this window the smart file is kept; only an idle machine is told to forget
    // it.
    if (machine_->Idle()) machine_->ForgetSmartFile();
    const TNodeRecord* od = CurrentNodeRecord();
    const uint8_t node = static_cast<uint8_t>(CurrentNode.load());
    // The restart this asks for is the program's own: the journal does not say it as unexpected.
    DriveRestarts::BeginCommanded(node);
    // Without a record of the current node nothing is sent and this counts as a failure. The
    // result is stored so that EndCommanded follows in either case, and does so before the message
    // box waits for the user.
    const bool sent = od && SendBootloaderReboot(node, *od, *link_);
    DriveRestarts::EndCommanded(node);
    if (!sent) {
        ShowMessage(TranslateText("Что-то не получается отправить команду :("), this);
        LogLine(2, "Can't send remote command to reboot the device");
    }
}

QString TFormProgrammer::HowToText()
{
    return TranslateText(
        "Как правильно прошить контроллер, сохранив его текущие значения параметров?\n"
        "Для этого:\n"
        "    1. Обновите словарь.\n"
        "    2. Сохраните значения параметров в файл на компьютере: Сервис->Перенос параметров->Сохранить в файл.\n"
        "    3. Прошейте новую программу: Сервис->Программирование.\n"
        "    4. Обновите словарь.\n"
        "    5. Загрузите параметры из файла: Сервис->Перенос параметров->Загрузить из файла.\n"
        "    6. Сохраните параметры в энергонезависимой памяти контроллера: кнопка Сохранить параметры сверху, "
        "справа в основном окне.\n"
        "    7. Перезагрузите контроллер.\n"
        "    8. Обновите словарь.\n"
        "    Готово!\n"
        "\n"
        "Почему так сложно?\n"
        "Когда новая программа меняет число параметров, контроллер сбрасывает значения всех параметров к "
        "значениям по умолчанию. Загрузка из файла возвращает в контроллер значения тех параметров, которые "
        "остались в новой программе.\n"
        "\n"
        "Зачем несколько раз обновлять словарь?\n"
        "Первое обновление узнаёт список параметров старой программы, второе - список параметров новой, "
        "третье - восстановленные базовые значения, по которым масштабируются параметры.\n"
        "\n"
        "Пропускать шаги можно, только если вы точно знаете, что делаете.");
}

void TFormProgrammer::ButtonHowToClick() { ShowMessage(HowToText(), this); }

void TFormProgrammer::ResetProgress()
{
    const auto& u = *ui_;
    for (QLabel* l : {u.LabelBufErr, u.LabelSDOError, u.LabelPacketCounter, u.LabelState, u.LabelProgAddr})
        l->setText("0");
    u.ProgressBarProgramming->setValue(0);
}

// Copies the machine's state to the window and recomputes the buttons on each tick, during a run
// and between runs. Because the buttons are derived anew each time, they follow a node that
// connects or drops without any event for it.
void TFormProgrammer::Timer1Timer()
{
    const auto& u = *ui_;
    ProgrammerV1& m = *machine_;
    // Asked once, so that the address, the buttons and the busy state of one tick rest on the same
    // answer.
    const bool idle = m.Idle();
    // A failed read shows at once: the state names what does not answer and how often it was asked.
    const std::string retry = m.RetryNote();
    u.LabelState->setText(QString::number(m.State()) + ": " + TranslateText(m.StateText()) +
                          (retry.empty() ? QString() : " (" + Tr(retry) + ")"));
    const bool nodeReady = CurrentNodeRecord() != nullptr && MUF_CO_State.load() == STATE_NORMAL;
    // While the node is not ready the counters, bar and version fields keep their last values; the
    // state text above is updated regardless.
    if (nodeReady) {
        u.LabelBufErr->setText(QString::number(m.BufErrors()));
        u.LabelSDOError->setText(QString::number(m.SdoErrors()));
        u.LabelPacketCounter->setText(QString::number(m.PacketsSent()));
        u.LabelPacketSpeed->setText(QString::number(m.Speed()) + TranslateText(" слов/сек"));
        // A total of 0 leaves the bar empty instead of dividing by zero. Otherwise the bar shows
        // the share of words: with a maximum of 100, 300 of 1200 words give 25.
        const int64_t total = m.TotalWords();
        const int maximum = u.ProgressBarProgramming->maximum();
        // Once the device took the reboot after its image was verified, the whole image is in.
        u.ProgressBarProgramming->setValue(
            m.ProgrammingDone() ? maximum
            : total > 0         ? static_cast<int>(maximum * double(m.WordPos()) / double(total))
                                : 0);
        // Updated only during a run, so the last address stays visible after the end.
        if (!idle) u.LabelProgAddr->setText(QString::asprintf("0x%08X", m.ProgAddress()));
        u.EditVersion->setText(QString::number(m.Version()));
        u.EditCPU_ID->setText(QString::number(m.CpuId()));
    }
    // This stops the machine's own timer; timer1_ goes on ticking to serve the buttons.
    if (idle) m.StopTimer();
    // Go and the manual reboot want a current node with a ready dictionary and no run going.
    u.ButtonGo->setEnabled(idle && goAllowed_ && nodeReady);
    u.ButtonReboot->setEnabled(idle && nodeReady && !FirmwareWin().ProgrammerRunning(PROGRAMMER_V2));
    // Repeated on each tick, which also withdraws the busy state once the machine has become idle.
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V1, !idle, m.Node());
}

// ---- what the run shows ----

void TFormProgrammer::AddLine(const std::string& line) { AddMemoLine(Tr(line)); }

// Selects the text of the last block without its line break and inserts over the selection, so
// repeated calls rewrite one line instead of adding more. An empty memo still has one empty block,
// which then receives the text.
void TFormProgrammer::ReplaceLastLine(const std::string& line)
{
    QTextCursor cursor(ui_->Memo1->document()->lastBlock());
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(Tr(line));
}

void TFormProgrammer::SmartModeOff() { ui_->cbSmartMode->setChecked(false); }

// The validator limits typing only; a text set from here is shown as given.
void TFormProgrammer::SetMaskText(const std::string& text) { ui_->EditErasableSectorsMask->setText(Tr(text)); }

void TFormProgrammer::SetKeyTexts(const std::array<std::string, 8>& texts)
{
    const auto& u = *ui_;
    QLineEdit* const keys[8] = {u.LabeledEditPW0, u.LabeledEditPW1, u.LabeledEditPW2, u.LabeledEditPW3,
                                u.LabeledEditPW4, u.LabeledEditPW5, u.LabeledEditPW6, u.LabeledEditPW7};
    for (size_t k = 0; k < 8; ++k) keys[k]->setText(Tr(texts[k]));
}

// The machine's end of run unlocks opening and restores the permission GoOnNode took away, so the
// same image can be started again without a reload. Go is switched on here without looking at the
// node; the next tick corrects that if the node is not ready.
void TFormProgrammer::RunEnded()
{
    ui_->ButtonOpen->setEnabled(true);
    goAllowed_ = Sections->Count() > 0;
    ui_->ButtonGo->setEnabled(goAllowed_);
}
