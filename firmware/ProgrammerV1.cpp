/*
 * Programs a device's firmware over CANopen through its bootloader, as a state machine that a
 * timer drives one step at a time. Go takes the settings and starts the timer, and Step looks for
 * a stop, a restart or a lost node before it runs the current state's handler. Exchanges mostly
 * come in pairs: a send state offers a read or write to the link, and the answer state after it
 * polls for the result, then moves on, repeats or fails. A smart run also saves the parameters
 * first and loads them back after programming. Runs finish in the free state, whose handler stops
 * the timer.
 */
#include "firmware/ProgrammerV1.h"

#include "canopen/DriverBinding.h"
#include "canopen/HashCheck.h"
#include "canopen/NodeOd.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "firmware/BootloaderObjects.h"
#include "firmware/NodeRecheck.h"

#include <algorithm>

namespace {

using namespace boot;

// The three words follow the order of ErrorWords: the first goes into the message for a refused
// send, the second into the driver failure and the retry note, the third into the message for
// used-up retries.
const char* const kStatusWords[] = {TRANSLATABLE("на запрос 0x2701,0x2"), TRANSLATABLE("на запрос 0x2701,0x2"),
                                    "status"};

}  // namespace

// ---- objects and setup ----

std::optional<uint32_t> FindProgrammerV1Objects(const TNodeRecord& od, ProgrammerV1Objects& out)
{
    // Starts from fresh indices, so nothing from an earlier dictionary stays in out.
    out = ProgrammerV1Objects();
    std::optional<uint32_t> missing;
    // Remembers the first absent object and still looks up the rest. The returned code is the
    // index shifted by 8 with the subindex in the low byte: index 0x2701, subindex 2 gives
    // 0x270102.
    const auto find = [&](uint16_t index, uint8_t sub) {
        const int32_t abs = FindOdElement(index, sub, od);
        if (abs < 0 && !missing) missing = uint32_t(index) << 8 | sub;
        return abs;
    };
    out.interp = find(kInterpIndex, 0);
    out.command = find(kBootIndex, SUB_COMMAND);
    out.status = find(kBootIndex, SUB_STATUS);
    // Counts on the four QUEST subindices being consecutive, and the four ANS ones likewise.
    for (uint8_t k = 0; k < 4; ++k) {
        out.quest[k] = find(kBootIndex, static_cast<uint8_t>(SUB_QUEST1 + k));
        out.ans[k] = find(kBootIndex, static_cast<uint8_t>(SUB_ANS1 + k));
    }
    out.addr = find(kBootIndex, SUB_ADDR);
    out.cpuId = find(kBootIndex, SUB_CPU_ID);
    out.mask = find(kBootIndex, SUB_MASK);
    out.version = find(kBootIndex, SUB_VERSION);
    out.crc = find(kBootIndex, SUB_CRC);
    // Looked up without find, so a device lacking this object is not reported as missing it:
    // GetEraseMask sees the negative index and falls back to the mask FFFF.
    out.eraseMask = FindOdElement(kEraseMaskIndex, 0, od);
    return missing;
}

// True means that the dictionary has the command object and the link accepted the write. The
// answer is not awaited here, so it does not tell that the device has rebooted.
bool SendBootloaderReboot(uint8_t node, const TNodeRecord& od, ProgrammerLink& link)
{
    const int32_t abs = FindOdElement(kBootIndex, SUB_COMMAND, od);
    return abs >= 0 && link.Offer(node, abs, CO_OPERATION_WRITE, CMD_REBOOT);
}

// ---- the state table ----

// clang-format off
const ProgrammerV1::StateInfo ProgrammerV1::kStates[kStateCount] = {
    /* 0 */ {"PROGRAMMER_STATE_FREE", TRANSLATABLE("Свободен"), &ProgrammerV1::Free},
    /* 1 */ {"GET_VERSION", TRANSLATABLE("Запрос версии"), &ProgrammerV1::GetVersion},
    /* 2 */ {nullptr, TRANSLATABLE("Получение версии"), &ProgrammerV1::GetVersionAns},
    /* 3 */ {"GET_CPU_ID", TRANSLATABLE("Запрос CPU_ID"), &ProgrammerV1::GetCpuId},
    /* 4 */ {nullptr, TRANSLATABLE("Получение CPU_ID"), &ProgrammerV1::GetCpuIdAns},
    /* 5 */ {"GET_QUEST1", TRANSLATABLE("Запрос загадки 1"), &ProgrammerV1::GetQuest},
    /* 6 */ {nullptr, TRANSLATABLE("Ожидание загадки 1"), &ProgrammerV1::GetQuestAns},
    /* 7 */ {"GET_QUEST2", TRANSLATABLE("Запрос загадки 2"), &ProgrammerV1::GetQuest},
    /* 8 */ {nullptr, TRANSLATABLE("Ожидание загадки 2"), &ProgrammerV1::GetQuestAns},
    /* 9 */ {"GET_QUEST3", TRANSLATABLE("Запрос загадки 3"), &ProgrammerV1::GetQuest},
    /* 10 */ {nullptr, TRANSLATABLE("Ожидание загадки 3"), &ProgrammerV1::GetQuestAns},
    /* 11 */ {"GET_QUEST4", TRANSLATABLE("Запрос загадки 4"), &ProgrammerV1::GetQuest},
    /* 12 */ {nullptr, TRANSLATABLE("Ожидание загадки 4"), &ProgrammerV1::GetQuestAns},
    /* 13 */ {"SET_MASK", TRANSLATABLE("Установка маски"), &ProgrammerV1::SetMask},
    /* 14 */ {nullptr, TRANSLATABLE("Ожидание установки маски"), &ProgrammerV1::SetMaskAns},
    /* 15 */ {"SET_ANS1", TRANSLATABLE("Установка отгадки 1"), &ProgrammerV1::SetAns},
    /* 16 */ {nullptr, TRANSLATABLE("Ожидание отгадки 1"), &ProgrammerV1::SetAnsAns},
    /* 17 */ {"SET_ANS2", TRANSLATABLE("Установка отгадки 2"), &ProgrammerV1::SetAns},
    /* 18 */ {nullptr, TRANSLATABLE("Ожидание отгадки 2"), &ProgrammerV1::SetAnsAns},
    /* 19 */ {"SET_ANS3", TRANSLATABLE("Установка отгадки 3"), &ProgrammerV1::SetAns},
    /* 20 */ {nullptr, TRANSLATABLE("Ожидание отгадки 3"), &ProgrammerV1::SetAnsAns},
    /* 21 */ {"SET_ANS4", TRANSLATABLE("Установка отгадки 4"), &ProgrammerV1::SetAns},
    /* 22 */ {nullptr, TRANSLATABLE("Ожидание отгадки 4"), &ProgrammerV1::SetAnsAns},
    /* 23 */ {"SET_CMD_ERASE", TRANSLATABLE("Команда на стирание"), &ProgrammerV1::SetCmdErase},
    /* 24 */ {nullptr, TRANSLATABLE("Ожидание стирания"), &ProgrammerV1::SetCmdEraseAns},
    /* 25 */ {"GET_STATUS_AFTER_ERASE", TRANSLATABLE("Запрос статуса стирания"), &ProgrammerV1::GetStatusAfterErase},
    /* 26 */ {nullptr, TRANSLATABLE("Ожидание стирания"), &ProgrammerV1::GetStatusAfterEraseAns},
    /* 27 */ {"SET_CMD_CLEAR", TRANSLATABLE("Очистка статуса"), &ProgrammerV1::SetCmdClear},
    /* 28 */ {nullptr, TRANSLATABLE("Ожидание очистки статуса"), &ProgrammerV1::SetCmdClearAns},
    /* 29 */ {"GET_STATUS_AFTER_CLEAR", TRANSLATABLE("Запрос статуса"), &ProgrammerV1::GetStatusAfterClear},
    /* 30 */ {nullptr, TRANSLATABLE("Ожидание статуса"), &ProgrammerV1::GetStatusAfterClearAns},
    /* 31 */ {"PROGRAM_PREPARE", TRANSLATABLE("Подготовка к прошивке"), &ProgrammerV1::ProgramPrepare},
    /* 32 */ {"SET_ADDR", TRANSLATABLE("Установка адреса"), &ProgrammerV1::SetAddr},
    /* 33 */ {nullptr, nullptr, &ProgrammerV1::SetAddrAns},
    /* 34 */ {"SET_CMD_PROGRAM", TRANSLATABLE("Программирование"), &ProgrammerV1::SetCmdProgram},
    /* 35 */ {nullptr, nullptr, &ProgrammerV1::SetCmdProgramAns},
    /* 36 */ {"SEND_DATA", nullptr, &ProgrammerV1::SendData},
    /* 37 */ {"GET_STATUS_AFTER_DATA", nullptr, &ProgrammerV1::GetStatusAfterData},
    /* 38 */ {nullptr, nullptr, &ProgrammerV1::GetStatusAfterDataAns},
    /* 39 */ {"SET_CMD_CRC_CALC", TRANSLATABLE("Команда на расчет контрольной суммы"), &ProgrammerV1::SetCmdCrcCalc},
    /* 40 */ {nullptr, TRANSLATABLE("Ожидание расчета контрольной суммы"), &ProgrammerV1::SetCmdCrcCalcAns},
    /* 41 */ {"GET_CRC", TRANSLATABLE("Запрос контрольной суммы"), &ProgrammerV1::GetCrc},
    /* 42 */ {nullptr, TRANSLATABLE("Ожидание контрольной суммы"), &ProgrammerV1::GetCrcAns},
    /* 43 */ {"SET_CMD_REBOOT", TRANSLATABLE("Команда на перезагрузку"), &ProgrammerV1::SetCmdReboot},
    /* 44 */ {nullptr, TRANSLATABLE("Ожидание команды на перезагрузку"), &ProgrammerV1::SetCmdRebootAns},
    /* 45 */ {"GET_INTERP", TRANSLATABLE("Запрос интерпретатора"), &ProgrammerV1::GetInterp},
    /* 46 */ {nullptr, TRANSLATABLE("Ожидание ответа интерпретатора"), &ProgrammerV1::GetInterpAns},
    /* 47 */ {"SET_INTERP", TRANSLATABLE("Команда перехода в режим прошивки"), &ProgrammerV1::SetInterp},
    /* 48 */ {nullptr, TRANSLATABLE("Ожидание ответа на команду интерпретатора"), &ProgrammerV1::SetInterpAns},
    /* 49 */ {"WAIT_TO_PROGRAMMER_PREPARE", nullptr, &ProgrammerV1::WaitToProgrammerPrepare},
    /* 50 */ {"VALIDATE_OD", TRANSLATABLE("Валидация словаря"), &ProgrammerV1::ValidateOd},
    /* 51 */ {"GET_ERASE_MASK", TRANSLATABLE("Запрос маски стираемых секторов"), &ProgrammerV1::GetEraseMask},
    /* 52 */ {nullptr, TRANSLATABLE("Получение маски стираемых секторов"), &ProgrammerV1::GetEraseMaskAns},
    /* 53 */ {"SAVE_PARAMS_TO_FILE", TRANSLATABLE("Сохранение параметров во временный файл"), &ProgrammerV1::SaveParamsToFile},
    /* 54 */ {"UPDATE_DICTIONARY1", TRANSLATABLE("Обновление словаря объектов"), &ProgrammerV1::UpdateDictionary},
    /* 55 */ {"LOAD_PARAMS_FROM_FILE", TRANSLATABLE("Загрузка параметров из временного файла"), &ProgrammerV1::LoadParamsFromFile},
    /* 56 */ {"SAVE_PARAMS_TO_EEPROM", TRANSLATABLE("Сохранение параметров в ЭнОЗУ устройства"), &ProgrammerV1::SaveParamsToEeprom},
    /* 57 */ {"RESET_DEVICE_STEP_1_1", TRANSLATABLE("Перезагрузка устройства"), &ProgrammerV1::ResetDeviceSend},
    /* 58 */ {"RESET_DEVICE_STEP_1_2", nullptr, &ProgrammerV1::ResetDeviceAnswer},
    /* 59 */ {"RESET_DEVICE_STEP_2", nullptr, &ProgrammerV1::ResetDeviceWait},
    /* 60 */ {"RESET_DEVICE_STEP_3_1", nullptr, &ProgrammerV1::ResetDeviceSend},
    /* 61 */ {"RESET_DEVICE_STEP_3_2", nullptr, &ProgrammerV1::ResetDeviceAnswer},
    /* 62 */ {"RESET_DEVICE_STEP_4", nullptr, &ProgrammerV1::ResetDeviceWait},
    /* 63 */ {"UPDATE_DICTIONARY2", TRANSLATABLE("Обновление словаря объектов"), &ProgrammerV1::UpdateDictionary},
};
// clang-format on

