/*
 * Carries out the parts of a programming run that both programmers share, with the sink type as
 * the template parameter. A state machine calls the step functions repeatedly: the call with
 * entered set starts the work in smart_, and later calls ask how it stands. Text and window calls
 * go through link2gui_ to the GUI thread, where the posted work touches lines_ and sink_. After
 * programming, failures come together in SmartFail(), which ends with SmartEnded(); a failed
 * download does not, and leaves the ending to the caller.
 */
#include "firmware/ProgrammerRun.h"

#include "common/Language.h"
#include "common/Logger.h"
#include "firmware/ProgrammerV1.h"
#include "firmware/ProgrammerV2.h"

namespace {

std::string T(const char* russian) { return TranslateText(russian).toStdString(); }

}  // namespace

// link_ is declared before smartLife_ and so is initialised first; the boot counter can therefore
// be built from the member after the parameter has been moved away.
template <class Sink>
ProgrammerRun<Sink>::ProgrammerRun(std::shared_ptr<ProgrammerLink> link, const std::string& smartLogName,
                                   void (Sink::*smartOff)(), const SmartRunLogs& logs)
    : link_(std::move(link)), smartLife_(LinkBootCounter(link_)), smartOff_(smartOff), logs_(logs)
{
    smart_ = std::make_unique<SmartSequence>(SmartSequence::MachineHooks(lines_, sink_), smartLogName);
}

// sink_ is looked at when the work runs, not when it is posted, so work that arrives after the
// window is detached is dropped.
template <class Sink>
void ProgrammerRun<Sink>::Post(std::function<void(Sink&)> work)
{
    link2gui_.Post([this, work = std::move(work)] {
        if (sink_) work(*sink_);
    });
}

template <class Sink>
void ProgrammerRun<Sink>::Line(const std::string& text)
{
    link2gui_.Post([this, text] {
        lines_.push_back(text);
        if (sink_) sink_->AddLine(text);
    });
}

template <class Sink>
bool ProgrammerRun<Sink>::NodeLeftSaid(uint8_t node, const char* logPrefix)
{
    if (link_->Present(node)) return false;
    Line(FormatTranslated("Ошибка: устройство (узел %d) пропало из сети", node));
    LogLineF(2, "%s: node %d left the network", logPrefix, node);
    return true;
}

template <class Sink>
void ProgrammerRun<Sink>::SmartLeftovers(int step, const std::vector<std::string>& notBack)
{
    std::vector<std::string> lines;
    smart_->KeepFile(lines);
    PrintSmartLeftovers(lines, step, smart_->TempParamsFile(), notBack);
    for (const auto& l : lines) Line(l);
    Post([off = smartOff_](Sink& s) { (s.*off)(); });
}

// SmartEnded() comes last, after the lines and the advice have been posted, so they stand before
// whatever the programmer posts on ending.
template <class Sink>
void ProgrammerRun<Sink>::SmartFail(const std::vector<std::string>& lines, const char* log, int step,
                                    const std::vector<std::string>& notBack)
{
    for (const auto& l : lines) Line(l);
    if (log) LogLine(2, log);
    SmartLeftovers(step, notBack);
    SmartEnded();
}

template <class Sink>
DriveLife::BootCounter ProgrammerRun<Sink>::LinkBootCounter(std::shared_ptr<ProgrammerLink> link)
{
    // The closure shares ownership of the link, which keeps it alive as long as the counter.
    return [link = std::move(link)](uint8_t node, uint32_t& count) {
        count = link->BootUps(node);
        return true;
    };
}

template <class Sink>
bool ProgrammerRun<Sink>::SmartDeviceRestarted(const char* during)
{
    if (!smartLife_.Restarted()) return false;
    smart_->Release();
    SmartFail({T(during), T("\"Умная\" прошивка прервана")}, logs_.restarted, 2);
    return true;
}

template <class Sink>
void ProgrammerRun<Sink>::SmartRestartFailed()
{
    SmartFail({T("Не удалось произвести перезагрузку устройства"), T("\"Умная\" прошивка прервана")},
              logs_.restartFailed, 4);
}

template <class Sink>
SmartSequence::Outcome ProgrammerRun<Sink>::SmartDownloadStep(bool entered, uint8_t node)
{
    if (entered) {
        smart_->StartDownload(node);
        return SmartSequence::Pending;
    }
    const SmartSequence::Outcome r = smart_->Result();
    if (r == SmartSequence::Pending) return r;
    smart_->Release();
    if (r == SmartSequence::Done) return r;
    // Nothing has reached the bootloader: the device runs its application untouched.
    Line(T("\"Умная\" прошивка невозможна"));
    if (logs_.impossible) LogLine(2, logs_.impossible);
    std::vector<std::string> advice;
    PrintSmartRecoverySteps(advice, 0, std::string());
    PrintKeptSmartFile(advice, smart_->KeptFile());
    for (const auto& l : advice) Line(l);
    Post([off = smartOff_](Sink& s) { (s.*off)(); });
    return SmartSequence::Failed;
}

