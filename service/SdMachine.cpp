/*
 * Works the SD card interpreter of a device through SDO reads and writes and the driver's block
 * receiver, one state per timer step. An operation such as Open or ReadFile records its arguments
 * under the mutex and starts with a status check that leads on to its target state. Most states
 * come in pairs described by one table: RequestStep sends, AnswerStep polls and passes the value
 * to a success method, which picks the next state. Packets are checked against the device's own
 * counter before they are kept. Results leave as an outcome, as snapshots and as view calls posted
 * through link_.
 */
#include "service/SdMachine.h"

#include "canopen/BlockReceiver.h"
#include "canopen/DriverBinding.h"
#include "canopen/NodeOd.h"
#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "canopen/SdoSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kLogPrefix = "TFormSDRead::CalcSM: ";

// The pair table is static and built once, so it holds the Russian texts as keys; they are
// translated here at each use.
std::string Tr(const char* russian) { return TranslateText(std::string(russian)); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The objects of the interpreter, in the order of SdMachine::Element.
struct ObjectRef {
    // An object is named by index and subindex; Connect turns each into a position in the node's
    // dictionary, and a missing one refuses the connection.
    uint16_t index;
    uint8_t sub;
};
// Connect resolves entry k into abs_[k], and the pairs index abs_ by Element. An entry out of
// order would therefore read or write a different object without any error showing.
constexpr ObjectRef kObjects[] = {
    {sd::kCommandObject, 0},          {sd::kParamObject, sd::kPacketWordsSub}, {sd::kParamObject, sd::kPositionSub},
    {sd::kParamObject, sd::kName1Sub}, {sd::kParamObject, sd::kName2Sub},      {sd::kParamObject, sd::kName3Sub},
    {sd::kParamObject, sd::kElementsSub}, {sd::kParamObject, sd::kFreeSub},    {sd::kParamObject, sd::kTotalSub},
};

}  // namespace

// One request state and its answer state.
struct SdMachine::Pair {
    // The answer state is not stored: it is request + 1. A new pair needs two neighbouring numbers
    // in the state list, or its answer would be taken for another state.
    int32_t request;
    const char* name;
    Element element;
    // Chooses between OfferSdoWrite with the result of `value` and OfferSdoRead. For a read
    // `value` is null and must not be called.
    bool write;
    uint32_t (SdMachine::*value)() const;  // the value written
    // Runs while state_ is still the answer state. Several of these methods compute the next state
    // from that number, so the state must not be changed before the call.
    void (SdMachine::*success)(uint32_t);  // the answer came back good
    // Null means the request goes out at once. A method returning false either leaves the state as
    // it is, to be tried at the next step, or has already set another one.
    bool (SdMachine::*beforeSend)();       // may keep the state without sending
    // Marks requests that carry the toggle bit. For these commandPending_ remembers that the bit
    // was already changed for the command now under way.
    bool command;                          // writes the command word
    bool packet;                           // asks for a packet: the block receiver is armed on acceptance
    const char* requestText;
    const char* answerText;
    const char* sendError;
    const char* dllError;
    const char* sdoError;
};