// The debug log's lines of the smart run's failures.
constexpr SmartRunLogs kSmartLogs{
    .impossible = "cbODDownloaderEnd: Smart programming is impossible",
    .restarted = "Smart flashing cancelled. The device restarted before the parameters were saved.",
    .reloadRefused = "Smart flashing cancelled. Unable to refresh object dictionary.",
    .reloadFailed = "Smart flashing cancelled. Errors during refreshing the object dictionary.",
    .uploadFailed = "Smart flashing cancelled because of some errors",
    .notReadBack = "Smart flashing cancelled. Values read after saving differ from the ones loaded.",
    .nvSaveRefused = "Smart flashing cancelled because of some errors during saving parameters to EEPROM",
    .nvSaveFailed = "Smart flashing cancelled because of unknown error",
    .restartFailed = "Smart flashing cancelled. Unable to reboot device.",
};

// The boot counter is built from link_, because the parameter has already been moved into the base
// class by then.
ProgrammerV1::ProgrammerV1(std::shared_ptr<ProgrammerLink> link)
    : ProgrammerRun(std::move(link), "cbODDownloaderEnd", &ProgrammerV1Sink::SmartModeOff, kSmartLogs),
      stateText_(kStates[0].text), life_(LinkBootCounter(link_))
{
}

// The timer's callback holds a plain this pointer, so the timer is stopped before the members that
// Step uses are destroyed.
ProgrammerV1::~ProgrammerV1() { timer_.Stop(); }

// ---- GUI side ----

void ProgrammerV1::Go(ProgrammerV1Setup setup, bool startTimer)
{
    // A run in progress keeps its settings: a second Go is ignored until the machine is idle.
    if (!Idle()) return;
    setup_ = std::move(setup);
    // An absent image becomes an empty one, so the states can dereference it without a check.
    // SetAddr then finds zero words to send and goes straight to the checksum command.
    if (!setup_.image) setup_.image = std::make_shared<SectionList>();
    // Keeps a packet between one word and kMaxBlockWords: a setting of 0 becomes 1, which lets
    // each packet move forward.
    setup_.maxPacketWords = std::clamp(setup_.maxPacketWords, 1, kMaxBlockWords);
    // A working copy: GetEraseMaskAns may replace it with the device's own mask, while setup_
    // keeps what was asked for.
    maskText_ = setup_.maskText;
    programmingDone_ = 0;
    stopRequested_ = false;
    failedReads_ = 0;
    blockNotSent_ = false;
    interpTaken_ = false;
    interpSent_ = false;
    // The baseline for the restart checks. RestartedBeforeProgrammingMode and GetCpuIdAns compare
    // the node's boot-up count with it, so it has to be taken before the first exchange.
    bootUpsAtGo_ = link_->BootUps(setup_.node);
    Line("-------------------------------------------------------------------");
    Line(TranslateText("Прошивка...").toStdString());
    if (setup_.odAutoCheck) StopDictionaryChecks();
    // Paired with RestoreTurbo in Free, which a run reaches however it ends.
    link2gui_.SaveTurbo();
    smart_->NewRun();
    // A smart run reads the parameters first, while the application still answers. Its Done result
    // leads to GET_ERASE_MASK, where a plain run begins.
    Set(setup_.smart ? SAVE_PARAMS_TO_FILE : GET_ERASE_MASK);
    // With startTimer false nothing calls Step from here, and the caller has to do the stepping.
    if (startTimer) {
        timer_.Stop();
        timer_.Start(kPeriodMs, [this] { Step(); });
    }
}

// Leaves the state alone and raises a flag that the next Step consumes, so a handler in progress
// is not cut off halfway. The smart part is cancelled at once.
void ProgrammerV1::Stop()
{
    if (Idle()) return;
    smart_->Cancel();
    stopRequested_ = true;
    Line(TranslateText("Процесс прерван пользователем!").toStdString());
}

