// The quick parameter sets of "Объекты словаря": one button reads every value of the current node
// and saves the set with the node's writable user parameters marked, the other opens a set in the
// quick load window, which compares it with the node and writes it in.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceHold.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/DateTime.h"
#include "common/Dialogs.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "panels/ProfileStore.h"
#include "paramsets/windows/CheckTreeCommands.h"
#include "paramsets/ParamsFile.h"
#include "paramsets/windows/UnitQuickParamsLoad.h"
#include "shell/NvCommands.h"
#include "ui_Unit1.h"

#include <QStyle>

namespace {

// Of a failed download the journal gets this many lines at most.
constexpr size_t kReportedLines = 5;

// Why the device chosen for a quick save can no longer be read (the save dialog was open while it
// went); empty while it can.
std::string QuickSaveDeviceLost(const DeviceHold& device, int node)
{
    if (std::string change = device.ChangeText(); !change.empty()) return change;
    // Restarted, and not identified again yet: it may be another device.
    if (!device.StillThere()) return FormatTranslated("Устройство (узел %d) перезапустилось.", node);
    if (MUF_CO_State.load() != STATE_NORMAL || CO_OD[node].ready != 1)
        return TranslateText("Подключитесь к устройству!").toStdString();
    return {};
}

}  // namespace

void TForm1::InitQuickParamsArea()
{
    Ui::TForm1& u = *ui_;
    u.sbSaveParamsToFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    u.sbLoadParamsFromFile->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    connect(u.sbSaveParamsToFile, &QToolButton::clicked, this, &TForm1::sbSaveParamsToFileClick);
    connect(u.sbLoadParamsFromFile, &QToolButton::clicked, this, &TForm1::sbLoadParamsFromFileClick);
    u.sbSaveParamsToFile->setVisible(true);
    u.sbLoadParamsFromFile->setVisible(true);
}

void TForm1::sbSaveParamsToFileClick()
{
    QuickSaveDownloader.reset();  // one left from an earlier run
    const int node = CurrentNode.load();
    if (MUF_CO_State.load() != STATE_NORMAL || node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
        ShowError(TranslateText("Подключитесь к устройству!"), TranslateText("Ошибка"), this);
        return;
    }
    // A device of unknown type is named by its profile.
    const TDeviceEntry* entry = CurrentDeviceEntry();
    const std::string device = entry ? DeviceNameForFiles(entry->typeName.str()) : std::string();
    const DeviceHold held = DeviceHold::Of(node);
    QuickParamsFileName.clear();
    const QString path = SaveFileDialog(QString(), UserParamsDialogPath(ParamsFileName(device, node, Now())),
                                        kParamsFileFilter, kParamsFileSuffix, this);
    QuickParamsFileName = path.toStdString();
    if (path.isEmpty()) return;
    LogLine(5, "TForm1::sbSaveParamsToFileClick: " + QuickParamsFileName);
    // The program went on while the dialog was open: the device chosen may have gone meanwhile.
    if (const std::string lost = QuickSaveDeviceLost(held, node); !lost.empty()) {
        const std::string text =
            FormatTranslated("Не удалось сохранить параметры в файл '%s': %s", QuickParamsFileName.c_str(), lost.c_str());
        LogLine(2, "TForm1::sbSaveParamsToFileClick: node " + std::to_string(node) + " is no longer there to read");
        ReportError(text, true);
        ShowError(QString::fromStdString(text), TranslateText("Ошибка"), this);
        return;
    }

    Ui::TForm1& u = *ui_;
    u.sbSaveParamsToFile->setEnabled(false);
    u.sbLoadParamsFromFile->setEnabled(false);
    u.ProgressBarExpositor->setValue(0);
    u.ProgressBarExpositor->setVisible(true);
    CopyNodeOd(CO_OD[node], QuickSaveCopy);
    auto downloader = std::make_unique<TodDownloader>(
        QuickSaveCopy, node, [this](TodDownloader& d) { SaveQuickParamsFile(d); },
        [this](int percent) { QuickSaveProgress(percent); });
    QuickSaveDownloader = std::move(downloader);  // published once complete
    if (!quickSaveManual_) QuickSaveDownloader->Start();
}

void TForm1::QuickSaveProgress(int percent) { ui_->ProgressBarExpositor->setValue(percent); }

void TForm1::SaveQuickParamsFile(TodDownloader& downloader)
{
    const std::vector<std::string>& messages = downloader.Messages();
    for (size_t i = 0; i < messages.size() && i < kReportedLines; ++i) ReportError(messages[i], true);
    std::string failure;
    if (!messages.empty()) {
        // A value that was not read is no value to save, let alone to load into a device later.
        ReportError(TranslateText("Не удалось сохранить параметры в файл (см. ошибки выше)").toStdString(), true);
    } else {
        const CheckedVector marks = QuickSaveMarks(QuickSaveCopy, downloader.Node());
        RememberParamsFolder(QString::fromStdString(QuickParamsFileName));
        std::string error;
        if (!WriteParamsFile(PathFromText(QuickParamsFileName), QuickSaveCopy, marks, InfoValueFrom::ValueAndUnits,
                             &error)) {
            failure = FormatTranslated("Не удалось сохранить параметры в файл '%s': %s",
                              QuickParamsFileName.c_str(), WriteFailureCause(error).c_str());
            LogLine(2, "TForm1::SaveQuickParamsFile: " + QuickParamsFileName + ": " + error);
            ReportError(failure, true);
        }
    }

    // This runs inside the download's own end report: the object goes once that has returned.
    std::shared_ptr<TodDownloader> ended(QuickSaveDownloader.release());
    RunOnGuiThread([ended] {});
    FreeNodeOd(QuickSaveCopy);
    Ui::TForm1& u = *ui_;
    u.ProgressBarExpositor->setVisible(NvStateCommand(MUF_CO_State.load()) != 0);
    u.sbSaveParamsToFile->setEnabled(true);
    u.sbLoadParamsFromFile->setEnabled(true);
    // The user waited for the file: that there is none is worth more than a blinking journal.
    if (!failure.empty()) ShowError(QString::fromStdString(failure), TranslateText("Ошибка"), this);
}

void TForm1::sbLoadParamsFromFileClick()
{
    if (!RequireServiceLevel(TRANSLATABLE("Для загрузки параметров нужен уровень доступа Наладчик или Мастер.")) ||
        !QuickParamsLoadForm)
        return;
    QuickParamsFileName = OpenFileDialog(QString(), UserParamsDialogPath(), kParamsFileFilter, this).toStdString();
    std::error_code ec;
    if (QuickParamsFileName.empty() || !fs::is_regular_file(PathFromText(QuickParamsFileName), ec)) return;
    LogLine(5, "TForm1::sbLoadParamsFromFileClick: " + QuickParamsFileName);
    QuickParamsLoadForm->FileName = QuickParamsFileName;
    QuickParamsLoadForm->exec();
}
