// The test modes of a drive: through three objects the device profile names (mode, test number,
// result) the drive is switched into a test (inverter keys, ADC channels, the discrete input/output
// module, the position sensor) and the test runs for as long as its page stays selected. Every
// page change first initialises the drive (mode 0, test number 0, both read back). One exchange step
// per call; the window's 10 ms timer calls it on the GUI thread, tests call it directly.
//
// The machine is bound to the device and the three elements of the moment the window was shown: a
// node that leaves, restarts or becomes another device, or a dictionary whose elements there
// changed, stops it (state 39) rather than sending a request meant for one device to another. A
// device lost so is said in the state line, and a reset then sends nothing either.
#pragma once

#include "canopen/DeviceHold.h"

#include <cstdint>
#include <string>

// What the machine needs of the window and shows in it. GUI thread.
class TestModeView {
public:
    virtual ~TestModeView() = default;
    virtual int SelectedPage() const = 0;
    // Channels the ADC test goes through (1..16).
    virtual int AdcChannelCount() const { return 9; }
    virtual void ShowState(const std::string& /*text*/) {}
    virtual void ShowAdcValue(int /*channel*/, int32_t /*value*/) {}
    virtual void ShowInputs(uint16_t /*mask*/) {}
    // The drive holds these outputs now.
    virtual void ShowOutputs(uint16_t /*mask*/) {}
    virtual void ShowPositionValue(uint32_t /*value*/) {}
    // The close asked for may go on: the drive is out of its test.
    virtual void CloseNow() {}
};

// Pages of the window, and the test each one runs.
enum TestPage : int {
    kPageNoTest = 0,
    kPageInverter = 1,
    kPageAdc = 2,
    kPageIoModule = 3,
    kPagePosition = 4,
    kPageExcitation = 5,
};

class TestStep {
public:
    static constexpr int kErrorState = 39;
    static constexpr int kIdleState = 9;
    static constexpr int kRefusalLimit = 20;        // the refusal after 21 in a row fails
    static constexpr int kAnswerFailureLimit = 32;  // the failed answer after 33 in a row fails

    explicit TestStep(TestModeView& view) : view_(view) {}

    // Binds the machine to the node's three elements (absolute numbers in its dictionary) and
    // starts it at state 1. False when one is missing (-1).
    bool Bind(int node, int32_t modeObject, int32_t numberObject, int32_t resultObject);
    bool Bound() const { return node_ >= 0; }
    int Node() const { return node_; }

    // One step (TFormTestMode::TestStep).
    void Step();
    int State() const { return state_; }
    // "Reset": back to the initialisation.
    void Reset() { state_ = 0; }

    // The inverter test number sent with every pass (0 stops the keys).
    void SetInverterTestNo(int number) { inverterTestNo_ = number; }
    // The outputs the user wants; written on the next pass of the input/output test.
    void SetOutputs(uint16_t mask) { outputs_ = mask; }
    uint16_t Outputs() const { return outputs_; }
    // The window is to close: once the drive is initialised and page 0 stands, CloseNow.
    void RequestClose() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }

private:
    struct Handler {
        const char* text;
        void (TestStep::*step)();
    };
    static const Handler kHandlers[40];

    // A request: on to `next` when the driver took it; refusals are counted up to the limit.
    void Write(int32_t element, uint32_t value, int next);
    void Read(int32_t element, int next);
    // The driver took the request (on to `next`) or refused it (counted; the state repeats).
    void Offered(bool taken, int next);
    // The answer of the last request on the element: true with the value when done; on a failure
    // back to `retry` (or state 39 past the limit); false while it waits.
    bool Answered(int32_t element, int retry, uint32_t& value);
    // An answer whose value does not matter: on to `next` once it is done.
    void Then(int32_t element, int retry, int next);
    void Fail(const char* why);
    bool BindingHolds() const;
    // The state line of state 39: the device lost, else "Ошибка".
    std::string ErrorText() const;

    void Initialise();
    void InitWriteMode() { Write(modeObject_, 0, 2); }
    void InitWriteModeAnswer() { Then(modeObject_, 3, 3); }
    void InitReadMode() { Read(modeObject_, 4); }
    void InitReadModeAnswer();
    void InitWriteNumber() { Write(numberObject_, 0, 6); }
    void InitWriteNumberAnswer() { Then(numberObject_, 7, 7); }
    void InitReadNumber() { Read(numberObject_, 8); }
    void InitReadNumberAnswer();
    int AdcChannels() const;
    void ChooseTest();
    void Go();  // the single states that only move on
    void InverterMode() { Write(modeObject_, 1, 12); }
    void InverterModeAnswer() { Then(modeObject_, 11, 13); }
    void InverterNumber() { Write(numberObject_, static_cast<uint32_t>(inverterTestNo_), 14); }
    void InverterNumberAnswer() { Then(numberObject_, 13, kIdleState); }
    void AdcMode() { Write(modeObject_, 2, 17); }
    void AdcModeAnswer() { Then(modeObject_, 16, 18); }
    void AdcChannel();
    void AdcChannelAnswer() { Then(numberObject_, 18, 20); }
    void AdcCheck() { Read(numberObject_, 21); }
    void AdcCheckAnswer();
    void AdcValue() { Read(resultObject_, 23); }
    void AdcValueAnswer();
    void IoMode() { Write(modeObject_, 3, 26); }
    void IoModeAnswer() { Then(modeObject_, 25, 27); }
    void IoInputs() { Read(resultObject_, 28); }
    void IoInputsAnswer();
    void IoOutputs();
    void IoOutputsAnswer() { Then(numberObject_, 29, 31); }
    void IoCheck() { Read(numberObject_, 32); }
    void IoCheckAnswer();
    void PositionMode() { Write(modeObject_, 4, 35); }
    void PositionModeAnswer() { Then(modeObject_, 34, 36); }
    void PositionValue() { Read(resultObject_, 37); }
    void PositionValueAnswer();
    void Error() {}

    TestModeView& view_;
    int node_ = -1;
    HeldNode held_;  // the device bound
    int32_t modeObject_ = -1, numberObject_ = -1, resultObject_ = -1;
    // The index and subindex of the three elements when bound.
    int32_t keys_[3] = {};

    int state_ = 1;
    int sendRefusals_ = 0;
    int answerFailures_ = 0;
    int lastTab_ = -1;
    int inverterTestNo_ = 0;
    bool initDone_ = false;
    int adcChannel_ = 0;
    uint16_t outputs_ = 0;
    int32_t lastOutputs_ = -1;  // the mask the drive holds, -1 unknown
    uint16_t writtenOutputs_ = 0;
    bool closeRequested_ = false;
};

// What the window shows: the ADC value (x 100 / 4096 with one decimal and the locale's separator
// when scaled, else signed), the position's angle (the maximum text read as an integer; not a
// positive number counts as 4095), and the output operations of the "МДВВ" page.
std::string AdcValueText(int32_t value, bool scaled);
int PositionAngle(uint32_t value, const std::string& maximumText);
uint16_t OutputsAlternate();
uint16_t OutputsRotatedLeft(uint16_t mask);
uint16_t OutputsRotatedRight(uint16_t mask);
