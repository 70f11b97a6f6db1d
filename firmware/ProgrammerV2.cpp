#include "firmware/ProgrammerV2.h"

#include "canopen/DriverBinding.h"
#include "canopen/HashCheck.h"
#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "firmware/BootloaderObjects.h"
#include "firmware/EfwFile.h"
#include "firmware/NodeRecheck.h"

#include <algorithm>

namespace {

using namespace boot;

std::string T(const char* russian) { return TranslateText(russian).toStdString(); }

// The command state of a status word: bits 8 and 9 (3 counts as running).
int CommandState(uint16_t status) { return status >> 8 & 3; }

// A command the status said runs is not taken any more: the bootloader started over.
std::string StartedOverLine(int code)
{
    // clang-format off
    return FormatTranslated("Ошибка: загрузчик контроллера начал работу заново: команда '%s' выполнялась, а теперь не принята", ProgrammerCommandName(code).c_str());
    // clang-format on
}

}  // namespace

// ---- objects, addresses ----

std::optional<uint32_t> FindProgrammerV2Objects(const TNodeRecord& od, ProgrammerV2Objects& out)
{
    out = ProgrammerV2Objects();
    std::optional<uint32_t> missing;
    const auto find = [&](uint16_t index, uint8_t sub, bool required = true) {
        BootObject o{index, sub, FindOdElement(index, sub, od)};
        if (o.abs < 0 && required && !missing) missing = uint32_t(index) << 8 | sub;
        return o;
    };
    out.interp = find(kInterpIndex, 0);
    out.command = find(kBootIndex, SUB_COMMAND);
    out.status = find(kBootIndex, SUB_STATUS);
    for (uint8_t k = 0; k < 4; ++k) out.test[k] = find(kBootIndex, static_cast<uint8_t>(SUB_QUEST1 + k));
    out.addr = find(kBootIndex, SUB_ADDR);
    out.cpuId = find(kBootIndex, SUB_CPU_ID);
    out.mask = find(kBootIndex, SUB_MASK);
    out.version = find(kBootIndex, SUB_VERSION);
    out.hash = find(kBootIndex, SUB_CRC);
    out.eraseMask = find(kEraseMaskIndex, 0, false);
    return missing;
}

uint32_t ImageWordAddress(const SectionList& image, int64_t cursor) { return image.WordAddress(cursor); }

// ---- the state table ----

// clang-format off
const ProgrammerV2::StateInfo ProgrammerV2::kStates[kStateCount] = {
    /* 0 */ {TRANSLATABLE("Свободен"), &ProgrammerV2::Free},
    /* 1 */ {TRANSLATABLE("Получение состояния интерпретатора"), &ProgrammerV2::GetInterp},
    /* 2 */ {TRANSLATABLE("Переводим контроллер в режим программирования"), &ProgrammerV2::SetInterp},
    /* 3 */ {TRANSLATABLE("Пауза на переход контроллера в режим программирования"), &ProgrammerV2::WaitProgrammingMode},
    /* 4 */ {TRANSLATABLE("Проверка интерпретатора при переходе в режим программирования"), &ProgrammerV2::CheckInterp},
    /* 5 */ {nullptr, &ProgrammerV2::SelectCore},
    /* 6 */ {TRANSLATABLE("Получение версии программатора"), &ProgrammerV2::GetVersion},
    /* 7 */ {TRANSLATABLE("Получение типа процессора"), &ProgrammerV2::GetCpuType},
    /* 8 */ {TRANSLATABLE("Отправка тестового блока данных"), &ProgrammerV2::SetTest},
    /* 9 */ {nullptr, &ProgrammerV2::SetTest},
    /* 10 */ {nullptr, &ProgrammerV2::SetTest},
    /* 11 */ {nullptr, &ProgrammerV2::SetTest},
    /* 12 */ {TRANSLATABLE("Расчёт тестового блока данных контроллером"), &ProgrammerV2::CheckTestBlock},
    /* 13 */ {nullptr, &ProgrammerV2::SwitchCore},
    /* 14 */ {TRANSLATABLE("Получение маски стираемых секторов"), &ProgrammerV2::GetEraseMask},
    /* 15 */ {TRANSLATABLE("Установка маски стираемых секторов"), &ProgrammerV2::SetEraseMask},
    /* 16 */ {TRANSLATABLE("Стирание секторов"), &ProgrammerV2::Erase},
    /* 17 */ {TRANSLATABLE("Очистка статуса выполнения команд"), &ProgrammerV2::ClearStatus},
    /* 18 */ {nullptr, &ProgrammerV2::ProgramPrepare},
    /* 19 */ {TRANSLATABLE("Установка адреса для программирования"), &ProgrammerV2::SetAddr},
    /* 20 */ {TRANSLATABLE("Посылка и программирование блока данных"), &ProgrammerV2::SetCmdProgram},
    /* 21 */ {nullptr, &ProgrammerV2::SendBlock},
    /* 22 */ {nullptr, &ProgrammerV2::ConfirmBlock},
    /* 23 */ {TRANSLATABLE("Расчёт хэша прошитых блоков"), &ProgrammerV2::CalcHash},
    /* 24 */ {nullptr, &ProgrammerV2::GetHash},
    /* 25 */ {nullptr, &ProgrammerV2::SwitchToCore1},
    /* 26 */ {TRANSLATABLE("Перезагрузка контроллера"), &ProgrammerV2::SendReboot},
    /* 27 */ {TRANSLATABLE("Перезагрузка контроллера после ошибки"), &ProgrammerV2::RebootAfterError},
    /* 28 */ {nullptr, &ProgrammerV2::Rebooted},
    /* 29 */ {TRANSLATABLE("Сохранение параметров во временный файл"), &ProgrammerV2::SmartSaveParams},
    /* 30 */ {TRANSLATABLE("Обновление словаря объектов"), &ProgrammerV2::SmartReload},
    /* 31 */ {TRANSLATABLE("Загрузка параметров из временного файла"), &ProgrammerV2::SmartUpload},
    /* 32 */ {TRANSLATABLE("Сохранение параметров в ЭнОЗУ устройства"), &ProgrammerV2::SmartNvSave},
    /* 33 */ {TRANSLATABLE("Перезагрузка устройства"), &ProgrammerV2::SmartResetBootloader},
    /* 34 */ {nullptr, &ProgrammerV2::SmartResetWait},
    /* 35 */ {nullptr, &ProgrammerV2::SmartResetRead},
    /* 36 */ {nullptr, &ProgrammerV2::SmartResetReboot},
    /* 37 */ {nullptr, &ProgrammerV2::SmartResetWait},
    /* 38 */ {TRANSLATABLE("Обновление словаря объектов"), &ProgrammerV2::SmartReload},
    /* 39 */ {nullptr, &ProgrammerV2::ConfirmCore},
    /* 40 */ {nullptr, &ProgrammerV2::SessionMark},
    /* 41 */ {nullptr, &ProgrammerV2::SessionCheck},
    /* 42 */ {TRANSLATABLE("Ожидание перезапуска контроллера"), &ProgrammerV2::WaitRestart},
    /* 43 */ {TRANSLATABLE("Проверка запуска ПО контроллера"), &ProgrammerV2::CheckApplication},
    /* 44 */ {TRANSLATABLE("Проверка тестового блока данных в контроллере"), &ProgrammerV2::TestReadBack},
};
// clang-format on

