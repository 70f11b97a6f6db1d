// One simulated motor drive on the simulated bus: NMT slave, heartbeat producer, emergency
// producer, SDO server over the dictionary of its device model, simple dynamics for the live
// values, a non-volatile memory of its values, and the faults tests inject. Everything else a
// drive serves (dictionary table, transfer buffer, command interpreter, dictionary hash, and the
// services still to come) is a DriveService that claims its objects here (DriveServices.cpp).
#pragma once

#include "DeviceModel.h"
#include "DriveService.h"
#include "SdoServer.h"
#include "SimBus.h"
#include "TransferBuffer.h"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace codrv::sim {

class SimDrive : public SimEndpoint, public ObjectAccess {
public:
    SimDrive(uint8_t node, std::shared_ptr<const DeviceModel> model, uint32_t serial, bool extendedFrames);
    ~SimDrive() override;

    uint8_t Node() const { return node_; }
    const DeviceModel& Model() const { return *model_; }
    bool ExtendedFrames() const { return extendedFrames_; }
    // The identifier width of the drive's own messages (heartbeat, boot-up, emergency); SDO
    // answers always take the width of the request.
    void SetExtendedFrames(bool extended) { extendedFrames_ = extended; }

    // Bus side.
    void OnFrame(const CanFrame& frame, uint64_t tNs) override;
    void Tick(uint64_t tNs);
    // Power-up: values from the non-volatile memory, boot-up message.
    void Reboot(uint64_t tNs);
    // A restart of the running drive (NMT reset, a power cycle, its own firmware restarting): a
    // power-up during which Restarting() is true, so that a service may take its start-up time.
    void Restart(uint64_t tNs);
    bool Restarting() const { return restarting_; }
    // The boot-up message now (a service that held it at power-up); the heartbeats follow it.
    void BootUp();
    // The next boot-up message of the drive that has not reached the bus yet never does (one
    // already waiting for the bus is taken back); its heartbeats come as after it.
    void LoseBootUp();
    // Ends a boot-up loss not yet spent.
    void KeepBootUp() { loseBootUp_ = false; }
    void SendEmergency(uint16_t code, uint64_t tNs);
    // New firmware with another dictionary: the drive runs `model` from now on, every value and the
    // non-volatile memory at the model's defaults (its serial number and node address kept).
    void SwitchModel(std::shared_ptr<const DeviceModel> model);

    // Object access of the SDO server: the faults, then the service that claimed the object, then
    // the dictionary.
    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override;
    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override;
    std::error_code BeginDownload(uint16_t index, uint8_t sub, size_t size) override;
    void UploadEnded(uint16_t index, uint8_t sub, bool complete) override;
    bool BlockTransferAllowed() const override { return blockAllowed; }

    // Direct access for tests: the raw value as the wire carries it; false for an unknown object.
    bool Get(uint16_t index, uint8_t sub, uint32_t& value) const;
    bool Set(uint16_t index, uint8_t sub, uint32_t value);

    // A test command "node <n> <word> ..." for the drive's services; false with the reason, or
    // with "unknown node command" when no service knows the word.
    bool ServiceCommand(const std::vector<std::string>& words, std::string& reply);

    // --- For the drive's services -------------------------------------------------------------
    // Every SDO access of index.firstSub..lastSub goes to the service from now on.
    void Claim(DriveService& service, uint16_t index, uint8_t firstSub, uint8_t lastSub);
    void Claim(DriveService& service, uint16_t index, uint8_t sub) { Claim(service, index, sub, sub); }
    void AddService(std::unique_ptr<DriveService> service);
    // The drive's service of that class; nullptr when it has none.
    template <class T>
    T* ServiceOf() const
    {
        for (const auto& service : services_)
            if (T* found = dynamic_cast<T*>(service.get())) return found;
        return nullptr;
    }
    TransferBuffer& Transfer() { return *transfer_; }
    uint64_t Now() const { return nowNs_; }
    // An SDO read of a dictionary element as the drive answers it without a service.
    std::error_code DictionaryRead(uint16_t index, uint8_t sub, std::string& bytes) const;
    // The value of the element at a position of the model as an SDO read gives it (bit fields
    // extracted, zero-extended from the element's width).
    uint32_t WireValue(int pos) const;
    // A raw value read as the element's type (signed, float); the element's own value.
    static double RawNumber(const ModelElement& e, uint32_t raw);
    double Number(int pos) const;
    // The non-volatile memory of the writable values: 1 save, 2 load, 3 factory defaults. The
    // elements a service claimed keep their values.
    void NvStore(int command);
    // A frame of the drive, on the bus after its response time.
    void Send(const CanFrame& f) { Send(f, nowNs_ + model_->responseUs * 1000ull); }

    // Faults and test switches.
    bool sdoSilent = false;        // the SDO server does not answer
    uint32_t extraDelayUs = 0;     // added to every SDO answer
    bool dynamics = true;          // live values move
    bool blockAllowed = true;      // block transfers are refused with an abort when false
    std::map<uint32_t, SdoAbort> abortRules;  // (index << 8) | sub -> abort for every access
    std::map<uint32_t, uint32_t> abortCounts;  // (index << 8) | sub -> accesses still to abort (rules without: all)
    std::map<uint32_t, uint32_t> droppedWrites;  // (index << 8) | sub -> writes still to acknowledge unstored
    SdoServer::Losses& Losses() { return server_.losses; }

private:
    int32_t RawOf(int pos) const;            // value on the wire (bit fields extracted)
    void StoreNumber(int pos, double v);
    // Nothing of the drive's own while a service stands in for it on the bus.
    void Send(const CanFrame& f, uint64_t readyNs)
    {
        if (!BusTakenOver()) Queue(f, readyNs);
    }
    DriveService* BusOwner() const;
    bool BusTakenOver() const { return BusOwner() != nullptr; }
    void RunDynamics(double dtSeconds, uint64_t tNs);
    uint32_t ClockWord(uint64_t tNs) const;
    DriveService* ClaimOf(uint16_t index, uint8_t sub) const;
    // The abort rule of the object, counted down; none once its count is used up.
    std::error_code AbortRule(uint16_t index, uint8_t sub);
    std::error_code NoSuchObject(uint16_t index, uint8_t sub) const;
    std::error_code DictionaryWrite(int pos, std::string_view bytes);
    bool Hidden(uint16_t index, uint8_t sub) const;
    bool ServicesSilent() const;
    // The boot-up message at tNs (unless it is to be lost), the first heartbeat a millisecond later.
    void SendBootUp(uint64_t tNs);

    uint8_t node_;
    std::shared_ptr<const DeviceModel> model_;
    bool extendedFrames_;
    SdoServer server_;
    std::vector<int32_t> values_;
    std::vector<int32_t> nv_;
    std::vector<double> real_;               // state of the dynamics, per element
    std::mt19937 rng_;
    std::vector<std::unique_ptr<DriveService>> services_;
    std::map<uint32_t, DriveService*> claims_;  // (index << 8) | sub
    TransferBuffer* transfer_ = nullptr;

    bool restarting_ = false;
    uint8_t nmtState_ = 0x7F;                // pre-operational
    uint64_t nowNs_ = 0;
    uint64_t nextHeartbeatNs_ = 0;           // none while a power-up holds the boot-up back
    bool loseBootUp_ = false;
    uint64_t nextDynamicsNs_ = 0;
    int64_t clockOffsetS_ = 0;
    int64_t clockBaseS_ = 0;                 // local time of day at power-up, seconds since 2000
};

}  // namespace codrv::sim
