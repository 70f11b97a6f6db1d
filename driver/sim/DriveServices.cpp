#include "DriveServices.h"

#include "SimDrive.h"

namespace codrv::sim {

void AddDriveServices(SimDrive& drive)
{
    drive.AddService(MakeDictionaryTable(drive));
    drive.AddService(MakeDictionaryHash(drive));
    drive.AddService(MakeNvInterpreter(drive));
    drive.AddService(MakeBootloader(drive));
}

}  // namespace codrv::sim