template <class Sink>
bool ProgrammerRun<Sink>::SmartReloadStep(bool entered, uint8_t node, int settleSteps, int step)
{
    switch (smart_->CoreStep(entered, SmartSequence::CoreOperation::Reload, node, settleSteps)) {
    case SmartSequence::Pending: return false;
    case SmartSequence::Started: Line(T("Обновление словаря объектов...")); return false;
    case SmartSequence::Refused:
        SmartFail({T("В текущем состоянии обновление словаря невозможно"), T("\"Умная\" прошивка прервана")},
                  logs_.reloadRefused, step);
        return false;
    case SmartSequence::Failed: {
        std::vector<std::string> lines{T("При обновлении словаря возникли ошибки:")};
        // The errors stand between the heading and the closing line: two errors give four lines.
        lines.insert(lines.end(), smart_->ErrorLines().begin(), smart_->ErrorLines().end());
        lines.push_back(T("\"Умная\" прошивка прервана"));
        SmartFail(lines, logs_.reloadFailed, step);
        return false;
    }
    case SmartSequence::Done: break;
    }
    return true;
}

template <class Sink>
bool ProgrammerRun<Sink>::SmartUploadStep(bool entered, uint8_t node, const char* text)
{
    if (entered) {
        Line(T(text));
        // The drive's life is started before the upload, so that a restart at any moment of it is
        // noticed.
        smartLife_.Start(node);
        smart_->StartUpload(node);
        return false;
    }
    // Started while the upload runs; its end callback answers Done or Failed.
    const SmartSequence::Outcome r = smart_->Result();
    if (r == SmartSequence::Pending || r == SmartSequence::Started) return false;
    // This is asked before the outcome is looked at: an upload that ended as Done is still refused
    // when the device restarted, since the values written are gone.
    if (SmartDeviceRestarted(TRANSLATABLE("Ошибка: устройство перезапустилось во время загрузки параметров")))
        return false;
    smart_->Release();
    if (r == SmartSequence::Done) return true;
    SmartFail({T("\"Умная\" прошивка прервана")}, logs_.uploadFailed, 2,
              r == SmartSequence::Failed ? smart_->NotBack() : std::vector<std::string>{});
    return false;
}

// Two phases share this state: the save, then the read-back once verifying_ is set. It answers
// true only from the second, so a save that ended as Done does not by itself let the run go on.
template <class Sink>
bool ProgrammerRun<Sink>::SmartNvSaveStep(bool entered, uint8_t node, const char* text)
{
    const char* const restarted = TRANSLATABLE("Ошибка: устройство перезапустилось во время сохранения параметров в ЭнОЗУ");
    if (entered) {
        Line(T(text));
        // A flag left from an earlier entry would skip the save and go straight to the read-back.
        verifying_ = false;
    }
    if (verifying_) {
        // The device saved: the values it holds now are the ones its memory keeps. The run goes on
        // only when each value written reads back as written.
        const SmartSequence::Outcome r = smart_->Result();
        if (r == SmartSequence::Pending || r == SmartSequence::Started) return false;
        smart_->Release();
        if (SmartDeviceRestarted(restarted)) return false;
        if (r == SmartSequence::Done) return true;
        SmartFail({T("После сохранения устройство вернуло не все загруженные значения"), T("\"Умная\" прошивка прервана")},
                  logs_.notReadBack, 2, smart_->NotBack());
        return false;
    }
    const SmartSequence::Outcome saved = smart_->CoreStep(entered, SmartSequence::CoreOperation::NvSave, node);
    if (saved == SmartSequence::Pending || saved == SmartSequence::Started) return false;
    // A restart during the save leaves no telling what the memory holds.
    if (SmartDeviceRestarted(restarted)) return false;
    switch (saved) {
    case SmartSequence::Pending:
    case SmartSequence::Started: return false;
    case SmartSequence::Refused:
        SmartFail({"dll_CO_init_expositor_command(EXPOS_COMMAND_SAVE)", T("\"Умная\" прошивка прервана")},
                  logs_.nvSaveRefused, 3);
        return false;
    case SmartSequence::Failed:
        SmartFail({T("Неизвестная ошибка"), T("\"Умная\" прошивка прервана")}, logs_.nvSaveFailed, 3);
        return false;
    case SmartSequence::Done:
        verifying_ = true;
        // The read-back runs over later calls, so this one answers false; the next, with entered
        // false, takes the branch above.
        smart_->StartVerify(node);
        return false;
    }
    return false;
}

// The member templates are defined in this file, so a sink type without a line here would leave
// its run's members undefined at link time.
template class ProgrammerRun<ProgrammerV1Sink>;
template class ProgrammerRun<ProgrammerV2Sink>;
