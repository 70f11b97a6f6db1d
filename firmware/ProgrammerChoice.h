// Which firmware programmer suits the current device: the device profile's CPU type decides when
// it can, else the device's bootloader objects 0x2701.0E (programmer version) and 0x2701.0C (CPU
// identification), read one after the other. When none of them decides, the user chooses.
//
// The reads never block: the owner calls Step() every kChoiceStepMs (a timer), so the window stays
// responsive without running a nested event loop, and each read is bounded by kChoiceAttempts
// steps. An object the dictionary lacks is not asked for at all. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>

enum : int { PROGRAMMER_NONE = 0, PROGRAMMER_V1 = 1, PROGRAMMER_V2 = 2 };

// The profile's CpuType: 0, 1, 2 and 4 the first programmer, 3 the second, anything else none.
int ProgrammerOfCpuType(int32_t cpuType);
// 0x2701.0E: 0 and 1 the first programmer, 2 the second.
int ProgrammerOfVersionObject(uint32_t value);
// 0x2701.0C: 0, 2, 250 and 61441 the first programmer, 249 and 255 the second.
int ProgrammerOfCpuId(uint32_t value);

constexpr int kChoiceStepMs = 10;
// Steps one read may take: offering the request (the driver refuses while its queue is full) and
// waiting for the answer together.
constexpr int kChoiceAttempts = 100;

class TProgrammerChoice {
public:
    enum State {
        CHOICE_IDLE,          // never started
        CHOICE_READ_VERSION,  // reading 0x2701.0E
        CHOICE_READ_CPU_ID,   // reading 0x2701.0C
        CHOICE_DONE,          // Result() holds the outcome
    };

    // Starts for the node, which must be current with a ready dictionary. A CPU type of the active
    // profile that decides ends the choice at once, before anything is sent.
    void Start(uint8_t node, std::optional<int32_t> profileCpuType);
    // One step; false once the choice is done.
    bool Step();

    State state() const { return state_; }
    bool Running() const { return state_ == CHOICE_READ_VERSION || state_ == CHOICE_READ_CPU_ID; }
    // PROGRAMMER_V1 or _V2 when decided; PROGRAMMER_NONE when neither the profile nor the device
    // decided (the user is asked) or the choice was abandoned.
    int Result() const { return result_; }
    // The node stopped being current and ready while the device was read: nobody is asked.
    bool Abandoned() const { return abandoned_; }
    // Steps taken by the reads so far (tests).
    int Steps() const { return steps_; }

private:
    void Enter(State state);
    void Finish(int result);
    // Offers the read or polls its answer; true once this read is over (decided or not).
    bool ReadStep(uint32_t subindex, int (*decide)(uint32_t));

    State state_ = CHOICE_IDLE;
    uint8_t node_ = 0;
    int result_ = PROGRAMMER_NONE;
    bool abandoned_ = false;
    int32_t abs_ = -1;      // element being read
    bool offered_ = false;  // the driver took the request
    int attempts_ = 0;      // steps of the current read
    int steps_ = 0;
};
