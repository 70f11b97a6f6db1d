// What the firmware windows ask of the main window.
#include "shell/ProgramInfo.h"
#include "shell/windows/Unit1.h"

std::string TForm1::ProductName() const { return BrandAttributes.ProductName; }

void TForm1::SetProgrammerBusy(int programmer, bool busy)
{
    if (programmer < 1 || programmer > 2) return;
    programmerRunning[static_cast<size_t>(programmer)] = busy;
    ProgrammerBusy = programmerRunning[1] || programmerRunning[2];
}

bool TForm1::ProgrammerRunning(int programmer) const
{
    return programmer >= 1 && programmer <= 2 && programmerRunning[static_cast<size_t>(programmer)];
}