// Finds the pair for a request state or its answer state and returns null for the states with
// handlers of their own. RequestStep and AnswerStep dereference the result unchecked, which holds
// because HandlerOf installs them just for states found here.
const SdMachine::Pair* SdMachine::PairOf(int32_t state)
{
    using M = SdMachine;
    static const Pair pairs[] = {
        {GET_INTERP_STATUS, "GET_INTERP_STATUS", kCommand, false, nullptr, &M::StatusChecked, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD"), TRANSLATABLE("Получение статуса SD"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, sdo не возвращается")},
        {SET_PACKET_SIZE, "SET_PACKET_SIZE", kPacketWords, true, &M::PacketWordsValue, &M::PacketSizeSet, nullptr, false,
         false, TRANSLATABLE("Установка длины пакета блочной передачи"), TRANSLATABLE("Ожидание установки длины пакета"),
         TRANSLATABLE("Ошибка отправки длины пакета"),
         TRANSLATABLE("Ошибка получения ответа команды установки длины пакета, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды установки длины паета, sdo не возвращается")},
        {SET_DISCONNECT_CMD, "SET_DISCONNECT_CMD", kCommand, true, &M::CommandValue, &M::Released, nullptr, true, false,
         TRANSLATABLE("Установка команды отключения от SD"), TRANSLATABLE("Ожидание установки команды отключения"),
         TRANSLATABLE("Ошибка отправки команды освобождения интерпретатора SD"),
         TRANSLATABLE("Ошибка получения ответа команды освобождения интерпретатора SD, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды освобождения интерпретатора SD, sdo не возвращается")},
        {SET_NAME_4_1, "SET_NAME_4_1", kName1, true, &M::NameWordValue, &M::NameWordWritten, nullptr, false, false,
         TRANSLATABLE("Установка имени (символы 1-4)"), TRANSLATABLE("Ожидание установки имени (символы 1-4)"),
         TRANSLATABLE("Ошибка отправки имени (символы 1-4)"),
         TRANSLATABLE("Ошибка получения ответа на установку имени (символы 1-4), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа установки имени (1-4) , sdo не возвращается")},
        {GET_NAME_4_1, "GET_NAME_4_1", kName1, false, nullptr, &M::NameWordRead, nullptr, false, false,
         TRANSLATABLE("Запрос имени (символы 1-4)"), TRANSLATABLE("Получение имени (символы 1-4)"),
         TRANSLATABLE("Ошибка отправки запроса на чтение имени (символы 1-4)"),
         TRANSLATABLE("Ошибка получения ответа о имени (символы 1-4), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о имени (1-4), sdo не возвращается")},
        {SET_NAME_8_5, "SET_NAME_8_5", kName2, true, &M::NameWordValue, &M::NameWordWritten, nullptr, false, false,
         TRANSLATABLE("Установка имени (символы 5-8)"), TRANSLATABLE("Ожидание установки имени (символы 5-8)"),
         TRANSLATABLE("Ошибка отправки имени (символы 5-8)"),
         TRANSLATABLE("Ошибка получения ответа на установку имени (символы 5-8), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа установки имени (5-8) , sdo не возвращается")},
        {GET_NAME_8_5, "GET_NAME_8_5", kName2, false, nullptr, &M::NameWordRead, nullptr, false, false,
         TRANSLATABLE("Запрос имени (символы 5-8)"), TRANSLATABLE("Получение имени (символы 5-8)"),
         TRANSLATABLE("Ошибка отправки запроса на чтение имени (символы 5-8)"),
         TRANSLATABLE("Ошибка получения ответа о имени (символы 5-8), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о имени (5-8), sdo не возвращается")},
        {SET_NAME_12_9, "SET_NAME_12_9", kName3, true, &M::NameWordValue, &M::NameWordWritten, nullptr, false, false,
         TRANSLATABLE("Установка имени (символы 9-12)"), TRANSLATABLE("Ожидание установки имени (символы 9-12)"),
         TRANSLATABLE("Ошибка отправки имени (символы 9-12)"),
         TRANSLATABLE("Ошибка получения ответа на установку имени (символы 9-12), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа установки имени (9-12) , sdo не возвращается")},
        {GET_NAME_12_9, "GET_NAME_12_9", kName3, false, nullptr, &M::NameWordRead, nullptr, false, false,
         TRANSLATABLE("Запрос имени (символы 9-12)"), TRANSLATABLE("Получение имени (символы 9-12)"),
         TRANSLATABLE("Ошибка отправки запроса на чтение имени (символы 9-12)"),
         TRANSLATABLE("Ошибка получения ответа о имени (символы 9-12), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о имени (9-12), sdo не возвращается")},
        {SET_OPEN_CMD, "SET_OPEN_CMD", kCommand, true, &M::CommandValue, &M::OpenCommandSet, nullptr, true, false,
         TRANSLATABLE("Установка команды открытия"), TRANSLATABLE("Ожидание установки команды открытия"),
         TRANSLATABLE("Ошибка отправки команды открытия"),
         TRANSLATABLE("Ошибка получения ответа команды открытия, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды открытия, sdo не возвращается")},
        {GET_CHECK_READY, "GET_CHECK_READY", kCommand, false, nullptr, &M::OpenReady, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD"), TRANSLATABLE("Получение статуса SD"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе \"готов\", sdo не возвращается")},
        {GET_CHECK_NAME, "GET_CHECK_NAME", kName1, false, nullptr, &M::CatalogueOpenChecked, nullptr, false, false,
         TRANSLATABLE("Запрос имени (символы 1-4) для проверки открытия каталога"),
         TRANSLATABLE("Получение имени (символы 1-4) для проверки открытия каталога"),
         TRANSLATABLE("Ошибка отправки запроса на чтение имени (символы 1-4) для проверки"),
         TRANSLATABLE("Ошибка получения ответа о имени (символы 1-4) для проверки, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о имени (1-4) для проверки открытия каталога, sdo не возвращается")},
        {SET_CURR_CTLG_ELEMENT, "SET_CURR_CTLG_ELEMENT", kElements, true, &M::ElementsValue, &M::ElementsWritten, nullptr,
         false, false, TRANSLATABLE("Установка первого элемента каталога для чтения"),
         TRANSLATABLE("Ожидание установки количества прочитанных элементов каталога"),
         TRANSLATABLE("Ошибка отправки количества прочитанных элементов каталога"),
         TRANSLATABLE("Ошибка получения ответа на установку количества прочитанных элементов каталога, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа количества прочитанных элементов каталога, sdo не возвращается")},
        {SET_READ_CTLG_CMD, "SET_READ_CTLG_CMD", kCommand, true, &M::CommandValue, &M::ReadCommandSet,
         &M::BeforeCatalogueRequest, true, true, TRANSLATABLE("Установка команды листания каталога"),
         TRANSLATABLE("Ожидание установки команды листания каталога"),
         TRANSLATABLE("Ошибка отправки команды листания каталога"),
         TRANSLATABLE("Ошибка получения ответа команды листания каталога, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды листания каталога, sdo не возвращается")},
        {GET_CURR_CTLG_ELEM, "GET_CURR_CTLG_ELEM", kElements, false, nullptr, &M::CataloguePacketChecked, nullptr, false,
         false, TRANSLATABLE("Запрос числа прочитанных элементов каталога"),
         TRANSLATABLE("Получение числа прочитанных элементов каталога"),
         TRANSLATABLE("Ошибка отправки запроса числа прочитанных элементов каталога"),
         TRANSLATABLE("Ошибка получения ответа о числе прочитанных элементов каталога, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о числе прочитанных элементов каталога, sdo не возвращается")},
        {GET_STATUS_CTLG_READ, "GET_STATUS_CTLG_READ", kCommand, false, nullptr, &M::TransferDiagnosed, nullptr, false,
         false, TRANSLATABLE("Запрос статуса SD после приема пакета"),
         TRANSLATABLE("Получение статуса SD после приема пакета"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора после приема пакета"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора после приема пакета, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора после приема пакета, sdo не возвращается")},
        {SET_START_BYTE, "SET_START_BYTE", kPosition, true, &M::StartByteValue, &M::StartByteWritten, nullptr, false,
         false, TRANSLATABLE("Установка начального байта для чтения из файла"),
         TRANSLATABLE("Ожидание установки начального байта для чтения из файла"),
         TRANSLATABLE("Ошибка отправки начального байта для чтения из файла"),
         TRANSLATABLE("Ошибка получения ответа команды установки начального байта для чтения, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды установки начального байта для чтения, sdo не возвращается")},
        {SET_READ_FILE_CMD, "SET_READ_FILE_CMD", kCommand, true, &M::CommandValue, &M::ReadCommandSet,
         &M::BeforeFileRequest, true, true, TRANSLATABLE("Установка команды чтения из файла"),
         TRANSLATABLE("Ожидание установки команды чтения из файла"),
         TRANSLATABLE("Ошибка отправки команды чтения из файла"),
         TRANSLATABLE("Ошибка получения ответа команды чтения из файла, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды чтения из файла, sdo не возвращается")},
        {GET_CURR_BYTE, "GET_CURR_BYTE", kPosition, false, nullptr, &M::FilePacketChecked, nullptr, false, false,
         TRANSLATABLE("Запрос номера текущего байта для чтения"),
         TRANSLATABLE("Получение номера текущего байта для чтения"),
         TRANSLATABLE("Ошибка отправки запроса номера текущего байта для чтения"),
         TRANSLATABLE("Ошибка получения ответа о номере текущего байта для чтения, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о номере текущего байта для чтения, sdo не возвращается")},
        {GET_EOF_STATUS, "GET_EOF_STATUS", kCommand, false, nullptr, &M::EndOfFileChecked, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD (проверка конца файла)"),
         TRANSLATABLE("Получение статуса SD (проверка конца файла)"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора (проверка конца файла)"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора (проверка конца файла), dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора (проверка конца файла), sdo не возвращается")},
        {GET_STATUS_FILE_READ, "GET_STATUS_FILE_READ", kCommand, false, nullptr, &M::TransferDiagnosed, nullptr, false,
         false, TRANSLATABLE("Запрос статуса SD после приема пакета"),
         TRANSLATABLE("Получение статуса SD после приема пакета"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора после приема пакета"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора после приема пакета, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора после приема пакета, sdo не возвращается")},
        {SET_DELETE_CMD, "SET_DELETE_CMD", kCommand, true, &M::CommandValue, &M::DeleteCommandSet, nullptr, true, false,
         TRANSLATABLE("Установка команды удаления"), TRANSLATABLE("Ожидание установки команды удаления"),
         TRANSLATABLE("Ошибка отправки команды удаления"),
         TRANSLATABLE("Ошибка получения ответа команды удаления, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды удаления, sdo не возвращается")},
        {GET_CHECK_READY_DEL, "GET_CHECK_READY_DEL", kCommand, false, nullptr, &M::DeleteReady, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD"), TRANSLATABLE("Получение статуса SD"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе \"готов\", sdo не возвращается")},
        {GET_CHECK_NAME_DEL, "GET_CHECK_NAME_DEL", kName1, false, nullptr, &M::DeleteChecked, nullptr, false, false,
         TRANSLATABLE("Запрос имени (символы 1-4) для проверки успешности удаления"),
         TRANSLATABLE("Получение имени (символы 1-4) для проверки успешности удаления"),
         TRANSLATABLE("Ошибка отправки запроса на чтение имени (символы 1-4) для проверки удаления"),
         TRANSLATABLE("Ошибка получения ответа о имени (символы 1-4) для проверки удаления, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о имени (1-4) для проверки успешности удаления, sdo не возвращается")},
        {SET_DISK_FREE, "SET_DISK_FREE", kFree, true, &M::ZeroValue, &M::DiskWordWritten, nullptr, false, false,
         TRANSLATABLE("Установка свободного места на диске (в 0)"),
         TRANSLATABLE("Ожидание установки свободного места на диске (в 0)"),
         TRANSLATABLE("Ошибка отправки свободного места на диске"),
         TRANSLATABLE("Ошибка получения ответа на установку свободного места на диске, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа установки свободного места на диске, sdo не возвращается")},
        {SET_DISK_FULL, "SET_DISK_FULL", kTotal, true, &M::ZeroValue, &M::DiskWordWritten, nullptr, false, false,
         TRANSLATABLE("Установка объема диска (в 0)"), TRANSLATABLE("Ожидание установки объемадиска (в 0)"),
         TRANSLATABLE("Ошибка отправки объема диска"),
         TRANSLATABLE("Ошибка получения ответа на установку объема диска, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа установки объема диска, sdo не возвращается")},
        {SET_DSK_INFO_CMD, "SET_DSK_INFO_CMD", kCommand, true, &M::CommandValue, &M::DiskInfoCommandSet, nullptr, true,
         false, TRANSLATABLE("Установка команды чтения инфо о диске"),
         TRANSLATABLE("Ожидание установки команды чтения инфо о диске"),
         TRANSLATABLE("Ошибка отправки команды чтения инфо о диске"),
         TRANSLATABLE("Ошибка получения ответа команды чтения инфо о диске, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды чтения инфо о диске, sdo не возвращается")},
        {GET_CHECK_READY_DSK, "GET_CHECK_READY_DSK", kCommand, false, nullptr, &M::DiskReady, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD"), TRANSLATABLE("Получение статуса SD"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе \"готов\", sdo не возвращается")},
        {GET_DISK_FREE, "GET_DISK_FREE", kFree, false, nullptr, &M::FreeSpaceRead, nullptr, false, false,
         TRANSLATABLE("Запрос свободного места на диске"), TRANSLATABLE("Получение свободного места на диске)"),
         TRANSLATABLE("Ошибка отправки запроса на чтение свободного места"),
         TRANSLATABLE("Ошибка получения ответа о свободном месте, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о свободном месте, sdo не возвращается")},
        {GET_DISK_FULL, "GET_DISK_FULL", kTotal, false, nullptr, &M::TotalSpaceRead, nullptr, false, false,
         TRANSLATABLE("Запрос объема диска"), TRANSLATABLE("Получение объема диска"),
         TRANSLATABLE("Ошибка отправки запроса на чтение объема диска"),
         TRANSLATABLE("Ошибка получения ответа об объеме диска, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа об объеме диска, sdo не возвращается")},
        {SET_FORMAT_DISK_CMD, "SET_FORMAT_DISK_CMD", kCommand, true, &M::CommandValue, &M::FormatCommandSet, nullptr,
         true, false, TRANSLATABLE("Установка команды форматирования"),
         TRANSLATABLE("Ожидание установки команды форматирования"),
         TRANSLATABLE("Ошибка отправки команды форматирования"),
         TRANSLATABLE("Ошибка получения ответа команды форматирования, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа команды форматирования, sdo не возвращается")},
        {GET_CHECK_READY_FMT, "GET_CHECK_READY_FMT", kCommand, false, nullptr, &M::FormatReady, nullptr, false, false,
         TRANSLATABLE("Запрос статуса SD"), TRANSLATABLE("Получение статуса SD"),
         TRANSLATABLE("Ошибка отправки запроса на чтение статуса интерпретатора"),
         TRANSLATABLE("Ошибка получения ответа о статусе интерпретатора, dll недоступна"),
         TRANSLATABLE("Ошибка получения ответа о статусе \"готов\", sdo не возвращается")},
    };
    // Matches both halves: if a request had number 10, states 10 and 11 would give the same entry,
    // and AnswerStep gets back to the request through p.request.
    for (const Pair& p : pairs)
        if (p.request == state || p.request + 1 == state) return &p;
    return nullptr;
}

