// One simulated motor drive on the simulated bus: NMT slave, heartbeat producer, emergency
// producer, SDO server over the dictionary of its device model, the service objects the library
// relies on (dictionary table, transfer buffer, command interpreter of the non-volatile memory,
// dictionary hash), simple dynamics for the live values, and the faults tests inject.
#pragma once

#include "DeviceModel.h"
#include "SdoServer.h"
#include "SimBus.h"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace codrv::sim {

class SimDrive : public SimEndpoint, public ObjectAccess {
public:
    SimDrive(uint8_t node, std::shared_ptr<const DeviceModel> model, uint32_t serial, bool extendedFrames);

    uint8_t Node() const { return node_; }
    const DeviceModel& Model() const { return *model_; }

    // Bus side.
    void OnFrame(const CanFrame& frame, uint64_t tNs) override;
    void Tick(uint64_t tNs);
    // Power-up (or reset): values from the non-volatile memory, boot-up message.
    void Reboot(uint64_t tNs);
    void SendEmergency(uint16_t code, uint64_t tNs);

    // Object access of the SDO server.
    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override;
    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override;
    bool BlockTransferAllowed() const override { return blockAllowed; }

    // Direct access for tests: the raw value as the wire carries it; false for an unknown object.
    bool Get(uint16_t index, uint8_t sub, uint32_t& value) const;
    bool Set(uint16_t index, uint8_t sub, uint32_t value);

    // Faults and test switches.
    bool sdoSilent = false;        // the SDO server does not answer
    uint32_t extraDelayUs = 0;     // added to every SDO answer
    bool dynamics = true;          // live values move
    bool blockAllowed = true;      // block transfers are refused with an abort when false
    std::map<uint32_t, SdoAbort> abortRules;  // (index << 8) | sub -> abort for every access
    std::map<uint32_t, uint32_t> droppedWrites;  // (index << 8) | sub -> writes still to acknowledge unstored
    uint64_t nvBusyUntilNs = 0;    // the command interpreter reports busy until then
    uint16_t nvFailCode = 0;       // the next non-volatile command ends with this error code

private:
    int32_t RawOf(int pos) const;            // value on the wire (bit fields extracted)
    double Number(int pos) const;
    void StoreNumber(int pos, double v);
    void Send(const CanFrame& f, uint64_t readyNs) { txQueue.push_back({f, readyNs}); }
    void RunDynamics(double dtSeconds, uint64_t tNs);
    void InterpreterWrite(uint32_t value, std::error_code& ec);
    void InterpreterTick(uint64_t tNs);
    void SetInterpreter(int sub, int32_t v);
    void NvCommand(int command);
    uint32_t ClockWord(uint64_t tNs) const;
    std::string Table() const;

    uint8_t node_;
    std::shared_ptr<const DeviceModel> model_;
    bool extendedFrames_;
    SdoServer server_;
    std::vector<int32_t> values_;
    std::vector<int32_t> nv_;
    std::vector<double> real_;               // state of the dynamics, per element
    std::string buffer_;                     // transfer buffer object
    std::mt19937 rng_;

    uint8_t nmtState_ = 0x7F;                // pre-operational
    uint64_t nowNs_ = 0;
    uint64_t nextHeartbeatNs_ = 0;
    uint64_t nextDynamicsNs_ = 0;
    int64_t clockOffsetS_ = 0;
    int64_t clockBaseS_ = 0;                 // local time of day at power-up, seconds since 2000

    int interpCommand_ = 0;                  // running command, 0 none
    uint64_t interpStartNs_ = 0, interpEndNs_ = 0;
};

}  // namespace codrv::sim
