// The device-side services every simulated drive carries besides its transfer buffer. A service
// is one file in driver/sim: a class derived from DriveService that claims its objects on the
// drive in its constructor, and a Make function declared here and called in AddDriveServices.
#pragma once

#include "DriveService.h"

#include <memory>

namespace codrv::sim {

class SimDrive;

// Object 0x2601.00: the dictionary table the library loads from the node.
std::unique_ptr<DriveService> MakeDictionaryTable(SimDrive& drive);
// Objects 0x2007.01-.04: the hash of the dictionary's structure, set at every power-up.
std::unique_ptr<DriveService> MakeDictionaryHash(SimDrive& drive);
// Object 0x2610 and the CiA 301 store and restore objects 0x1010.01, 0x1011.01: the non-volatile
// memory commands.
std::unique_ptr<DriveService> MakeNvInterpreter(SimDrive& drive);

// Objects 0x2700.00 and 0x2701.01-.0F: the resident bootloader, for a model that has one
// (SimBootloader.h); nullptr otherwise.
std::unique_ptr<DriveService> MakeBootloader(SimDrive& drive);

// The CAN bootloader that listens after every power-up of a drive whose firmware does not start
// ("boot dead on") and, seeing the activation frame, brings up the model's programmer node in its
// place (CanBootloader.cpp); nullptr for a model without one (DeviceModel::canProgrammer).
std::unique_ptr<DriveService> MakeCanBootloader(SimDrive& drive);

// What the recorder's trigger tells the recorder when it fires.
class RecorderControl {
public:
    virtual ~RecorderControl() = default;
    // A started recording has not completed yet.
    virtual bool Recording() const = 0;
    // The trigger fired: the recording keeps `prehistoryPoints` of its points from before this
    // moment and completes after the rest.
    virtual void TriggerFired(int prehistoryPoints) = 0;
};

// Objects 0x5150 (.02 Control, .03 on the channels' address objects, the sampling rate last) and
// 0x5151.00 (point request and answer): the recorder, for a model that has them; nullptr otherwise.
// The recorder waits for an armed trigger (the model's trigger object, .01 reading 1).
std::unique_ptr<DriveService> MakeRecorder(SimDrive& drive, RecorderControl*& control);

// The trigger object of the recorder, for a model that names one; a firing completes the
// recording of `recorder` when one runs.
std::unique_ptr<DriveService> MakeRecorderTrigger(SimDrive& drive, RecorderControl* recorder);

// Objects 0x2710.00 and 0x2711.01-.0A: the SD card's interpreter (SdCard), for a model that has
// them; nullptr otherwise.
std::unique_ptr<DriveService> MakeSdInterpreter(SimDrive& drive);

// Objects 0x2506.01-.04: the fault and event banks, for a model that has them; nullptr otherwise.
std::unique_ptr<DriveService> MakeFaultBanks(SimDrive& drive);

// Objects 0x2540.01-.03: the test modes, for a model that has them; nullptr otherwise.
std::unique_ptr<DriveService> MakeTestModes(SimDrive& drive);

// Adds every service above to the drive, in the order they are asked for frames and commands.
void AddDriveServices(SimDrive& drive);

}  // namespace codrv::sim
