// What the group operations ask of the main window, and of the windows they drive through it: the
// node tabs, connecting, reloading and identifying again, the non-volatile save, and the parameter
// save and load windows, the first programmer and the fault-bank window worked without boxes or
// dialogs.
#include "shell/windows/Unit1.h"

#include "firmware/windows/UnitProgrammer.h"
#include "canopen/DeviceList.h"
#include "common/Language.h"
#include "common/Paths.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "paramsets/windows/UnitParamSave.h"
#include "scope/BufDownloader.h"
#include "scope/ChannelSets.h"
#include "scope/windows/ScopePage.h"
#include "service/windows/Logs.h"
#include "service/windows/UnitGroupOperations.h"
#include "shell/NvCommands.h"
#include "ui_Unit1.h"

#include "ui_UnitProgrammer.h"

#include <QSignalBlocker>

namespace {

constexpr int kScopeMainPage = 2;

void ToFront(QWidget* window)
{
    if (window && window->isVisible()) window->raise();
}

}  // namespace

void TForm1::FormActivate()
{
    ToFront(FormGroupOperations);
    ToFront(FormParamSave);
}

void TForm1::SelectDeviceTab(int tab)
{
    {
        QSignalBlocker quiet(ui_->TabControl1);
        ui_->TabControl1->setCurrentIndex(tab);
    }
    TabControl1Change();
}

void TForm1::ConnectCurrentDevice() { ButtonConnectClick(); }

void TForm1::ReloadCurrentDictionary() { ButtonReconnectClick(); }

void TForm1::IdentifyCurrentDeviceAgain() { SpeedButtonUpdateInfoClick(); }

void TForm1::MinimizeProgram() { showMinimized(); }

bool TForm1::StartNvSave(int node) { return StartNvCommand(EXPOS_COMMAND_SAVE, node, true, true); }

int TForm1::NvSaveResult() const
{
    switch (NvSaveDone.load()) {
    case NV_SAVE_DONE: return 1;
    case NV_SAVE_WAITING: return 0;
    default: return -1;
    }
}

// ---- the parameter save window ----

void TForm1::ShowParamSave(const std::string& deviceName, int node)
{
    if (!FormParamSave) return;
    // Shown afresh, so that it takes the node's device as the one it works on.
    if (FormParamSave->isVisible()) FormParamSave->close();
    FormParamSave->DeviceName = deviceName;
    FormParamSave->NodeNumber = node;
    FormParamSave->show();
}

void TForm1::ReadParamsUnattended()
{
    if (!FormParamSave) return;
    FormParamSave->Unattended = true;
    FormParamSave->ButtonLoadFromDeviceClick();
}

void TForm1::SaveParamsUnattended(const std::string& folder)
{
    if (!FormParamSave) return;
    FormParamSave->Unattended = true;
    FormParamSave->UnattendedFolder = folder;
    FormParamSave->ButtonSaveToFileClick();
}

GroupSaveState TForm1::ParamSaveState() const
{
    GroupSaveState s;
    if (!FormParamSave) return s;
    s.shown = FormParamSave->isVisible();
    s.node = FormParamSave->NodeNumber;
    s.valuesReady = FormParamSave->ValuesReady();
    s.message = FormParamSave->MessageText;
    s.savedFile = FormParamSave->SavedFile();
    return s;
}

void TForm1::CloseParamSave()
{
    if (FormParamSave) FormParamSave->close();
}

// ---- the parameter load window ----

void TForm1::ShowParamLoad(int node)
{
    if (!FormParamLoad) return;
    FormParamLoad->show();
    FormParamLoad->WorkOn(node);
}

void TForm1::LoadAndCompareUnattended(const std::string& file)
{
    if (!FormParamLoad) return;
    FormParamLoad->Unattended = true;
    FormParamLoad->RefusalText.clear();
    FormParamLoad->PresetFile(file);
    FormParamLoad->ButtonLoadFromFileClick();
    if (FormParamLoad->RefusalText.empty()) FormParamLoad->ButtonCompareClick();
}

void TForm1::UploadUnattended()
{
    if (!FormParamLoad) return;
    FormParamLoad->Unattended = true;
    FormParamLoad->RefusalText.clear();
    FormParamLoad->UploadSuccess = 0;
    FormParamLoad->ButtonUploadingClick();
}

