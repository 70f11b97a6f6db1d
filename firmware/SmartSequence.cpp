/*
 * Carries out the device-side operations of a smart run one at a time. Each request goes through
 * Ask, which sets the result to Pending and posts the work; the work itself, or the end callback
 * of a transfer it started, then answers. Values travel from the node's dictionary into copy_,
 * from there into tmp.unpx, and through the uploader back into the device, while written_ carries
 * the confirmed ones on to the final read-back. The generation counter makes work and callbacks of
 * an ended run drop out. fileMutex_ guards the paths, which several threads use.
 */
#include "firmware/SmartSequence.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/TypeWord.h"
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "firmware/BootloaderObjects.h"
#include "firmware/FirmwareWindow.h"
#include "firmware/NodeRecheck.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsFile.h"
#include "paramsets/ParamsUploader.h"
#include "panels/ProfileStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Of a failed download the log gets this many of its error lines at most.
constexpr size_t kReportedLines = 5;

// A folder of the run's own in the user's temporary location, readable by the user alone; empty
// with the system's error code when none can be made.
fs::path MakePrivateFolder(int& error)
{
    // The error_code overload reports a missing temporary location as a value instead of throwing.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        error = ec.value();
        return {};
    }
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a modifiable
    // string; afterwards it holds the name of the folder created.
    std::string pattern = (base / "movara-smart-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        // errno is taken at once, before another library call can change it.
        error = errno;
        return {};
    }
    return fs::path(pattern);
}

// The first name in `folder` that nothing holds: `name`, then "stem_2.unpx", "stem_3.unpx" ...;
// empty when the folder holds them all.
fs::path FreeName(const fs::path& folder, const std::string& name)
{
    // With "a.unpx" and "a_2.unpx" present the third attempt returns "a_3.unpx". The number goes
    // before the extension, so the file keeps its type.
    const fs::path base = folder / PathFromText(name);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        fs::path candidate = base;
        if (attempt > 1) candidate.replace_filename(PathText(base.stem()) + "_" + std::to_string(attempt) + PathText(base.extension()));
        std::error_code ec;
        // A name whose existence cannot be determined counts as taken. A folder that cannot be
        // examined therefore ends in the empty result after 1000 attempts.
        if (!fs::exists(candidate, ec) && !ec) return candidate;
    }
    return {};
}

}  // namespace

std::string SmartProgressText(bool download, int percent)
{
    std::string text = TranslateText(download ? TRANSLATABLE("Загрузка значений параметров из устройства: %d%")
                                              : TRANSLATABLE("Загрузка значений параметров в устройство: %d%"))
                           .toStdString();
    // The placeholder is replaced as text because the percent sign after "%d" is literal and would
    // be a broken conversion for printf. 35 gives "35%" at the end of the line; a translation
    // without "%d" is shown unchanged.
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(percent));
    return text;
}

CheckedVector SmartMarks(const TNodeRecord& od) { return QuickSaveMarks(od); }

void PrintSmartRecoverySteps(std::vector<std::string>& lines, int firstStep, const std::string& file)
{
    const auto add = [&](const char* text) { lines.push_back(TranslateText(text).toStdString()); };
    add(TRANSLATABLE("Рекомендуется следующий порядок действий:"));
    add(TRANSLATABLE("* Закройте окно программатора"));
    // The break statements leave only the switch, so each step from the first one up to 5 is
    // printed. Starting at 3 prints save, restart and reload; a negative start counts as 0, and
    // one above 5 leaves just the two opening lines.
    for (int step = std::max(firstStep, 0); step <= 5; ++step) {
        switch (step) {
        case 0:
            if (file.empty()) add(TRANSLATABLE("* Сохраните параметры устройства в файл"));
            add(TRANSLATABLE("* Повторите операцию программирования в обычном (не \"умном\") режиме"));
            add(TRANSLATABLE("* Закройте окно программатора"));
            break;
        case 1: add(TRANSLATABLE("* Обновите словарь объектов")); break;
        case 2:
            if (file.empty()) {
                add(TRANSLATABLE("* Загрузите параметры в устройство из файла"));
            } else {
                add(TRANSLATABLE("* Загрузите параметры в устройство из файла:"));
                lines.push_back(file);
            }
            break;
        case 3: add(TRANSLATABLE("* Сохраните параметры в ЭнОЗУ устройства")); break;
        case 4: add(TRANSLATABLE("* Перезапустите устройство")); break;
        case 5: add(TRANSLATABLE("* Обновите словарь объектов")); break;
        }
    }
}