constexpr const char* kSwitchText = TRANSLATABLE("Переключаем программатор на ядро ");
constexpr const char* kConfirmText = TRANSLATABLE("Проверка выбранного ядра ");

ProgrammerV2::ProgrammerV2(std::shared_ptr<ProgrammerLink> link)
    : ProgrammerRun(std::move(link), std::string(), &ProgrammerV2Sink::UncheckSmartMode, SmartRunLogs{}),
      stateText_(kStates[FREE].text), life_(LinkBootCounter(link_)), rebootLife_(LinkBootCounter(link_))
{
    block_.reserve(kMaxBlockWords);
}

ProgrammerV2::~ProgrammerV2() { timer_.Stop(); }

// ---- GUI side ----

bool ProgrammerV2::Start(ProgrammerV2Setup setup, bool startTimer)
{
    if (!Idle()) return false;
    setup_ = std::move(setup);
    core_ = 0;
    wordCursor_ = 0;
    if (!Loaded(1) && !Loaded(2)) {
        Line(T("Ошибка: файл не загружен"));
        return false;
    }
    Line("-------------------------------------------------------------------");
    for (int core = 1; core <= 2; ++core)
        if (setup_.withoutFirmware[static_cast<size_t>(core - 1)]) Line(EfwNoFirmwareText(core));
    if (setup_.odAutoCheck) StopDictionaryChecks();
    smart_->NewRun();
    programmingDone_ = 0;
    programming_ = true;
    failedReads_ = 0;
    blockNotSent_ = false;
    notTaken_ = 0;
    notTakenCode_ = -1;
    touched_ = verified_ = 0;
    if (setup_.node != unsureNode_) {
        unsure_ = 0;
        unsureNode_ = setup_.node;
    }
    bootUpsAtStart_ = link_->BootUps(setup_.node);
    interpSent_ = false;
    beforeBootloader_ = true;
    fresh_ = true;
    Set(setup_.smart ? SMART_SAVE_PARAMS : GET_INTERP);
    if (startTimer && !timer_.IsRunning()) timer_.Start(kPeriodMs, [this] { Step(); });
    return true;
}

void ProgrammerV2::ResetProgressCounters()
{
    if (Idle()) ZeroCounters();
}

void ProgrammerV2::ZeroCounters()
{
    flashApiRetries_ = 0;
    sdoSendErrors_ = 0;
    blocksSent_ = 0;
    wordsPerSecond_ = 0;
    wordCursor_ = 0;
}

void ProgrammerV2::Reboot(ProgrammerV2Setup setup, bool startTimer)
{
    if (!Idle()) return;
    setup_ = std::move(setup);
    core_ = 0;
    ResetProgressCounters();
    // A manual reboot never goes on into an earlier smart run's parameter upload.
    smart_->NewRun();
    programmingDone_ = 0;
    programming_ = false;
    blockNotSent_ = false;
    notTaken_ = 0;
    notTakenCode_ = -1;
    touched_ = verified_ = 0;
    if (setup_.node != unsureNode_) {
        unsure_ = 0;
        unsureNode_ = setup_.node;
    }
    beforeBootloader_ = false;
    fresh_ = true;
    Set(SWITCH_TO_CORE1);
    if (startTimer && !timer_.IsRunning()) timer_.Start(kPeriodMs, [this] { Step(); });
}

void ProgrammerV2::Stop()
{
    if (Idle()) return;
    smart_->Cancel();
    stopRequested_ = true;
    Line(T("Процесс прерван пользователем!"));
}

std::string ProgrammerV2::StateText() const
{
    std::string text = T(stateText_.load());
    if (const int core = stateTextCore_.load()) text += std::to_string(core);
    return text;
}

std::shared_ptr<const SectionList> ProgrammerV2::CoreImage() const
{
    const int32_t core = Core();
    return core == 1 || core == 2 ? setup_.images[static_cast<size_t>(core - 1)] : nullptr;
}

uint32_t ProgrammerV2::ProgAddress() const
{
    const auto image = CoreImage();
    return image ? ImageWordAddress(*image, WordCursor()) : 0;
}

// ---- the step frame ----

void ProgrammerV2::Step()
{
    if (stopRequested_.exchange(false)) {
        Interrupted(State(), true);
        Set(FREE);
    }
    if (fresh_.exchange(false)) {
        prevState_ = -1;
        ResetSdoStep();
        ResetCommandStep();
        life_.Stop();
        rebootLife_.Stop();
    }
    if (DeviceRestarted() || RestartedBeforeProgrammingMode() || NodeLeft()) return;
    const int32_t s = State();
    entered_ = s != prevState_;
    prevState_ = s;
    if (s < 0 || s >= kStateCount || !kStates[s].handler) {
        Set(FREE);
        return;
    }
    if (entered_ && kStates[s].text) SetText(kStates[s].text);
    (this->*kStates[s].handler)();
    const int32_t next = State();
    if (next != s && s != CONFIRM_CORE && ConfirmBefore(next)) {
        confirmReturn_ = next;
        Set(CONFIRM_CORE);
    }
}

bool ProgrammerV2::ConfirmBefore(int32_t next) const
{
    if (!programming_) return false;
    switch (next) {
    case ERASE:
    case CALC_HASH: return true;
    // Every block (the hash's own confirmation follows the last). Never inside a block: between its
    // address and its data nothing else goes to the bootloader. A block that went to core 1 all the
    // same (the bootloader started over right after the confirmation) is missing from its core,
    // whose hash then fails.
    case SET_ADDR: return WordCursor() < TotalWords();
    default: return false;
    }
}

