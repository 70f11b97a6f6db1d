// What the firmware windows ask of the main window.
#include "canopen/DeviceList.h"
#include "shell/NvCommands.h"
#include "shell/ProgramInfo.h"
#include "shell/windows/Unit1.h"

std::string TForm1::ProductName() const { return BrandAttributes.ProductName; }

void TForm1::SetProgrammerBusy(int programmer, bool busy, int node)
{
    if (programmer < 1 || programmer > 2) return;
    programmerRunning[static_cast<size_t>(programmer)] = busy;
    // The run's own node, which need not be the current one (a group run's).
    programmerRestarts_[static_cast<size_t>(programmer)].Hold(busy ? node : 0);
    ProgrammerBusy = programmerRunning[1] || programmerRunning[2];
}

bool TForm1::ProgrammerRunning(int programmer) const
{
    return programmer >= 1 && programmer <= 2 && programmerRunning[static_cast<size_t>(programmer)];
}

// The smart runs' save: no question at a busy interpreter and no box; the programmer's window tells
// what failed.
bool TForm1::StartParamsNvSave(int node) { return StartNvCommand(EXPOS_COMMAND_SAVE, node, false, true); }

int TForm1::ParamsNvSaveResult() const { return NvSaveResult(); }
