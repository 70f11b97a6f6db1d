#include "DriveServices.h"

#include "SimDrive.h"

namespace codrv::sim {

void AddDriveServices(SimDrive& drive)
{
    drive.AddService(MakeDictionaryTable(drive));
    drive.AddService(MakeDictionaryHash(drive));
    drive.AddService(MakeNvInterpreter(drive));
    drive.AddService(MakeBootloader(drive));
    if (drive.Model().triggerIndex != 0) drive.AddService(MakeRecorderTrigger(drive));
    drive.AddService(MakeSdInterpreter(drive));
    drive.AddService(MakeFaultBanks(drive));
    drive.AddService(MakeTestModes(drive));
}

}  // namespace codrv::sim