void ProgrammerV2::ConfirmCore() { SwitchState(kConfirmText, confirmReturn_); }

bool ProgrammerV2::DeviceRestarted()
{
    if (!life_.Watching() || Idle() || !life_.Restarted()) return false;
    SessionLost(T("Ошибка: контроллер перезапустился во время прошивки"));
    return true;
}

bool ProgrammerV2::RestartedBeforeProgrammingMode()
{
    if (!beforeBootloader_ || Idle()) return false;
    if (link_->BootUps(setup_.node) - bootUpsAtStart_ <= (interpSent_ ? 1u : 0u)) return false;
    beforeBootloader_ = false;
    SessionLost(T("Ошибка: контроллер перезапустился во время прошивки"));
    return true;
}

bool ProgrammerV2::NodeLeft()
{
    if (Idle() || !NodeLeftSaid(setup_.node, "ProgrammerV2TimerProc")) return false;
    ResetSdoStep();
    ResetCommandStep();
    Interrupted(State(), false);
    Set(FREE);
    return true;
}

void ProgrammerV2::SessionLost(const std::string& line)
{
    ResetSdoStep();
    ResetCommandStep();
    End({line});
}

std::vector<std::string> ProgrammerV2::TouchedCoreLines() const
{
    std::vector<std::string> lines;
    for (int core = 1; core <= 2; ++core)
        if (touched_ & 1u << core)
            lines.push_back(FormatTranslated("Ядро %d могло быть стёрто: запустите программирование заново", core));
    return lines;
}

void ProgrammerV2::NotRunning(const std::string& line, bool silent)
{
    rebootLife_.Stop();
    // A run that programmed: the cores it did not verify (an invalid one is among them). The manual
    // reboot: those the runs before it may have left so.
    unsigned cores = 0;
    for (int core = 1; core <= 2; ++core)
        if (programming_ ? !(verified_ & 1u << core) : (unsure_ & 1u << core) != 0) cores |= 1u << core;
    std::vector<std::string> lines{line};
    if (silent || cores == (1u << 1 | 1u << 2)) {
        // Each of them may lack working firmware; when nothing answers, no core is known to lack it,
        // and any of them may (every one when none is named).
        for (int core = 1; core <= 2; ++core)
            if (!cores || cores & 1u << core)
                lines.push_back(
                    FormatTranslated("Ядро %d может не содержать рабочей прошивки: запустите программирование заново", core));
    } else if (cores) {
        lines.push_back(FormatTranslated("Ядро %d не содержит рабочей прошивки: запустите программирование заново",
                                         cores & 1u << 1 ? 1 : 2));
    } else {
        lines.push_back(T("Одно из ядер не содержит рабочей прошивки: запустите программирование заново"));
    }
    if (cores) unsure_ = cores;
    touched_ = 0;  // named above
    End(lines);
}

void ProgrammerV2::Interrupted(int32_t at, bool byUser)
{
    life_.Stop();
    rebootLife_.Stop();
    beforeBootloader_ = false;
    if (programming_ && at != FREE) {
        for (const auto& l : TouchedCoreLines()) Line(l);
        unsure_ |= touched_;
    }
    // Every loaded core verified, the reboot command not taken: the drive stays in its bootloader.
    if (byUser && (at == SWITCH_TO_CORE1 || at == REBOOT))
        Line(T("Контроллер остался в режиме программирования: перезагрузите его (\"Ручной ребут\")"));
    // Before its file is written a smart run has touched nothing.
    if (at == FREE || at == SMART_SAVE_PARAMS || !programming_ || smart_->TempParamsFile().empty()) return;
    int step = 0;  // stopped while programming: program again
    if (at == REBOOTED || at == WAIT_RESTART || at == CHECK_APPLICATION || at == SMART_RELOAD1) step = 1;
    else if (at == SMART_UPLOAD) step = 2;
    else if (at == SMART_NV_SAVE) step = 3;
    else if (at >= SMART_RESET_BOOTLOADER && at <= SMART_RESET_WAIT2) step = 4;
    else if (at == SMART_RELOAD2) step = 5;
    Line(T("\"Умная\" прошивка прервана"));
    SmartLeftovers(step);
}

std::string ProgrammerV2::RetryNote() const
{
    const int failed = failedReads_.load();
    if (failed <= 0 && blockNotSent_ && !Idle()) return T("блок данных не передан");
    if (failed <= 0 || Idle()) return {};
    const uint32_t object = failedObject_.load();
    return FormatTranslated("нет ответа по объекту %04X.%02X, повтор %d из %d", object >> 8, object & 0xFF, failed,
                            failedLimit_.load());
}

void ProgrammerV2::SetText(const char* text, int core)
{
    stateText_ = text;
    stateTextCore_ = core;
}

void ProgrammerV2::End(const std::vector<std::string>& lines)
{
    for (const auto& l : lines) Line(l);
    life_.Stop();
    rebootLife_.Stop();
    if (programming_) {
        for (const auto& l : TouchedCoreLines()) Line(l);
        unsure_ |= touched_;
    }
    const int32_t s = State();
    const bool programmingPart = (s >= GET_INTERP && s <= REBOOT_AFTER_ERROR) || s >= CONFIRM_CORE;
    if (programming_ && programmingPart && !smart_->TempParamsFile().empty()) {
        // The values were read before anything went to the bootloader: the file may be their only copy.
        Line(T("\"Умная\" прошивка прервана"));
        SmartLeftovers(0);
    }
    Set(FREE);
}

bool ProgrammerV2::Loaded(int core) const
{
    const auto& image = setup_.images[static_cast<size_t>(core - 1)];
    return image && image->Count() > 0;
}

const SectionList& ProgrammerV2::Image() const
{
    static const SectionList kNone;
    const int32_t core = Core();
    return (core == 1 || core == 2) && Loaded(core) ? *setup_.images[static_cast<size_t>(core - 1)] : kNone;
}

// ---- the exchange steps ----

void ProgrammerV2::ResetSdoStep() { sdo_ = SdoStepState(); }

void ProgrammerV2::ResetCommandStep() { cmd_ = CommandStepState(); }

