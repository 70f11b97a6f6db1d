/*
 * Loads one encrypted firmware image per core, hands the images to the headless run and mirrors
 * its progress. Opening a file fills images_ and withoutFirmware_; Start checks the current node,
 * gathers both with the checkbox states into a setup and passes it to machine_. From then on
 * machine_->Idle() decides what is permitted: unloading does nothing until it is true again, and
 * the periodic refresh derives the buttons from it. The window polls state and counters, while log
 * lines, percentages and the end of the run come in through the sink methods.
 */
#include "firmware/windows/UnitProgrammerV2.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "firmware/EfwFile.h"
#include "firmware/FileAge.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareWindow.h"
#include "firmware/ProgrammerChoice.h"
#include "firmware/windows/FileAgeLabel.h"
#include "ui_UnitProgrammerV2.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

// The constructor does not set it: whoever creates the window assigns it, and the destructor
// clears it.
TFormProgrammerV2* FormProgrammerV2 = nullptr;

namespace {

constexpr int kTimer1Ms = 250;
const char* const kEfwFilter = "Encrypted firmware files (*.efw)";

// Translates nothing, it just converts UTF-8 to QString; a text that needs translating goes
// through TranslateText or FormatTranslated first.
QString Tr(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

TFormProgrammerV2::TFormProgrammerV2(QWidget* parent, std::shared_ptr<ProgrammerLink> link)
    : ProgrammerDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TFormProgrammerV2>()),
      machine_(std::make_unique<ProgrammerV2>(std::move(link))),
      images_{std::make_shared<SectionList>(), std::make_shared<SectionList>()}
{
    ui_->setupUi(this);
    // The sink's methods write to the log and the checkboxes, so the run gets its sink after
    // setupUi has made them.
    machine_->SetSink(this);
    const auto& u = *ui_;
    // Filled by position: the order must match the fields of CorePanel. Two swapped labels, say
    // date and cpuType, would still compile and show each other's text.
    CorePanels[0] = {u.btnOpenFile1,     u.btnCancel1,    u.editFilePath1,       u.gbInfo1,   u.infoCreationDate1,
                     u.infoCpuType1,     u.infoCoreNum1,  u.infoProgrammerVer1, u.infoSectionsNum1, u.infoSize1,
                     u.memoFileInfo1,    u.progressBar1,  u.cbUpdateBootloader1};
    CorePanels[1] = {u.btnOpenFile2,     u.btnCancel2,    u.editFilePath2,       u.gbInfo2,   u.infoCreationDate2,
                     u.infoCpuType2,     u.infoCoreNum2,  u.infoProgrammerVer2, u.infoSectionsNum2, u.infoSize2,
                     u.memoFileInfo2,    u.progressBar2,  u.cbUpdateBootloader2};
    // Created stopped. FormShow and FollowRun start it, FormClose stops it.
    timer1_ = new QTimer(this);
    timer1_->setInterval(kTimer1Ms);
    connect(timer1_, &QTimer::timeout, this, &TFormProgrammerV2::Timer1Timer);
    connect(u.btnOpenFile1, &QPushButton::clicked, this, [this] { btnOpenFileClick(1); });
    connect(u.btnOpenFile2, &QPushButton::clicked, this, [this] { btnOpenFileClick(2); });
    connect(u.btnCancel1, &QPushButton::clicked, this, &TFormProgrammerV2::btnCancel1Click);
    connect(u.btnCancel2, &QPushButton::clicked, this, &TFormProgrammerV2::btnCancel2Click);
    connect(u.btnStart, &QPushButton::clicked, this, &TFormProgrammerV2::btnStartClick);
    connect(u.btnStop, &QPushButton::clicked, this, &TFormProgrammerV2::btnStopClick);
    connect(u.btnReboot, &QPushButton::clicked, this, &TFormProgrammerV2::btnRebootClick);
    for (const CorePanel& p : CorePanels) ResetCorePanel(p);
    FormCreate();
}

TFormProgrammerV2::~TFormProgrammerV2()
{
    // The sink is detached first and the run destroyed while ui_ still exists, because the sink's
    // methods use the widgets.
    machine_->SetSink(nullptr);
    machine_.reset();
    if (FormProgrammerV2 == this) FormProgrammerV2 = nullptr;
}

void TFormProgrammerV2::FormCreate() { TranslateForm(this); }

// Starting a QTimer that is already active just restarts its interval, so repeated calls are
// harmless.
void TFormProgrammerV2::FollowRun() { timer1_->start(); }

void TFormProgrammerV2::FormShow()
{
    LogLine(4, "TFormProgrammerV2::FormShow");
    const auto& u = *ui_;
    // The window opens with both cores unloaded; if a run is going on, the call returns without
    // touching them.
    ResetCoreImage(0);
    ResetProgressCounters();
    u.infoState->setText("?");
    for (QLabel* l : {u.infoBuffErr, u.infoSdoErr, u.infoPacketCnt, u.infoFlashRate}) l->setText("0");
    u.infoProgAddr->setText("?");
    // A starting state: the next tick of timer1_ sets these five buttons again from the run and
    // the node.
    for (QPushButton* b : {u.btnCancel1, u.btnCancel2, u.btnReboot, u.btnStart, u.btnStop}) b->setEnabled(false);
    timer1_->start();
    u.cbSmartMode->setChecked(false);
}

bool TFormProgrammerV2::RunIdle() const { return machine_->Idle(); }

void TFormProgrammerV2::FormClose()
{
    LogLine(4, "TFormProgrammerV2::FormClose");
    timer1_->stop();
    machine_->StopTimer();
    ResetCoreImage(0);
    // Takes back the busy mark that Start, Reboot and the refresh set. With timer1_ stopped above,
    // no later tick would do it.
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V2, false, 0);
}