// Before the first Go there is no image and the address is 0. During programming wordPos_ has
// already moved past the packet being sent, so this is the address after it.
uint32_t ProgrammerV1::ProgAddress() const { return setup_.image ? setup_.image->WordAddress(WordPos()) : 0; }
int64_t ProgrammerV1::TotalWords() const { return setup_.image ? setup_.image->TotalWords() : 0; }

// ---- the step frame ----

void ProgrammerV1::Step()
{
    // The exchange reads and clears the flag in one action, so one request is handled once.
    // Interrupted needs the state that was active and therefore runs before the machine is set
    // free; the free handler then runs within this same step.
    if (stopRequested_.exchange(false)) {
        Interrupted(State(), true);
        Set(PROGRAMMER_STATE_FREE);
    }
    // Each of these checks ends the run itself when it returns true. The handler of the old state
    // must not run after that, and the free handler gets its turn on the next step.
    if (DeviceRestarted() || RestartedBeforeProgrammingMode() || NodeLeft()) return;
    const int32_t s = State();
    const int32_t from = prevState_;
    // True just for the first step in a state. Handlers use it for work to be done once per entry;
    // setting a state to itself does not count as entering it again.
    entered_ = s != prevState_;
    prevState_ = s;
    // A number outside the table ends the run instead of indexing past it.
    if (s < 0 || s >= kStateCount || !kStates[s].handler) {
        Set(PROGRAMMER_STATE_FREE);
        return;
    }
    const StateInfo& info = kStates[s];
    if (entered_) {
        // States without a text keep the previous one on show, so the text does not flicker
        // between the steps of sending a block.
        if (info.text) stateText_ = info.text;
        // A send state entered again from its own answer state (a repeat) does not log its entry.
        const bool repeat = s + 1 < kStateCount && from == s + 1 && !kStates[s + 1].logName;
        // SET_ADDR and GET_INTERP are left out because their handlers write their own entry lines,
        // with the address and the mask.
        if (info.logName && !repeat && s != SET_ADDR && s != GET_INTERP)
            LogLine(5, std::string("TFormProgrammer::CalcSM: ") + info.logName);
    }
    // On later steps in the same state this equals the state itself, so handlers read it together
    // with entered_. With both they tell a first entry from a repeat after a failed exchange.
    fromState_ = from;
    (this->*info.handler)();
}

// Answer states have no log name, so this walks back to the nearest state that has one: 24 gives
// the name of 23, SET_CMD_ERASE. State 0 is named, which ends the walk with a valid pointer.
const char* ProgrammerV1::PairLogName() const
{
    int32_t s = State();
    while (s > 0 && !kStates[s].logName) --s;
    return kStates[s].logName;
}

// Covers the states from the erase command to the status after a data block. It relies on the
// enumerators keeping the order of the state table. ProgramPrepare zeroes the counter, so errors
// of the erase do not carry into programming.
bool ProgrammerV1::CountsSdoErrors() const
{
    const int32_t s = State();
    return s >= SET_CMD_ERASE && s <= GET_STATUS_AFTER_DATA_ANS;
}

// The common end of a failed run. It sets the free state last, so a caller must return without
// setting another state, and any state the caller set before is overridden. Messages that depend
// on the current state have to be built before the call, as E1 to E3 do in their arguments.
void ProgrammerV1::Fail(const std::vector<std::string>& lines, const std::string& log)
{
    for (const auto& l : lines) Line(l);
    LogLine(2, log);
    life_.Stop();
    errorFlag_ = 1;
    if (!smart_->TempParamsFile().empty()) {
        // The values were read before anything went to the bootloader: the file may be their only copy.
        Line(TranslateText("\"Умная\" прошивка прервана").toStdString());
        SmartLeftovers(0);
    }
    Set(PROGRAMMER_STATE_FREE);
}

// Reports what an interrupted run leaves behind, judged by the state it was in. It does not change
// the state: both callers set the free state afterwards.
void ProgrammerV1::Interrupted(int32_t at, bool byUser)
{
    // The watch ends before any of the early returns, so a later boot-up is not taken for a
    // failure.
    life_.Stop();
    // The image was checked, the reboot command not taken: the drive stays in its bootloader.
    if (byUser && (at == SET_CMD_REBOOT || at == SET_CMD_REBOOT_ANS))
        Line(TranslateText("Контроллер остался в режиме программирования: перезагрузите его (\"Ручной ребут\")").toStdString());
    // Before its file is written a smart run has touched nothing.
    if (at == PROGRAMMER_STATE_FREE || at == SAVE_PARAMS_TO_FILE || smart_->TempParamsFile().empty()) return;
    int step = 0;  // stopped while programming: program again
    // Translates the state into the smart step that was cut short: RESET_DEVICE_STEP_1_2, for
    // instance, falls in the restart range and gives 4. Anything not matched here keeps step 0.
    if (at == VALIDATE_OD || at == UPDATE_DICTIONARY1) step = 1;
    else if (at == LOAD_PARAMS_FROM_FILE) step = 2;
    else if (at == SAVE_PARAMS_TO_EEPROM) step = 3;
    else if (at >= RESET_DEVICE_STEP_1_1 && at <= RESET_DEVICE_STEP_4) step = 4;
    else if (at == UPDATE_DICTIONARY2) step = 5;
    // Said only for a smart run whose parameter file already exists; the other cases have returned
    // above.
    Line(TranslateText("\"Умная\" прошивка прервана").toStdString());
    SmartLeftovers(step);
}

// Works between GetCpuIdAns, which starts the watch once the bootloader has answered, and
// SetCmdRebootAns, which stops it before the expected reboot. Step calls it first, and two answer
// handlers call it again because a restart may be counted between that check and their own poll.
bool ProgrammerV1::DeviceRestarted()
{
    if (!life_.Watching() || Idle() || !life_.Restarted()) return false;
    Fail({TranslateText("Ошибка: контроллер перезапустился во время прошивки").toStdString()},
         "TFormProgrammer::CalcSM: the device restarted during flashing (boot-up message)");
    return true;
}

// Covers the time before the watch of DeviceRestarted. Once the switch to programming mode has
// been handed to the link a boot-up is expected, so interpSent_ turns this check off.
bool ProgrammerV1::RestartedBeforeProgrammingMode()
{
    if (interpSent_ || Idle() || link_->BootUps(setup_.node) == bootUpsAtGo_) return false;
    Fail({TranslateText("Ошибка: контроллер перезапустился во время прошивки").toStdString()},
         "TFormProgrammer::CalcSM: the device restarted before it was asked to enter programming mode");
    return true;
}

bool ProgrammerV1::NodeLeft()
{
    if (Idle() || !NodeLeftSaid(setup_.node, "TFormProgrammer::CalcSM")) return false;
    // Once the reboot command has been accepted the firmware counts as programmed, so losing the
    // node later does not mark the run as failed.
    if (programmingDone_.load() == 0) errorFlag_ = 1;
    Interrupted(State(), false);
    Set(PROGRAMMER_STATE_FREE);
    return true;
}

// Builds the note from the counters that Answer keeps. After the third failed VERSION read, with a
// limit of 10, it says retry 3 of 11. It is empty when idle or when no failure is being repeated.
std::string ProgrammerV1::RetryNote() const
{
    const int failed = failedReads_.load();
    // A read that keeps failing says more, and changes as it goes on.
    if (failed <= 0 && blockNotSent_ && !Idle()) return TranslateText("блок данных не передан").toStdString();
    const char* what = failedWhat_.load();
    if (failed <= 0 || !what || Idle()) return {};
    return FormatTranslated("нет ответа %s, повтор %d из %d", TranslateText(what).toStdString().c_str(), failed,
                            failedLimit_.load());
}

// Ends the run when the link has refused a message too many times. PairLogName is evaluated while
// the state is still the failing one.
void ProgrammerV1::E1(const ErrorWords& x)
{
    Fail({TranslateText("Ошибка отправки сообщения ").toStdString() + TranslateText(std::string(x.e1))},
         FormatC("TFormProgrammer::CalcSM: Error sending %s message", PairLogName()));
}

void ProgrammerV1::E2(const ErrorWords& x)
{
    // Only the spelling of DLL differs. The two forms are separate texts for translation, so both
    // literals are kept.
    const bool capitals = State() >= SET_ANS1 && State() <= SET_ANS4_ANS;
    Fail({TranslateText("Ошибка получения ответа ").toStdString() + TranslateText(std::string(x.e2)) +
          (capitals ? TranslateText(", DLL недоступна").toStdString() : TranslateText(", dll недоступна").toStdString())},
         FormatC("TFormProgrammer::CalcSM: Error getting %s answer, DLL unavailable", PairLogName()));
}

