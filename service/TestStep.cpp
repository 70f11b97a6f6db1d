/*
 * Runs the tests of one CANopen node as a state machine: each call of Step shows the text of the
 * current state and runs its handler, which usually offers one SDO request or polls for its answer
 * and then sets the next state. Bind must succeed first, since it records the node and the three
 * dictionary elements that carry mode, number and result. The initialisation (states 0 to 8)
 * clears mode and number, then ChooseTest sends the machine into the chain of the selected page,
 * and the ADC, I/O and position chains come back to the idle state after each pass. The free
 * functions at the end compute display values and output masks.
 */
#include "service/TestStep.h"

#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "canopen/SdoSteps.h"

#include <algorithm>

namespace {

const char* const kLogPrefix = "TFormTestMode::TestStep: ";

}  // namespace

// The position in the table is the state number. Handlers set `state_` with literal numbers, so
// inserting or moving an entry means renumbering those jumps, the 18 to 23 range in Step and the
// bound of 40.
const TestStep::Handler TestStep::kHandlers[40] = {
    {TRANSLATABLE("Инициализация"), &TestStep::Initialise},
    {TRANSLATABLE("Инициализация, установка режима"), &TestStep::InitWriteMode},
    {TRANSLATABLE("Инициализация, установка режима(ответ)"), &TestStep::InitWriteModeAnswer},
    {TRANSLATABLE("Инициализация, проверка режима"), &TestStep::InitReadMode},
    {TRANSLATABLE("Инициализация, проверка режима(ответ)"), &TestStep::InitReadModeAnswer},
    {TRANSLATABLE("Инициализация, установка номера теста"), &TestStep::InitWriteNumber},
    {TRANSLATABLE("Инициализация, установка номера теста(ответ)"), &TestStep::InitWriteNumberAnswer},
    {TRANSLATABLE("Инициализация, проверка номера теста"), &TestStep::InitReadNumber},
    {TRANSLATABLE("Инициализация, проверка номера теста(ответ)"), &TestStep::InitReadNumberAnswer},
    {TRANSLATABLE("Выбор режима"), &TestStep::ChooseTest},
    {TRANSLATABLE("Тест инвертора, инициализация"), &TestStep::Go},
    {TRANSLATABLE("Тест инвертора, установка режима"), &TestStep::InverterMode},
    {TRANSLATABLE("Тест инвертора, установка режима(ответ)"), &TestStep::InverterModeAnswer},
    {TRANSLATABLE("Тест инвертора, установка номера теста"), &TestStep::InverterNumber},
    {TRANSLATABLE("Тест инвертора, установка номера теста(ответ)"), &TestStep::InverterNumberAnswer},
    {TRANSLATABLE("Тест АЦП, инициализация"), &TestStep::Go},
    {TRANSLATABLE("Тест АЦП, установка режима"), &TestStep::AdcMode},
    {TRANSLATABLE("Тест АЦП, установка режима(ответ)"), &TestStep::AdcModeAnswer},
    {TRANSLATABLE("Тест АЦП, установка номера канала "), &TestStep::AdcChannel},
    {TRANSLATABLE("Тест АЦП, установка номера канала "), &TestStep::AdcChannelAnswer},
    {TRANSLATABLE("Тест АЦП, проверка номера канала"), &TestStep::AdcCheck},
    {TRANSLATABLE("Тест АЦП, проверка номера канала"), &TestStep::AdcCheckAnswer},
    {TRANSLATABLE("Тест АЦП, получение значения канала "), &TestStep::AdcValue},
    {TRANSLATABLE("Тест АЦП, получение значения канала "), &TestStep::AdcValueAnswer},
    {TRANSLATABLE("Тест МДВВ, инициализация"), &TestStep::Go},
    {TRANSLATABLE("Тест МДВВ, установка режима"), &TestStep::IoMode},
    {TRANSLATABLE("Тест МДВВ, установка режима(ответ)"), &TestStep::IoModeAnswer},
    {TRANSLATABLE("Тест МДВВ, получение значений входов"), &TestStep::IoInputs},
    {TRANSLATABLE("Тест МДВВ, получение значений входов (ответ)"), &TestStep::IoInputsAnswer},
    {TRANSLATABLE("Тест МДВВ, установка значений выходов"), &TestStep::IoOutputs},
    {TRANSLATABLE("Тест МДВВ, установка значений выходов(ответ)"), &TestStep::IoOutputsAnswer},
    {TRANSLATABLE("Тест МДВВ, проверка значений выходов"), &TestStep::IoCheck},
    {TRANSLATABLE("Тест МДВВ, проверка значений выходов(ответ)"), &TestStep::IoCheckAnswer},
    {TRANSLATABLE("Тест датчика положения, инициализация"), &TestStep::Go},
    {TRANSLATABLE("Тест датчика положения, установка режима"), &TestStep::PositionMode},
    {TRANSLATABLE("Тест датчика положения, установка режима(ответ)"), &TestStep::PositionModeAnswer},
    {TRANSLATABLE("Тест датчика положения, получение значения"), &TestStep::PositionValue},
    {TRANSLATABLE("Тест датчика положения, получение значения"), &TestStep::PositionValueAnswer},
    {TRANSLATABLE("Тест обмотки возбуждения, инициализация"), &TestStep::Go},
    {TRANSLATABLE("Ошибка"), &TestStep::Error},
};

