// The steps a long operation's state table took for one unit of its work (a value, a block, an
// item, a packet), beside the table's floor: the steps it takes for the same unit when every answer
// is there at its next step. The floor is measured, not counted by hand: the same run is stepped
// again with as much bus time between two steps as its longest exchange needs (kUnhurriedMs), so
// that the bus and the driver never make a step wait. Every benchmark records its machines here;
// the table is printed at the end.
#pragma once

#include <string>

namespace bench {

// Bus time between two steps of a run that measures a floor: more than a block of 512 bytes needs.
constexpr int kUnhurriedMs = 25;

struct UnitSteps {
    std::string machine;  // and what it did
    std::string unit;     // "value", "block", "item", "packet"
    int periodMs = 0;     // the machine's timer period: bus time per step
    double steps = 0;     // steps per unit at that period
    double floor = 0;     // steps per unit, unhurried
};

void RecordUnitSteps(const UnitSteps& u);
void PrintUnitSteps();

}  // namespace bench
