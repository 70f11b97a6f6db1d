/*
 * Compares the dictionary held for the current node with words read back from the device, using
 * two state machines of the same shape. StartDictionaryChecks resets the results and arms both;
 * each step then sends at most one read or looks at one answer, so no step waits for the device.
 * An accepted read leads to polling, and its answer leads to the next word or to a verdict in the
 * node's record.
 */
#include "canopen/HashCheck.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/UnitSettings.h"

#include <atomic>

OdHashCheckState OdHashCheck;
McuCheckState McuCheck;

namespace {

constexpr int32_t kHashObject = 0x2007;
constexpr int32_t kControllerBase = 0x2100;

// The current node's record when its model is ready.
TNodeRecord* ReadyCurrentRecord(uint8_t& node)
{
    // Loaded once, so the range test and the index use the same node even if the selection changes
    // meanwhile.
    const int n = CurrentNode.load();
    if (n < 1 || n >= kNodeCount || CO_OD[static_cast<size_t>(n)].ready != 1) return nullptr;
    node = static_cast<uint8_t>(n);
    return &CO_OD[static_cast<size_t>(n)];
}

// The current node's record when a step may run: a start without a ready dictionary is dropped,
// any other state waits for one.
template <typename Check>
TNodeRecord* BeginStep(Check& c, uint8_t& node)
{
    TNodeRecord* rec = ReadyCurrentRecord(node);
    if (!rec) {
        if (c.state == DICT_CHECK_START) c.state = DICT_CHECK_IDLE;
        return nullptr;
    }
    // Worked out before prevState is overwritten, so it is 1 only on the first step in a new
    // state.
    c.entered = c.state != c.prevState ? 1 : 0;
    c.prevState = c.state;
    return rec;
}

bool SendRead(uint8_t node, int32_t absIndex)
{
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = absIndex;
    r.operation = CO_OPERATION_READ;
    // An element that was not found, an unbound driver and a refused request all give false; the
    // callers count these as refused sends.
    return absIndex >= 0 && dll_CO_SDO_request && dll_CO_SDO_request(&r);
}

// The answer of a read: done (value taken), still waiting, or failed (an error, a time-out, or a
// state the driver does not define).
enum class Answer { Done, Waiting, Failed };
Answer Fetch(uint8_t node, int32_t absIndex, uint32_t& value, bool& copyRefused)
{
    CO_OD_ELEM copy{};
    // copyRefused is kept apart from an ordinary failure because the callers end the check on it
    // at once, while a failed answer is asked for again.
    copyRefused = !CO_GET_OD_ELEMENT(node, copy, absIndex, false);
    if (copyRefused) return Answer::Failed;
    switch (copy.updating) {
    case CO_UPDATING_DONE: value = static_cast<uint32_t>(copy.value); return Answer::Done;
    case CO_UPDATING_QUEUED:
    case CO_UPDATING_RUNNING: return Answer::Waiting;
    default: return Answer::Failed;
    }
}

// ---- hash check ----

void HashFails(OdHashCheckState& c, TNodeRecord& rec)
{
    c.outcome = HASH_CHECK_FAILED;
    c.state = DICT_CHECK_IDLE;
    c.sendRetries = 0;
    rec.hashCheck = OD_CHECK_FAILED;
}

// Each word is looked up by its own subindex: the four need not be neighbours in the flat list.
int32_t HashWordIndex(const TNodeRecord& rec, int32_t k) { return FindOdElement(kHashObject, k + 1, rec); }

// ---- controller check ----

int32_t NextControllerObject(const TNodeRecord& rec, int32_t k)
{
    while (k < kControllerCheckObjects && FindOdElement(kControllerBase + k, 1, rec) < 0) ++k;
    // Objects lacking subindex 1 have been passed over, so gaps are allowed: if only offsets 0 and
    // 3 exist, a search from 1 gives 3. A result of kControllerCheckObjects means none is left.
    return k;
}

// The outcome tells how the run ended, the result is the verdict kept in the record. A run that
// could not finish its reads is recorded as a mismatch too.
void McuEnds(McuCheckState& c, TNodeRecord& rec, int32_t outcome, int32_t result)
{
    c.outcome = outcome;
    c.state = DICT_CHECK_IDLE;
    rec.controllerCheck = result;
}

}  // namespace

