// Where the simulated SD-4 keeps its oscilloscope objects, as a device profile names them: the
// recorder's first address object, its point request and answer, its control word, its sampling
// rate and the trigger object.
#pragma once

#include "panels/Profile.h"

inline void NameSd4ScopeObjects(TProfileFull& p)
{
    p.Edit_OsIndex1 = 0x5150;
    p.Edit_OsSubindex1 = 3;
    p.Edit_OsNextValueVarIndex = 0x5151;
    p.Edit_ControlIndex = 0x5150;
    p.Edit_ControlSubindex = 2;
    p.Edit_SamplingRateIndex = 0x5150;
    p.Edit_SamplingRateSubindex = 0x0B;
    p.ScopeTriggerIndex = 0x5160;
}