void PrintSmartLeftovers(std::vector<std::string>& lines, int firstStep, const std::string& file,
                         const std::vector<std::string>& notBack)
{
    if (!notBack.empty()) {
        lines.push_back(TranslateText("Значения этих параметров не вернулись в устройство:").toStdString());
        lines.insert(lines.end(), notBack.begin(), notBack.end());
    }
    // The advice from the load step on names the file itself.
    if (!file.empty() && firstStep > 2) {
        lines.push_back(TranslateText("Значения параметров устройства сохранены в файле:").toStdString());
        lines.push_back(file);
    }
    // The advice is collected on its own first, because the same lines go both into the window's
    // lines and into the journal row.
    std::vector<std::string> advice;
    PrintSmartRecoverySteps(advice, firstStep, file);
    lines.insert(lines.end(), advice.begin(), advice.end());
    // Without a file there is no path worth keeping, so nothing goes into the journal.
    if (file.empty()) return;
    // The window's log goes with the next run; the journal keeps where the values are.
    std::string row = TranslateText("\"Умная\" прошивка прервана").toStdString() + ". " +
                      FormatTranslated("Параметры устройства сохранены в файле %s", file.c_str()) + ".";
    if (!notBack.empty()) {
        row += " " + TranslateText("Значения этих параметров не вернулись в устройство:").toStdString();
        // Captions A and B are joined as " A; B", which keeps the journal entry in a single row.
        for (size_t i = 0; i < notBack.size(); ++i) row += (i ? "; " : " ") + notBack[i];
        row += ".";
    }
    for (const std::string& line : advice) row += " " + line;
    ReportError(row, true);
}

void PrintKeptSmartFile(std::vector<std::string>& lines, const std::string& kept)
{
    // With an error code exists() answers false instead of throwing, so a path that cannot be
    // examined is passed over like a file that is gone.
    std::error_code ec;
    if (kept.empty() || !fs::exists(fs::path(kept), ec)) return;
    lines.push_back(TranslateText("Значения параметров, сохранённые до прошлой неудачной прошивки, находятся в файле:")
                        .toStdString());
    lines.push_back(kept);
    ReportError(FormatTranslated("Значения параметров, сохранённые до прошлой неудачной прошивки, находятся в файле %s",
                                 kept.c_str()),
                true);
}

// ---- the sequence ----

SmartSequence::SmartSequence(Hooks hooks, std::string logName) : hooks_(std::move(hooks)), logName_(std::move(logName))
{
}

SmartSequence::~SmartSequence()
{
    // The generation goes up first, so that a callback fired while the transfers are torn down
    // finds itself outdated. The dictionary copy is freed last because the downloader fills it.
    ++generation_;
    uploader_.reset();
    downloader_.reset();
    FreeNodeOd(copy_);
}

void SmartSequence::NewRun()
{
    // Outdates whatever the previous run still has posted or running. A path still in tempFile_
    // means that run did not remove its file, so it becomes the kept one; when there is none, an
    // older keptFile_ stays as it was.
    ++generation_;
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (!tempFile_.empty()) keptFile_ = tempFile_;
    tempFile_.clear();
}

// The result is left alone: a request dropped by this stays Pending until the next Ask.
void SmartSequence::Cancel() { ++generation_; }

std::string SmartSequence::TempParamsFile() const
{
    // The path is returned by value, so the caller holds no reference into the member once the
    // lock is released.
    std::lock_guard<std::mutex> lock(fileMutex_);
    return tempFile_;
}

std::string SmartSequence::KeptFile() const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return keptFile_;
}

void SmartSequence::Log(int level, const std::string& text) const
{
    if (!logName_.empty()) LogLine(level, logName_ + ": " + text);
}