void ProgrammerV1::E3(const ErrorWords& x)
{
    // The same choice of spelling as in E2, here for SDO.
    const bool capitals = State() >= SET_ANS1 && State() <= SET_ANS4_ANS;
    Fail({TranslateText("Ошибка получения ответа ").toStdString() + TranslateText(std::string(x.e3)) +
          (capitals ? TranslateText(", SDO не возвращается").toStdString() : TranslateText(", sdo не возвращается").toStdString())},
         FormatC("TFormProgrammer::CalcSM: Error getting %s answer, SDO doesn't return", PairLogName()));
}

// Offers one request and moves to the answer state once the link accepts it. A refusal leaves the
// state as it is, so the next step tries again; the twelfth refusal in a row ends the run through
// E1.
void ProgrammerV1::Send(int32_t abs, uint8_t operation, uint32_t value, int32_t answer, const ErrorWords& x)
{
    // Refusals are counted per entry. A resend after a failed answer therefore gets a new
    // allowance, while answerRetries_ goes on counting across such resends.
    if (entered_) sendRetries_ = 0;
    if (link_->Offer(setup_.node, abs, operation, value)) {
        Set(answer);
        return;
    }
    if (CountsSdoErrors()) ++sdoErrors_;
    if (sendRetries_++ > 10) E1(x);
}

// Returns true when the value has come, and then the caller picks the next state. On false the
// state has either been set here already or the answer is still pending, so the caller must leave
// it alone.
bool ProgrammerV1::Answer(int32_t abs, int32_t resend, int limit, const ErrorWords& x, int32_t& value)
{
    switch (link_->Poll(setup_.node, abs, value)) {
    case SdoPoll::DriverFailed: E2(x); return false;
    case SdoPoll::Done:
        // Success clears the count, so the limit applies to consecutive failures. A status read
        // hundreds of times during a long erase does not use it up.
        answerRetries_ = 0;
        failedReads_ = 0;
        return true;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        if (CountsSdoErrors()) ++sdoErrors_;
        // The pointer itself is kept for RetryNote, so the word has to outlive this call; the
        // callers pass string literals.
        failedWhat_ = x.e2;
        failedLimit_ = limit + 1;
        failedReads_ = answerRetries_ + 1;
        // With a limit of 10, failures 1 to 11 go back to the send state and the twelfth ends the
        // run in E3.
        if (answerRetries_++ <= limit) Set(resend);
        else E3(x);
        return false;
    case SdoPoll::Pending: return false;
    }
    return false;
}

// Decides what follows a status read after the erase or program command. repeat is the state that
// reads the status again, resend the one that issues the command again, and the two member
// functions handle a finished command with and without an error.
void ProgrammerV1::StatusRules(int32_t value, int32_t repeat, int32_t resend, int64_t limitMs, int bootCommand,
                               void (ProgrammerV1::*finished)(), void (ProgrammerV1::*error)(uint32_t))
{
    switch (ReadStatusV1(static_cast<uint32_t>(value))) {
    case StatusV1::Finished: (this->*finished)(); return;
    case StatusV1::FinishedWithError: (this->*error)(static_cast<uint32_t>(value)); return;
    // No time check is needed on this path: CommandSent counts these resends and ends the run at
    // its own limit.
    case StatusV1::NotTaken: Set(resend); return;
    // Set before the time check below on purpose: if the limit has passed, Fail sets the free
    // state over it. In the opposite order the run would carry on after its failure.
    case StatusV1::Running: Set(repeat); break;
    case StatusV1::Unclear:
        // Looking at the same answer again would tell nothing new: the word is named as it came.
        Fail({FormatTranslated("Ошибка: контроллер вернул непонятный статус 0x%04X", static_cast<unsigned>(value))},
             FormatC("TFormProgrammer::CalcSM: unclear status 0x%04X after command %d", static_cast<unsigned>(value),
                    bootCommand));
        return;
    }
    // Measured from the first sending of the command, because CommandSent does not restart the
    // clock when it resends one that was not taken.
    if (link_->NowMs() - commandStartMs_ > limitMs) {
        Fail({FormatTranslated("Ошибка: контроллер слишком долго выполняет команду '%s'",
                     ProgrammerCommandName(bootCommand).c_str())},
             FormatC("TFormProgrammer::CalcSM: command %d did not finish in %lld ms", bootCommand,
                    static_cast<long long>(limitMs)));
    }
}

// ---- the states ----

void ProgrammerV1::Free()
{
    // The closing work of a run belongs to its first step here. Success, failure and interruption
    // all lead to this state, so the GUI is told and the borrowed settings are given back in one
    // place.
    if (entered_) {
        life_.Stop();
        failedReads_ = 0;
        blockNotSent_ = false;
        Post([](ProgrammerV1Sink& s) { s.RunEnded(); });
        smart_->Release();
        link2gui_.RestoreTurbo();
        timer_.Stop();  // ends further steps; the next Go starts them again
    }
    // The next run's first exchange must not inherit failures from this one.
    answerRetries_ = 0;
    wordPos_ = 0;
}

void ProgrammerV1::GetVersion()
{
    Send(setup_.objects.version, CO_OPERATION_READ, 0, GET_VERSION_ANS, {"VERSION", "VERSION", "VERSION"});
}

void ProgrammerV1::GetVersionAns()
{
    int32_t v;
    if (Answer(setup_.objects.version, GET_VERSION, 10, {"VERSION", "VERSION", "VERSION"}, v)) {
        version_ = v;
        // The run does not follow the table's numbering: the version is read after the processor
        // type has been confirmed, and the quests come next.
        Set(GET_QUEST1);
    }
}

// Doubles as the test of whether the bootloader is up, since the answer is compared with the
// processor type chosen in the settings.
void ProgrammerV1::GetCpuId()
{
    Send(setup_.objects.cpuId, CO_OPERATION_READ, 0, GET_CPU_ID_ANS, {"CPU_ID", "CPU_ID", "CPU_ID"});
}

void ProgrammerV1::GetCpuIdAns()
{
    int32_t v;
    if (!Answer(setup_.objects.cpuId, GET_CPU_ID, 10, {"CPU_ID", "CPU_ID", "CPU_ID"}, v)) return;
    cpuId_ = v;
    // Entering programming mode restarts the device once (its bootloader's boot-up). A further
    // boot-up, or one without the application taking the switch, is a restart on the way.
    const uint32_t bootUps = link_->BootUps(setup_.node) - bootUpsAtGo_;
    if (CpuTypeIndex(static_cast<uint32_t>(v)) == setup_.cpuIndex) {
        // A bootloader that answers after more than its own boot-up may be another drive's (one
        // swapped in, or left in its bootloader): nothing goes to it.
        if (bootUps >= 2) {
            Fail({TranslateText("Ошибка: контроллер перезапустился во время прошивки").toStdString()},
                 "TFormProgrammer::CalcSM: the device restarted again while it entered programming mode");
            return;
        }
        // The bootloader answers: its own boot-up is behind, any further one is a restart.
        life_.Start(setup_.node);
        Set(GET_VERSION);
        return;
    }
    // The first five mismatches lead back to the wait, since the bootloader may not be answering
    // yet. The sixth ends the run. SetInterp zeroes the count.
    if (++cpuMismatches_ <= 5) {
        Set(WAIT_TO_PROGRAMMER_PREPARE);
        return;
    }
    std::vector<std::string> lines;
    // After a restart on the way what answers is the application again, not another processor.
    if (bootUps >= 2 || (bootUps == 1 && !interpTaken_))
        lines.push_back(TranslateText("Контроллер перезапустился при переходе в режим программирования").toStdString());
    lines.push_back(TranslateText("Ошибка, не совпадает тип процессора (24/28/K1921VK01T)!").toStdString());
    lines.push_back(TranslateText("Прочитанное значение:").toStdString() + std::to_string(v));
    Fail(lines, FormatC("CPU type mismatch: device returned CPU_ID = %d", v));
}

// One handler serves four states. Send states lie two apart, so GET_QUEST3, state 9, gives (9 - 5)
// / 2 = 2, the third quest.
void ProgrammerV1::GetQuest()
{
    const int k = (State() - GET_QUEST1) / 2;
    static const char* const names[] = {"QUEST1", "QUEST2", "QUEST3", "QUEST4"};
    Send(setup_.objects.quest[k], CO_OPERATION_READ, 0, State() + 1, {names[k], names[k], names[k]});
}