int ProgrammerV2::SdoTransactionStep(int node, const BootObject& object, uint32_t* value, uint8_t operation,
                                     int timeoutS, int errorLimit)
{
    if (node <= 0 || !value) {
        ResetSdoStep();
        return SDO_SEND_FAILED;
    }
    const bool sendEntered = sdo_.sendPhase && !sdo_.prevSendPhase;
    sdo_.prevSendPhase = sdo_.sendPhase;
    if (sdo_.sendPhase) {
        if (sendEntered) sdo_.refusals = 0;
        sdo_.abs = object.abs;
        // An object the dictionary lacks is refused like a request the driver does not take.
        if (sdo_.abs >= 0 && link_->Offer(static_cast<uint8_t>(node), sdo_.abs, operation, *value)) {
            sdo_.sendPhase = false;
            sdo_.waits = 0;
            return SDO_PENDING;
        }
        ++sdoSendErrors_;
        if (sdo_.refusals++ > 10) {
            Line(FormatTranslated("Ошибка отправки запроса по объекту %04X.%02X", object.index, object.sub));
            return SDO_SEND_FAILED;
        }
        return SDO_PENDING;
    }
    if (++sdo_.waits > timeoutS * kStepsPerSecond) {
        Line(FormatTranslated("Слишком долго нет ответа на запрос по объекту %04X.%02X", object.index, object.sub));
        sdo_.sendPhase = true;
        return SDO_TIMED_OUT;
    }
    int32_t v = 0;
    switch (link_->Poll(static_cast<uint8_t>(node), sdo_.abs, v)) {
    case SdoPoll::DriverFailed:
        Line(FormatTranslated("Ошибка получения ответа по объекту %04X.%02X, DLL недоступна", object.index, object.sub));
        sdo_.sendPhase = true;
        return SDO_NO_DRIVER;
    case SdoPoll::Done:
        if (operation == CO_OPERATION_READ) *value = static_cast<uint32_t>(v);
        sdo_.errors = 0;
        sdo_.sendPhase = true;
        failedReads_ = 0;
        return SDO_DONE;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        sdo_.sendPhase = true;  // sent again on the next call
        // Counted and shown as it happens, so that a device that stopped answering is seen at once.
        ++sdoSendErrors_;
        failedObject_ = uint32_t(object.index) << 8 | object.sub;
        failedLimit_ = errorLimit + 1;
        failedReads_ = sdo_.errors + 1;
        if (sdo_.errors++ > errorLimit) {
            Line(FormatTranslated("Ошибка получения ответа по объекту %04X.%02X, SDO не возвращается", object.index,
                                  object.sub));
            return SDO_TIMED_OUT;
        }
        return SDO_PENDING;
    case SdoPoll::Pending: break;
    }
    return SDO_PENDING;
}

uint16_t ProgrammerV2::ProgrammerCommandStep(int node, int code, int timeoutS, int errorLimit)
{
    if (node <= 0) {
        ResetCommandStep();
        return 0;
    }
    if (cmd_.sendPhase) {
        // The code goes out as a sign-extended byte.
        uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(code)));
        switch (SdoTransactionStep(node, setup_.objects.command, &v, CO_OPERATION_WRITE, timeoutS, errorLimit)) {
        case SDO_DONE:
            cmd_.sendPhase = false;
            cmd_.waits = 0;
            return STATUS_RUNNING;
        case SDO_PENDING: return STATUS_RUNNING;
        default:
            ResetSdoStep();
            Line(FormatTranslated("Ошибка при посылке команды '%s'", ProgrammerCommandName(code).c_str()));
            cmd_.failureSaid = true;
            return STATUS_FINISHED | STATUS_FAILED;
        }
    }
    if (cmd_.waits++ > timeoutS * kStepsPerSecond) {
        Line(FormatTranslated("Ошибка: контроллер слишком долго выполняет команду '%s'",
                              ProgrammerCommandName(code).c_str()));
        cmd_.failureSaid = true;
        return STATUS_FINISHED | STATUS_FAILED;
    }
    uint32_t status = 0;
    switch (SdoTransactionStep(node, setup_.objects.status, &status, CO_OPERATION_READ, timeoutS, errorLimit)) {
    case SDO_DONE:
        if (CommandState(static_cast<uint16_t>(status)) % 2 == 1) cmd_.seenRunning = true;
        return static_cast<uint16_t>(status);
    case SDO_PENDING: return STATUS_RUNNING;
    default:
        ResetSdoStep();
        Line(FormatTranslated("Ошибка при запросе статуса команды '%s'", ProgrammerCommandName(code).c_str()));
        cmd_.failureSaid = true;
        return STATUS_FINISHED | STATUS_FAILED;
    }
}

bool ProgrammerV2::Exchange(const BootObject& object, uint32_t& value, uint8_t operation, int errorLimit)
{
    switch (SdoTransactionStep(setup_.node, object, &value, operation, 5, errorLimit)) {
    case SDO_DONE: return true;
    case SDO_PENDING: return false;
    default:
        // The step has written its line. A fresh step for whatever comes next, so that this
        // exchange's counters do not shorten the next one's bounds.
        ResetSdoStep();
        End();
        return false;
    }
}

bool ProgrammerV2::Command(int code, int timeoutS, const std::string& notTaken, uint16_t& status)
{
    status = ProgrammerCommandStep(setup_.node, code, timeoutS, 10);
    switch (CommandState(status)) {
    case 0:
        if (cmd_.seenRunning) {
            // It ran, and now the bootloader knows nothing of it: it started over, back on core 1.
            SessionLost(StartedOverLine(code));
            return false;
        }
        NotTaken(code, notTaken);
        return false;
    case 2: {
        const bool said = cmd_.failureSaid;
        ResetCommandStep();
        if (code == notTakenCode_) notTakenCode_ = -1;
        if (status & STATUS_FAILED) {
            CommandFailed(code, status, said);
            return false;
        }
        return true;
    }
    default: return false;
    }
}

void ProgrammerV2::CommandFailed(int code, uint16_t status, bool said)
{
    if (said) {
        End();
        return;
    }
    End({FormatTranslated("Ошибка: контроллер сообщил о неудаче команды '%s' (статус 0x%04X)",
                          ProgrammerCommandName(code).c_str(), static_cast<unsigned>(status))});
}