// ---- the cores' panels ----

void TFormProgrammerV2::ResetCorePanel(const CorePanel& p)
{
    p.path->clear();
    for (QLabel* l : {p.date, p.cpuType, p.coreNum, p.programmerVer, p.sectionsNum, p.size}) l->clear();
    ShowFileAge(std::nullopt, p.date);
    p.description->clear();
    p.description->setToolTip(QString());
    p.cancel->hide();
    p.info->hide();
    p.progress->setValue(0);
    p.progress->hide();
    // Updating the bootloader would offer erasing the bootloader's own sector: not offered.
    p.updateBootloader->setChecked(false);
    p.updateBootloader->hide();
}

void TFormProgrammerV2::ResetCoreImage(int core)
{
    // The run reads the images it took at Start; the panels are not touched while it goes on.
    if (!machine_->Idle()) return;
    for (int c = 1; c <= 2; ++c) {
        // 0 passes both turns of the loop, 1 or 2 just its own turn.
        if (core != 0 && core != c) continue;
        // A new list replaces the old one instead of the old one being emptied, because a setup
        // taken at Start shares the pointer.
        images_[static_cast<size_t>(c - 1)] = std::make_shared<SectionList>();
        withoutFirmware_[static_cast<size_t>(c - 1)] = false;
        ResetCorePanel(Panel(c));
    }
}

void TFormProgrammerV2::ResetProgressCounters()
{
    machine_->ResetProgressCounters();
    for (const CorePanel& p : CorePanels) p.progress->setValue(0);
}

// One loaded core is enough to start; the other image may be empty.
bool TFormProgrammerV2::AnyCoreLoaded() const { return CoreImage(1).Count() > 0 || CoreImage(2).Count() > 0; }