// The state before this one repeats the request and the one after it goes on. For the fourth quest
// the state after it is SET_MASK, so no special case is needed.
void ProgrammerV1::GetQuestAns()
{
    const int k = (State() - GET_QUEST1_ANS) / 2;
    static const char* const names[] = {"QUEST1", "QUEST2", "QUEST3", "QUEST4"};
    int32_t v;
    if (Answer(setup_.objects.quest[k], State() - 1, 10, {names[k], names[k], names[k]}, v)) {
        quest_[k] = static_cast<uint32_t>(v);
        Set(State() + 1);
    }
}

void ProgrammerV1::SetMask()
{
    // The text is turned into a number on the first entry and not on a resend, so the repeated
    // write carries the same value. The mask text has no 0x of its own, so it is added for the
    // conversion, with 0xFFFF passed as the fallback.
    if (entered_ && fromState_ != SET_MASK_ANS)
        eraseMask_ = static_cast<uint16_t>(StrToIntDefBase(("0x" + maskText_).c_str(), 0xFFFF, 0));
    Send(setup_.objects.mask, CO_OPERATION_WRITE, eraseMask_, SET_MASK_ANS, {"MASK", "MASK", "MASK"});
}

void ProgrammerV1::SetMaskAns()
{
    int32_t v;
    if (Answer(setup_.objects.mask, SET_MASK, 10, {"MASK", "MASK", "MASK"}, v)) Set(SET_ANS1);
}

// Writes the four answers, one per pair of states. They depend on all four quests, which the state
// order guarantees have been read by now.
void ProgrammerV1::SetAns()
{
    const int k = (State() - SET_ANS1) / 2;
    // Done once, on the first entry to SET_ANS1. A resend after a failed exchange keeps the
    // computed answers and the initialised keystream.
    if (State() == SET_ANS1 && entered_ && fromState_ != SET_ANS1_ANS) {
        CodeKey key;
        std::array<std::string, 8> rewritten;
        for (size_t i = 0; i < 8; ++i) {
            key[i] = KeyWordOfText(setup_.keyTexts[i]);
            rewritten[i] = KeyWordText(key[i]);
        }
        // Shows the key words as they were understood, which may differ from what was typed. The
        // lambda holds its own copy of the texts.
        Post([rewritten](ProgrammerV1Sink& s) { s.SetKeyTexts(rewritten); });
        answers_ = CalcAnswers(key, quest_);
        keystream_.Init(answers_.keystreamKey.data());
    }
    static const char* const names[] = {"ANS1", "ANS2", "ANS3", "ANS4"};
    Send(setup_.objects.ans[k], CO_OPERATION_WRITE, answers_.answers[k], State() + 1, {names[k], names[k], names[k]});
}

void ProgrammerV1::SetAnsAns()
{
    const int k = (State() - SET_ANS1_ANS) / 2;
    static const char* const names[] = {"ANS1", "ANS2", "ANS3", "ANS4"};
    int32_t v;
    if (!Answer(setup_.objects.ans[k], State() - 1, 10, {names[k], names[k], names[k]}, v)) return;
    if (State() == SET_ANS4_ANS) {
        // The clear states work like a subroutine: returnState_ names where to go once the status
        // reads zero, and has to be set before SET_CMD_CLEAR is entered.
        returnState_ = SET_CMD_ERASE;
        Set(SET_CMD_CLEAR);
    } else {
        Set(State() + 1);
    }
}

// Keeps the resend count and the clock of the erase and program commands, and tells the caller
// whether to go on with the sending. False means that the run has already been ended.
bool ProgrammerV1::CommandSent(int bootCommand)
{
    // Still in the same state because the link refused the message: nothing new to count.
    if (!entered_) return true;
    const int32_t statusAnswer = bootCommand == CMD_ERASE ? GET_STATUS_AFTER_ERASE_ANS : GET_STATUS_AFTER_DATA_ANS;
    if (fromState_ == statusAnswer) {
        // The bootloader did not take the command: it is sent again, a bounded number of times.
        if (++resends_ <= kResendLimit) return true;
        Fail({FormatTranslated("Ошибка: контроллер не воспринимает команду '%s'",
                     ProgrammerCommandName(bootCommand).c_str())},
             FormatC("TFormProgrammer::CalcSM: command %d is not taken", bootCommand));
        return false;
    }
    // State() + 1 is the command's own answer state, so coming from there means a failed exchange
    // and the count and clock go on. A block repeated after an error arrives from the clear states
    // instead and starts as a new command.
    if (fromState_ != State() + 1) {
        // Sent for the first time (not again after a failed exchange): its time starts.
        resends_ = 0;
        commandStartMs_ = link_->NowMs();
    }
    return true;
}

void ProgrammerV1::SetCmdErase()
{
    if (CommandSent(CMD_ERASE))
        Send(setup_.objects.command, CO_OPERATION_WRITE, CMD_ERASE, SET_CMD_ERASE_ANS, {"cmd=2", "cmd=2", "cmd=2"});
}

// Polls directly instead of using Answer, because a lost answer must not lead to an immediate
// second erase. The status read next shows whether the command was taken, and StatusRules sends it
// again if not.
void ProgrammerV1::SetCmdEraseAns()
{
    int32_t v;
    switch (link_->Poll(setup_.node, setup_.objects.command, v)) {
    case SdoPoll::DriverFailed: E2({"cmd=2", "cmd=2", "cmd=2"}); return;
    case SdoPoll::Pending: return;
    case SdoPoll::Done: answerRetries_ = 0; break;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut: ++sdoErrors_; break;  // the erase may have started all the same
    }
    Set(GET_STATUS_AFTER_ERASE);
}

void ProgrammerV1::GetStatusAfterErase()
{
    Send(setup_.objects.status, CO_OPERATION_READ, 0, GET_STATUS_AFTER_ERASE_ANS,
         {kStatusWords[0], kStatusWords[1], kStatusWords[2]});
}

void ProgrammerV1::GetStatusAfterEraseAns()
{
    int32_t v;
    // Up to 400 consecutive failed reads are tolerated before a resend is refused, far more than
    // for ordinary exchanges. How long the erase itself may take is bounded separately by
    // kEraseLimitMs.
    if (Answer(setup_.objects.status, GET_STATUS_AFTER_ERASE, 400, {kStatusWords[0], kStatusWords[1], kStatusWords[2]},
               v))
        StatusRules(v, GET_STATUS_AFTER_ERASE, SET_CMD_ERASE, kEraseLimitMs, CMD_ERASE, &ProgrammerV1::EraseFinished,
                    &ProgrammerV1::EraseError);
}

// The finished status has to be cleared before programming starts, so that it is not read as the
// result of the first block.
void ProgrammerV1::EraseFinished()
{
    returnState_ = PROGRAM_PREPARE;
    Set(SET_CMD_CLEAR);
}

// An error during the erase ends the run, unlike BlockError, which tries the block again. Several
// error bits may be set together, and each one gets its own line.
void ProgrammerV1::EraseError(uint32_t status)
{
    const struct {
        uint32_t bit;
        const char* line;
        const char* log;
    } bits[] = {
        {STATUS_CRC_ERR, TRANSLATABLE("Ошибка программирования: CRC_ERR"), "CRC error during flash"},
        {STATUS_TIME_OUT_ERR, TRANSLATABLE("Ошибка программирования: TIME_OUT_ERR"), "TIMEOUT error during flash"},
        {STATUS_API_ERR, TRANSLATABLE("Ошибка программирования: API_ERR"), "API error during flash"},
    };
    std::vector<std::string> lines;
    std::string log;
    // With the CRC and API bits set, lines gets two entries, the CRC log text is written inside
    // the loop and the API text is left for Fail.
    for (const auto& b : bits) {
        if (!(status & b.bit)) continue;
        lines.push_back(TranslateText(b.line).toStdString());
        if (!log.empty()) LogLine(2, log);
        log = b.log;
    }
    // Every line first, then the log lines, the last one with the end of the run.
    Fail(lines, log);
}