void ProgrammerV2::NotTaken(int code, const std::string& notTaken)
{
    ResetCommandStep();
    if (code != notTakenCode_) {
        notTakenCode_ = code;
        notTaken_ = 0;
    }
    if (notTaken_++ > 10) {
        End({notTaken});
        return;
    }
    switch (State()) {
    // A new mark, the mask, the core confirmed, then the erase again.
    case ERASE: Set(SESSION_MARK); return;
    // The test words may be gone with a session that started over: written again.
    case CHECK_TEST_BLOCK:
        confirmReturn_ = SET_TEST1;
        Set(CONFIRM_CORE);
        return;
    case CALC_HASH:
        confirmReturn_ = CALC_HASH;
        Set(CONFIRM_CORE);
        return;
    // A core selection confirms itself once it is taken: written again on the next step.
    default: return;
    }
}

void ProgrammerV2::ResendBlock()
{
    wordCursor_ = WordCursor() - static_cast<int64_t>(block_.size());
    resendingBlock_ = true;
}

void ProgrammerV2::FillNextBlock()
{
    const int32_t core = Core();
    if ((core != 1 && core != 2) || !Loaded(core)) return;
    const SectionList& image = *setup_.images[static_cast<size_t>(core - 1)];
    size_t section = 0, offset = 0;
    int64_t cursor = wordCursor_;
    if (!image.Locate(cursor, section, offset)) {
        section = 0;
        offset = 0;
    }
    block_.clear();
    const auto& words = image.Sections[section].words;
    while (offset < words.size() && block_.size() < size_t(kMaxBlockWords)) {
        block_.push_back(words[offset++]);
        ++cursor;
    }
    wordCursor_ = cursor;
}

// ---- the states ----

void ProgrammerV2::Free()
{
    if (entered_) {
        life_.Stop();
        rebootLife_.Stop();
        failedReads_ = 0;
        blockNotSent_ = false;
        Post([](ProgrammerV2Sink& s) { s.RunEnded(); });
        smart_->Release();
        core_ = 0;
        ResetSdoStep();
        ResetCommandStep();
    }
    wordCursor_ = 0;
}

void ProgrammerV2::GetInterp()
{
    if (entered_) {
        Line(T("Прошивка..."));
        if (setup_.forceInterp) {
            Set(SET_INTERP);
            return;
        }
    }
    uint32_t v = 0;
    if (!Exchange(setup_.objects.interp, v, CO_OPERATION_READ)) return;
    if (v == 0) Set(SET_INTERP);
    else if (v == 1) Set(SELECT_CORE);  // the bootloader runs already
    else
        End({T("Интерпретатор занят. Возможно, уже идет прошивка."), T("Если вы уверены,  что не идет,"),
             T("включите 'Интерпр. принудительно'")});
}

void ProgrammerV2::SetInterp()
{
    uint32_t v = 1;
    const bool done = Exchange(setup_.objects.interp, v, CO_OPERATION_WRITE);
    // Once the write is out the drive may restart into its bootloader.
    if (done || !sdo_.sendPhase) interpSent_ = true;
    if (done) Set(WAIT_PROGRAMMING_MODE);
}

void ProgrammerV2::WaitProgrammingMode()
{
    if (entered_) stepTicks_ = 0;
    if (stepTicks_++ > 250) Set(CHECK_INTERP);
}

void ProgrammerV2::CheckInterp()
{
    if (entered_) stepTicks_ = 0;
    uint32_t v = 0;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.interp, &v, CO_OPERATION_READ, 5, 1000);
    if (r == SDO_DONE) {
        Set(SELECT_CORE);
    } else if (r == SDO_PENDING) {
        if (stepTicks_++ > 10000)
            End({T("Ошибка: Контроллер переключается в режим программирования слишком долго")});
    } else {
        ResetSdoStep();
        End();
    }
}

void ProgrammerV2::SelectCore()
{
    if (entered_) {
        ResetCommandStep();
        if (Core() == 0) {
            if (Loaded(2)) core_ = 2;
            else if (Loaded(1)) core_ = 1;
            else {
                End({T("Ошибка: файл не загружен")});
                return;
            }
        }
        retryCount_ = 0;
        testRetried_ = false;
        SetText(kSwitchText, Core());
    }
    SwitchStep(GET_VERSION);
}

void ProgrammerV2::SwitchStep(int32_t onMatch)
{
    const int32_t core = Core();
    uint16_t status = 0;
    if (!Command(core == 1 ? CMD_CORE1 : CMD_CORE2, 5,
                 FormatTranslated("Ошибка: контроллер не воспринимает команду переключения на ядро %d", core), status))
        return;
    const int selected = (status & 1) + 1;
    if (selected == core) {
        // The bootloader answers: its own boot-up is behind, any further one is a restart.
        if (programming_ && !life_.Watching()) {
            life_.Start(setup_.node);
            beforeBootloader_ = false;
        }
        Set(onMatch);
    } else
        End({FormatTranslated("Ошибка: дана команда перейти на ядро %d, но контроллер переключился на ядро %d", core,
                              selected)});
}

void ProgrammerV2::GetVersion()
{
    uint32_t v = 0;
    if (!Exchange(setup_.objects.version, v, CO_OPERATION_READ)) return;
    const int expected = Image().ProgVer;
    if (static_cast<int>(v) == expected) Set(GET_CPU_TYPE);
    else
        End({FormatTranslated("Ошибка: версия программатора в прошивке: %d, а в контроллере: %d", expected,
                              static_cast<int>(v))});
}

void ProgrammerV2::GetCpuType()
{
    uint32_t v = 0;
    if (!Exchange(setup_.objects.cpuId, v, CO_OPERATION_READ)) return;
    const unsigned expected = Image().CpuType;
    if (v == expected) {
        Set(SET_TEST1);
        return;
    }
    // Nothing is erased on another processor: the device goes back to its application.
    Line(FormatTranslated("Ошибка: версия ЦПУ в прошивке: 0x%04X, а в контроллере: 0x%04X", expected, v));
    Set(REBOOT_AFTER_ERROR);
}

void ProgrammerV2::SetTest()
{
    const size_t k = static_cast<size_t>(State() - SET_TEST1);
    uint32_t v = Image().TestWords[k];
    if (Exchange(setup_.objects.test[k], v, CO_OPERATION_WRITE)) Set(State() + 1);
}

