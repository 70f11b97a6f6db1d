// A device-side service of a simulated drive (the dictionary table, the transfer buffer, the
// command interpreter of the non-volatile memory, a bootloader, a recorder...): the objects it
// claims, the frames and the time it runs on, the power-up that resets it, and the test commands
// it understands. The drive (SimDrive) hands it every SDO access of its objects and asks it about
// everything else it does not handle itself. New services go into DriveServices.cpp.
#pragma once

#include "../CanFrame.h"
#include "../SdoAbort.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace codrv::sim {

class DriveService {
public:
    virtual ~DriveService() = default;

    // SDO access to an object the service claimed (SimDrive::Claim). A claimed object that is also
    // an element of the drive's dictionary reaches Write only once the drive has checked its
    // access and width (and let the dropwrite fault take its turn).
    virtual std::error_code Read(uint16_t, uint8_t, std::string&) { return SdoAbort::WriteOnly; }
    virtual std::error_code Write(uint16_t, uint8_t, std::string_view) { return SdoAbort::ReadOnly; }
    // A segmented or block download of size bytes (0: not announced) to a claimed object is about
    // to start; an error refuses it before any data flow.
    virtual std::error_code BeginDownload(uint16_t, uint8_t, size_t) { return {}; }
    // An upload that Read served has ended: complete, or broken off (aborted, timed out, replaced
    // by another transfer). A source that gives its data once lets go of it only when complete.
    virtual void UploadEnded(uint16_t, uint8_t, bool /*complete*/) {}

    // A block downloaded to the transfer buffer while this service holds it as its sink
    // (TransferBuffer::SetSink); an error aborts the download.
    virtual std::error_code TakeBlock(std::string_view) { return SdoAbort::General; }

    // A frame on the bus that is neither NMT nor an SDO request to the drive (a bootloader's own
    // frames); true when the service took it.
    virtual bool OnFrame(const CanFrame&, uint64_t /*tNs*/) { return false; }
    // Every step of the network.
    virtual void Tick(uint64_t /*tNs*/) {}
    // Power-up or reset: volatile state goes. Runs after the values came back from the
    // non-volatile memory.
    virtual void PowerUp(uint64_t /*tNs*/) {}
    // The drive runs another model from now on (new firmware with another dictionary).
    virtual void ModelChanged() {}

    // A service that takes the device over (a bootloader running instead of the application):
    // objects it hides are answered as missing, while it is silent the drive answers no SDO
    // request, and a power-up whose boot-up message it holds sends none (the service has the drive
    // send it later, SimDrive::BootUp).
    virtual bool Hides(uint16_t /*index*/, uint8_t /*sub*/) const { return false; }
    virtual bool Silent() const { return false; }
    virtual bool HoldsBootUp() const { return false; }
    // A service that stands in for the whole drive on the bus (firmware that does not start, or
    // the node a boot stage brings up in its place): while it does, the drive sends nothing of its
    // own (no heartbeat, boot-up, emergency or SDO answer) and hands it every frame, NMT and SDO
    // requests included. What the service sends it queues on the drive's txQueue itself.
    virtual bool TakesOverBus() const { return false; }

    // A test command "node <n> <word> ..." (words from <word> on) that the drive does not know.
    enum class Command { NotMine, Done, Failed };
    virtual Command OnCommand(const std::vector<std::string>&, std::string& /*reply*/) { return Command::NotMine; }
};

}  // namespace codrv::sim
