// Forty user parameters that an SD-4 drive of the simulated network holds in RAM only, its
// non-volatile memory keeping 0 for each: 0x2900.01-.32 early in its dictionary and 0x2800.01-.08
// late in it. A restart brings back the memory's values, so a transfer that spans a restart shows:
// a read holds some of each life, a load leaves the drive without the values it wrote.
#pragma once

#include "canopen/NodeOd.h"
#include "common/Numbers.h"
#include "paramsets/ParamsFile.h"
#include "support/FaultSweep.h"
#include "support/SimDriver.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

struct RamValue {
    int32_t index = 0;
    int32_t subindex = 0;
    int32_t value = 0;  // its own, in RAM
};

inline std::vector<RamValue> RamOnlyValues()
{
    std::vector<RamValue> values;
    for (int32_t sub = 1; sub <= 32; ++sub) values.push_back({0x2900, sub, 1000 + sub});
    for (int32_t sub = 1; sub <= 8; ++sub) values.push_back({0x2800, sub, 2000 + sub});
    return values;
}

// The drive's raw value of an element, read directly from it.
inline int32_t DriveValue(int node, int32_t index, int32_t subindex)
{
    return static_cast<int32_t>(std::stoll(SimDriver::Sim(FormatC("node %d get 0x%X %d", node, unsigned(index), subindex))));
}

// The last four of the forty in the dictionary's order (0x2900.29-.32). A set may give them the value
// the drive's memory keeps (0, PutMemoryTail): a load then reads them back alike from a drive that
// restarted after the load read the others again, and only the drive's heartbeat shows that the
// others are gone.
inline bool InMemoryTail(const RamValue& v) { return v.index == 0x2900 && v.subindex > 28; }
constexpr int kMemoryTailValues = 4;

// After a load of the forty values: the drive holds each of them as its own (a drive of another
// model lacks some, which no load wrote); with `memoryTail`, the last four as its memory keeps them.
inline void ExpectRamValuesHeld(int node, const std::string& where, bool memoryTail = false)
{
    for (const RamValue& v : RamOnlyValues()) {
        std::string reply;
        if (SimCommand(FormatC("node %d get 0x%X %d", node, unsigned(v.index), v.subindex), &reply) != 0) continue;
        EXPECT_EQ(static_cast<int32_t>(std::stoll(reply)), memoryTail && InMemoryTail(v) ? 0 : v.value)
            << where << ": " << std::hex << v.index << "." << v.subindex;
    }
}

// Of the forty values the drive has (a drive of another model lacks some): how many it holds as
// its own, and how many otherwise.
inline std::pair<int, int> RamValuesInDrive(int node)
{
    int own = 0, other = 0;
    for (const RamValue& v : RamOnlyValues()) {
        std::string reply;
        if (SimCommand(FormatC("node %d get 0x%X %d", node, unsigned(v.index), v.subindex), &reply) != 0) continue;
        (static_cast<int32_t>(std::stoll(reply)) == v.value ? own : other) += 1;
    }
    return {own, other};
}

// The forty values into the drive's RAM: their own, or 0 as the memory keeps them.
inline void PutRamValues(int node, bool own)
{
    for (const RamValue& v : RamOnlyValues())
        SimDriver::Sim(FormatC("node %d set 0x%X %d %d", node, unsigned(v.index), v.subindex, own ? v.value : 0));
}

// Of the forty values of a copy or image: how many are their own and how many the memory's. Values
// of one life of the drive are all of one kind (a drive of another model may lack some).
inline std::pair<int, int> RamOrMemory(const TNodeRecord& od)
{
    int own = 0, memory = 0;
    for (const RamValue& v : RamOnlyValues()) {
        const TOdElement* e = od.ElementAt(FindOdElement(v.index, v.subindex, od));
        own += e && !ValueUnknown(*e) && e->value == v.value;
        memory += e && !ValueUnknown(*e) && e->value == 0;
    }
    return {own, memory};
}

// The marks of the forty values in a dictionary (nothing else marked).
inline CheckedVector RamOnlyMarks(const TNodeRecord& od)
{
    CheckedVector marks(static_cast<size_t>(od.num_items), false);
    for (const RamValue& v : RamOnlyValues())
        if (const int32_t k = FindOdElement(v.index, v.subindex, od); k >= 0) marks[static_cast<size_t>(k)] = true;
    return marks;
}

// The progress of a load of such a set for a sweep (support/FaultSweep.h): the writes the drive took,
// the load's state, and whether its last pass has come to the four values the memory keeps, where a
// restart whose boot-up was lost passes unseen by the read-backs: a stretch of its own, so that the
// sweep fires its faults there.
inline uint64_t MemoryTailLoadProgress(int32_t written, int32_t state, int32_t verified)
{
    const bool onTail = verified >= static_cast<int32_t>(RamOnlyValues().size()) - kMemoryTailValues;
    return uint64_t(onTail) << 40 | uint64_t(uint32_t(written)) << 8 | uint64_t(uint32_t(state));
}

// Where a restart shown only by the drive's next heartbeat (a loose cable) may pass a read or a load
// unseen but for the confirmation of the drive's life (support/FaultSweep.h ProgressWithin): a read
// from three quarters of its elements on (by its progress in percent), a load once its last pass
// has come to the values the memory keeps. Before, the restart shows while the run goes on.
inline bool ReadNearItsEnd(int percent) { return percent >= 75; }
inline bool LoadNearItsEnd(int32_t verified)
{
    return verified >= static_cast<int32_t>(RamOnlyValues().size()) - kMemoryTailValues - 1;
}

// The last four of the forty in a copy of the drive's values take the value its memory keeps (0).
inline void PutMemoryTail(TNodeRecord& od)
{
    for (const RamValue& v : RamOnlyValues())
        if (TOdElement* e = InMemoryTail(v) ? od.ElementAt(FindOdElement(v.index, v.subindex, od)) : nullptr) e->value = 0;
}

// What the transfers say when the drive restarted during them.
inline const std::string kUploadRestartedText =
    "Устройство перезапустилось во время загрузки параметров: записанные значения потеряны";
// ... when only the drive's heartbeat showed the restart (its boot-up was lost).
inline const std::string kUploadMayBeLostText =
    "Устройство перезапустилось во время загрузки параметров: записанные значения могли быть потеряны";
// What an upload says of the restart of `node` that a sweep fired.
inline const std::string& UploadRestartedSaid(int node)
{
    return DriveFaults::UnstartedNodes().count(node) ? kUploadMayBeLostText : kUploadRestartedText;
}
inline const std::string kDownloadRestartedText = "Устройство перезапустилось во время чтения параметров";