GroupLoadState TForm1::ParamLoadState() const
{
    GroupLoadState s;
    if (!FormParamLoad) return s;
    const TFormParamLoad& w = *FormParamLoad;
    s.shown = w.isVisible();
    s.node = w.WorkNode();
    s.loaded = w.ParamsUploader != nullptr;
    s.compared = w.Compared;
    s.comparing = w.ReloadRequested;
    s.refusal = w.RefusalText;
    s.uploadsEnded = w.UploadsEnded;
    s.success = w.UploadSuccess;
    s.problem = w.UploadProblem;
    s.differing = w.DifferingCount;
    s.filePath = w.FilePath;
    return s;
}

void TForm1::CloseParamLoad()
{
    if (FormParamLoad) FormParamLoad->close();
}

// ---- the first programmer ----

bool TForm1::ProgrammerAvailable() const { return FormProgrammer != nullptr; }

void TForm1::OpenProgrammer() { ProgrammerClick(); }

void TForm1::StartProgrammerUnattended(const GroupProgramming& programming)
{
    groupProgrammerStarted_ = false;
    TFormProgrammer* p = FormProgrammer;
    if (!p) return;
    p->AutoOpen = 1;
    p->AutoFilePath = programming.file;
    p->ButtonOpenClick();
    Ui::TFormProgrammer& u = *p->ui();
    u.CheckBoxRudeInterp->setChecked(true);
    u.cbSetErasableSectorsMask->setChecked(programming.setMask);
    p->cbSetErasableSectorsMaskClick();
    u.EditErasableSectorsMask->setText(QString::fromStdString(programming.maskText));
    // The node the run chose, whichever tab is current now: a run that names none programs nothing.
    p->GoOnNode(programming.node);
    groupProgrammerStarted_ = !p->Machine().Idle();
}

GroupProgrammerState TForm1::ProgrammerState() const
{
    GroupProgrammerState s;
    TFormProgrammer* p = FormProgrammer;
    if (!p) return s;
    s.shown = p->isVisible();
    s.idle = p->Machine().Idle();
    // The node of the run going on, or of the group's last one; none when its Go was refused.
    s.node = !s.idle || groupProgrammerStarted_ ? p->Machine().Node() : 0;
    // A Go that did not start leaves the result of the run before it.
    s.done = groupProgrammerStarted_ && p->ProgrammingDone() == 1;
    const QString memo = p->ui()->Memo1->toPlainText();
    if (!memo.isEmpty())
        for (const QString& line : memo.split('\n')) s.memo.push_back(line.toStdString());
    return s;
}

void TForm1::CloseProgrammer()
{
    if (FormProgrammer) FormProgrammer->close();
}

// ---- the fault-bank window, shown without waiting and without boxes ----

bool TForm1::FaultBanksAvailable() const { return FormLogs != nullptr; }

void TForm1::ShowFaultBanks(const std::string& deviceName, int node)
{
    if (!FormLogs) return;
    FormLogs->DeviceName = deviceName;
    FormLogs->NodeNumber = node;
    FormLogs->Quiet = true;
    FormLogs->LastResult = TFormLogs::Result::None;
    FormLogs->LastMessage.clear();
    // The node the run chose, also when the window was left open.
    FormLogs->HoldNode();
    FormLogs->show();
}

void TForm1::ReadFaultBank()
{
    if (!FormLogs) return;
    FormLogs->LastMessage.clear();
    FormLogs->UpdateLogsClick(TLogsDownloader::kFaults);
}

void TForm1::SaveFaultBank(const std::string& folder)
{
    if (!FormLogs) return;
    FormLogs->LastMessage.clear();
    FormLogs->AutoSave = true;
    FormLogs->AutoSaveFolder = PathFromText(folder);
    FormLogs->SaveLogsClick();
    FormLogs->AutoSave = false;
}

void TForm1::ClearFaultBank()
{
    if (!FormLogs) return;
    FormLogs->LastMessage.clear();
    FormLogs->NoResetQuestion = true;
    FormLogs->ReseLogsClick(TLogsDownloader::kFaults);
    FormLogs->NoResetQuestion = false;
}

