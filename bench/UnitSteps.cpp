/*
 * Keeps the rows the benchmarks record and prints them as one table, in the order they were
 * recorded. A row recorded after the printing does not appear, so PrintUnitSteps belongs after the
 * last benchmark.
 */
#include "UnitSteps.h"

#include <cstdio>
#include <vector>

namespace bench {

namespace {
std::vector<UnitSteps>& Rows()
{
    // Built at the first call, so it exists whichever function comes first.
    static std::vector<UnitSteps> rows;
    return rows;
}
}  // namespace

void RecordUnitSteps(const UnitSteps& u) { Rows().push_back(u); }

void PrintUnitSteps()
{
    // Percentage above a floor: 3 steps over a floor of 2 give 50%. A floor of 0 gives 0% instead
    // of a division by zero.
    const auto over = [](double steps, double floor) { return floor > 0 ? (steps / floor - 1.0) * 100.0 : 0.0; };
    std::printf("\nLong operations: steps a unit of work took, beside the floor of the machine's state table (the\n"
                "steps when every answer is there at the next step, measured with %d ms of bus time a step) and\n"
                "its bus floor (the steps at the machine's own period when only the bus takes time: ideal drives\n"
                "that answer at once and program their flash in no time)\n",
                kUnhurriedMs);
    std::printf("  %-46s %-7s %6s %9s %9s %10s %9s %10s\n", "machine", "unit", "step", "steps", "floor", "over floor",
                "bus floor", "over bus");
    for (const UnitSteps& u : Rows())
        std::printf("  %-46s %-7s %3d ms %9.2f %9.2f %9.1f%% %9.2f %9.1f%%\n", u.machine.c_str(), u.unit.c_str(),
                    u.periodMs, u.steps, u.floor, over(u.steps, u.floor), u.busFloor, over(u.steps, u.busFloor));
    std::fflush(stdout);
}

}  // namespace bench
