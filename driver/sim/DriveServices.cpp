#include "DriveServices.h"

#include "SimDrive.h"

namespace codrv::sim {

void AddDriveServices(SimDrive& drive)
{
    drive.AddService(MakeDictionaryTable(drive));
    drive.AddService(MakeDictionaryHash(drive));
    drive.AddService(MakeNvInterpreter(drive));
    // Before the resident bootloader: while the programmer node runs, the "boot" commands are its.
    drive.AddService(MakeCanBootloader(drive));
    drive.AddService(MakeBootloader(drive));
    // The trigger steps before the recorder: the point recorded in the millisecond it fires is the
    // first one after the trigger point.
    RecorderControl* recorder = nullptr;
    std::unique_ptr<DriveService> recorderService = MakeRecorder(drive, recorder);
    if (drive.Model().triggerIndex != 0) drive.AddService(MakeRecorderTrigger(drive, recorder));
    drive.AddService(std::move(recorderService));
    drive.AddService(MakeSdInterpreter(drive));
    drive.AddService(MakeFaultBanks(drive));
    drive.AddService(MakeTestModes(drive));
}

}  // namespace codrv::sim
