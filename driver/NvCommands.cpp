/*
 * Runs at most one memory command per node as a small state machine over queued SDO jobs. Init
 * resets the node's record and queues the command write; once that is answered, Poll queues state
 * reads, and StateRead either waits for the next one, fetches a further value or ends the command.
 * The pollPending flag keeps a node to one outstanding job, and End records the outcome. Status
 * only copies that record, so asking for it causes no bus traffic.
 */
#include "NvCommands.h"

#include "DictTable.h"

namespace codrv {

namespace {

constexpr uint64_t kPollMs = 50;

// Texts of the command status; the program shows them through its dictionary.
constexpr const char* kNotStarted = "Команда не была запущена";
constexpr const char* kNoAnswer = "Устройство не отвечает";
constexpr const char* kTimeout = "Превышено время выполнения команды";
constexpr const char* kUnsupported = "Устройство не поддерживает команды энергонезависимой памяти";
constexpr const char* kRejected = "Команда отклонена устройством";
constexpr const char* kNotDone = "Команда не выполнена";

const char* ErrorText(uint32_t code)
{
    switch (code) {
    case 1: return "Ошибка записи в энергонезависимую память";
    case 2: return "Ошибка чтения энергонезависимой памяти";
    case 3: return "Нарушена контрольная сумма энергонезависимой памяти";
    default: return "Ошибка выполнения команды";
    }
}

}  // namespace

// Refuses a node whose command is still running; a finished command's record is overwritten, and
// its result is lost.
bool NvCommands::Init(uint8_t command, uint8_t node, bool force)
{
    if (!ValidNode(node) || command < CO_EXPOS_COMMAND_SAVE || command > CO_EXPOS_COMMAND_DEFAULT) return false;
    Command& x = nodes_[node];
    if (x.running) return false;
    x = Command{};
    x.started = x.running = true;
    x.command = command;
    x.status = CO_EXPOS_RUNNING;
    x.startMs = ctx_.nowMs;
    SdoJob j;
    j.kind = JobKind::NvCommand;
    j.t.index = kInterpreterIndex;
    j.t.sub = 1;
    j.t.upload = false;
    // Force sets the top bit, and the word goes out low byte first: command 2 forced is 0x8002,
    // sent as 02 80.
    const uint16_t word = static_cast<uint16_t>(command | (force ? 0x8000 : 0));
    j.t.data = {static_cast<char>(word), static_cast<char>(word >> 8)};
    j.t.ownAnswerOnly = true;  // a command: nothing reads it back
    j.maxTries = ctx_.MsgRepeatLimit();
    j.done = [this, node](const std::error_code& ec, SdoTransfer&) {
        Command& x = nodes_[node];
        x.pollPending = false;
        if (!ec) {
            x.nextPollMs = ctx_.nowMs + kPollMs;
            return;
        }
        // A refusal because of the device's state ends as busy with no text, not as an error.
        if (ec == SdoAbort::DeviceState) End(x, CO_EXPOS_BUSY, "");
        else if (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) End(x, CO_EXPOS_ERROR, kUnsupported);
        else if (ec == SdoAbort::Timeout) End(x, CO_EXPOS_ERROR, kNoAnswer);
        else End(x, CO_EXPOS_ERROR, kRejected);
    };
    // Holds Poll back until the write is answered, so no state is read before the command has
    // reached the node.
    x.pollPending = true;  // the command write itself
    jobs_.Queue(node, std::move(j));
    ctx_.Log(4, "node %d: non-volatile-memory command %d%s", node, command, force ? " (forced)" : "");
    return true;
}

void NvCommands::End(Command& x, uint8_t status, const std::string& text)
{
    x.running = false;
    x.pollPending = false;
    x.status = status;
    x.text = text;
    // An error keeps the last progress read, so a command failing at 40 still shows 40.
    if (status != CO_EXPOS_ERROR) x.progress = status == CO_EXPOS_BUSY ? 0 : 100;
}

void NvCommands::Poll()
{
    const uint64_t limit = ctx_.ExposTimeoutMs();
    for (uint8_t node = 1; node < 128; ++node) {
        Command& x = nodes_[node];
        if (!x.running) continue;
        // Checked before pollPending, so a command whose job is still unanswered times out too.
        if (ctx_.nowMs - x.startMs > limit) {
            End(x, CO_EXPOS_ERROR, kTimeout);
            continue;
        }
        if (x.pollPending || ctx_.nowMs < x.nextPollMs) continue;
        x.pollPending = true;
        SdoJob j = SdoJobs::Read(kInterpreterIndex, 2, 1, [this, node](const std::error_code& ec, SdoTransfer& t) {
            StateRead(node, ec, t);
        });
        j.kind = JobKind::NvCommand;
        jobs_.Queue(node, std::move(j));
    }
}

void NvCommands::StateRead(uint8_t node, const std::error_code& ec, const SdoTransfer& t)
{
    Command& x = nodes_[node];
    // The command may have timed out while this read was under way; its late answer is dropped.
    if (!x.running) return;
    x.pollPending = false;
    x.nextPollMs = ctx_.nowMs + kPollMs;
    const int maxFailures = ctx_.params.com_r_count_max > 0 ? ctx_.params.com_r_count_max : 10;
    if (ec) {
        // Only failures in a row count: with a limit of 3 the fourth ends the command, and earlier
        // ones are retried at the next poll.
        if (++x.readFailures > maxFailures) End(x, CO_EXPOS_ERROR, kNoAnswer);
        return;
    }
    x.readFailures = 0;
    auto follow = [&](uint8_t sub, std::function<void(const std::error_code&, SdoTransfer&)> done) {
        // Set again because StateRead has just cleared it; otherwise Poll could queue a state read
        // beside this one.
        x.pollPending = true;
        SdoJob j = SdoJobs::Read(kInterpreterIndex, sub, 1, std::move(done));
        j.kind = JobKind::NvCommand;
        jobs_.Queue(node, std::move(j));
    };
    switch (Bytes32(t.data)) {
    case 1:  // running: fetch the progress
        follow(3, [this, node](const std::error_code& ec, SdoTransfer& t) {
            Command& x = nodes_[node];
            x.pollPending = false;
            // Clamped before narrowing, since 300 would otherwise become 44. A failed read keeps
            // the old progress.
            if (!ec && x.running) x.progress = static_cast<uint8_t>(std::min<uint32_t>(100, Bytes32(t.data)));
        });
        break;
    // Relies on each success status being numbered one above its command.
    case 2: End(x, static_cast<uint8_t>(x.command + 1), ""); break;
    case 3:
        follow(4, [this, node](const std::error_code& ec, SdoTransfer& t) {
            // If the code itself can't be read, the command still ends as failed, with the general
            // text.
            End(nodes_[node], CO_EXPOS_ERROR, ec ? ErrorText(0) : ErrorText(Bytes32(t.data)));
        });
        break;
    default: End(x, CO_EXPOS_ERROR, kNotDone); break;
    }
}

// The caller passes the node in s.node, saved before s is cleared. A node with no command yet
// returns true with an error status.
bool NvCommands::Status(CO_EXPOSITOR_STATUS& s) const
{
    const uint8_t node = s.node;
    s = CO_EXPOSITOR_STATUS{};
    s.node = node;
    if (!ValidNode(node)) return false;
    const Command& x = nodes_[node];
    if (!x.started) {
        s.status = CO_EXPOS_ERROR;
        CopyText(s.error_text, sizeof s.error_text, kNotStarted);
        return true;
    }
    s.status = x.status;
    s.progress = x.progress;
    CopyText(s.error_text, sizeof s.error_text, x.text);
    return true;
}

}  // namespace codrv