void SmartSequence::Ask(std::function<void()> work)
{
    // Pending is set before the post. Otherwise the machine's next step could take the previous
    // operation's outcome for the answer to this one.
    Answer(Pending);
    // The generation is taken when the request is made, not when it runs, so work still queued
    // when the run is cancelled is skipped.
    const uint64_t generation = generation_.load();
    link_.Post([this, generation, work = std::move(work)] {
        if (Current(generation)) work();
    });
}

// ---- the download ----

void SmartSequence::StartDownload(int node)
{
    // Clears the old path, fixes the lasting name, then starts a downloader on a private copy of
    // the dictionary. The answer comes from DownloadEnded unless the node is unusable.
    Ask([this, node] {
        const uint64_t generation = generation_.load();
        // This adds the line that the later progress calls replace; without it they would
        // overwrite the last line of other output.
        hooks_.addLine(SmartProgressText(true, 0));
        {
            std::lock_guard<std::mutex> lock(fileMutex_);
            tempFile_.clear();
        }
        // The range is tested before the node is used as an index into CO_OD.
        if (node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
            Answer(Failed);
            return;
        }
        {
            // A file that must outlive the run is named as a saved set of the device, dated when
            // its values were read.
            const int tab = DeviceTabOfNode(node);
            const std::string device =
                tab >= 0 ? DeviceNameForFiles(DeviceList[static_cast<size_t>(tab)].typeName.str()) : std::string();
            // The lock is needed because KeepFile reads the folder and name on the machine's
            // thread.
            std::lock_guard<std::mutex> lock(fileMutex_);
            lastingFolder_ = AppPath(ProgramSettings.OD_ParamsDir);
            lastingName_ = "smart_" + UnattendedParamsFileName(device, node, Now());
        }
        // The values are read into the copy, so the live dictionary is not the one being filled
        // while the download runs.
        CopyNodeOd(CO_OD[node], copy_);
        downloader_ = std::make_unique<TodDownloader>(
            copy_, node, [this, generation](TodDownloader&) { DownloadEnded(generation); },
            [this, generation](int percent) {
                // Only multiples of five reach the window: 35 is shown, 36 to 39 are not.
                // DownloadEnded writes the 100 itself.
                if (Current(generation) && percent % 5 == 0) hooks_.replaceLastLine(SmartProgressText(true, percent));
            });
        if (!manual_) downloader_->Start();
    });
}

void SmartSequence::DownloadEnded(uint64_t generation)
{
    // Drops the end of an outdated run, and one that arrives after Release has deleted the
    // downloader.
    if (!Current(generation) || !downloader_) return;
    hooks_.replaceLastLine(SmartProgressText(true, 100));
    const std::vector<std::string>& messages = downloader_->Messages();
    if (!messages.empty()) {
        // A value that was not read is no value to keep.
        for (size_t i = 0; i < messages.size() && i < kReportedLines; ++i) hooks_.addLine(messages[i]);
        // A restart is news beyond this window: what the drive held in RAM is gone.
        if (downloader_->Restarted()) ReportError(messages.front(), true);
        Answer(Failed);
        return;
    }
    int error = 0;
    const fs::path folder = MakePrivateFolder(error);
    if (folder.empty()) {
        hooks_.addLine(FormatTranslated("Ошибка #%d получения пути к временной папке", error));
        if (!logName_.empty()) LogLineF(2, "%s: Error #%d getting path to temporary directory", logName_.c_str(), error);
        Answer(Failed);
        return;
    }
    const fs::path file = folder / "tmp.unpx";
    const std::string path = file.string();
    hooks_.addLine(TranslateText("Сохранение параметров во временный файл:").toStdString());
    hooks_.addLine(path);
    Log(5, "Saving parameters to temporary file: " + path);
    std::string reason;
    if (!WriteParamsFile(file, copy_, SmartMarks(copy_), InfoValueFrom::ValueAndUnits, &reason)) {
        hooks_.addLine(TranslateText("Ошибка при сохранении параметров во временный файл: ").toStdString() + path);
        if (!logName_.empty())
            LogLineF(2, "%s: Error saving parameters to temporary file '%s'", logName_.c_str(), path.c_str());
        std::error_code ec;
        // folder_ is not set yet at this point, so nothing else could remove the folder of a
        // failed write later.
        fs::remove_all(folder, ec);
        Answer(Failed);
        return;
    }
    {
        // The paths are stored before Done is answered, since the machine may ask for
        // TempParamsFile() as soon as it sees that outcome.
        std::lock_guard<std::mutex> lock(fileMutex_);
        folder_ = folder;
        tempFile_ = path;
    }
    Answer(Done);
}