// Finds the three elements in the node's dictionary and remembers which objects they were. A false
// return leaves `node_` at -1, even if an earlier binding existed.
bool TestStep::Bind(int node, int32_t modeObject, int32_t numberObject, int32_t resultObject)
{
    node_ = -1;
    if (node < 0 || node >= kNodeCount || modeObject < 0 || numberObject < 0 || resultObject < 0) return false;
    const int32_t elements[3] = {modeObject, numberObject, resultObject};
    for (int k = 0; k < 3; ++k) {
        const TOdElement* e = CO_OD[node].ElementAt(elements[k]);
        if (!e) return false;
        // Index and subindex packed into one key: index 0x2000, subindex 1 gives 0x200001.
        // BindingHolds compares it later, because an element number alone may point to another
        // object once the dictionary changes.
        keys_[k] = e->index << 8 | e->subindex;
    }
    node_ = node;
    held_ = HeldNode::Of(node);
    modeObject_ = modeObject;
    numberObject_ = numberObject;
    resultObject_ = resultObject;
    inverterTestNo_ = 0;
    closeRequested_ = false;
    state_ = 1;
    return true;
}

// Looks the elements up afresh instead of keeping pointers from Bind, so a replaced dictionary is
// noticed by its keys.
bool TestStep::BindingHolds() const
{
    if (held_.Lost()) return false;
    const TNodeRecord& od = CO_OD[node_];
    if (od.ready != 1) return false;
    const int32_t elements[3] = {modeObject_, numberObject_, resultObject_};
    for (int k = 0; k < 3; ++k) {
        const TOdElement* e = od.ElementAt(elements[k]);
        if (!e || (e->index << 8 | e->subindex) != keys_[k]) return false;
    }
    return true;
}

// A lost node has its own text, which takes precedence over the general error text. Step asks
// again on each call in the error state, so the text can still change there.
std::string TestStep::ErrorText() const
{
    return held_.Lost() ? held_.LostText() : TranslateText(std::string(kHandlers[kErrorState].text));
}

// The reason goes only to the log. The line is written before `state_` changes, so it names the
// state that failed.
void TestStep::Fail(const char* why)
{
    LogLineF(2, "%sstate %d: %s", kLogPrefix, state_, why);
    state_ = kErrorState;
}

void TestStep::Step()
{
    if (!Bound() || state_ < 0 || state_ >= 40) return;
    // Checked before each handler, so no request goes out on a stale binding. The error state is
    // exempt, otherwise it would fail and log again on each call.
    if (state_ != kErrorState && !BindingHolds()) {
        Fail("the node left, restarted or is another device, or its dictionary changed");
        view_.ShowState(ErrorText());
        return;
    }
    const Handler& handler = kHandlers[state_];
    std::string text = state_ == kErrorState ? ErrorText() : TranslateText(std::string(handler.text));
    // These ADC texts carry the channel number, so the answer mark has to be added after it: state
    // 19 on channel 3 ends in "3 (ответ)".
    if (state_ >= 18 && state_ <= 23) {
        text += std::to_string(adcChannel_);
        if (state_ == 19 || state_ == 23) text += TranslateText(" (ответ)").toStdString();
        if (state_ == 21) text += TranslateText("(ответ)").toStdString();
    }
    view_.ShowState(text);
    (this->*handler.step)();
}