// Clears the bootloader's status between commands. Together with the next three states it loops
// until the status reads zero.
void ProgrammerV1::SetCmdClear()
{
    if (entered_) {
        // Coming from the status read means that the last clear left a nonzero status. These
        // rounds are counted, so a status that never clears ends the run.
        if (fromState_ == GET_STATUS_AFTER_CLEAR_ANS) {
            if (++clears_ > kClearLimit) {
                Fail({FormatTranslated("Ошибка: контроллер слишком долго выполняет команду '%s'",
                             ProgrammerCommandName(CMD_CLEAR).c_str())},
                     "TFormProgrammer::CalcSM: the status does not clear");
                return;
            }
        } else if (fromState_ != SET_CMD_CLEAR_ANS) {
            clears_ = 0;
        }
    }
    Send(setup_.objects.command, CO_OPERATION_WRITE, CMD_CLEAR, SET_CMD_CLEAR_ANS, {"cmd=1", "cmd=1", "cmd=1"});
}

void ProgrammerV1::SetCmdClearAns()
{
    int32_t v;
    if (Answer(setup_.objects.command, SET_CMD_CLEAR, 10, {"cmd=1", "cmd=1", "cmd=1"}, v)) Set(GET_STATUS_AFTER_CLEAR);
}

void ProgrammerV1::GetStatusAfterClear()
{
    Send(setup_.objects.status, CO_OPERATION_READ, 0, GET_STATUS_AFTER_CLEAR_ANS,
         {kStatusWords[0], kStatusWords[1], kStatusWords[2]});
}

void ProgrammerV1::GetStatusAfterClearAns()
{
    int32_t v;
    // Zero ends the loop and returns to the state the caller stored; any other value asks for
    // another clear.
    if (Answer(setup_.objects.status, GET_STATUS_AFTER_CLEAR, 10, {kStatusWords[0], kStatusWords[1], kStatusWords[2]},
               v))
        Set(v == 0 ? returnState_ : SET_CMD_CLEAR);
}

// Sets up the counters and clock for the data phase. It runs after the erase, so the average speed
// reported later leaves the erase time out.
void ProgrammerV1::ProgramPrepare()
{
    bufErrors_ = 0;
    sdoErrors_ = 0;
    attempts_ = 0;
    packetsSent_ = 0;
    wordPos_ = 0;
    // With no previous block time, the first block only sets the reference and gives no speed.
    lastBlockMs_.reset();
    Post([](ProgrammerV1Sink& s) { s.ResetProgress(); });
    startMs_ = link_->NowMs();
    Set(SET_ADDR);
}

void ProgrammerV1::SetAddr()
{
    if (entered_) {
        // Attempts are counted per block. A retry after a block error goes back to SET_CMD_PROGRAM
        // and skips this state, so its count is kept.
        attempts_ = 0;
        // The whole image has been sent, or it was empty: the checksum is next.
        if (wordPos_ >= setup_.image->TotalWords()) {
            wordPos_ = 0;
            Set(SET_CMD_CRC_CALC);
            return;
        }
        // Kept apart from wordPos_, which moves on as soon as the packet is filled. BlockError
        // needs the start of the block that failed.
        packetAddress_ = setup_.image->WordAddress(wordPos_);
        if (fromState_ != SET_ADDR_ANS) LogLine(5, FormatC("TFormProgrammer::CalcSM: SET_ADDR %08Xh", packetAddress_));
    }
    Send(setup_.objects.addr, CO_OPERATION_WRITE, packetAddress_, SET_ADDR_ANS,
         {"0x2701.0xB addr", "0x2701.0xB addr", "0x2701.0xB addr"});
}

void ProgrammerV1::SetAddrAns()
{
    int32_t v;
    // The packet is filled only after the address has been acknowledged. Until then wordPos_ stays
    // put, so a resend gives the same address.
    if (!Answer(setup_.objects.addr, SET_ADDR, 10, {"0x2701.0xB addr", "0x2701.0xB addr", "0x2701.0xB addr"}, v)) return;
    int64_t pos = wordPos_;
    // Takes the next words, at most maxPacketWords, and moves pos past them. The packet is built
    // once per block: a retry sends the same packet_ again, since filling it anew would take the
    // words that follow.
    FillPacket(*setup_.image, pos, setup_.maxPacketWords, keystream_, packet_);
    wordPos_ = pos;
    Set(SET_CMD_PROGRAM);
}

void ProgrammerV1::SetCmdProgram()
{
    if (CommandSent(CMD_PROGRAM))
        Send(setup_.objects.command, CO_OPERATION_WRITE, CMD_PROGRAM, SET_CMD_PROGRAM_ANS, {"cmd=3", "cmd=3", "cmd=3"});
}

void ProgrammerV1::SetCmdProgramAns()
{
    int32_t v;
    // The data goes out only after the program command has been acknowledged.
    if (Answer(setup_.objects.command, SET_CMD_PROGRAM, 10, {"cmd=3", "cmd=3", "cmd=3"}, v)) Set(SEND_DATA);
}

void ProgrammerV1::SendData()
{
    // Both flags describe the previous block, so they are cleared before the new one is handed
    // over.
    blockFailCounted_ = false;
    blockNotSent_ = false;
    // Starts the block transfer without waiting for it. The status states that follow watch its
    // outcome through BlockTransferCheck.
    link_->Transmit(packet_.words.data(), packet_.count, setup_.node);
    ++packetsSent_;
    Set(GET_STATUS_AFTER_DATA);
}

void ProgrammerV1::BlockTransferCheck()
{
    // Both status states call this on each of their steps, so the flag makes a failed transfer
    // count once per block.
    if (blockFailCounted_ || link_->TransmitState() != ProgrammerLink::BlockSend::Failed) return;
    // The driver gave the block up (refused, aborted, timed out): shown at once; the bootloader's
    // status and the run's bounds still decide.
    blockFailCounted_ = true;
    blockNotSent_ = true;
    ++sdoErrors_;
}

void ProgrammerV1::GetStatusAfterData()
{
    BlockTransferCheck();
    Send(setup_.objects.status, CO_OPERATION_READ, 0, GET_STATUS_AFTER_DATA_ANS,
         {kStatusWords[0], kStatusWords[1], kStatusWords[2]});
}

// Uses the same rules as the erase, but with the block's own time limit and with handlers that go
// on to the next block or repeat this one.
void ProgrammerV1::GetStatusAfterDataAns()
{
    BlockTransferCheck();
    int32_t v;
    if (Answer(setup_.objects.status, GET_STATUS_AFTER_DATA, 400, {kStatusWords[0], kStatusWords[1], kStatusWords[2]},
               v))
        StatusRules(v, GET_STATUS_AFTER_DATA, SET_CMD_PROGRAM, kBlockLimitMs, CMD_PROGRAM,
                    &ProgrammerV1::BlockFinished, &ProgrammerV1::BlockError);
}

void ProgrammerV1::BlockFinished()
{
    blockNotSent_ = false;
    const int64_t now = link_->NowMs();
    // Needs an earlier block and a clock that has moved on, which also rules out a division by
    // zero.
    if (lastBlockMs_ && now > *lastBlockMs_) {
        const int v = static_cast<int>(packet_.count * 1000.0 / double(now - *lastBlockMs_));
        const int speed = speed_;
        // A moving average with a weight of one tenth. A block of 128 words finished 64 ms after
        // the last gives 2000 words per second; with 1000 shown before, the new figure is (2000 -
        // 1000) * 0.1 + 1000 = 1100.
        speed_ = speed == 0 ? v : static_cast<int>((v - speed) * 0.1 + speed);
    }
    lastBlockMs_ = now;
    returnState_ = SET_ADDR;
    Set(SET_CMD_CLEAR);
}

void ProgrammerV1::BlockError(uint32_t status)
{
    blockNotSent_ = false;
    // Returns to the program command, not to the address, so the packet already built is sent
    // again once the status has been cleared.
    returnState_ = SET_CMD_PROGRAM;
    Set(SET_CMD_CLEAR);
    ++bufErrors_;
    // Ten errors on one block lead to a retry and the eleventh ends the run. Fail then replaces
    // the SET_CMD_CLEAR set above with the free state.
    if (++attempts_ > 10) {
        bufErrors_ = 0;
        Fail({TranslateText("Слишком много попыток программирования").toStdString()}, "Too many flashing attempts");
        return;
    }
    // The block's own start address: the words after it have not been sent.
    const std::string address = FormatC("%08X", packetAddress_);
    // Each text is a literal of its own, so that its conversions are checked against the address.
    if (status & STATUS_CRC_ERR) {
        Line(FormatTranslated("Ошибка программирования по адресу 0x%s: CRC_ERR, пробуем снова...", address.c_str()));
        LogLineF(2, "CRC error flashing address 0x%s, retrying...", address.c_str());
    }
    if (status & STATUS_TIME_OUT_ERR) {
        Line(FormatTranslated("Ошибка программирования по адресу 0x%s: TIME_OUT_ERR, пробуем снова...", address.c_str()));
        LogLineF(2, "TIMEOUT error flashing address 0x%s, retrying...", address.c_str());
    }
    if (status & STATUS_API_ERR) {
        Line(FormatTranslated("Ошибка программирования по адресу 0x%s: API_ERR, пробуем снова...", address.c_str()));
        LogLineF(2, "API error flashing address 0x%s, retrying...", address.c_str());
    }
}

