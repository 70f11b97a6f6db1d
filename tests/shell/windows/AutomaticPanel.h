// The program's main window with the automatic control panel profile of the drive on its first
// tab (node 3), written where the program keeps its profiles and chosen, so that its panel stands
// at the window's right.
#pragma once

#include "ProgramFixture.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"

#include <gtest/gtest.h>
#include <string>

inline void ShowAutomaticPanel(ProgramOnSimNet& program)
{
    TProfileFull automatic = MakeAutomaticProfile(CO_OD[3], DeviceList[0].productCode, DeviceList[0].revision);
    automatic.FileName = "automatic.xml";
    automatic.VendorToken = 0x5A3C9E01;  // the drives' key: no question about it
    std::string error;
    ASSERT_EQ(WriteProfileFile(program.dir / "settings/Profiles/automatic.xml", automatic, true, &error),
              ProfileWriteResult::Saved)
        << error;
    ASSERT_NE(ProfileStore(), nullptr);
    ProfileStore()->ScanProfiles();
    program.form->ProfilesChanged(false);
}