void ProgrammerV2::CheckTestBlock()
{
    if (entered_) {
        retryCount_ = 0;
        ResetCommandStep();
    }
    uint16_t status = 0;
    if (!Command(CMD_TEST_BLOCK, 10, T("Ошибка: контроллер не воспринимает команду на расчёт тестового блока данных"),
                 status))
        return;
    if (status & STATUS_CRC_ERR) {
        if (testRetried_) {
            End({T("Ошибка при расчёте тестового блока данных")});
            return;
        }
        // Before the file is blamed: does the bootloader still hold the words, on this core?
        readBack_ = 0;
        Set(TEST_READ_BACK);
        return;
    }
    // Core 2 is verified first; every loaded core before anything is erased.
    if (Core() == 2) {
        if (Loaded(1)) {
            core_ = 1;
            Set(SELECT_CORE);
        } else {
            Set(GET_ERASE_MASK);
        }
    } else if (Loaded(2)) {
        core_ = 2;
        Set(SWITCH_CORE);
    } else {
        Set(GET_ERASE_MASK);
    }
}

void ProgrammerV2::TestReadBack()
{
    uint32_t v = 0;
    if (!Exchange(setup_.objects.test[readBack_], v, CO_OPERATION_READ)) return;
    if (v != Image().TestWords[readBack_]) {
        // Words written are gone: the bootloader started over after they were written.
        End({T("Ошибка: загрузчик контроллера начал работу заново и потерял тестовый блок данных"),
             T("Запустите процесс программирования заново")});
        return;
    }
    if (++readBack_ < Image().TestWords.size()) return;
    // The words stand, yet the bootloader may have been back on core 1 when it checked them: once
    // more on the core confirmed; a second refusal is the file's.
    testRetried_ = true;
    confirmReturn_ = CHECK_TEST_BLOCK;
    Set(CONFIRM_CORE);
}

void ProgrammerV2::SwitchCore() { SwitchState(kSwitchText, GET_ERASE_MASK); }

void ProgrammerV2::SwitchState(const char* text, int32_t onMatch)
{
    if (entered_) {
        retryCount_ = 0;
        ResetCommandStep();
        SetText(text, Core());
    }
    SwitchStep(onMatch);
}

void ProgrammerV2::GetEraseMask()
{
    uint32_t v = 0;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.eraseMask, &v, CO_OPERATION_READ, 5, 10);
    if (r == SDO_PENDING) return;
    uint16_t mask = kDefaultEraseMask;
    if (r != SDO_DONE) {
        ResetSdoStep();
        Line(T("Похоже, в словаре устройства отсутствует объект 2702.00 с маской стираемых секторов"));
        Line(T("Будет использована маска по умолчанию FFFF"));
    } else if ((v & 0xFFFF) == 0) {
        Line(T("Устройство вернуло нулевую маску стираемых секторов"));
        Line(T("Будет использована маска по умолчанию FFFF"));
    } else {
        mask = static_cast<uint16_t>(v);
        Line(FormatTranslated("От устройства получена маска стираемых секторов: %04X", static_cast<unsigned>(mask)));
        if (mask != kDefaultEraseMask && setup_.updateBootloader[static_cast<size_t>(Core() - 1)]) {
            Line(T("Пользователь запросил обновление бутлоадера"));
            Line(T("Поэтому будет использована маска FFFF"));
            mask = kDefaultEraseMask;
        }
    }
    eraseMask_ = mask;
    Set(SESSION_MARK);
}

void ProgrammerV2::SessionMark()
{
    // Never 0, what a bootloader that started over holds there, and new for each erase.
    if (entered_) mark_ = (static_cast<uint32_t>(link_->NowMs()) * 2654435761u ^ (mark_ << 1)) | 0x80000001u;
    uint32_t v = mark_;
    if (Exchange(setup_.objects.test[0], v, CO_OPERATION_WRITE)) Set(SET_ERASE_MASK);
}

void ProgrammerV2::SessionCheck()
{
    uint32_t v = 0;
    if (!Exchange(setup_.objects.test[0], v, CO_OPERATION_READ)) return;
    if (v != mark_) {
        // Between the mark and now the bootloader started over: the erase may have gone to core 1.
        SessionLost(T("Ошибка: загрузчик контроллера начал работу заново во время стирания секторов"));
        return;
    }
    // One session saw the mask, the core selection and the erase, where the bootloader forgets the
    // mark when it starts over. One that keeps it cannot tell: core 1 stays named.
    nextAfterClear_ = PROGRAM_PREPARE;
    Set(CLEAR_STATUS);
}

void ProgrammerV2::SetEraseMask()
{
    uint32_t v = EraseMask();
    if (Exchange(setup_.objects.mask, v, CO_OPERATION_WRITE)) Set(ERASE);
}

void ProgrammerV2::Erase()
{
    if (entered_) {
        retryCount_ = 0;
        ResetCommandStep();
        // A bootloader that started over since the core's confirmation erases core 1.
        touched_ |= 1u << Core() | 1u << 1;
    }
    uint16_t status = 0;
    if (!Command(CMD_ERASE, 20, T("Ошибка: контроллер не воспринимает команду на стирание секторов"), status)) return;
    if (status & STATUS_API_ERR) {
        End({T("Ошибка Flash API при очистке секторов")});
        return;
    }
    Set(SESSION_CHECK);
}

void ProgrammerV2::ClearStatus()
{
    if (entered_) {
        ResetCommandStep();
        clears_ = 0;
    }
    const uint16_t status = ProgrammerCommandStep(setup_.node, CMD_CLEAR, 10, 10) & ~1u;
    const int state = CommandState(status);
    if (state == 1 || state == 3) return;
    const bool said = cmd_.failureSaid;
    ResetCommandStep();
    if (status & STATUS_FAILED) {
        CommandFailed(CMD_CLEAR, status, said);
        return;
    }
    if (status == 0) {
        Set(nextAfterClear_);
        return;
    }
    // A device that never clears its status would keep the run here for ever.
    if (++clears_ >= kClearLimit)
        End({FormatTranslated("Ошибка: контроллер слишком долго выполняет команду '%s'",
                              ProgrammerCommandName(CMD_CLEAR).c_str())});
}

void ProgrammerV2::ProgramPrepare()
{
    ZeroCounters();
    blockMs_ = 0;
    totalWords_ = Image().TotalWords();
    startMs_ = link_->NowMs();
    Set(SET_ADDR);
}

void ProgrammerV2::SetAddr()
{
    if (entered_) {
        // A block sent again keeps the count of its sends.
        if (!resendingBlock_) blockSends_ = 0;
        resendingBlock_ = false;
    }
    if (WordCursor() >= TotalWords()) {
        Set(CALC_HASH);
        return;
    }
    uint32_t address = ImageWordAddress(Image(), WordCursor());
    if (!Exchange(setup_.objects.addr, address, CO_OPERATION_WRITE)) return;
    blockAddress_ = address;
    FillNextBlock();
    Set(SET_CMD_PROGRAM);
}