// The program commands are over. This one is followed by reading the checksum, with no status
// states in between.
void ProgrammerV1::SetCmdCrcCalc()
{
    Send(setup_.objects.command, CO_OPERATION_WRITE, CMD_CRC, SET_CMD_CRC_CALC_ANS, {"cmd=4", "cmd=4", "cmd=4"});
}

void ProgrammerV1::SetCmdCrcCalcAns()
{
    int32_t v;
    if (Answer(setup_.objects.command, SET_CMD_CRC_CALC, 10, {"cmd=4", "cmd=4", "cmd=4"}, v)) Set(GET_CRC);
}

void ProgrammerV1::GetCrc() { Send(setup_.objects.crc, CO_OPERATION_READ, 0, GET_CRC_ANS, {"CRC", "CRC", "CRC"}); }

void ProgrammerV1::GetCrcAns()
{
    int32_t v;
    if (!Answer(setup_.objects.crc, GET_CRC, 10, {"CRC", "CRC", "CRC"}, v)) return;
    // The check value came: a restart before it is seen by now.
    if (DeviceRestarted()) return;
    // Compared as unsigned values, since the exchange delivers a signed one. A mismatch ends the
    // run before the reboot command is sent.
    if (static_cast<uint32_t>(v) != setup_.image->ImageChecksum()) {
        Fail({TranslateText("Контрольная сумма всей прошивки не сошлась. Что-то не то, надо перепрошить заново.").toStdString()},
             "Firmware CRC mismatch. Something went wrong.");
        return;
    }
    // At least 1 ms, to keep the division below valid. 60000 words in 30000 ms are reported as
    // 2000 words per second.
    const int64_t elapsed = std::max<int64_t>(1, link_->NowMs() - startMs_);
    Line("--------------------");
    Line(TranslateText("Программирование завершено").toStdString());
    Line(TranslateText("Ср. скорость ").toStdString() + std::to_string(setup_.image->TotalWords() * 1000 / elapsed) + TranslateText(" слов/сек").toStdString());
    Set(SET_CMD_REBOOT);
}

void ProgrammerV1::SetCmdReboot()
{
    Send(setup_.objects.command, CO_OPERATION_WRITE, CMD_REBOOT, SET_CMD_REBOOT_ANS, {"cmd=5", "cmd=5", "cmd=5"});
}

void ProgrammerV1::SetCmdRebootAns()
{
    int32_t v;
    if (!Answer(setup_.objects.command, SET_CMD_REBOOT, 10, {"cmd=5", "cmd=5", "cmd=5"}, v)) return;
    // The bootloader restarts only once it has answered: a restart counted by the time the answer
    // is seen came before it, from another life (a drive swapped in right before the command), and
    // the answer is not the programmed drive's. The boot-up of the reboot is expected from now on.
    if (DeviceRestarted()) return;
    // From here the boot-up is the one that was asked for, and a running watch would report it as
    // a failure.
    life_.Stop();
    Line(TranslateText("Отправлена команда на перезагрузку. Пожалуйста, подождите.").toStdString());
    // Set before the remaining steps, so that NodeLeft no longer treats a vanished node as failed
    // programming.
    programmingDone_ = 1;
    Set(VALIDATE_OD);
}

void ProgrammerV1::GetInterp()
{
    if (entered_ && fromState_ != GET_INTERP_ANS)
        LogLine(5, "TFormProgrammer::CalcSM: GET_INTERP (Erasable sectors mask: " + maskText_ + ")");
    // The forced mode skips the question of whether the interpreter is busy and goes straight to
    // the command.
    if (setup_.forceInterp) {
        Set(SET_INTERP);
        return;
    }
    Send(setup_.objects.interp, CO_OPERATION_READ, 0, GET_INTERP_ANS,
         {TRANSLATABLE("на запрос 0x2700,0x0"), TRANSLATABLE("на запрос 0x2700,0x0"), "status"});
}

void ProgrammerV1::GetInterpAns()
{
    int32_t v;
    if (!Answer(setup_.objects.interp, GET_INTERP, 400,
                {TRANSLATABLE("на запрос 0x2700,0x0"), TRANSLATABLE("на запрос 0x2700,0x0"), "status"}, v))
        return;
    // Zero means that the interpreter is free. Any other value ends the run with the advice to use
    // the forced mode.
    if (v == 0) {
        Set(SET_INTERP);
        return;
    }
    Fail({TranslateText("Интерпретатор занят. Возможно, уже идет прошивка.").toStdString(), TranslateText("Если вы уверены,  что не идет,").toStdString(),
          TranslateText("включите 'Интерпр. принудительно'").toStdString()},
         "Interpreter is busy. Perhaps flashing is already in progress.");
}

void ProgrammerV1::SetInterp()
{
    if (entered_) cpuMismatches_ = 0;
    // The state moves to SET_INTERP_ANS only if the link accepted the write, which is what the
    // check below relies on. A refused send leaves the restart check of
    // RestartedBeforeProgrammingMode in force.
    Send(setup_.objects.interp, CO_OPERATION_WRITE, 1, SET_INTERP_ANS,
         {TRANSLATABLE("интерпретатору 0x2700.0"), TRANSLATABLE("интерпретатору 0x2700.0"),
          TRANSLATABLE("интерпретатору 0x2700.0")});
    // The drive may restart into its bootloader from now on.
    if (State() == SET_INTERP_ANS) interpSent_ = true;
}

// Handles the answer itself because a missing one is not fatal here: after 11 resends the twelfth
// failure moves on to the wait, whereas Answer would end the run.
void ProgrammerV1::SetInterpAns()
{
    int32_t v;
    switch (link_->Poll(setup_.node, setup_.objects.interp, v)) {
    case SdoPoll::DriverFailed:
        Fail({TranslateText("Ошибка получения ответа интерпретатора, dll недоступна").toStdString()},
             "TFormProgrammer::CalcSM: Error getting SET_INTERP answer, DLL unavailable");
        return;
    case SdoPoll::Pending: return;
    case SdoPoll::Done:
        answerRetries_ = 0;
        // Set only on a real acknowledgement. GetCpuIdAns uses it to explain a boot-up that came
        // without the switch being taken.
        interpTaken_ = true;
        Set(WAIT_TO_PROGRAMMER_PREPARE);
        return;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        if (answerRetries_++ <= 10) {
            Set(SET_INTERP);
        } else {
            // The application may restart before it acknowledges: the run goes on.
            LogLine(2, "TFormProgrammer::CalcSM: Error getting SET_INTERP answer, SDO doesn't return");
            answerRetries_ = 0;
            Set(WAIT_TO_PROGRAMMER_PREPARE);
        }
        return;
    }
}

void ProgrammerV1::WaitToProgrammerPrepare()
{
    if (entered_) waitTicks_ = 0;
    // The counter is tested before it grows, so the wait ends on the 502nd step. GetCpuIdAns
    // returns here after a mismatch and the wait starts afresh.
    if (waitTicks_++ > 500) Set(GET_CPU_ID);
}

void ProgrammerV1::ValidateOd()
{
    if (entered_) {
        validateTicks_ = 0;
        Line(TranslateText("ПО контроллера успешно обновлено").toStdString());
        LogLine(4, "Flashing firmware completed successfully");
    }
    if (setup_.odAutoCheck) {
        // With the automatic check on, 1000 steps pass to give the device time to start, and the
        // 1001st goes on. Without it the state is finished in its first step.
        if (validateTicks_++ < 1000) return;
        // Copied so that the posted function does not depend on this object.
        const uint8_t node = setup_.node;
        link2gui_.Post([node] { RecheckNodeAfterProgramming(node); });
    }
    Line(TranslateText("Контроллер перезагружен").toStdString());
    LogLine(4, "Device is rebooted");
    // A temporary parameter file marks a smart run, which still has to load the values back. A
    // plain run is complete here.
    if (!smart_->TempParamsFile().empty()) {
        Set(UPDATE_DICTIONARY1);
        return;
    }
    Line(TranslateText("Можно закрыть окно прошивки").toStdString());
    errorFlag_ = 0;
    Set(PROGRAMMER_STATE_FREE);
}