// ---- the dictionary reload ----

void SmartSequence::StartReload(int node)
{
    Ask([this, node] {
        // The reload reads the current node, which is the run's: the tabs stay while a programmer runs.
        if (CurrentNode.load() != node || !RequestCoreState(STATE_RELOAD_OD)) {
            Answer(Refused);
            return;
        }
        // The run restarted the drive: the driver holds no identity of its new life, under which
        // alone it caches the dictionary read. The reload waits for the identification.
        IdentifyNodeAgain(static_cast<uint8_t>(node));
        // Marks where this reload's messages begin; CheckReload reports rows from this number on.
        journalStart_ = ErrorsJournal().NextNumber();
        Answer(Started);
    });
}

void SmartSequence::CheckReload(int node)
{
    Ask([this, node] {
        errorLines_.clear();
        // Both indices are reset first, so a failed reload leaves none from an earlier dictionary.
        interp_ = command_ = -1;
        // The reload freed the old dictionary first: only a new one is ready.
        if (CurrentNode.load() == node && node >= 1 && node < kNodeCount && CO_OD[node].ready == 1) {
            // The new dictionary may hold the objects elsewhere.
            interp_ = FindOdElement(boot::kInterpIndex, 0, CO_OD[node]);
            command_ = FindOdElement(boot::kBootIndex, boot::SUB_COMMAND, CO_OD[node]);
            Answer(Done);
            return;
        }
        // With journalStart_ at 41, row 40 is left out and rows from 41 on are handed to the
        // machine.
        for (const ErrorJournalRow& row : ErrorsJournal().Rows())
            if (row.number >= journalStart_) errorLines_.push_back(row.text);
        Answer(Failed);
    });
}

// ---- the upload ----

void SmartSequence::StartUpload(int node)
{
    // Loads the file, compares it with the reloaded dictionary, notes which values the comparison
    // dropped, and starts the transfer. Each early exit answers Refused; once started, UploadEnded
    // gives the final answer.
    Ask([this, node] {
        const uint64_t generation = generation_.load();
        uploader_.reset();
        const auto sink = [this, generation](const std::string& line) {
            if (Current(generation)) hooks_.addLine(line);
        };
        const std::string file = TempParamsFile();
        uploader_ = std::make_unique<TParamsUploader>(fs::path(file), sink, true, true);
        // An empty path is refused without asking the uploader for its result.
        if (file.empty() || !uploader_->Result()) {
            Answer(Refused);
            return;
        }
        // Compared with a copy of the reloaded dictionary, and written to the run's node only while
        // it is still the current one.
        TNodeRecord device;
        if (CurrentNode.load() != node || node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
            Answer(Refused);
            return;
        }
        CopyNodeOd(CO_OD[node], device);
        // This has to be a copy: Compare changes the uploader's marks, and the difference between
        // before and after shows what it left out.
        const CheckedVector before = uploader_->Checked();
        const bool compared = uploader_->Compare(device, node, false, true, true);
        // A parameter the new dictionary still has, under its text, in another format or read-only
        // keeps no value of the file: its value does not come back. (One that is now another
        // parameter, by its text, or that no set ever writes is left out without a word.)
        notWritten_.clear();
        const TNodeRecord& image = uploader_->Image();
        const CheckedVector& after = uploader_->Checked();
        const std::vector<int32_t>& readOnly = uploader_->ReadOnlyRefused();
        for (size_t k = 0; compared && k < before.size() && k < after.size(); ++k) {
            // Only an element marked before and no longer marked is looked at. It is then searched
            // by index and subindex, because its position in the new dictionary may differ.
            const TOdElement* e = before[k] && !after[k] ? image.ElementAt(static_cast<int32_t>(k)) : nullptr;
            const TOdElement* d = e ? device.ElementAt(FindOdElement(e->index, e->subindex, device)) : nullptr;
            if (!d || d->textNumber != e->textNumber) continue;
            // Only the low 14 bits are compared: types 0x4007 and 0x0007 count as the same format,
            // 0x0007 and 0x0006 do not.
            const bool formatChanged = (d->type & 0x3FFF) != (e->type & 0x3FFF);
            const bool madeReadOnly = std::find(readOnly.begin(), readOnly.end(), static_cast<int32_t>(k)) != readOnly.end();
            if (formatChanged || madeReadOnly) notWritten_.push_back(ElementCaption(*e));
        }
        // Freed ahead of the check below, so that a failed comparison releases the copy too.
        FreeNodeOd(device);
        if (!compared) {
            Answer(Refused);
            return;
        }
        // The stepping mode has to be set before the upload starts.
        uploader_->StepManually(manual_);
        const bool started = uploader_->StartUpload(
            [this, generation](int percent) {
                if (Current(generation) && percent % 5 == 0) hooks_.replaceLastLine(SmartProgressText(false, percent));
            },
            [this, generation](int success, int problem) { UploadEnded(generation, success, problem); });
        if (started) hooks_.addLine(SmartProgressText(false, 0));
        Answer(started ? Started : Refused);
    });
}