// While no run goes on, the core's old image is dropped before the new file is read, so a refused
// file leaves the core empty. An empty path therefore just unloads the core and returns false.
// True means the file was taken, even if it holds no firmware.
bool TFormProgrammerV2::LoadEfwFile(const std::string& path, int core)
{
    ui_->memoLog1->clear();
    const auto profile = ActiveFirmwareProfile();
    // Remembered before the file is read, so a refused file also sets the folder in which the next
    // open dialog starts.
    if (!path.empty()) RememberFirmwareFolder(FirmwareFolderKey(profile), path);
    ResetCoreImage(core);
    if (path.empty() || (core != 1 && core != 2)) return false;
    const CorePanel& p = Panel(core);
    // The panel appears before the file is read: after a refusal the path stays in view beside a
    // Cancel button that clears it.
    p.cancel->show();
    p.cancel->setEnabled(true);
    p.path->setText(Tr(path));
    // Puts the cursor near the end, so that a long path shows its file name: 40 characters give
    // position 39. The max() keeps an empty text from giving -1.
    p.path->setCursorPosition(std::max(0, static_cast<int>(p.path->text().size()) - 1));
    p.info->show();
    p.progress->setValue(0);
    p.progress->show();

    EfwFile file;
    std::string reason;
    // The leading :: picks the free function that reads the file; without it, name lookup would
    // stop at this method.
    const bool ok = ::LoadEfwFile(PathFromText(path), file, reason);
    // A taken file can come with a reason too; it is then logged at level 4 instead of 3.
    if (!reason.empty()) LogLineF(ok ? 4 : 3, "TFormProgrammerV2::LoadEfwFile: %s: %s", path.c_str(), reason.c_str());
    if (!ok) {
        // The box names the file; the log says what is wrong with it, and so does the error journal,
        // which the next file's load does not clear.
        AddLine(FormatTranslated("Файл не принят: %s", reason.c_str()));
        ReportError(FormatTranslated("Файл не принят: %s", (path + ": " + reason).c_str()), true);
        return false;
    }

    // What was left out of a taken file, and a core that has nothing to program, are said here and
    // (the latter) again at the start.
    if (file.padding > 0) AddLine(EfwPaddingText(file.padding));
    withoutFirmware_[static_cast<size_t>(core - 1)] = !file.hasFirmware;
    if (!file.hasFirmware) AddLine(EfwNoFirmwareText(core));
    p.date->setText(Tr(file.date));
    ShowFileAge(FileAgeSeconds(file.date), p.date);
    p.cpuType->setText(Tr(EfwCpuTypeText(file.image.CpuType)));
    p.coreNum->setText(QString::number(file.image.CoreNum));
    p.programmerVer->setText(QString::number(file.image.ProgVer));
    // Without firmware these two labels stay blank, as ResetCorePanel left them.
    if (file.hasFirmware) {
        p.sectionsNum->setText(QString::number(file.image.Count()));
        p.size->setText(QString::number(file.image.TotalWords()));
    }
    const QString description = file.hasDescription ? Tr(file.description) : TranslateText("Описание отсутствует");
    p.description->setPlainText(description);
    p.description->setToolTip(description);
    // Comes last because the move takes the contents out of file.image, which the labels above
    // still read.
    images_[static_cast<size_t>(core - 1)] = std::make_shared<SectionList>(std::move(file.image));
    return true;
}

void TFormProgrammerV2::btnOpenFileClick(int core)
{
    if (core != 1 && core != 2) return;
    const auto profile = ActiveFirmwareProfile();
    const QString chosen = OpenFileDialog(QString(), Tr(RememberedFirmwareFolder(FirmwareFolderKey(profile))),
                                          kEfwFilter, this);
    // Cancelling the dialog, like answering No to the mask question below, keeps the file loaded
    // earlier.
    if (chosen.isEmpty()) return;
    const std::string file = chosen.toStdString();
    if (const auto mask = FailedFirmwareMask(profile, file)) {
        const std::string name = PathText(PathFromText(file).filename());
        const QString question = Tr(FormatTranslated(
            "Имя файла '%s' не соответствует маске '%s' в настройках профиля\r\n\tПродолжить?", name.c_str(),
            mask->c_str()));
        if (MessageBox(question, QString(), MsgButtons::YesNo, MsgIcon::Warning, this) != MsgResult::Yes) return;
    }
    LogLineF(4, "TFormProgrammerV2::btnOpenFileClick: core %d, file %s", core, file.c_str());
    if (!LoadEfwFile(file, core)) {
        // The core's earlier file is gone: nothing of it may be started.
        ui_->btnStart->setEnabled(AnyCoreLoaded());
        ShowError(chosen, TranslateText("Ошибка при открытии файла"), this);
        return;
    }
    // The core number is known only once the file is read, so by now the earlier image is gone.
    // Example: a file with CoreNum 2 opened for core 1 brings up the box naming 1 and 2, then
    // btnCancel1Click empties panel 1, and Start stays enabled only if core 2 holds an image.
    const int fileCore = CoreImage(core).CoreNum;
    if (fileCore == core) {
        ui_->btnStart->setEnabled(AnyCoreLoaded());
        return;
    }
    ShowError(Tr(FormatTranslated("Вы собираетесь прошить ядро %d\nЗагруженный файл содержит прошивку для ядра %d", core,
                                  fileCore)),
              TranslateText("Неправильный номер ядра"), this);
    if (core == 1) btnCancel1Click();
    else btnCancel2Click();
}

void TFormProgrammerV2::btnCancel1Click()
{
    ResetCoreImage(1);
    ui_->btnCancel1->setEnabled(false);
    ui_->btnStart->setEnabled(AnyCoreLoaded());
}

void TFormProgrammerV2::btnCancel2Click()
{
    ResetCoreImage(2);
    ui_->btnCancel2->setEnabled(false);
    ui_->btnStart->setEnabled(AnyCoreLoaded());
}