void TestStep::Write(int32_t element, uint32_t value, int next)
{
    Offered(OfferSdoWrite(static_cast<uint8_t>(node_), element, value), next);
}

void TestStep::Read(int32_t element, int next) { Offered(OfferSdoRead(static_cast<uint8_t>(node_), element), next); }

// A refused request leaves `state_` alone, so the next Step runs the same handler and offers it
// again. Only refusals in a row count, as an accepted request clears the counter.
void TestStep::Offered(bool taken, int next)
{
    if (taken) {
        sendRefusals_ = 0;
        state_ = next;
        return;
    }
    // The old count is compared: with a limit of 3, refusals one to four are tolerated and the
    // fifth fails.
    if (sendRefusals_++ > kRefusalLimit) {
        sendRefusals_ = 0;
        Fail("the driver refuses the requests");
    }
}

// True only with a good answer in `value`. Otherwise the state is already settled: unchanged while
// pending, `retry` after an error answer or timeout, or the error state. Callers must therefore
// return without setting `state_`.
bool TestStep::Answered(int32_t element, int retry, uint32_t& value)
{
    int32_t v = 0;
    switch (PollSdoAnswer(static_cast<uint8_t>(node_), element, v)) {
    case SdoPoll::Pending: return false;
    case SdoPoll::DriverFailed: Fail("no copy of the element from the driver"); return false;
    case SdoPoll::Done:
        answerFailures_ = 0;
        value = static_cast<uint32_t>(v);
        return true;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        // Any good answer clears this count, including one to the request repeated by the retry. A
        // good answer with an unexpected value is no failure here; the caller decides where to go.
        if (answerFailures_++ > kAnswerFailureLimit) {
            answerFailures_ = 0;
            Fail("no good answer");
        } else {
            state_ = retry;
        }
        return false;
    }
    return false;
}

void TestStep::Initialise()
{
    // Channel 0 restarts the ADC scan, and -1 as the last tab makes ChooseTest treat whatever page
    // is selected as new.
    sendRefusals_ = answerFailures_ = adcChannel_ = 0;
    lastTab_ = -1;
    initDone_ = false;
    // The initialisation switches every output off: what the drive holds is unknown until written.
    lastOutputs_ = -1;
    state_ = 1;
}

// For answers that matter only as a confirmation; the value is dropped.
void TestStep::Then(int32_t element, int retry, int next)
{
    uint32_t v = 0;
    if (Answered(element, retry, v)) state_ = next;
}

void TestStep::InitReadModeAnswer()
{
    uint32_t v = 0;
    // Only a mode read back as 0 lets the initialisation go on to the test number; another value
    // writes the mode again.
    if (Answered(modeObject_, 1, v)) state_ = v == 0 ? 5 : 1;
}

void TestStep::InitReadNumberAnswer()
{
    uint32_t v = 0;
    if (!Answered(numberObject_, 5, v)) return;
    if (v != 0) {
        state_ = 5;
        return;
    }
    initDone_ = true;
    // Test number 0 switched every output off: what the drive holds is known again only once written.
    lastOutputs_ = -1;
    state_ = kIdleState;
}

void TestStep::ChooseTest()
{
    const int page = view_.SelectedPage();
    // A new page is entered only straight after an initialisation, and entering it uses up
    // `initDone_`. Going from the inverter to the ADC page finds the flag false, runs states 0 to
    // 8, returns here with it true and goes on to 15. Later passes on the same page skip this.
    if (page != lastTab_) {
        if (!initDone_) {
            state_ = 0;
            return;
        }
        initDone_ = false;
    }
    lastTab_ = page;
    switch (page) {
    case kPageInverter: state_ = 10; break;
    case kPageAdc: state_ = 15; break;
    case kPageIoModule: state_ = 24; break;
    case kPagePosition: state_ = 33; break;
    case kPageExcitation: state_ = 38; break;
    default:
        // A requested close is carried out only on a page without a test, so the page change has
        // gone through the check above first.
        if (closeRequested_) view_.CloseNow();
        break;
    }
}