void ProgrammerV2::SetCmdProgram()
{
    uint32_t v = CMD_PROGRAM;
    if (!Exchange(setup_.objects.command, v, CO_OPERATION_WRITE)) return;
    stepTicks_ = 0;
    Set(SEND_BLOCK);
}

void ProgrammerV2::SendBlock()
{
    // A bootloader that started over since the core's confirmation programs core 1.
    touched_ |= 1u << Core() | 1u << 1;
    ++blockSends_;
    blockSeenRunning_ = false;
    blockFailCounted_ = false;
    blockNotSent_ = false;
    link_->Transmit(block_.data(), static_cast<uint16_t>(block_.size()), setup_.node);
    ++blocksSent_;
    Set(CONFIRM_BLOCK);
}

void ProgrammerV2::ConfirmBlock()
{
    if (!blockFailCounted_ && link_->TransmitState() == ProgrammerLink::BlockSend::Failed) {
        // The driver gave the block up (refused, aborted, timed out): shown at once; the bootloader's
        // status and the bound below still decide.
        blockFailCounted_ = true;
        blockNotSent_ = true;
        ++sdoSendErrors_;
    }
    if (stepTicks_++ > 30000) {
        End({T("Ошибка: блок данных прошивки пересылается слишком долго")});
        return;
    }
    uint32_t v = 0;
    if (!Exchange(setup_.objects.status, v, CO_OPERATION_READ)) return;
    const uint16_t status = static_cast<uint16_t>(v);
    switch (CommandState(status)) {
    case 0:
        if (blockSeenRunning_) {
            // It ran, and now the bootloader knows nothing of it: it started over, back on core 1.
            SessionLost(StartedOverLine(CMD_PROGRAM));
            return;
        }
        if (blockSends_ > 5) {
            End({T("Ошибка: контроллер не воспринимает команду на программирование блока данных")});
            return;
        }
        // Not taken: the same block again from its address, to a core confirmed first.
        ResendBlock();
        Set(SET_ADDR);
        return;
    case 2: break;
    default: blockSeenRunning_ = true; return;
    }
    blockNotSent_ = false;
    if (status & STATUS_FAILED) {
        CommandFailed(CMD_PROGRAM, status, false);
        return;
    }
    if (status & (STATUS_CRC_ERR | STATUS_TIME_OUT_ERR | STATUS_API_ERR)) {
        if (blockSends_ > 5) {
            blockSends_ = 0;
            End({T("Слишком много ошибок Flash API")});
            return;
        }
        // Each text is a literal of its own, so that its conversions are checked against the address.
        if (status & STATUS_CRC_ERR)
            Line(FormatTranslated("Ошибка программирования по адресу 0x%08X: CRC_ERR, пробуем снова...", blockAddress_));
        else if (status & STATUS_TIME_OUT_ERR)
            Line(FormatTranslated("Ошибка программирования по адресу 0x%08X: TIME_OUT_ERR, пробуем снова...", blockAddress_));
        else
            Line(FormatTranslated("Ошибка программирования по адресу 0x%08X: API_ERR, пробуем снова...", blockAddress_));
        ++flashApiRetries_;
        // The same block again from its address, to a core confirmed first.
        ResendBlock();
        nextAfterClear_ = SET_ADDR;
        Set(CLEAR_STATUS);
        return;
    }
    const int64_t now = link_->NowMs();
    if (blockMs_ != 0 && now > blockMs_) {
        const int speed = static_cast<int>(static_cast<int64_t>(block_.size()) * 1000 / (now - blockMs_));
        const int average = wordsPerSecond_;
        wordsPerSecond_ = average == 0 ? speed : static_cast<int>((speed - average) * 0.1 + average);
    }
    blockMs_ = now;
    nextAfterClear_ = SET_ADDR;
    Set(CLEAR_STATUS);
}

void ProgrammerV2::CalcHash()
{
    if (entered_) {
        retryCount_ = 0;
        ResetCommandStep();
    }
    uint16_t status = 0;
    if (Command(CMD_CRC, 5, T("Ошибка: контроллер не воспринимает команду на расчёт хэша прошитых блоков"), status))
        Set(GET_HASH);
}

void ProgrammerV2::GetHash()
{
    uint32_t v = 0;
    if (!Exchange(setup_.objects.hash, v, CO_OPERATION_READ)) return;
    const SectionList& image = Image();
    if (v != image.Hash) {
        // No reboot: the device stays in its bootloader for a new run.
        End({FormatTranslated("Ошибка: хэш данных в прошивке: 0x%08X, а в контроллере: 0x%08X", image.Hash, v),
             T("Запустите процесс программирования заново"), T("Отменять операцию не рекомендуется!")});
        return;
    }
    // The hash came: a restart before it is seen by now.
    if (DeviceRestarted()) return;
    const int32_t core = Core();
    // Core 1 may still have taken this core's erase; a block it took is missing here.
    touched_ &= ~(1u << core);
    verified_ |= 1u << core;
    unsure_ &= ~(1u << core);
    const double seconds = std::max<int64_t>(1, link_->NowMs() - startMs_) * 0.001;
    Line("-----------------------------");
    Line(FormatTranslated("Программирование ядра %d завершено", core));
    Line(FormatTranslated("Ср. скорость: %d слов/сек ", static_cast<int>(TotalWords() / seconds)));
    Post([core](ProgrammerV2Sink& s) { s.SetProgress(core, 100); });
    if (core == 2 && Loaded(1)) {
        Line("");
        Line(T("Переходим к прошивке ядра 1"));
        core_ = 1;
        wordCursor_ = 0;
        Set(SWITCH_CORE);
        return;
    }
    Set(core == 2 ? SWITCH_TO_CORE1 : REBOOT);
    Line("");
}

void ProgrammerV2::SwitchToCore1()
{
    if (entered_) {
        Line(T("Переключаемся на ядро 1"));
        SetText(kSwitchText, 1);
        retryCount_ = 0;
        ResetCommandStep();
    }
    uint16_t status = 0;
    if (!Command(CMD_CORE1, 5, FormatTranslated("Ошибка: контроллер не воспринимает команду переключения на ядро %d", 1),
                 status))
        return;
    if (status & 1)
        End({FormatTranslated("Ошибка: дана команда перейти на ядро %d, но контроллер переключился на ядро %d", 1, 2)});
    else
        Set(REBOOT);
}

