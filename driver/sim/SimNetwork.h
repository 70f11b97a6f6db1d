// The simulated CANopen network: the drives its description file puts on the bus, the bus itself,
// the faults tests inject, and the port through which the library's master joins the bus. The
// network lives for the whole process, like drives that stay powered while the program closes and
// opens its adapter; it runs only while the driver is open.
#pragma once

#include "../FramePort.h"
#include "SimBus.h"
#include "SimDrive.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace codrv::sim {

class SimNetwork {
public:
    static SimNetwork& Instance();

    // The description used when none was loaded: the shipped one in the library's folder.
    void SetDefaultPath(const std::string& path) { defaultPath_ = path; }
    bool EnsureLoaded(std::string& error);
    // Replaces every drive by those of the description; the previous network stays on an error.
    bool Load(const std::string& path, std::string& error);

    uint32_t BitRate() const { return bus_.BitRate(); }
    uint64_t Now() const { return bus_.Now(); }
    SimBus& Bus() { return bus_; }
    void StepTo(uint64_t tNs);
    SimDrive* Drive(int node);
    // The identifier width of the drives' heartbeat, boot-up and emergency messages, over the
    // description's frame29, for the drives now and those of later loads; nullopt: the
    // description's.
    void SetExtendedFrames(std::optional<bool> extended);
    bool ExtendedFrames() const { return extended_; }

    // Commands on drives, the adapter and the bus (see driver/README.md); false with the reason in
    // reply on an error.
    bool Command(const std::vector<std::string>& words, std::string& reply);

    // Faults the port and the driver read.
    bool adapterFails = false;
    // The far side of the adapter is gone (a pulled cable, the process that serves the bus
    // stopped): an open port loses it for good, a new one cannot open until it is back.
    bool farSideDown = false;
    // The master sees the adapter's frames only every so many ms (a USB adapter that delivers in
    // batches, a master step that runs late), on the simulated network and real adapters alike.
    uint32_t adapterBatchMs = 0;
    int32_t busError = 0;
    bool freezeTimer = false;

private:
    struct Node {
        std::unique_ptr<SimDrive> drive;
        bool online = true;
        uint64_t returnAtNs = 0;  // off the bus until then (0: until told to return)
    };
    bool NodeCommand(SimDrive& d, Node& n, const std::vector<std::string>& w, std::string& reply);

    std::string defaultPath_;
    std::string path_;
    SimBus bus_;
    std::vector<Node> nodes_;
    std::string name_;
    std::optional<bool> extendedFrames_;
    bool extended_ = true;  // the width the drives use
};

// The master's endpoint on the simulated bus.
class SimPort : public FramePort, private SimEndpoint {
public:
    explicit SimPort(SimNetwork& net) : net_(net) {}
    ~SimPort() override { Close(); }

    bool Open(const PortConfig& config, std::string& error) override;
    void Close() override;
    void Advance(uint64_t nowUs) override;
    bool Write(const CanFrame& frame) override;
    void Read(std::vector<CanFrame>& out) override;
    int32_t Error() const override;
    std::string Problem() const override;
    uint32_t BitRate() const override { return bitRate_; }
    uint32_t TakeDropped() override;
    size_t RxHighWater() const override { return highWater_; }
    void OnArrival(Arrived arrived) override { arrived_ = std::move(arrived); }

private:
    void OnFrame(const CanFrame& frame, uint64_t tNs) override;
    void OnSent(const CanFrame& frame, uint64_t tNs) override;
    // A frame is there to read at tNs (bus time): the master hears of it then.
    void Arrive(uint64_t tNs);

    SimNetwork& net_;
    PortConfig config_;
    bool open_ = false;
    int32_t error_ = 0;
    uint32_t bitRate_ = 0;
    uint64_t baseNs_ = 0;
    std::vector<CanFrame> rx_;
    size_t received_ = 0;  // frames from others in rx_ (echoes do not fill the queue)
    uint32_t dropped_ = 0;
    size_t highWater_ = 0;
    Arrived arrived_;
    // The bus time of the frame the master is hearing of: what it sends in answer is ready then,
    // not at the start of the bus's run.
    uint64_t arrivalNs_ = 0;
};

}  // namespace codrv::sim