// Builds the state-to-method table at first use and returns a reference into it. The named single
// states are filled in first, then the paired ones from PairOf; a number out of range gets an
// entry that idles.
const SdMachine::Handler& SdMachine::HandlerOf(int32_t state)
{
    struct Table {
        Handler h[kStateCount];
        Table()
        {
            // Numbers that neither list below covers keep a null name, which CalcSM tests before
            // logging.
            for (Handler& x : h) x = {nullptr, &SdMachine::Idle};
            const Handler singles[] = {
                {"DISCONNECTED", &SdMachine::Disconnected},     {"ASK_TO_DISCONNECT", &SdMachine::AskToDisconnect},
                {"FREE", &SdMachine::Free},                     {"WAIT_CTLG_PACKET", &SdMachine::WaitPacket},
                {"FINISH_CTLG_READ", &SdMachine::FinishCatalogueRead}, {"WAIT_FILE_PACKET", &SdMachine::WaitPacket},
                {"FINISH_FILE_READ", &SdMachine::FinishFileRead}, {"ASK_TO_DELETE", &SdMachine::AskToDelete},
                {"DELETE_LOOP", &SdMachine::DeleteLoop},         {"ASK_TO_FORMAT_DISK", &SdMachine::AskToFormat},
            };
            // Parallel to `singles`: entry k here is the state number of entry k there. A state
            // added to one list must go into the other at the same place.
            const int32_t numbers[] = {DISCONNECTED,     ASK_TO_DISCONNECT, FREE,          WAIT_CTLG_PACKET, FINISH_CTLG_READ,
                                       WAIT_FILE_PACKET, FINISH_FILE_READ,  ASK_TO_DELETE, DELETE_LOOP,      ASK_TO_FORMAT_DISK};
            for (size_t k = 0; k < std::size(numbers); ++k) h[numbers[k]] = singles[k];
            // A state found in the pair table gets RequestStep when it is the request itself and
            // AnswerStep when it is the number after it.
            for (int32_t s = 0; s < kStateCount; ++s) {
                const Pair* p = PairOf(s);
                if (!p) continue;
                h[s] = {p->name, p->request == s ? &SdMachine::RequestStep : &SdMachine::AnswerStep};
            }
        }
    };
    static const Table table;
    static const Handler none{nullptr, &SdMachine::Idle};
    return state >= 0 && state < kStateCount ? table.h[state] : none;
}

// No object is resolved until Connect succeeds, so the positions start as -1, the value Connect
// treats as not found.
SdMachine::SdMachine(SdView& view) : view_(view), stateText_(TranslateText("Отключен.").toStdString()) { abs_.fill(-1); }

SdMachine::~SdMachine()
{
    // The timer goes first, since its callback runs CalcSM on this object and could take the block
    // receiver again after it was released.
    timer_.Stop();
    ReleaseBlockReceiver(this);
}

// ---------------------------------------------------------------------------------------------
// Helpers

void SdMachine::Memo(const std::string& line)
{
    // A packet asked for again and again says so every time: the same line goes out the first ten
    // times in a row, then once in a hundred.
    if (line == lastMemo_) {
        ++memoRepeats_;
        if (memoRepeats_ > kMemoRepeatsShown && memoRepeats_ % kMemoRepeatEvery != 0) return;
    } else {
        // Just the line before is compared, so two lines that take turns count as new each time
        // and are both shown.
        lastMemo_ = line;
        memoRepeats_ = 0;
    }
    // Posted with a copy of the line and not called directly: the step runs under mutex_, and the
    // view's own calls into this class take the same mutex.
    link_.Post([&view = view_, line] { view.SdMemo(line); });
}

void SdMachine::Log(int level, const std::string& text) const { LogLine(level, kLogPrefix + text); }

bool SdMachine::NodeLeft() const
{
    // A negative node means none was chosen yet, and the cast to uint8_t would turn -1 into 255.
    const int node = node_.load();
    return node >= 0 && NodeGone(static_cast<uint8_t>(node));
}

// Returns true when the session was ended here, and the caller must then return at once: the state
// is already DISCONNECTED and whatever it was about to handle belongs to the old session.
bool SdMachine::EndedByRestart()
{
    if (!life_.Restarted()) return false;
    Memo(TranslateText("Устройство перезапущено. Сеанс работы с SD завершен.").toStdString());
    Log(2, "the drive restarted: its SD session is gone");
    EndSession();
    return true;
}

// Ends the session on this side without sending anything to the device. The outcome is not
// touched: Disconnected turns a pending one into a failure at the next step.
void SdMachine::EndSession()
{
    ReleaseBlockReceiver(this);
    life_.Stop();
    ForgetLifeWait();
    // Whatever command was in flight is dropped, so the first command of a later session changes
    // the toggle again instead of passing for a repeat.
    commandPending_ = false;
    pauseRequest_ = false;
    resume_ = FREE;  // nothing of it can be continued
    SetState(DISCONNECTED);
}

// Marks the moment from which a heartbeat counts as proof. It is called right after an answer or a
// last packet arrives, so that a heartbeat from before it proves nothing about it.
void SdMachine::AwaitLife()
{
    life_.AwaitHeartbeat();
    awaitingLife_ = true;
}

void SdMachine::ForgetLifeWait()
{
    awaitingLife_ = false;
    holding_ = false;
}

// Asks whether the drive has lived on since AwaitLife. Waiting leaves the state alone, so the same
// handler asks again at the next step; Ended means the session is closed and the caller must
// return. A caller that has not started the wait gets it started here.
SdMachine::LifeCheck SdMachine::ConfirmLife(const std::string& where)
{
    // A life no longer watched has nothing left to confirm (the session was let go meanwhile).
    if (!life_.Watching()) {
        ForgetLifeWait();
        return LifeCheck::Confirmed;
    }
    if (!awaitingLife_) AwaitLife();
    switch (life_.Confirmation()) {
    case DriveLife::Life::Pending: return LifeCheck::Waiting;
    case DriveLife::Life::Confirmed: awaitingLife_ = false; return LifeCheck::Confirmed;
    case DriveLife::Life::Restarted:
        EndedByRestart();  // the restart the watch saw is seen there too
        return LifeCheck::Ended;
    case DriveLife::Life::Silent: break;
    }
    Memo(TranslateText("Устройство не отвечает. Сеанс работы с SD завершен.").toStdString());
    Log(2, where + ": no heartbeat of the drive after its last answer: the drive does not answer");
    EndSession();
    return LifeCheck::Ended;
}

// Picks the answers that a freshly restarted interpreter could give as well, or that lead to a
// step depending on the old session. AnswerStep holds these back until the life is confirmed; the
// others are acted on at once, without waiting for a heartbeat.
bool SdMachine::AnswerNeedsLife(int32_t answerState, uint32_t v) const
{
    switch (answerState) {
    case GET_INTERP_STATUS + 1:
        // "The session has expired" is what a restarted interpreter says too.
        return !(v & sd::kSessionOpen) && target_ != SET_PACKET_SIZE;
    case GET_CHECK_READY + 1:
        // A file's open, done or refused (a catalogue's goes on to its check).
        return (v & sd::kReady) && target_ != GET_CHECK_NAME;
    case GET_CHECK_NAME + 1:
        // A refused catalogue; one opened is confirmed with its listing, which follows at once.
        return v != sd::kCatalogueOpenedWord;
    case GET_NAME_12_9 + 1:
        // The delete acts on the catalogue the card stands in: sent only into the life that has it.
        return nameOperation_ == 2 && v == nameWords_[2];
    case GET_CHECK_NAME_DEL + 1: return true;
    case GET_CHECK_READY_FMT + 1:
        // A restarted interpreter is ready at once, its format never done.
        return (v & sd::kReady) != 0;
    case GET_STATUS_CTLG_READ + 1:
    case GET_STATUS_FILE_READ + 1:
        // A packet that did not come: a restarted interpreter has no file open and sends none. The
        // first of a row is enough; the rest are asked for again at once.
        return packetMisses_ == 0;
    default: return false;
    }
}

// Packs the name into the three words that the name states write and read back. When it does not
// fit it returns false and leaves the previous name, words and kind as they were.
bool SdMachine::SetElementName(const std::string& name, sd::Kind kind)
{
    const auto words = sd::PackName(name);
    if (!words) {
        Memo(TranslateText("Имя длиннее 12 байт, устройство его не примет: ").toStdString() + name);
        Log(3, "SetElementName: name longer than 12 bytes: " + name);
        return false;
    }
    nameWords_ = *words;
    elementName_ = name;
    elementKind_ = kind;
    return true;
}

// Clears what an earlier operation left: a pause request, a place to continue from, a command in
// flight. The outcome becomes pending, and later steps replace it just while it is pending, so the
// first result stands.
void SdMachine::StartOperation()
{
    pauseRequest_ = false;
    resume_ = FREE;
    outcome_ = kPending;
    commandPending_ = false;
}

// Sends the work through the status check first; StatusChecked moves on to `target` when the
// session is open. Any answer still held for a life check is dropped, since it belonged to the
// work before.
void SdMachine::StartAt(int32_t target)
{
    ForgetLifeWait();
    packetMisses_ = 0;
    target_ = target;
    SetState(GET_INTERP_STATUS);
}