void ProgrammerV2::RebootStep(bool afterError)
{
    // The reboot's own boot-up is watched for from the command on.
    if (entered_) rebootLife_.Start(setup_.node);
    uint32_t v = CMD_REBOOT;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.command, &v, CO_OPERATION_WRITE, 5, 1000);
    if (entered_) Line(T("Отправлена команда на перезагрузку. Ждите..."));
    if (r == SDO_PENDING) return;
    if (r != SDO_DONE) {
        ResetSdoStep();
        End();
        return;
    }
    // The bootloader restarts only once it has answered: a restart counted by the time the answer
    // is seen came before it, from another life (a drive swapped in right before the command), and
    // the answer is not the programmed drive's. The boot-up of the reboot is expected from now on.
    if (DeviceRestarted()) return;
    life_.Stop();
    ResetCommandStep();
    if (afterError) {
        End({T("Контроллер перезагружен после ошибки")});
        return;
    }
    Set(WAIT_RESTART);
}

void ProgrammerV2::WaitRestart()
{
    if (entered_) stepTicks_ = 0;
    // The bootloader restarts once its acknowledgement has left and answers nothing until its
    // boot-up: asked earlier it would still answer. A boot-up that never reached the bus leaves the
    // question for after the longest start-up.
    if (rebootLife_.Restarted() || stepTicks_++ > kRestartWaitSteps) Set(CHECK_APPLICATION);
}

void ProgrammerV2::CheckApplication()
{
    if (entered_) stepTicks_ = 0;
    uint32_t v = 0;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.cpuId, &v, CO_OPERATION_READ, 5, 1000);
    if (r == SDO_PENDING) {
        if (stepTicks_++ > kApplicationAnswerSteps) {
            ResetSdoStep();
            NotRunning(T("Ошибка: контроллер не отвечает после перезагрузки"), true);
        }
        return;
    }
    if (r != SDO_DONE) {
        ResetSdoStep();
        NotRunning(T("Ошибка: контроллер не отвечает после перезагрузки"), true);
        return;
    }
    // 0x2701.0C: the processor's code while the bootloader runs, 0 from the application.
    if (v != 0) {
        NotRunning(T("Ошибка: после перезагрузки контроллер остался в загрузчике"), false);
        return;
    }
    rebootLife_.Stop();
    touched_ = 0;
    unsure_ = 0;
    if (programming_) {
        // The new firmware runs: the update is said and counted at once, whatever stops the run next.
        Line(T("ПО контроллера успешно обновлено"));
        programmingDone_ = 1;
    }
    Set(REBOOTED);
}

void ProgrammerV2::SendReboot() { RebootStep(false); }

void ProgrammerV2::RebootAfterError() { RebootStep(true); }

void ProgrammerV2::Rebooted()
{
    if (entered_) stepTicks_ = 0;
    if (setup_.odAutoCheck) {
        SetText(TRANSLATABLE("Валидация словаря"));
        if (stepTicks_++ < 1000) return;
        const uint8_t node = setup_.node;
        link2gui_.Post([node] { RecheckNodeAfterProgramming(node); });
    }
    Line(T("Контроллер перезагружен"));
    if (smart_->TempParamsFile().empty()) End({T("Можно закрыть окно прошивки")});
    else Set(SMART_RELOAD1);
}

// ---- the smart run ----

void ProgrammerV2::SmartEnded() { End(); }

void ProgrammerV2::SmartSaveParams()
{
    switch (SmartDownloadStep(entered_, setup_.node)) {
    case SmartSequence::Pending: return;
    case SmartSequence::Done: Set(GET_INTERP); return;
    default: End(); return;
    }
}

void ProgrammerV2::SmartReload()
{
    const int step = State() == SMART_RELOAD1 ? 1 : 5;
    if (!SmartReloadStep(entered_, setup_.node, 300, step)) return;
    // The new dictionary may hold the restart's objects elsewhere.
    setup_.objects.interp.abs = smart_->InterpIndex();
    setup_.objects.command.abs = smart_->CommandIndex();
    if (State() == SMART_RELOAD1) {
        Set(SMART_UPLOAD);
        return;
    }
    smart_->RemoveTempFolder();
    End({T("\"Умная\" прошивка успешно завершена"), T("Можно закрыть окно прошивки")});
}

void ProgrammerV2::SmartUpload()
{
    if (SmartUploadStep(entered_, setup_.node, kStates[SMART_UPLOAD].text)) Set(SMART_NV_SAVE);
}

void ProgrammerV2::SmartNvSave()
{
    if (SmartNvSaveStep(entered_, setup_.node, kStates[SMART_NV_SAVE].text)) Set(SMART_RESET_BOOTLOADER);
}

void ProgrammerV2::RestartFailed()
{
    ResetSdoStep();
    SmartRestartFailed();
}

void ProgrammerV2::SmartResetBootloader()
{
    if (entered_) {
        Line(T("Перезагрузка устройства..."));
        ResetSdoStep();
    }
    uint32_t v = 1;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.interp, &v, CO_OPERATION_WRITE, 5, 10);
    if (r == SDO_DONE) Set(SMART_RESET_WAIT1);
    else if (r != SDO_PENDING) RestartFailed();
}

void ProgrammerV2::SmartResetWait()
{
    if (entered_) stepTicks_ = 0;
    if (State() == SMART_RESET_WAIT1) {
        if (stepTicks_++ > 1000) Set(SMART_RESET_READ);
        return;
    }
    if (stepTicks_++ > 2000) {
        Line(T("Устройство перезагружено"));
        Set(SMART_RELOAD2);
    }
}

void ProgrammerV2::SmartResetRead()
{
    if (entered_) stepTicks_ = 0;
    uint32_t v = 0;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.interp, &v, CO_OPERATION_READ, 5, 1000);
    if (r == SDO_DONE) Set(SMART_RESET_REBOOT);
    else if (r != SDO_PENDING || stepTicks_++ > 10000) RestartFailed();
}

void ProgrammerV2::SmartResetReboot()
{
    uint32_t v = CMD_REBOOT;
    const int r = SdoTransactionStep(setup_.node, setup_.objects.command, &v, CO_OPERATION_WRITE, 5, 1000);
    if (r == SDO_PENDING) return;
    if (r != SDO_DONE) {
        RestartFailed();
        return;
    }
    ResetCommandStep();
    Set(SMART_RESET_WAIT2);
}
