// Whether the dictionary in use still fits the device. A dictionary taken from the disk cache may
// belong to another firmware even when the identity codes match, so two small checks compare what
// the model holds with what the current node answers now:
//   - the hash check reads the four hash words 0x2007.01-.04;
//   - the controller check reads the scaling words 0x2100+k .01 and .02 (k = 0..31) that exist.
// Each is a state machine stepped once per main-timer tick, before the core's own step; the results
// stay in the node's record (hashCheck, controllerCheck, controllerMismatch), where the main window
// reads them to make its "update the dictionary" button blink.
//
// GUI thread only. The reads bypass the request layer and compete with it for the driver's queue:
// a refused read is simply sent again on the next tick.
#pragma once

#include <array>
#include <cstdint>

// States of both checks.
enum : int32_t { DICT_CHECK_IDLE = 0, DICT_CHECK_START = 1, DICT_CHECK_SEND = 2, DICT_CHECK_POLL = 3 };

// Outcome of the hash check.
enum : int32_t { HASH_CHECK_RUNNING = 1, HASH_CHECK_COMPARED = 2, HASH_CHECK_FAILED = 3 };
// Outcome of the controller check.
enum : int32_t { MCU_CHECK_RUNNING = 0, MCU_CHECK_FINISHED = 1, MCU_CHECK_FAILED = 2 };

// A read refused, or answered with an error, this many times in a row ends the check as failed.
constexpr int32_t kDictCheckRetryLimit = 12;

struct OdHashCheckState {
    int32_t state = DICT_CHECK_IDLE;
    int32_t prevState = DICT_CHECK_IDLE;
    int32_t entered = 0;  // the state differs from the previous tick's
    int32_t k = 0;        // hash word being read, 0..3 (subindex k + 1)
    int32_t absIndex = -1;  // absolute index of 0x2007.01
    int32_t sendRetries = 0;
    int32_t answerRetries = 0;
    std::array<uint32_t, 4> values{};
    int32_t outcome = 0;
};

struct McuCheckState {
    int32_t state = DICT_CHECK_IDLE;
    int32_t prevState = DICT_CHECK_IDLE;
    int32_t entered = 0;
    int32_t k = 0;  // object offset, 0..31
    int32_t base = 0x2100;
    int32_t subindex = 1;
    int32_t sendRetries = 0;
    int32_t answerRetries = 0;
    int32_t outcome = MCU_CHECK_RUNNING;
};

extern OdHashCheckState OdHashCheck;
extern McuCheckState McuCheck;

// One step on the current node; nothing unless its model is ready.
void OdHashCheckStep(OdHashCheckState& check);
void McuCheckStep(McuCheckState& check);

// Starts both checks afresh for the node: its results become "not checked".
void StartDictionaryChecks(int node);
// Both checks idle (the current node changes, a programmer takes the node).
void StopDictionaryChecks();

// The checks start by themselves after a load and on a change of node when the setting ODAutoCheck
// is on and no run holds them off. A run that restarts devices holds them for its duration without
// touching the saved setting, so a program that ends mid-run keeps the user's choice.
void HoldDictionaryChecks(bool hold);
bool DictionaryChecksHeld();
bool DictionaryChecksAutomatic();