// The old answer is cleared before the question is shown as pending. The other way round, an
// answer given at once could be wiped out, or an earlier one taken for this question.
void SdMachine::AskQuestion(Question kind)
{
    questionAnswer_ = 0;
    questionKind_ = kind;
    questionPending_ = 1;
}

// Returns true once the ready bit is set. Otherwise it goes back one number to the request state
// and polls again, or gives up into FREE at the limit: with a limit of 3, two polls are repeated
// and the third not-ready answer ends the work. The caller must do nothing more after false.
bool SdMachine::ReadyCame(uint32_t status, int limit, const char* stateName, bool format)
{
    statusWord_ = status;
    if (status & sd::kReady) {
        readyPolls_ = 0;
        return true;
    }
    if (++readyPolls_ < limit) {
        SetState(state_.load() - 1);
        return false;
    }
    readyPolls_ = 0;
    Log(2, std::string(stateName) + ": Device doesn't expose READY status too long");
    Memo(format ? TranslateText("Ошибка получения ответа: МК долго не выставляет статус \"готов\" после форматирования").toStdString()
                : TranslateText("Ошибка получения ответа: МК долго не выставляет статус \"готов\"").toStdString());
    SetState(FREE);
    return false;
}

// Builds the word from the toggle state and the code for the current request state. It is computed
// anew for each sending, so a repeat gives the same word as long as commandWord_ and the state are
// the same.
uint32_t SdMachine::CommandValue() const
{
    sd::Command code = sd::Command::Release;
    switch (state_.load()) {
    case SET_OPEN_CMD:
        code = elementKind_ == sd::Kind::Catalogue ? sd::Command::OpenCatalogue : sd::Command::OpenFile;
        break;
    case SET_READ_CTLG_CMD: code = sd::Command::ReadCatalogue; break;
    case SET_READ_FILE_CMD: code = sd::Command::ReadFile; break;
    case SET_DELETE_CMD:
        code = elementKind_ == sd::Kind::Catalogue ? sd::Command::DeleteCatalogue : sd::Command::DeleteFile;
        break;
    case SET_DSK_INFO_CMD: code = sd::Command::DiskInfo; break;
    case SET_FORMAT_DISK_CMD: code = sd::Command::Format; break;
    // SET_DISCONNECT_CMD has no case of its own: it uses the Release code set above.
    default: break;
    }
    return static_cast<uint32_t>(commandWord_) + static_cast<uint32_t>(code);
}

// Chosen by the state being sent: SET_NAME_4_1 takes word 0 through the default, SET_NAME_8_5 word
// 1 and SET_NAME_12_9 word 2.
uint32_t SdMachine::NameWordValue() const
{
    switch (state_.load()) {
    case SET_NAME_8_5: return nameWords_[1];
    case SET_NAME_12_9: return nameWords_[2];
    default: return nameWords_[0];
    }
}

// ---------------------------------------------------------------------------------------------
// The step

void SdMachine::CalcSM()
{
    // Held for the whole step, so an operation started from another thread falls between two steps
    // and never into the middle of one.
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t state = state_.load();
    // A handler sees entered_ as true in the first step after the state changed. Setting the state
    // to its present value does not count as entering, so entry work is not repeated then.
    entered_ = previous_ != state;
    from_ = previous_;
    previous_ = state;
    // Both checks come before the handler, so that no step is made for a node that left or a drive
    // that restarted. DISCONNECTED is exempt, or the session would be ended again at each step.
    if (state != DISCONNECTED && NodeLeft()) {
        Memo(TranslateText("Устройство покинуло сеть. Сеанс работы с SD завершен.").toStdString());
        Log(2, "the node left the network");
        ReleaseBlockReceiver(this);
        SetState(DISCONNECTED);
        return;
    }
    if (state != DISCONNECTED && EndedByRestart()) return;
    const Handler& h = HandlerOf(state);
    if (entered_ && h.name && !PairOf(state)) Log(5, h.name);
    (this->*h.step)();
}

// Sends the request of the current state and moves to its answer state once the driver accepts it.
// A refusal leaves the state unchanged and the next step tries again; at kRefusalLimit refusals
// the session is dropped.
void SdMachine::RequestStep()
{
    const int32_t state = state_.load();
    const Pair& p = *PairOf(state);
    if (entered_) {
        // Not again when the request is repeated after an error answer.
        if (from_ != state + 1) {
            std::string line = p.name;
            if (state == GET_INTERP_STATUS || state == SET_OPEN_CMD || state == GET_CHECK_READY)
                line += " (target state: " + std::to_string(target_) + ")";
            Log(5, line);
        }
        // Counts refusals of one stay in this state, so a request repeated after an error answer
        // gets its full number of tries again.
        sendRetries_ = 0;
    }
    stateText_ = Tr(p.requestText);
    // Comes before the toggle is changed: a pause or a busy block receiver then uses up no
    // command, and the bit still matches the last one sent.
    if (p.beforeSend && !(this->*p.beforeSend)()) return;
    if (p.command && !commandPending_) {
        // A new command: the toggle changes once, and stays for every refusal and re-send.
        commandWord_ ^= sd::kToggleBit;
        commandPending_ = true;
    }
    const uint8_t node = static_cast<uint8_t>(node_.load());
    const int32_t abs = abs_[p.element];
    const bool accepted = p.write ? OfferSdoWrite(node, abs, (this->*p.value)()) : OfferSdoRead(node, abs);
    if (accepted) {
        // Armed as soon as the command is accepted and before the answer is polled, because the
        // packet may follow the command closely.
        if (p.packet && dll_CO_BufTransferInitReceive) dll_CO_BufTransferInitReceive(node);
        SetState(state + 1);
        return;
    }
    // The receiver is given back between tries so that another operation can have it; beforeSend
    // takes it again at the next one.
    if (p.packet) ReleaseBlockReceiver(this);
    if (++sendRetries_ < kRefusalLimit) return;
    Memo(Tr(p.sendError));
    Log(2, std::string("Error sending ") + p.name + " message");
    commandPending_ = false;
    SetState(DISCONNECTED);
}