void OdHashCheckStep(OdHashCheckState& c)
{
    uint8_t node = 0;
    TNodeRecord* rec = BeginStep(c, node);
    if (!rec) return;
    switch (c.state) {
    case DICT_CHECK_START:
        // All four words zero means that the model holds no hash.
        if (rec->hashWords == std::array<uint32_t, 4>{}) {
            // A dictionary without hash words cannot be compared.
            c.state = DICT_CHECK_IDLE;
            rec->hashCheck = OD_CHECK_FAILED;
        } else if (rec->hashCheck == OD_CHECK_NOT_DONE) {
            c.sendRetries = c.answerRetries = 0;
            c.k = 0;
            c.absIndex = HashWordIndex(*rec, 0);
            c.outcome = HASH_CHECK_RUNNING;
            c.state = DICT_CHECK_SEND;
        } else {
            c.state = DICT_CHECK_IDLE;
        }
        break;
    case DICT_CHECK_SEND: {
        const int32_t abs = HashWordIndex(*rec, c.k);
        if (abs < 0) {
            HashFails(c, *rec);
        } else if (SendRead(node, abs)) {
            // Cleared by an accepted send, so only refusals in a row add up. A refusal leaves the
            // state unchanged and the next step tries again; the twelfth ends the check.
            c.sendRetries = 0;
            c.state = DICT_CHECK_POLL;
        } else if (++c.sendRetries >= kDictCheckRetryLimit) {
            HashFails(c, *rec);
        }
        break;
    }
    case DICT_CHECK_POLL: {
        uint32_t value = 0;
        bool refused = false;
        // Waiting matches no branch below, so the state stays and the next step looks at the same
        // element again.
        const Answer answer = Fetch(node, HashWordIndex(*rec, c.k), value, refused);
        if (refused) {
            HashFails(c, *rec);
        } else if (answer == Answer::Done) {
            c.answerRetries = 0;
            c.values[static_cast<size_t>(c.k)] = value;
            // The comparison comes only after word 3, when all four values have been overwritten
            // by this run; values left from an earlier run can't take part.
            if (c.k < 3) {
                ++c.k;
                c.state = DICT_CHECK_SEND;
            } else {
                c.state = DICT_CHECK_IDLE;
                c.outcome = HASH_CHECK_COMPARED;
                rec->hashCheck = c.values == rec->hashWords ? OD_CHECK_MATCH : OD_CHECK_MISMATCH;
            }
        } else if (answer == Answer::Failed) {
            // A resend does not clear this count, only a good answer does: eleven failures in a
            // row each lead to a new read, the twelfth ends the check.
            if (++c.answerRetries >= kDictCheckRetryLimit) HashFails(c, *rec);
            else c.state = DICT_CHECK_SEND;
        }
        break;
    }
    default: break;
    }
}