GroupBankState TForm1::FaultBankState() const
{
    GroupBankState s;
    if (!FormLogs) return s;
    s.shown = FormLogs->isVisible();
    s.node = FormLogs->HeldNodeNumber();
    switch (FormLogs->LastResult) {
    case TFormLogs::Result::None: s.result = GroupBankResult::Running; break;
    case TFormLogs::Result::Ok: s.result = GroupBankResult::Ok; break;
    case TFormLogs::Result::Failed: s.result = GroupBankResult::Failed; break;
    case TFormLogs::Result::Cancelled: s.result = GroupBankResult::Cancelled; break;
    }
    s.savedFile = FormLogs->SavedFile().empty() ? std::string() : PathText(FormLogs->SavedFile());
    s.message = FormLogs->LastMessage;
    return s;
}

void TForm1::CloseFaultBanks()
{
    if (!FormLogs) return;
    FormLogs->close();
    // Opened from the menu it asks and tells again, for the current node.
    FormLogs->Quiet = false;
    FormLogs->NodeNumber = 0;
}

// ---- the oscilloscope page: a channel set and the device-buffer mode ----

bool TForm1::ScopeChannelSetsAvailable() const { return ScopePage != nullptr; }

bool TForm1::LoadScopeChannelSet(int set, std::string& error)
{
    if (!ScopePage) return false;
    ui_->PageControlMainTabs->setCurrentIndex(kScopeMainPage);
    // The page changes nothing for a set it cannot read: the run is told why instead.
    LoadedChannelSet probe;
    std::string why;
    if (ReadChannelSet(AppPath(kChannelSetFile), set, probe, &why) != ChannelSetRead::Loaded) {
        error = FormatTranslated("Набор каналов %d не загружен из файла %s.", set, kChannelSetFile);
        if (!why.empty()) error += " " + why;
        return false;
    }
    ScopePage->SaveLoadChannelsClick(-set);
    return true;
}

bool TForm1::SelectScopeBufferMode()
{
    QTabWidget* modes = ui_->PageControlOS;
    if (!ScopePage || modes->count() < 2) return false;
    ui_->CheckBoxRude->setChecked(true);
    if (modes->currentIndex() == 1) ScopePage->PageControlOSChange();
    else modes->setCurrentIndex(1);  // the tab's change starts the download
    // A page that cannot enter the mode shows its first tab again.
    return modes->currentIndex() == 1 && ScopePage->BufDownloader();
}

GroupScopeBuffer TForm1::ScopeBufferState() const
{
    const TBufDownloader* d = ScopePage ? ScopePage->BufDownloader() : nullptr;
    if (!d || d->Status() == TBufDownloader::STATUS_FREE) return GroupScopeBuffer::Idle;
    if (d->Status() == TBufDownloader::STATUS_FAILED) return GroupScopeBuffer::Error;
    switch (d->State()) {
    case TBufDownloader::G_DWNLDR_LOAD_BEGIN:
    case TBufDownloader::G_DWNLDR_POINT_REQ:
    case TBufDownloader::G_DWNLDR_POINT_REQ_ANS:
    case TBufDownloader::G_DWNLDR_POINT_READ:
    case TBufDownloader::G_DWNLDR_POINT_READ_ANS:
    case TBufDownloader::G_DWNLDR_NEXT_CHANNEL:
    case TBufDownloader::G_DWNLDR_BLOCK_RECV1:
    case TBufDownloader::G_DWNLDR_BLOCK_REQ2_ANS:
    case TBufDownloader::G_DWNLDR_BLOCK_RECV2:
    // The points fetched, the recording checked and the drive's life confirmed: still the fetch.
    case TBufDownloader::G_DWNLDR_HELD_CHECK:
    case TBufDownloader::G_DWNLDR_HELD_CHECK_ANS:
    case TBufDownloader::G_DWNLDR_LIFE_CHECK: return GroupScopeBuffer::Downloading;
    default: return GroupScopeBuffer::Preparing;  // the recorder is checked, set up, or records
    }
}

void TForm1::PressScopeUpdate()
{
    if (ScopePage) ScopePage->ButtonUpdateOsClick();
}

void TForm1::ReleaseScopeForcedStart() { ui_->CheckBoxRude->setChecked(false); }