// Polls for the answer and passes a good value to the pair's success method, at once or after the
// drive's life is confirmed. An error or timeout goes back to the request state; a failed driver,
// or too many errors in a row, ends in DISCONNECTED.
void SdMachine::AnswerStep()
{
    const int32_t state = state_.load();
    const Pair& p = *PairOf(state);
    // The answer of SET_NAME_4_1 goes by another name in the log.
    const std::string logName = p.request == SET_NAME_4_1 ? "SD_STATE_SET_NAME_4_1" : p.name;
    stateText_ = Tr(p.answerText);
    if (holding_) {
        // The answer came; it is acted on once the drive's life is confirmed.
        if (ConfirmLife(logName + "_ANS") != LifeCheck::Confirmed) return;
        // Cleared before the call, since the success method may start new work whose answers must
        // not meet an old hold.
        holding_ = false;
        (this->*p.success)(heldValue_);
        return;
    }
    int32_t value = 0;
    switch (PollSdoAnswer(static_cast<uint8_t>(node_.load()), abs_[p.element], value)) {
    case SdoPoll::Pending: return;
    case SdoPoll::DriverFailed:
        Memo(Tr(p.dllError));
        Log(2, "Error getting " + logName + " answer, DLL unavailable");
        commandPending_ = false;
        SetState(DISCONNECTED);
        return;
    case SdoPoll::Done:
        // An answer of the drive's new life belongs to no session.
        if (EndedByRestart()) return;
        answerRetries_ = 0;
        // The command is complete, so the next one changes the toggle. On an error answer the flag
        // stays set, and the repeat carries the same bit.
        if (p.command) commandPending_ = false;
        if (AnswerNeedsLife(state, static_cast<uint32_t>(value))) {
            holding_ = true;
            heldValue_ = static_cast<uint32_t>(value);
            AwaitLife();
            if (ConfirmLife(logName + "_ANS") != LifeCheck::Confirmed) return;
            holding_ = false;
        }
        (this->*p.success)(static_cast<uint32_t>(value));
        return;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        // Counts failures in a row, as a good answer resets it. With a limit of 3 the request is
        // sent again twice and the third failure drops the session.
        if (++answerRetries_ < kAnswerFailureLimit) {
            SetState(p.request);
            return;
        }
        answerRetries_ = 0;
        Memo(Tr(p.sdoError));
        Log(2, "Error getting " + logName + " answer, SDO doesn't return");
        commandPending_ = false;
        SetState(DISCONNECTED);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Single states

void SdMachine::Disconnected()
{
    if (entered_) {
        ForgetLifeWait();
        pathStack_.clear();
        ReleaseBlockReceiver(this);
        // One notice per session: the flag is cleared when Connect or the takeover below starts
        // the next one.
        if (!sessionEndedPosted_) {
            sessionEndedPosted_ = true;
            link_.Post([&view = view_] { view.SdSessionEnded(); });
        }
    }
    answerRetries_ = nameMismatches_ = readyPolls_ = 0;
    stateText_ = TranslateText("Отключен.").toStdString();
    // The release of the other session has been answered, so the connection starts over as in
    // Connect: a new life watch, a command word of 0 and the packet size as the target.
    if (reconnectAfterRelease_.load() == 1) {
        reconnectAfterRelease_ = 0;
        life_.Start(static_cast<uint8_t>(node_.load()));
        commandWord_ = 0;
        sessionEndedPosted_ = false;
        StartOperation();
        StartAt(SET_PACKET_SIZE);
        return;
    }
    // Replaces the outcome just when it is still pending, so a success or interruption recorded
    // earlier is not overwritten.
    int16_t pending = kPending;
    outcome_.compare_exchange_strong(pending, kFailed);
}

// The resting state with a session. Work that gets here with a pending outcome is settled as
// failed, which is why a success is recorded in the same step that sets FREE: one step later it
// would find the outcome already failed.
void SdMachine::Free()
{
    answerRetries_ = nameMismatches_ = readyPolls_ = 0;
    stateText_ = TranslateText("Подключен. Свободен.").toStdString();
    int16_t pending = kPending;
    outcome_.compare_exchange_strong(pending, kFailed);
}

// Reached when a connection finds a session already open on the device. Yes releases that session
// and leaves a mark for Disconnected to connect again; no ends the attempt. Until an answer comes
// the state stays and nothing is sent.
void SdMachine::AskToDisconnect()
{
    if (entered_) AskQuestion(kTakeOver);
    // Taking the answer and clearing it is one atomic step, so it is acted on once even if
    // AnswerQuestion runs at the same time.
    const int32_t answer = questionAnswer_.exchange(0);
    if (answer == 1) {
        reconnectAfterRelease_ = 1;
        SetState(SET_DISCONNECT_CMD);
    } else if (answer == 2) {
        SetState(DISCONNECTED);
    }
}

void SdMachine::AskToFormat()
{
    if (entered_) AskQuestion(kFormat);
    const int32_t answer = questionAnswer_.exchange(0);
    if (answer == 1) {
        Memo(TranslateText("Форматирование...").toStdString());
        SetState(SET_FORMAT_DISK_CMD);
    } else if (answer == 2) {
        SetState(FREE);
    }
}

// After a yes it builds the work list from the selection, without the two entries that stand for
// the catalogue itself and the one above. The session is not checked here but before each item,
// through StartAt in DeleteLoop.
void SdMachine::AskToDelete()
{
    if (entered_) AskQuestion(kDelete);
    const int32_t answer = questionAnswer_.exchange(0);
    if (answer == 2) {
        SetState(FREE);
        return;
    }
    if (answer != 1) return;
    deleteFailures_ = 0;
    deleteNames_.clear();
    for (const std::string& name : deleteSelection_)
        if (name != "." && name != "..") deleteNames_.push_back(name);
    SetState(DELETE_LOOP);
}

// Starts the delete of the first name in the list and returns; the name, delete and check states
// then run, and DeleteChecked removes that name and comes back here. With the list empty it
// reports the failures, shows the remaining listing and goes to FREE.
void SdMachine::DeleteLoop()
{
    while (!deleteNames_.empty()) {
        const std::string name = deleteNames_.front();
        sd::Kind kind = sd::KindOfName(name);
        // The kind in the listing overrides the guess from the name, because it decides between
        // the file and the catalogue form of the delete command.
        for (const SD_CTLG_ELEM& e : listing_)
            if (e.Name == name) kind = e.Kind();
        if (SetElementName(name, kind)) {
            nameOperation_ = 2;
            StartAt(SET_NAME_4_1);
            return;
        }
        // A name that cannot be packed is counted and dropped, and the loop goes on with the next
        // one in the same step.
        ++deleteFailures_;
        deleteNames_.erase(deleteNames_.begin());
    }
    if (deleteFailures_ > 0) {
        Memo(TranslateText("Не удалось удалить ").toStdString() + std::to_string(deleteFailures_) + TranslateText(" элементов.").toStdString());
        Log(2, "DELETE_LOOP: Cannot delete " + std::to_string(deleteFailures_) + " items");
    }
    Memo(TranslateText("Удаление завершено").toStdString());
    link_.Post([&view = view_, rows = listing_] { view.SdCatalogue(rows); });
    SetState(FREE);
}

// Comes before each packet command. A pause takes effect here, between packets, so the one in
// flight is still checked and kept; `resume` is where Continue goes on, and the finish state sees
// it set and reports an interruption.
bool SdMachine::BeforePacketRequest(int32_t resume, int32_t finish)
{
    if (pauseRequest_) {
        pauseRequest_ = false;
        resume_ = resume;
        SetState(finish);
        return false;
    }
    // The driver has one block receiver: wait while another operation holds it.
    if (!TakeBlockReceiver(this)) return false;
    link_.Post([&view = view_] { view.SdPauseStopEnabled(true); });
    return true;
}

bool SdMachine::BeforeCatalogueRequest() { return BeforePacketRequest(SET_READ_CTLG_CMD, FINISH_CTLG_READ); }

bool SdMachine::BeforeFileRequest() { return BeforePacketRequest(SET_READ_FILE_CMD, FINISH_FILE_READ); }

// Polls the block receiver that RequestStep armed. A complete packet is unpacked and goes on to
// the check of the device's counter, one that never came leads to a status query, and a damaged
// one is asked for again from the last accepted position.
void SdMachine::WaitPacket()
{
    const bool catalogue = state_.load() == WAIT_CTLG_PACKET;
    CO_BUF_TRANSFER_STATUS status{};
    // Preset so that a missing driver function reads as a failed packet and not as one still
    // running, which would wait without end.
    status.receive = CO_BUF_FAILED;
    if (dll_CO_BufTransferGetStatus) dll_CO_BufTransferGetStatus(&status);
    if (status.receive == CO_BUF_RUNNING) return;
    if (status.receive == CO_BUF_COMPLETE) {
        if (EndedByRestart()) return;
        uint16_t words[sd::kMaxPacketBytes / 2] = {};
        uint16_t length = 0;
        if (dll_CO_BufTransferGetRxData) dll_CO_BufTransferGetRxData(words, &length);
        // The length counts words and is cut to the local array, so a larger value from the driver
        // cannot make the loop read past it.
        const size_t count = std::min<size_t>(length, std::size(words));
        for (size_t k = 0; k < count; ++k) {
            // The low byte comes first: the word 0x4241 is stored as 0x41, then 0x42.
            packetBuffer_[2 * k] = static_cast<uint8_t>(words[k]);
            packetBuffer_[2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
        }
        packetReceived_ = count * 2;
        packetMisses_ = 0;
        ReleaseBlockReceiver(this);
        SetState(catalogue ? GET_CURR_CTLG_ELEM : GET_CURR_BYTE);
        return;
    }
    ReleaseBlockReceiver(this);
    if (status.receive == CO_BUF_NOT_TAKEN) {
        SetState(catalogue ? GET_STATUS_CTLG_READ : GET_STATUS_FILE_READ);
        return;
    }
    Memo(TranslateText("Ошибка получения пакета: возможно, не сошлась контрольная сумма. Повторяем запрос...").toStdString());
    Log(2, catalogue ? "WAIT_CTLG_PACKET: Error receiving packet (possibly CRC error)"
                     : "WAIT_FILE_PACKET: Cannot receive packet (possibly CRC error)");
    SetState(catalogue ? SET_CURR_CTLG_ELEMENT : SET_START_BYTE);
}

// Sorts the collected entries, makes them the current listing and hands the window a copy. It may
// run for several steps while the heartbeat is awaited, so nothing is changed before that check
// has passed.
void SdMachine::FinishCatalogueRead()
{
    stateText_ = TranslateText("Отображение данных о каталоге.").toStdString();
    // A whole listing is the catalogue's only when the drive's life is confirmed since its last
    // packet: a drive restarted meanwhile stands in its card's root and listed that. One ended by a
    // pause is no whole listing and is shown as it came.
    if (resume_ == FREE && ConfirmLife("FINISH_CTLG_READ") != LifeCheck::Confirmed) return;
    // Ascending by the bytes of the names, as the device would compare them ("..", then capitals).
    std::stable_sort(catalogueEntries_.begin(), catalogueEntries_.end(), [](const SD_CTLG_ELEM& a, const SD_CTLG_ELEM& b) {
        return Utf8ToCp1251(a.Name) < Utf8ToCp1251(b.Name);
    });
    listing_ = catalogueEntries_;
    link_.Post([&view = view_, rows = listing_] { view.SdCatalogue(rows); });
    link_.Post([&view = view_] { view.SdPauseStopEnabled(false); });
    Memo(TranslateText("Чтение каталога ").toStdString() + elementName_ + TranslateText(" завершено.").toStdString());
    SetState(FREE);
    // A listing ended by a pause is not a complete one.
    int16_t pending = kPending;
    // A resume state set by a pause makes this kInterrupted. AbandonCatalogue has already set a
    // failure when the listing shown is that of the way back, and this exchange leaves it in
    // place.
    outcome_.compare_exchange_strong(pending, resume_ != FREE ? kInterrupted : kSucceeded);
}

// The data is already on disk by now: what remains is the life check and the outcome, kInterrupted
// after a pause and kSucceeded at the file's end.
void SdMachine::FinishFileRead()
{
    stateText_ = TranslateText("Завершение чтения из файла.").toStdString();
    // The file's end is said only once the drive's life is confirmed since its last packet.
    if (resume_ == FREE && ConfirmLife("FINISH_FILE_READ") != LifeCheck::Confirmed) return;
    link_.Post([&view = view_] { view.SdPauseStopEnabled(false); });
    Memo(TranslateText("Чтение файла ").toStdString() + elementName_ + TranslateText(" завершено.").toStdString());
    SetState(FREE);
    int16_t pending = kPending;
    outcome_.compare_exchange_strong(pending, resume_ != FREE ? kInterrupted : kSucceeded);
}

// ---------------------------------------------------------------------------------------------
// Answers

void SdMachine::StatusChecked(uint32_t v)
{
    statusWord_ = v;
    if (v & sd::kSessionOpen) {
        SetState(target_ == SET_PACKET_SIZE ? ASK_TO_DISCONNECT : target_);
        return;
    }
    if (target_ == SET_PACKET_SIZE) {
        Memo(TranslateText("Подключен. Установка размера пакета").toStdString());
        SetState(SET_PACKET_SIZE);
        return;
    }
    Memo(TranslateText("Сеанс работы с SD истек. Необходимо подключиться заново.").toStdString());
    SetState(SET_DISCONNECT_CMD);
}

// Connecting ends with the listing of the card's root: the name "/" is written and then opened
// like any other catalogue.
void SdMachine::PacketSizeSet(uint32_t)
{
    SetElementName("/", sd::Kind::Catalogue);
    nameOperation_ = 1;
    SetState(SET_NAME_4_1);
}

void SdMachine::Released(uint32_t)
{
    Memo(TranslateText("Отключен.").toStdString());
    SetState(DISCONNECTED);
}

// The number after this answer state is the request that reads the same word back, so the write
// and read pairs of a name part must stay neighbours in the state list.
void SdMachine::NameWordWritten(uint32_t) { SetState(state_.load() + 1); }

// Compares the word read back with the one written. A match goes on to the next word, or after the
// third to the open or delete command; a mismatch writes the word again until the limit ends the
// work in FREE. A command is thus never sent for a name the device did not confirm.
void SdMachine::NameWordRead(uint32_t v)
{
    const int32_t state = state_.load();
    const int word = state == GET_NAME_4_1 + 1 ? 0 : state == GET_NAME_8_5 + 1 ? 1 : 2;
    if (v == nameWords_[word]) {
        nameMismatches_ = 0;
        if (word < 2) SetState(state + 1);
        else SetState(nameOperation_ == 2 ? SET_DELETE_CMD : SET_OPEN_CMD);
        return;
    }
    if (++nameMismatches_ < kNameMismatchLimit) {
        // Three numbers back from a read's answer state lies the write request of the same word:
        // answer, read request, write answer, write request.
        SetState(state - 3);
        return;
    }
    nameMismatches_ = 0;
    static const char* const kTexts[3] = {
        TRANSLATABLE("Ошибка получения ответа: имя (1-4) не совпадает с заданным"),
        TRANSLATABLE("Ошибка получения ответа: имя (5-8) не совпадает с заданным"),
        TRANSLATABLE("Ошибка получения ответа: имя (9-12) не совпадает с заданным"),
    };
    static const char* const kLogs[3] = {"Name[1-4] mismatch", "Name[5-8] mismatch", "Name[9-12] mismatch"};
    Memo(Tr(kTexts[word]));
    Log(2, kLogs[word]);
    SetState(FREE);
}

// From here target_ no longer means the state after the status check but the one after "ready": a
// catalogue still has its name word checked, a file is done.
void SdMachine::OpenCommandSet(uint32_t)
{
    target_ = elementKind_ == sd::Kind::Catalogue ? GET_CHECK_NAME : FREE;
    SetState(GET_CHECK_READY);
}

void SdMachine::OpenReady(uint32_t v)
{
    if (!ReadyCame(v, kReadyPollLimit, "GET_CHECK_READY_ANS", false)) return;
    if (target_ == GET_CHECK_NAME) {
        SetState(GET_CHECK_NAME);
        return;
    }
    if (!(v & sd::kOpenSucceeded)) {
        Memo(TranslateText("Не удалось открыть файл ").toStdString() + Quoted(elementName_) + TranslateText(", проверьте правильность имени").toStdString());
        Log(2, "GET_CHECK_READY_ANS: Unable to open file: " + elementName_);
        SetState(FREE);
        return;
    }
    Log(5, "GET_CHECK_READY_ANS: File open: " + elementName_);
    // A file on top of the stack is replaced by the new one, so the stack holds one open file at
    // most and it is the last entry.
    if (!pathStack_.empty() && pathStack_.back().file) pathStack_.pop_back();
    pathStack_.push_back({elementName_, true});
    SetState(target_);
    int16_t pending = kPending;
    outcome_.compare_exchange_strong(pending, kSucceeded);
}

// Decides from the first name word whether the catalogue opened, then moves the path stack along
// with the card and starts the listing from zero. The stack is changed just after success, so a
// refused open leaves it where the card still stands.
void SdMachine::CatalogueOpenChecked(uint32_t v)
{
    if (v != sd::kCatalogueOpenedWord) {
        Memo(TranslateText("Не удалось открыть каталог ").toStdString() + Quoted(elementName_) + TranslateText(", проверьте правильность имени").toStdString());
        Log(2, "GET_CHECK_NAME_ANS: Unable to open catalog: " + elementName_);
        SetState(FREE);
        return;
    }
    elementsRead_ = 0;
    catalogueEntries_.clear();
    Memo(TranslateText("Чтение каталога ").toStdString() + elementName_);
    Log(5, "GET_CHECK_NAME_ANS: Reading catalog: " + elementName_);
    if (elementName_ == "/") {
        // With the stack A, B and an open file: "/" empties it, ".." removes the file and B and
        // leaves A, and a name C removes the file and gives A, B, C.
        pathStack_.clear();
    } else if (elementName_ == "..") {
        if (!pathStack_.empty() && pathStack_.back().file) pathStack_.pop_back();
        if (!pathStack_.empty()) pathStack_.pop_back();
    } else if (elementName_ != ".") {
        if (!pathStack_.empty() && pathStack_.back().file) pathStack_.pop_back();
        pathStack_.push_back({elementName_, false});
    }
    if (sd::CatalogueCapacity(packetBytes_) == 0) {
        // No entry fits a packet this short: the listing could never end.
        Memo(TranslateText("Длина пакета меньше 12 слов: в пакет не помещается ни один элемент каталога. Подключитесь с большей длиной пакета.").toStdString());
        Log(2, "GET_CHECK_NAME_ANS: packet of " + std::to_string(packetBytes_ / 2) + " words holds no catalog entry");
        listing_.clear();
        link_.Post([&view = view_] { view.SdCatalogue({}); });
        SetState(FREE);
        return;
    }
    // The entries are shown as they arrive; the listing sorted replaces them at its end.
    link_.Post([&view = view_] { view.SdCatalogue({}); });
    SetState(SET_CURR_CTLG_ELEMENT);
}

void SdMachine::ElementsWritten(uint32_t) { SetState(SET_READ_CTLG_CMD); }

void SdMachine::ReadCommandSet(uint32_t) { SetState(state_.load() + 1); }

// Accepts a packet when its entries and those read before add up to the device's counter: 40 read
// and 10 in the packet need an answer of 50. A good packet is added and shown; a mismatch leaves
// elementsRead_ alone and asks again, or gives the catalogue up.
void SdMachine::CataloguePacketChecked(uint32_t v)
{
    const SdCataloguePacket packet = ReadCataloguePacket(packetBuffer_, packetReceived_, packetBytes_);
    if (packet.count + static_cast<uint32_t>(elementsRead_) == v) {
        catalogueMismatches_ = 0;
        elementsRead_ = static_cast<int32_t>(v);
        for (const std::string& name : packet.refused) {
            Memo(TranslateText("Элемент каталога с недопустимым именем пропущен: ").toStdString() + name);
            Log(3, "GET_CURR_CTLG_ELEM_ANS: entry with an unusable name skipped: " + name);
        }
        // A catalogue holds at most what FAT allows: a card whose listing goes on beyond that is
        // not followed into memory.
        const size_t room = kMaxCatalogueEntries - std::min(kMaxCatalogueEntries, catalogueEntries_.size());
        const size_t taken = std::min(room, packet.entries.size());
        catalogueEntries_.insert(catalogueEntries_.end(), packet.entries.begin(),
                                 packet.entries.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken > 0) {
            std::vector<SD_CTLG_ELEM> arrived(packet.entries.begin(), packet.entries.begin() + static_cast<std::ptrdiff_t>(taken));
            link_.Post([&view = view_, rows = std::move(arrived)] { view.SdCatalogueMore(rows); });
        }
        // A packet that is not full ends the listing. With a capacity of 10, a catalogue of 20
        // entries takes three packets of 10, 10 and 0, since the second full one cannot tell that
        // nothing follows.
        const bool last = packet.count < sd::CatalogueCapacity(packetBytes_);
        if (!last && catalogueEntries_.size() >= kMaxCatalogueEntries) {
            Memo(TranslateText("Чтение каталога ").toStdString() + elementName_ +
                 TranslateText(" остановлено: в каталоге не может быть больше 65535 элементов.").toStdString());
            Log(2, "GET_CURR_CTLG_ELEM_ANS: catalog " + elementName_ + " goes on beyond " +
                       std::to_string(kMaxCatalogueEntries) + " entries; the listing ends there");
            // The wait starts at the last packet, so the heartbeat that FinishCatalogueRead looks
            // for is one that came after it.
            AwaitLife();
            SetState(FINISH_CTLG_READ);
            return;
        }
        if (last) AwaitLife();
        SetState(last ? FINISH_CTLG_READ : SET_READ_CTLG_CMD);
        return;
    }
    Memo(TranslateText("Ошибка получения пакета: количество прочитанных в МК элементов каталога не соответствует количеству полученных элементов. Повторяем запрос...").toStdString());
    Log(2, "GET_CURR_CTLG_ELEM_ANS: number of catalog items read in the device does not match the number of items received");
    // Gives up on the mismatch whose number equals the limit: for a limit of 5, four are repeated
    // with the counter at 0 to 3, and the fifth finds it at 4, above 3.
    if (catalogueMismatches_ > kCatalogueMismatchLimit - 2) {
        catalogueMismatches_ = 0;
        AbandonCatalogue();
        return;
    }
    ++catalogueMismatches_;
    SetState(SET_CURR_CTLG_ELEMENT);
}

// Gives up a listing that will not add up and opens the catalogue above, or the root when the path
// stack is empty, so that the card and the window stand in a catalogue that can be read.
void SdMachine::AbandonCatalogue()
{
    // Copied first, because SetElementName below replaces elementName_ with the name of the
    // catalogue to return to.
    const std::string name = elementName_;
    Memo(TranslateText("Ошибка: не удается корректно прочитать каталог ").toStdString() + name);
    Log(2, "GET_CURR_CTLG_ELEM_ANS: Сannot read catalog correctly: " + name);
    link_.Post([&view = view_, name] { view.SdCatalogueAbandoned(name); });
    const bool up = !pathStack_.empty();
    Memo(up ? TranslateText("Возврат во внешний каталог...").toStdString() : TranslateText("Возврат в корневой каталог...").toStdString());
    const std::string target = up ? ".." : "/";
    Memo(TranslateText("Открытие ").toStdString() + target);
    StartOperation();
    // Set after StartOperation, which makes the outcome pending. As later steps replace a pending
    // outcome alone, the success of the way back cannot hide this failure.
    outcome_ = kFailed;  // the listing asked for did not come, whatever the way back brings
    SetElementName(target, sd::Kind::Catalogue);
    nameOperation_ = 1;
    StartAt(SET_NAME_4_1);
}

// Tells why a packet did not come from the status word: no block interface, lost on the way, or
// device not ready. In each case the request is repeated from the position write, which sets the
// device's counter anew.
void SdMachine::TransferDiagnosed(uint32_t v)
{
    statusWord_ = v;
    // AnswerNeedsLife asks for a heartbeat just while this is 0, that is, at the first miss in a
    // row; a complete packet or a new start sets it back.
    ++packetMisses_;
    const bool catalogue = state_.load() == GET_STATUS_CTLG_READ + 1;
    const std::string where = catalogue ? "GET_STATUS_CTLG_READ_ANS: " : "GET_STATUS_FILE_READ_ANS: ";
    if ((v & sd::kReady) && (v & sd::kNoBlockInterface)) {
        Memo(TranslateText("Не удалось занять блочную передачу и отправить пакет").toStdString());
        Log(2, where + "Сannot use block transfer interface to send packet");
    } else if (v & sd::kReady) {
        Memo(catalogue ? TranslateText("Не удалось принять пакет с данными о каталоге (видимо, потерялся по дороге), повторяем запрос...").toStdString()
                       : TranslateText("Не удалось принять пакет с данными из файла (видимо, потерялся по дороге), повторяем запрос...").toStdString());
        Log(2, where + (catalogue ? "Сannot receive data about catalog (packet lost)" : "Сannot receive file data (packet lost)"));
    } else {
        Memo(TranslateText("Ошибка получения пакета: тайм-аут истек, но МК не выставляет статус \"готов\". Повторяем запрос...").toStdString());
        Log(2, where + "Timed out waiting the device READY status");
    }
    SetState(catalogue ? SET_CURR_CTLG_ELEMENT : SET_START_BYTE);
}

void SdMachine::StartByteWritten(uint32_t) { SetState(SET_READ_FILE_CMD); }

// Adds the bytes between filePosition_ and the device's position to the local file and then moves
// filePosition_. It returns false with the next state already set: SET_START_BYTE when the
// position does not fit, FREE when the local file fails, with the system's reason in localError_.
bool SdMachine::AppendPacket(const char* logState)
{
    const uint32_t device = devicePosition_.load();
    const size_t available = std::min<size_t>(packetReceived_, packetBytes_);
    // A position behind the file's or past the bytes that came: the packet does not fit.
    if (device < filePosition_ || device - filePosition_ > available) {
        Memo(TranslateText("Ошибка получения пакета: конечный адрес не соответствует ожидаемому. Повторяем запрос...").toStdString());
        Log(2, std::string(logState) + ": End address does not match expected");
        SetState(SET_START_BYTE);
        return false;
    }
    const size_t count = device - filePosition_;
    // Appended to the file made for the read, never to one made anew: a file given up meanwhile
    // (kept aside, removed) is not begun again under its name with what is left of it.
    errno = 0;
    const int fd = ::open(localFilePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    FILE* out = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (!out) {
        // Saved because close may change errno, and the memo should name the reason the open
        // failed.
        const int openError = errno;
        if (fd >= 0) ::close(fd);
        errno = openError;
        localError_ = std::strerror(errno);
        Memo(TranslateText("Ошибка: не получается открыть файл для сохранения прочитанного с SD файла").toStdString() +
             ": " + localError_);
        Log(2, std::string(logState) + ": Cannot open file to save data from SD-card: " + localFilePath_.string() + ": " +
                   localError_);
        SetState(FREE);
        return false;
    }
    // A full disk shows in the write or only in the close: either way the system says why.
    const bool written = std::fwrite(packetBuffer_, 1, count, out) == count;
    // Taken before fclose, which sets errno itself; after a good write the error of the close is
    // the one reported.
    const int writeError = written ? 0 : errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        localError_ = std::strerror(written ? errno : writeError);
        Memo(TranslateText("Ошибка записи в файл ").toStdString() + PathText(localFilePath_) + ": " + localError_);
        Log(2, std::string(logState) + ": Cannot write file to save data from SD-card: " + localFilePath_.string() + ": " +
                   localError_);
        SetState(FREE);
        return false;
    }
    // Moved after the close succeeded, so that it counts bytes the system has accepted.
    filePosition_ = device;
    return true;
}

// A position exactly one packet further means a full packet, which is appended, and the next one
// is asked for without writing the start byte again. Anything else is either the end of the file
// or an error: from 1024 with 512-byte packets, 1536 goes on and 1200 goes to the end-of-file
// check.
void SdMachine::FilePacketChecked(uint32_t v)
{
    devicePosition_ = v;
    // Added in 64 bits, so that a position near 4 GiB does not wrap round and match a small value.
    if (static_cast<uint64_t>(filePosition_) + packetBytes_ != v) {
        SetState(GET_EOF_STATUS);
        return;
    }
    if (AppendPacket("GET_CURR_BYTE_ANS")) SetState(SET_READ_FILE_CMD);
}

// A short step of the device's position is accepted just with the end-of-file bit set; without it
// the packet is asked for again. The bytes are still in packetBuffer_ and are appended now. The
// last packet may add none, when the file's size is a whole number of packets.
void SdMachine::EndOfFileChecked(uint32_t v)
{
    statusWord_ = v;
    if (!(v & sd::kEndOfFile)) {
        Memo(TranslateText("Ошибка получения пакета: конечный адрес не соответствует ожидаемому. Повторяем запрос...").toStdString());
        Log(2, "GET_EOF_STATUS_ANS: End address does not match expected");
        SetState(SET_START_BYTE);
        return;
    }
    Memo(TranslateText("Достигнут конец файла").toStdString());
    if (!AppendPacket("GET_EOF_STATUS_ANS")) return;
    AwaitLife();
    SetState(FINISH_FILE_READ);
}

void SdMachine::DeleteCommandSet(uint32_t) { SetState(GET_CHECK_READY_DEL); }

void SdMachine::DeleteReady(uint32_t v)
{
    if (ReadyCame(v, kReadyPollLimit, "GET_CHECK_READY_DEL_ANS", false)) SetState(GET_CHECK_NAME_DEL);
}

// Reads success from the first name word, which differs by kind: the catalogue-opened word for a
// catalogue, 0 for a file. A deleted entry is taken out of the kept listing, so the card need not
// be listed again.
void SdMachine::DeleteChecked(uint32_t v)
{
    const bool catalogue = elementKind_ == sd::Kind::Catalogue;
    const bool deleted = catalogue ? v == sd::kCatalogueOpenedWord : v == 0;
    if (deleted) {
        const auto it = std::find_if(listing_.begin(), listing_.end(),
                                     [&](const SD_CTLG_ELEM& e) { return e.Name == elementName_; });
        if (it != listing_.end()) listing_.erase(it);
        if (!catalogue && !pathStack_.empty() && pathStack_.back().file && pathStack_.back().name == elementName_)
            pathStack_.pop_back();
    } else {
        Memo((catalogue ? TranslateText("Не получилось удалить каталог ").toStdString() : TranslateText("Не получилось удалить файл ").toStdString()) + Quoted(elementName_) +
             TranslateText(", проверьте правильность имени").toStdString());
        Log(2, std::string("GET_CHECK_NAME_DEL_ANS: ") + (catalogue ? "Cannot delete catalog: " : "Cannot delete file: ") +
                   elementName_);
        ++deleteFailures_;
    }
    // Removed after success and failure alike; a name left in front would be tried again without
    // end.
    if (!deleteNames_.empty()) deleteNames_.erase(deleteNames_.begin());
    SetState(DELETE_LOOP);
}

void SdMachine::DiskWordWritten(uint32_t) { SetState(state_.load() + 1); }

void SdMachine::DiskInfoCommandSet(uint32_t) { SetState(GET_CHECK_READY_DSK); }

void SdMachine::DiskReady(uint32_t v)
{
    if (ReadyCame(v, kReadyPollLimit, "GET_CHECK_READY_DSK_ANS", false)) SetState(GET_DISK_FREE);
}

void SdMachine::FreeSpaceRead(uint32_t v)
{
    // The shift divides by 2048 to give the megabytes shown and drops the remainder: 5000 gives 2.
    freeMB_ = v >> 11;
    link_.Post([&view = view_, mb = freeMB_] { view.SdFreeSpace(mb); });
    Log(5, "GET_DISK_FREE_ANS: Free space: " + std::to_string(freeMB_) + " MB");
    SetState(GET_DISK_FULL);
}

void SdMachine::TotalSpaceRead(uint32_t v)
{
    totalMB_ = v >> 11;
    link_.Post([&view = view_, mb = totalMB_] { view.SdTotalSpace(mb); });
    Log(5, "GET_DISK_FULL_ANS: Full disk space: " + std::to_string(totalMB_) + " MB");
    SetState(FREE);
}

void SdMachine::FormatCommandSet(uint32_t) { SetState(GET_CHECK_READY_FMT); }

// The card is empty after a format, so the listing shown and the path are cleared without reading
// the card.
void SdMachine::FormatReady(uint32_t v)
{
    if (!ReadyCame(v, kFormatReadyPollLimit, "GET_CHECK_READY_FMT_ANS", true)) return;
    Memo(TranslateText("Форматирование завершено").toStdString());
    listing_.clear();
    link_.Post([&view = view_] { view.SdCatalogue({}); });
    pathStack_.clear();
    SetState(FREE);
}

// ---------------------------------------------------------------------------------------------
// Operations

bool SdMachine::Connect(int node, int packetWords)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != DISCONNECTED) return false;
    // The range is tested before CO_OD is indexed.
    if (node < 0 || node >= kNodeCount || CO_OD[node].ready != 1) {
        Memo(TranslateText("Подключитесь к устройству!").toStdString());
        return false;
    }
    std::array<int32_t, kElementCount> abs{};
    for (size_t k = 0; k < kElementCount; ++k) {
        abs[k] = FindOdElement(kObjects[k].index, kObjects[k].sub, CO_OD[node]);
        if (abs[k] >= 0) continue;
        char object[16];
        std::snprintf(object, sizeof object, "%04X.%02X", kObjects[k].index, kObjects[k].sub);
        Memo(TranslateText("В словаре устройства нет объекта интерпретатора SD: ").toStdString() + object);
        LogLineF(2, "TFormSDRead::ButtonConnectClick: the dictionary of node %d has no object %s", node, object);
        return false;
    }
    node_ = node;
    abs_ = abs;
    life_.Start(static_cast<uint8_t>(node));
    commandWord_ = 0;
    // Limits the packet to between 1 and 256 words and keeps it in bytes: 0 becomes 2 bytes, 128
    // becomes 256, and 300 becomes 512.
    packetBytes_ = static_cast<uint16_t>(std::clamp(packetWords, 1, 256) * 2);
    questionPending_ = 0;
    questionAnswer_ = 0;
    reconnectAfterRelease_ = 0;
    sessionEndedPosted_ = false;
    StartOperation();
    StartAt(SET_PACKET_SIZE);
    return true;
}

void SdMachine::StartTimer()
{
    if (!timer_.IsRunning()) timer_.Start(kPeriodMs, [this] { CalcSM(); });
}

// Lets the session go through the normal steps and needs the timer running; ReleaseNow is the way
// out without it. It may interrupt other work, since StartAt replaces the state whatever it was.
void SdMachine::Disconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (node_.load() < 0) return;
    StartOperation();
    StartAt(SET_DISCONNECT_CMD);
}