void SmartSequence::UploadEnded(uint64_t generation, int success, int problem)
{
    if (!Current(generation) || !uploader_) return;
    hooks_.addLine("");
    if (const auto* messages = uploader_->UploaderMessages())
        for (const std::string& line : *messages) hooks_.addLine(line);
    // Only a value the device read back as written is back; one it refused, changed or never got
    // (the run aborted) is not.
    notBack_ = notWritten_;
    written_.clear();
    if (const TodUploader* run = uploader_->Uploader()) {
        // Confirmed items are kept with their value for VerifyEnded; the others are listed by
        // caption.
        for (const TodUploader::Item& item : run->Items()) {
            if (item.confirmed) written_.push_back({item.index, item.subindex, item.value, item.caption});
            else notBack_.push_back(item.caption);
        }
    }
    // A transfer without problems still answers Failed when something was left out: ten values
    // confirmed and one in notWritten_ give one caption in notBack_ and Failed.
    Answer(success && !problem && notBack_.empty() ? Done : Failed);
}

// ---- the read-back after the restart ----

void SmartSequence::StartVerify(int node)
{
    Ask([this, node] {
        const uint64_t generation = generation_.load();
        notBack_.clear();
        if (CurrentNode.load() != node || node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
            // Without a usable dictionary nothing can be read back, so each value written counts
            // as not back.
            for (const WrittenValue& w : written_) notBack_.push_back(w.caption);
            Answer(Failed);
            return;
        }
        // The old downloader goes before copy_ is refilled, because it was created on that same
        // record.
        downloader_.reset();
        CopyNodeOd(CO_OD[node], copy_);
        downloader_ = std::make_unique<TodDownloader>(
            copy_, node, [this, generation](TodDownloader&) { VerifyEnded(generation); }, [](int) {});
        if (!manual_) downloader_->Start();
        Answer(Started);
    });
}

void SmartSequence::VerifyEnded(uint64_t generation)
{
    if (!Current(generation) || !downloader_) return;
    notBack_.clear();
    // Elements are found by index and subindex in the fresh copy. A missing element or an unread
    // value counts as not back, just like a different one. With nothing in written_ the answer is
    // Done.
    for (const WrittenValue& w : written_) {
        const TOdElement* e = copy_.ElementAt(FindOdElement(w.index, w.subindex, copy_));
        if (!e || ValueUnknown(*e) ||
            ReadValueByWidth(e->type, e->value) != ReadValueByWidth(e->type, static_cast<int32_t>(w.value)))
            notBack_.push_back(w.caption);
    }
    Answer(notBack_.empty() ? Done : Failed);
}

// ---- the non-volatile save ----

void SmartSequence::StartNvSave(int node)
{
    Ask([this, node] { Answer(FirmwareWin().StartParamsNvSave(node) ? Started : Refused); });
}

void SmartSequence::CheckNvSave()
{
    Ask([this] { Answer(FirmwareWin().ParamsNvSaveResult() == 1 ? Done : Failed); });
}

