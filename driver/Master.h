// The CANopen master of the library: the frame path and the clock, shared by one unit per
// service (presence, identification, SDO jobs, element copies and requests, dictionary loads,
// non-volatile-memory commands, buffer transfers, raw frames and the TCP queue, the CAN log, the
// statistics). The master routes the frames to them and runs their step in order; the entry points
// reach each service through it. The caller serialises every call.
#pragma once

#include "BufferTransfers.h"
#include "BusStatistics.h"
#include "CanLog.h"
#include "DictionaryLoads.h"
#include "ElementCopies.h"
#include "MasterContext.h"
#include "NodeIdentity.h"
#include "NodePresence.h"
#include "NvCommands.h"
#include "RawFrames.h"
#include "SdoJobs.h"

#include <vector>

namespace codrv {

class Master {
public:
    // rxCapacity: frames the port keeps between two steps of the master.
    Master(FramePort& port, const CO_DRV_PARAMS& params, size_t rxCapacity, LogFn log);
    // Every transfer on the wire ends with an abort to its node.
    ~Master();

    // The port is open: every node is started.
    void Start(uint64_t nowUs);
    // The master's step, once per millisecond: the frames that came, the time-outs, the presence
    // checks, the services' polls and the transfers that may start.
    void Tick(uint64_t nowUs);
    // Frames came between two steps: they are taken at once (answers reach their transfers, which
    // send their next frame; a finished transfer is seen finished, and the next one starts while
    // the bus has room).
    void Receive(uint64_t nowUs);
    // A service was given work between two steps: its transfer starts now, not at the next step.
    void StartTransfers();
    void FreezeTimer(bool frozen) { stats_.FreezeTimer(frozen); }

    void Statistic(CO_DRV_STATISTIC& s) const;
    void Presence(CO_NODES_PRESENCE& p) const { presence_.Fill(p); }
    // Restarts of the node seen since the master started, by either sign (NodePresence.h).
    uint32_t Restarts(uint8_t node) const { return presence_.Restarts(node); }
    uint32_t BootUps(uint8_t node) const { return presence_.BootUps(node); }
    uint32_t HeartbeatFalls(uint8_t node) const { return presence_.Falls(node); }
    // The node's restarts, heartbeats and the clock at one moment.
    void Life(uint8_t node, CO_NODE_LIFE& life) const;

    NodeIdentity& Identity() { return identity_; }
    ElementCopies& Elements() { return elements_; }
    DictionaryLoads& Loads() { return loads_; }
    NvCommands& Nv() { return nv_; }
    BufferTransfers& Buffers() { return buffers_; }
    RawFrames& Raw() { return raw_; }

private:
    void Route(const CanFrame& f);
    void TakeFrames();

    MasterContext ctx_;
    NodePresence presence_;
    SdoJobs jobs_;
    NodeIdentity identity_;
    ElementCopies elements_;
    DictionaryLoads loads_;
    NvCommands nv_;
    BufferTransfers buffers_;
    RawFrames raw_;
    CanLog canLog_;
    BusStatistics stats_;
    std::vector<CanFrame> rxBuffer_;
};

}  // namespace codrv