bool SdMachine::Open(const std::string& name, sd::Kind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A name that does not fit is refused before StartOperation, so the work in progress and its
    // outcome stay untouched.
    if (!SetElementName(name, kind)) return false;
    StartOperation();
    nameOperation_ = 1;
    StartAt(SET_NAME_4_1);
    return true;
}

// Reads the file that Open opened before, from startByte to its end. The local file must already
// exist, as AppendPacket does not create it, and its data goes to the end whatever startByte is:
// for a startByte of 1000 it should hold 1000 bytes.
void SdMachine::ReadFile(const std::filesystem::path& localFile, uint32_t startByte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StartOperation();
    localFilePath_ = localFile;
    localError_.clear();
    filePosition_ = startByte;
    devicePosition_ = startByte;
    StartAt(SET_START_BYTE);
}

// Writes 0 to the device's free and total words, sends the command, waits for ready and reads both
// words back. The zeros keep values of an earlier query from passing for new ones.
void SdMachine::DiskInfo()
{
    std::lock_guard<std::mutex> lock(mutex_);
    StartOperation();
    freeMB_ = totalMB_ = 0;
    StartAt(SET_DISK_FREE);
}

void SdMachine::Format()
{
    std::lock_guard<std::mutex> lock(mutex_);
    StartOperation();
    StartAt(ASK_TO_FORMAT_DISK);
}

