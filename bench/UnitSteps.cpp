#include "UnitSteps.h"

#include <cstdio>
#include <vector>

namespace bench {

namespace {
std::vector<UnitSteps>& Rows()
{
    static std::vector<UnitSteps> rows;
    return rows;
}
}  // namespace

void RecordUnitSteps(const UnitSteps& u) { Rows().push_back(u); }

void PrintUnitSteps()
{
    std::printf("\nLong operations: steps a unit of work took, beside the floor of the machine's state table (the\n"
                "steps when every answer is there at the next step, measured with %d ms of bus time a step)\n",
                kUnhurriedMs);
    std::printf("  %-46s %-7s %6s %9s %9s %10s\n", "machine", "unit", "step", "steps", "floor", "over floor");
    for (const UnitSteps& u : Rows())
        std::printf("  %-46s %-7s %3d ms %9.2f %9.2f %9.1f%%\n", u.machine.c_str(), u.unit.c_str(), u.periodMs, u.steps,
                    u.floor, u.floor > 0 ? (u.steps / u.floor - 1.0) * 100.0 : 0.0);
    std::fflush(stdout);
}

}  // namespace bench