// Walks the existing objects in rising order, subindex 1 before subindex 2, and ends at the first
// difference, where the hash check reads all its words first. For k = 5 it reads 0x2105.01, then
// 0x2105.02, then looks for the next object from k = 6.
void McuCheckStep(McuCheckState& c)
{
    uint8_t node = 0;
    TNodeRecord* rec = BeginStep(c, node);
    if (!rec) return;
    switch (c.state) {
    case DICT_CHECK_START:
        // A verdict already in the record is kept; only StartDictionaryChecks here puts it back to
        // "not done".
        if (rec->controllerCheck != OD_CHECK_NOT_DONE) {
            c.state = DICT_CHECK_IDLE;
            break;
        }
        c.sendRetries = c.answerRetries = 0;
        c.base = kControllerBase;
        c.subindex = 1;
        c.outcome = MCU_CHECK_RUNNING;
        rec->controllerMismatch = -1;
        c.k = NextControllerObject(*rec, 0);
        // A dictionary without controller objects has nothing that could differ.
        if (c.k >= kControllerCheckObjects) McuEnds(c, *rec, MCU_CHECK_FINISHED, OD_CHECK_MATCH);
        else c.state = DICT_CHECK_SEND;
        break;
    case DICT_CHECK_SEND: {
        // NextControllerObject chose k by its subindex 1, so a miss here normally concerns
        // subindex 2.
        const int32_t abs = FindOdElement(c.base + c.k, c.subindex, *rec);
        // A word the dictionary lacks cannot be asked for: the device cannot confirm the dictionary.
        if (abs < 0) {
            McuEnds(c, *rec, MCU_CHECK_FAILED, OD_CHECK_MISMATCH);
        } else if (SendRead(node, abs)) {
            c.sendRetries = 0;
            c.state = DICT_CHECK_POLL;
        } else if (++c.sendRetries >= kDictCheckRetryLimit) {
            McuEnds(c, *rec, MCU_CHECK_FAILED, OD_CHECK_MISMATCH);
        }
        break;
    }
    case DICT_CHECK_POLL: {
        uint32_t value = 0;
        bool refused = false;
        const Answer answer = Fetch(node, FindOdElement(c.base + c.k, c.subindex, *rec), value, refused);
        if (refused) {
            McuEnds(c, *rec, MCU_CHECK_FAILED, OD_CHECK_MISMATCH);
        } else if (answer == Answer::Done) {
            c.answerRetries = 0;
            const ControllerWords& stored = rec->controllerWords[static_cast<size_t>(c.k)];
            // The model keeps the words' 16 bits: only those can be compared.
            const uint16_t expected = c.subindex == 1 ? stored.sub1 : stored.sub2;
            // The cast drops the upper half of the answer: 0x00012345 matches a stored 0x2345.
            if (static_cast<uint16_t>(value) != expected) {
                // Set only for a real difference. A mismatch caused by failed reads leaves it at
                // -1, which tells the two apart.
                rec->controllerMismatch = c.k;
                McuEnds(c, *rec, MCU_CHECK_FINISHED, OD_CHECK_MISMATCH);
            } else if (c.subindex == 1) {
                c.subindex = 2;
                c.state = DICT_CHECK_SEND;
            } else {
                c.k = NextControllerObject(*rec, c.k + 1);
                c.subindex = 1;
                if (c.k >= kControllerCheckObjects) McuEnds(c, *rec, MCU_CHECK_FINISHED, OD_CHECK_MATCH);
                else c.state = DICT_CHECK_SEND;
            }
        } else if (answer == Answer::Failed) {
            if (++c.answerRetries >= kDictCheckRetryLimit) McuEnds(c, *rec, MCU_CHECK_FAILED, OD_CHECK_MISMATCH);
            else c.state = DICT_CHECK_SEND;
        }
        break;
    }
    default: break;
    }
}

// The results must be reset along with the states, since a start that finds an earlier verdict
// goes straight back to idle. The steps work on the current node, so the node given here has to be
// that one for the checks to run on it.
void StartDictionaryChecks(int node)
{
    if (node < 1 || node >= kNodeCount) return;
    TNodeRecord& rec = CO_OD[static_cast<size_t>(node)];
    rec.hashCheck = OD_CHECK_NOT_DONE;
    rec.controllerCheck = OD_CHECK_NOT_DONE;
    rec.controllerMismatch = -1;
    OdHashCheck.state = DICT_CHECK_START;
    McuCheck.state = DICT_CHECK_START;
}

// The states don't record which node they belong to, so this has to come before a change of node;
// otherwise a half-done check would go on with the new node's record. The results stay as they
// are, so an interrupted check still reads "not done".
void StopDictionaryChecks()
{
    OdHashCheck.state = DICT_CHECK_IDLE;
    McuCheck.state = DICT_CHECK_IDLE;
}

namespace {
std::atomic<bool> g_checksHeld{false};
}

void HoldDictionaryChecks(bool hold) { g_checksHeld = hold; }

bool DictionaryChecksHeld() { return g_checksHeld.load(); }

// A hold only affects this answer: the steps don't look at it, so checks already under way go on
// until they end or are stopped.
bool DictionaryChecksAutomatic() { return ProgramSettings.ODAutoCheck && !g_checksHeld.load(); }