// ---- the run ----

bool TFormProgrammerV2::TakeSetup(ProgrammerV2Setup& setup)
{
    // The run takes the node it starts on and never asks which node is current again.
    const TNodeRecord* od = CurrentNodeRecord();
    if (!od) {
        AddLine(TranslateText("Подключитесь к устройству!").toStdString());
        return false;
    }
    if (FirmwareWin().ProgrammerRunning(PROGRAMMER_V1)) {
        AddLine(TranslateText("Ошибка: идет прошивка другим программатором").toStdString());
        return false;
    }
    setup.node = static_cast<uint8_t>(CurrentNode.load());
    // Fills setup.objects as it searches. On false the setup may be half filled, and both callers
    // drop it.
    if (const auto missing = FindProgrammerV2Objects(*od, setup.objects)) {
        // The missing object comes packed as index * 256 + subindex: 0x1F5001 gives 1F50 after the
        // shift and 01 after the mask, shown as 1F50.01.
        AddLine(FormatTranslated("В словаре устройства отсутствует объект %04X.%02X", *missing >> 8, *missing & 0xFF));
        return false;
    }
    for (size_t c = 0; c < 2; ++c) {
        // Shares the list, it does not copy it: the setup keeps the image alive even if the window
        // later puts another in its place.
        setup.images[c] = images_[c];
        setup.withoutFirmware[c] = withoutFirmware_[c];
        // The box counts only while it is visible and checked, so a panel whose box ResetCorePanel
        // has hidden asks for no bootloader update.
        setup.updateBootloader[c] = CorePanels[c].updateBootloader->isVisible() &&
                                    CorePanels[c].updateBootloader->isChecked();
    }
    setup.forceInterp = ui_->cbForceInterp->isChecked();
    setup.odAutoCheck = ProgramSettings.ODAutoCheck;
    setup.smart = ui_->cbSmartMode->isChecked();
    return true;
}

void TFormProgrammerV2::btnStartClick()
{
    const auto& u = *ui_;
    LogLineF(4, "TFormProgrammerV2::btnStartClick: forced interpreter: %s",
             u.cbForceInterp->isChecked() ? "true" : "false");
    // The buttons follow the run with up to one tick of delay, so a click can still arrive while
    // it is busy.
    if (!machine_->Idle()) return;
    ResetProgressCounters();
    // This refusal leaves the log as it is and adds its lines below what the load wrote there.
    if (!AnyCoreLoaded()) {
        for (int core = 1; core <= 2; ++core)
            if (withoutFirmware_[static_cast<size_t>(core - 1)]) AddLine(EfwNoFirmwareText(core));
        AddLine(TranslateText("Ошибка: файл не загружен").toStdString());
        u.btnStart->setEnabled(false);
        return;
    }
    // Cleared before TakeSetup, which writes its reason for a refusal into this log.
    u.memoLog1->clear();
    ProgrammerV2Setup setup;
    if (!TakeSetup(setup)) return;
    // If the run does not start, the buttons and the busy mark stay as they were.
    if (!machine_->Start(std::move(setup))) return;
    // Open, cancel and start wait for the end of the run; the refresh keeps them so.
    for (QPushButton* b : {u.btnStart, u.btnOpenFile1, u.btnOpenFile2, u.btnCancel1, u.btnCancel2, u.btnReboot})
        b->setEnabled(false);
    u.btnStop->setEnabled(true);
    // Marked at once rather than at the next tick. The node is read after Start, when the run has
    // taken its setup.
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V2, true, machine_->Node());
}

void TFormProgrammerV2::btnStopClick()
{
    LogLine(4, "TFormProgrammerV2::btnStopClick");
    // No button is switched here: RunEnded and the refresh do that when the run has ended.
    machine_->Stop();
}

void TFormProgrammerV2::btnRebootClick()
{
    LogLine(4, "TFormProgrammerV2::btnRebootClick");
    const auto& u = *ui_;
    // Unlike Start, a reboot needs no loaded file; it goes through the same node checks in
    // TakeSetup and blocks the same buttons.
    if (!machine_->Idle()) return;
    u.memoLog1->clear();
    ResetProgressCounters();
    ProgrammerV2Setup setup;
    if (!TakeSetup(setup)) return;
    machine_->Reboot(std::move(setup));
    for (QPushButton* b : {u.btnStart, u.btnOpenFile1, u.btnOpenFile2, u.btnCancel1, u.btnCancel2, u.btnReboot})
        b->setEnabled(false);
    u.btnStop->setEnabled(true);
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V2, true, machine_->Node());
}

