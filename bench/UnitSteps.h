// The steps a long operation's state table took for one unit of its work (a value, a block, an
// item, a packet), beside two floors, both measured, not counted by hand:
//   - the table's floor: the steps it takes for the same unit when every answer is there at its next
//     step. The same run is stepped again with as much bus time between two steps as its longest
//     exchange needs (kUnhurriedMs), so that the bus, the driver and the drives never make a step
//     wait;
//   - the bus floor: the steps it takes when only the bus takes time. The same run is stepped at the
//     machine's own period on the same 1 MBit/s bus, with ideal drives (IdealDrives: they answer at
//     once and program their flash in no time), so that a step waits only for the bus time of the
//     frames before its answer. What the run takes above the bus floor is what the driver and the
//     drives' answer times add.
// Every benchmark records its machines here; the table is printed at the end.
#pragma once

#include <string>

namespace bench {

// Bus time between two steps of a run that measures a table's floor: more than a block of 512 bytes
// needs.
constexpr int kUnhurriedMs = 25;

struct UnitSteps {
    std::string machine;  // and what it did
    std::string unit;     // "value", "block", "item", "packet"
    int periodMs = 0;     // the machine's timer period: bus time per step
    double steps = 0;     // steps per unit at that period
    double floor = 0;     // steps per unit, unhurried
    double busFloor = 0;  // steps per unit at that period with ideal drives
};

void RecordUnitSteps(const UnitSteps& u);
void PrintUnitSteps();

}  // namespace bench