// ---- the machine's waits on the core ----

SmartSequence::Outcome SmartSequence::CoreStep(bool entered, CoreOperation operation, int node, int settleSteps)
{
    // Works in three phases: 0 waits for the request's answer, 1 waits for the core to become
    // idle, 2 waits for the check. Call it with `entered` true on the first step only, since each
    // such call asks for the operation again.
    const bool reload = operation == CoreOperation::Reload;
    if (entered) {
        corePhase_ = 0;
        coreTicks_ = 0;
        if (reload) StartReload(node);
        else StartNvSave(node);
        return Pending;
    }
    if (corePhase_ == 1) {
        // Steps are counted only while the core is idle. With settleSteps at 2 the first two idle
        // steps return Pending and the third asks for the check.
        if (MUF_CO_State.load() != STATE_NORMAL || coreTicks_++ < settleSteps) return Pending;
        if (reload) CheckReload(node);
        else CheckNvSave();
        corePhase_ = 2;
        return Pending;
    }
    const Outcome r = Result();
    // Moving on here is what makes Started come back once: the next step takes the branch for
    // phase 1. A refusal leaves the phase at 0 and is returned as it is.
    if (corePhase_ == 0 && r == Started) corePhase_ = 1;
    return r;
}

// ---- the end ----

void SmartSequence::Release()
{
    // Posted directly instead of through Ask, so that it also runs after a cancel and leaves
    // Result() as it was. The transfers go before the copy the downloader works on.
    link_.Post([this] {
        uploader_.reset();
        downloader_.reset();
        FreeNodeOd(copy_);
    });
}

void SmartSequence::RemoveTempFolder()
{
    link_.Post([this] {
        std::lock_guard<std::mutex> lock(fileMutex_);
        // folder_ is empty when no file was written or KeepFile has moved it; in the latter case
        // tempFile_ must go on naming the kept file.
        if (folder_.empty()) return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
        tempFile_.clear();
    });
}

void SmartSequence::KeepFile(std::vector<std::string>& notes)
{
    // The lock is held over the whole move, so another thread gets either the old path or the new
    // one. A caller of TempParamsFile() waits until the copying is finished.
    std::lock_guard<std::mutex> lock(fileMutex_);
    // No file, or kept already.
    if (tempFile_.empty() || folder_.empty()) return;
    std::string bytes, error;
    fs::path to;
    // Each stage runs only if the one before it succeeded, so `error` describes the stage that
    // stopped the move.
    bool kept = ReadFileBytes(PathFromText(tempFile_), bytes, &error);
    if (kept) {
        to = FreeName(lastingFolder_, lastingName_);
        if (to.empty()) error = TranslateText("нет свободного имени файла").toStdString();
        kept = !to.empty() && WriteFileAtomic(to, bytes, &error, true);
    }
    if (!kept) {
        // The temporary file stays the only copy: it is named where it is.
        notes.push_back(FormatTranslated("Не удалось перенести файл параметров в папку %s: %s",
                                         PathText(lastingFolder_).c_str(), error.c_str()));
        LogLineF(2, "Smart flashing: the parameter file '%s' could not be kept in '%s': %s", tempFile_.c_str(),
                 PathText(lastingFolder_).c_str(), error.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
    // The empty folder marks the file as moved: a second KeepFile returns early and
    // RemoveTempFolder leaves the file in place. NewRun later takes the new path over as the kept
    // file.
    folder_.clear();
    tempFile_ = PathText(to);
    LogLineF(4, "Smart flashing: the parameter file is kept as '%s'", tempFile_.c_str());
}

void SmartSequence::StepTransfers()
{
    // Outside manual mode the transfers run on their own timers and must not be stepped here as
    // well.
    if (!manual_) return;
    if (downloader_ && !downloader_->Ended()) downloader_->TimerCalc();
    // The inner uploader is reached only after IsBusy() has confirmed a running upload.
    if (uploader_ && uploader_->IsBusy()) uploader_->Uploader()->TimerCalc();
}

bool SmartSequence::TransferRunning() const
{
    return (downloader_ && !downloader_->Ended()) || (uploader_ && uploader_->IsBusy());
}