void TFormProgrammerV2::Timer1Timer()
{
    const auto& u = *ui_;
    ProgrammerV2& m = *machine_;
    // Read once per tick: the run works on another thread and could end midway, and the buttons
    // below would then disagree.
    const bool idle = m.Idle();
    // A failed read shows at once: the state names what does not answer and how often it was asked.
    const std::string retry = m.RetryNote();
    u.infoState->setText(QString::number(m.State()) + ": " + Tr(m.StateText()) +
                         (retry.empty() ? QString() : " (" + Tr(retry) + ")"));
    const bool nodeReady = CurrentNodeRecord() != nullptr && MUF_CO_State.load() == STATE_NORMAL;
    // Without a ready node the counters keep their last values, and just Start and Reboot are
    // switched off here.
    if (!nodeReady) {
        u.btnStart->setEnabled(false);
        u.btnReboot->setEnabled(false);
    } else {
        u.infoBuffErr->setText(QString::number(m.FlashApiRetries()));
        u.infoSdoErr->setText(QString::number(m.SdoSendErrors()));
        u.infoPacketCnt->setText(QString::number(m.BlocksSent()));
        u.infoFlashRate->setText(QString::number(m.WordsPerSecond()));
        const int32_t core = m.Core();
        // After the run the address and the bar keep their last values, since this part is skipped
        // when idle.
        if ((core == 1 || core == 2) && !idle) {
            u.infoProgAddr->setText(QString::asprintf("0x%08X", m.ProgAddress()));
            const int64_t total = m.TotalWords();
            QProgressBar* bar = Panel(core).progress;
            // Guards the division below against a total of 0.
            if (total > 0) {
                const int64_t done = std::clamp<int64_t>(m.WordCursor(), 0, total);
                // Multiplied before dividing, in 64 bits, so the fraction is not lost: 300 of 1200
                // words on a bar with maximum 100 gives 25.
                bar->setValue(static_cast<int>(bar->maximum() * done / total));
            }
        }
        // Neither while the other programmer runs.
        const bool other = FirmwareWin().ProgrammerRunning(PROGRAMMER_V1);
        u.btnStart->setEnabled(idle && AnyCoreLoaded() && !other);
        u.btnReboot->setEnabled(idle && !other);
    }
    // Outside the node check, so a run can be stopped even after its node has dropped out.
    u.btnStop->setEnabled(!idle);
    FirmwareWin().SetProgrammerBusy(PROGRAMMER_V2, !idle, m.Node());
    for (QPushButton* b : {u.btnOpenFile1, u.btnOpenFile2, u.btnCancel1, u.btnCancel2}) b->setEnabled(idle);
    // Stops the run's own timer, not timer1_, which goes on refreshing until FormClose.
    if (idle) m.StopTimer();
}

// ---- what the run shows ----

void TFormProgrammerV2::AddLine(const std::string& line) { ui_->memoLog1->appendPlainText(Tr(line)); }

void TFormProgrammerV2::ReplaceLastLine(const std::string& line)
{
    QPlainTextEdit* memo = ui_->memoLog1;
    if (memo->document()->isEmpty()) {
        memo->appendPlainText(Tr(line));
        return;
    }
    // The cursor starts at the beginning of the last block and selects to its end, so insertText
    // overwrites that line and adds no new one.
    QTextCursor cursor(memo->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(Tr(line));
}

void TFormProgrammerV2::SetProgress(int core, int percent)
{
    if (core != 1 && core != 2) return;
    QProgressBar* bar = Panel(core).progress;
    // Percentages outside 0 to 100 are clamped first: with a maximum of 200, 50 sets 100 and 150
    // sets 200.
    bar->setValue(bar->maximum() * std::clamp(percent, 0, 100) / 100);
}

// Changes just the box; a setup already taken keeps its own smart flag.
void TFormProgrammerV2::UncheckSmartMode() { ui_->cbSmartMode->setChecked(false); }

void TFormProgrammerV2::RunEnded()
{
    const auto& u = *ui_;
    // Start and the two Open buttons come back at once; Cancel, Reboot and Stop follow at the next
    // refresh.
    u.btnStart->setEnabled(AnyCoreLoaded());
    u.btnOpenFile1->setEnabled(true);
    u.btnOpenFile2->setEnabled(true);
}