void ProgrammerV1::GetEraseMask()
{
    // The choices below belong to the first entry. A resend from the answer state goes straight to
    // the read, without repeating the message.
    if (entered_ && fromState_ != GET_ERASE_MASK_ANS) {
        // A mask given by the user is taken as it is and the device is not asked.
        if (setup_.setMask) {
            Set(GET_INTERP);
            return;
        }
        Line(TranslateText("Запрос маски стираемых секторов").toStdString());
        if (setup_.objects.eraseMask < 0) {
            Line(TranslateText("В словаре устройства отсутствует объект 2702.00 с маской стираемых секторов").toStdString());
            Line(TranslateText("Будет использована маска по умолчанию FFFF").toStdString());
            maskText_ = "FFFF";
            Post([](ProgrammerV1Sink& s) { s.SetMaskText("FFFF"); });
            Set(GET_INTERP);
            return;
        }
    }
    Send(setup_.objects.eraseMask, CO_OPERATION_READ, 0, GET_ERASE_MASK_ANS, {"ERASE_MASK", "ERASE_MASK", "ERASE_MASK"});
}

void ProgrammerV1::GetEraseMaskAns()
{
    int32_t v = 0;
    // Failing to get a mask does not stop the run: the error branches and the zero mask all come
    // here and go on with FFFF, which is also shown in the GUI.
    const auto useDefault = [this] {
        Line(TranslateText("Будет использована маска по умолчанию FFFF").toStdString());
        maskText_ = "FFFF";
        Post([](ProgrammerV1Sink& s) { s.SetMaskText("FFFF"); });
        Set(GET_INTERP);
    };
    switch (link_->Poll(setup_.node, setup_.objects.eraseMask, v)) {
    case SdoPoll::Pending: return;
    case SdoPoll::DriverFailed:
        Line(TranslateText("Ошибка получения ответа ERASE_MASK, dll недоступна").toStdString());
        LogLine(2, "TFormProgrammer::CalcSM: Error getting GET_ERASE_MASK answer, DLL unavailable");
        useDefault();
        return;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        if (answerRetries_++ <= 10) {
            Set(GET_ERASE_MASK);
            return;
        }
        // Cleared by hand, as this path goes on to another exchange that counts with the same
        // variable.
        answerRetries_ = 0;
        Line(TranslateText("Ошибка получения ответа ERASE_MASK, sdo не возвращается").toStdString());
        Line(TranslateText("Возможно, в словаре устройства отсутствует объект 2702.00 с маской стираемых секторов").toStdString());
        LogLine(2, "TFormProgrammer::CalcSM: Error getting GET_ERASE_MASK answer, SDO doesn't return");
        useDefault();
        return;
    case SdoPoll::Done: answerRetries_ = 0; break;
    }
    // Only the low 16 bits form the mask, so a value such as 0x10000 counts as zero as well.
    if ((v & 0xFFFF) == 0) {
        Line(TranslateText("Устройство вернуло нулевую маску стираемых секторов").toStdString());
        useDefault();
        return;
    }
    // Stored as four hex digits, so 0xFE becomes 00FE; SetMask turns the text back into a number.
    maskText_ = FormatC("%04X", static_cast<unsigned>(v & 0xFFFF));
    const std::string text = maskText_;
    Post([text](ProgrammerV1Sink& s) { s.SetMaskText(text); });
    Line(TranslateText("От устройства получена маска стираемых секторов: ").toStdString() + maskText_);
    Set(GET_INTERP);
}

// ---- the smart run ----

void ProgrammerV1::SmartEnded()
{
    // The firmware is programmed: the run counts as programmed.
    errorFlag_ = 0;
    Set(PROGRAMMER_STATE_FREE);
}

// Repeats the download step until it is done. Nothing has been sent to the bootloader yet, so a
// failure here ends the run with the old firmware untouched.
void ProgrammerV1::SaveParamsToFile()
{
    switch (SmartDownloadStep(entered_, setup_.node)) {
    case SmartSequence::Pending: return;
    case SmartSequence::Done: Set(GET_ERASE_MASK); return;
    default:
        errorFlag_ = 1;
        Set(PROGRAMMER_STATE_FREE);
        return;
    }
}

// Shared by two states: the first reload follows the programming, the second the final restart.
// The step number tells SmartReloadStep which of them it is serving.
void ProgrammerV1::UpdateDictionary()
{
    const int step = State() == UPDATE_DICTIONARY1 ? 1 : 5;
    if (!SmartReloadStep(entered_, setup_.node, kReloadSettleSteps, step)) return;
    // The new firmware may place its objects elsewhere, so the indices for the restart are taken
    // from the reloaded dictionary and not from setup_.objects.
    interpAbs_ = smart_->InterpIndex();
    commandAbs_ = smart_->CommandIndex();
    if (State() == UPDATE_DICTIONARY1) {
        Set(LOAD_PARAMS_FROM_FILE);
        return;
    }
    Line(TranslateText("\"Умная\" прошивка успешно завершена").toStdString());
    Line(TranslateText("Можно закрыть окно прошивки").toStdString());
    LogLine(4, "Smart flashing completed successfully");
    // The saved parameters are dropped only at this point, after the restart and the second reload
    // have succeeded.
    smart_->RemoveTempFolder();
    errorFlag_ = 0;
    Set(PROGRAMMER_STATE_FREE);
}

void ProgrammerV1::LoadParamsFromFile()
{
    // Stays in this state until the upload step reports completion; saving to the device's memory
    // must not start before all values are loaded.
    if (SmartUploadStep(entered_, setup_.node, kStates[LOAD_PARAMS_FROM_FILE].text)) Set(SAVE_PARAMS_TO_EEPROM);
}

void ProgrammerV1::SaveParamsToEeprom()
{
    if (SmartNvSaveStep(entered_, setup_.node, kStates[SAVE_PARAMS_TO_EEPROM].text)) Set(RESET_DEVICE_STEP_1_1);
}

// The restart takes two passes through the same handlers: the first writes 1 to the interpreter
// object to enter the bootloader, the second gives the bootloader its reboot command.
void ProgrammerV1::ResetDeviceSend()
{
    const bool first = State() == RESET_DEVICE_STEP_1_1;
    if (entered_) {
        sendRetries_ = 0;
        if (first) Line(TranslateText("Перезагрузка устройства...").toStdString());
    }
    const int32_t abs = first ? interpAbs_ : commandAbs_;
    // The reloaded dictionary lacks the object, so there is nothing to write to.
    if (abs < 0) {
        SmartRestartFailed();
        return;
    }
    if (link_->Offer(setup_.node, abs, CO_OPERATION_WRITE, first ? 1u : uint32_t(CMD_REBOOT))) {
        Set(State() + 1);
        return;
    }
    // Counts refusals as Send does, but ends through SmartRestartFailed, because the firmware
    // itself is already programmed by now.
    if (sendRetries_++ > 10) SmartRestartFailed();
}

// Each pass accepts just one answer and goes on to its wait state. An error or a timeout is not
// repeated here, and ends in SmartRestartFailed.
void ProgrammerV1::ResetDeviceAnswer()
{
    const int32_t abs = State() == RESET_DEVICE_STEP_1_2 ? interpAbs_ : commandAbs_;
    int32_t v;
    switch (link_->Poll(setup_.node, abs, v)) {
    case SdoPoll::Pending: return;
    case SdoPoll::Done: Set(State() + 1); return;
    default:
        SmartRestartFailed();
        return;
    }
}

void ProgrammerV1::ResetDeviceWait()
{
    if (entered_) smTicks_ = 0;
    // The first wait gives the bootloader time to start before it gets the reboot command; the
    // second lets the application come up before its dictionary is read again.
    if (State() == RESET_DEVICE_STEP_2) {
        if (smTicks_++ > kBootloaderWaitSteps) Set(RESET_DEVICE_STEP_3_1);
        return;
    }
    // The comparison differs from the one above: this wait ends on step kRestartWaitSteps + 1, the
    // bootloader's on step kBootloaderWaitSteps + 2.
    if (smTicks_++ >= kRestartWaitSteps) {
        Line(TranslateText("Устройство перезагружено").toStdString());
        Set(UPDATE_DICTIONARY2);
    }
}