void SdMachine::Delete(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StartOperation();
    deleteSelection_ = names;
    SetState(ASK_TO_DELETE);
}

// Just leaves a request: it is taken at the next packet command, and a new operation clears it, so
// it has no effect on work that reads no packets.
void SdMachine::RequestPause()
{
    std::lock_guard<std::mutex> lock(mutex_);
    pauseRequest_ = true;
}

bool SdMachine::CanContinue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resume_ != FREE;
}

// Goes on with a paused read through a new status check and then straight to the packet command.
// The entries or bytes taken so far are kept, because neither the start position nor the catalogue
// is set up again. Returns false when nothing was paused.
bool SdMachine::Continue()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (resume_ == FREE) return false;
    const int32_t target = resume_;
    resume_ = FREE;
    pauseRequest_ = false;
    outcome_ = kPending;
    StartAt(target);
    return true;
}

// Takes no lock, as both members are exchanged atomically with the step; 1 stands for yes and 2
// for no, because 0 means no answer yet.
void SdMachine::AnswerQuestion(bool yes)
{
    questionPending_ = 0;
    questionAnswer_ = yes ? 1 : 2;
}

// For a window that is going away: sends one release and does not wait for the answer. No step
// follows, so the receiver, the life watch and the reconnect mark are cleared here and not left to
// Disconnected.
void SdMachine::ReleaseNow()
{
    // Stopped before the lock is taken: CalcSM needs the same mutex, so a stop that waited for a
    // running step could not end while this method held it.
    timer_.Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    const int node = node_.load();
    if (node < 0 || state_.load() == DISCONNECTED) return;
    // A command of its own: the toggle changes, whatever the command in flight had.
    commandWord_ ^= sd::kToggleBit;
    commandPending_ = false;
    const bool sent = OfferSdoWrite(static_cast<uint8_t>(node), abs_[kCommand],
                                    static_cast<uint32_t>(commandWord_) + static_cast<uint32_t>(sd::Command::Release));
    Log(sent ? 4 : 2, sent ? "the window goes: the SD session is released" : "the window goes: the release cannot be sent");
    ReleaseBlockReceiver(this);
    reconnectAfterRelease_ = 0;
    life_.Stop();
    ForgetLifeWait();
    SetState(DISCONNECTED);
}

// Refuses while a takeover is under way: the state is DISCONNECTED for a moment then too, and
// without the timer the new connection would never start.
bool SdMachine::StopTimerIfIdle()
{
    if (state_.load() != DISCONNECTED || reconnectAfterRelease_.load() != 0) return false;
    timer_.Stop();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Snapshots

std::string SdMachine::StateText() const
{
    // The step changes this under the same mutex, so the text is copied here and the caller's copy
    // stays as it was at this moment.
    std::lock_guard<std::mutex> lock(mutex_);
    return stateText_;
}

std::vector<SdMachine::PathEntry> SdMachine::PathStack() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pathStack_;
}

std::vector<SD_CTLG_ELEM> SdMachine::CatalogueEntries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The last listing finished or paused, less what was deleted since. Entries of one still being
    // read are in catalogueEntries_ and do not show here.
    return listing_;
}

std::string SdMachine::ElementName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return elementName_;
}

std::string SdMachine::LocalWriteError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // ReadFile clears it, so a text here after a failed read means the local file failed and not
    // the transfer.
    return localError_;
}

bool SdMachine::FileOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An open file is the last entry of the path stack if there is one, so looking at the top is
    // enough.
    return !pathStack_.empty() && pathStack_.back().file;
}