void TestStep::Go()
{
    switch (state_) {
    case 10: state_ = 11; break;
    case 15: state_ = 16; break;
    case 24: state_ = 25; break;
    case 33: state_ = 34; break;
    // State 38 ends here: the excitation page has no further steps.
    default: state_ = kIdleState; break;
    }
}

// At least 1, so channel 0 is valid even when the view reports 0.
int TestStep::AdcChannels() const { return std::clamp(view_.AdcChannelCount(), 1, 16); }

void TestStep::AdcChannel()
{
    // The count may have been lowered below the channel the machine stands on.
    if (adcChannel_ >= AdcChannels()) adcChannel_ = 0;
    Write(numberObject_, static_cast<uint32_t>(adcChannel_), 19);
}

void TestStep::AdcCheckAnswer()
{
    uint32_t v = 0;
    // The number object holds the channel during this test. The value is read only after the drive
    // has returned the same channel, else it is written again.
    if (Answered(numberObject_, 18, v)) state_ = v == static_cast<uint32_t>(adcChannel_) ? 22 : 18;
}

void TestStep::AdcValueAnswer()
{
    uint32_t v = 0;
    if (!Answered(resultObject_, 22, v)) return;
    view_.ShowAdcValue(adcChannel_, static_cast<int32_t>(v));
    // At or past the count (which the user may have lowered meanwhile): back to channel 0.
    if (++adcChannel_ >= AdcChannels()) adcChannel_ = 0;
    state_ = kIdleState;
}

void TestStep::IoInputsAnswer()
{
    uint32_t v = 0;
    if (!Answered(resultObject_, 27, v)) return;
    view_.ShowInputs(static_cast<uint16_t>(v));
    state_ = 29;
}

void TestStep::IoOutputs()
{
    // Outputs already confirmed are not written again; -1 in `lastOutputs_` stands for unknown and
    // forces a write.
    if (static_cast<int32_t>(outputs_) == lastOutputs_) {
        state_ = kIdleState;
        return;
    }
    // The read-back is compared with this copy, as `outputs_` may change before the answer comes.
    // Such a change is written on the next pass.
    writtenOutputs_ = outputs_;
    Write(numberObject_, writtenOutputs_, 30);
}

void TestStep::IoCheckAnswer()
{
    uint32_t v = 0;
    if (!Answered(numberObject_, 29, v)) return;
    if (v != writtenOutputs_) {
        state_ = 29;
        return;
    }
    // Set only after the read-back matched, so an unconfirmed write is repeated.
    lastOutputs_ = writtenOutputs_;
    view_.ShowOutputs(writtenOutputs_);
    state_ = kIdleState;
}

void TestStep::PositionValueAnswer()
{
    uint32_t v = 0;
    if (!Answered(resultObject_, 36, v)) return;
    view_.ShowPositionValue(v);
    state_ = kIdleState;
}

// ---------------------------------------------------------------------------------------------

std::string AdcValueText(int32_t value, bool scaled)
{
    // Scaled values are percentages of 4096: 2048 gives 50, shown with one decimal.
    if (!scaled) return std::to_string(value);
    return FloatToStrF(value * 100.0 / 4096.0, FloatFormat::Fixed, 5, 1);
}

int PositionAngle(uint32_t value, const std::string& maximumText)
{
    int32_t maximum = 4095;
    // Unreadable text, zero or a negative number falls back to 4095, which also rules out a
    // division by zero.
    if (!TryStrToInt(maximumText, maximum) || maximum <= 0) maximum = 4095;
    // Fractions are cut off: 1024 of 4095 is 90.02, so 90. The maximum itself gives 360, not 0,
    // and larger values are not wrapped.
    return static_cast<int>(static_cast<double>(value) / maximum * 360.0);
}

uint16_t OutputsAlternate() { return 0x5555; }

// Each bit moves one place down and bit 0 comes back as bit 15: 0x0001 becomes 0x8000, and 0x5555
// becomes 0xAAAA.
uint16_t OutputsRotatedLeft(uint16_t mask) { return static_cast<uint16_t>(mask >> 1 | (mask & 1) << 15); }

// The inverse: bits move up and bit 15 returns as bit 0. The shift is done in int, so the cast is
// what drops bit 16: 0x8000 becomes 0x0001.
uint16_t OutputsRotatedRight(uint16_t mask) { return static_cast<uint16_t>(mask << 1 | mask >> 15); }
