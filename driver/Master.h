// The CANopen master of the library: node presence from heartbeats, identification, element
// copies with the SDO request FIFO (one queue per node, only its head on the wire), dictionary
// loads from the node and the disk cache, the non-volatile-memory commands, buffer transfers, raw
// frames, the TCP transfer queue, the CAN log and the statistics. It works on frames through a
// FramePort and on the time it is given; the caller serialises every call.
#pragma once

#include "CAN_OPEN_DLL.h"
#include "DictTable.h"
#include "FramePort.h"
#include "SdoClient.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace codrv {

using LogFn = std::function<void(int level, const std::string& text)>;

class Master {
public:
    Master(FramePort& port, const CO_DRV_PARAMS& params, LogFn log);
    ~Master();

    // The port is open: every node is started.
    void Start(uint64_t nowUs);
    void Tick(uint64_t nowUs);
    void FreezeTimer(bool frozen) { timerFrozen_ = frozen; }

    void Statistic(CO_DRV_STATISTIC& s) const;
    void Presence(CO_NODES_PRESENCE& p) const;

    bool InitNodeInfo(uint8_t node);
    bool GetNodeInfo(uint8_t node, CO_NODE_INFO& info) const;

    bool InitLofh(uint8_t node);
    bool LofhStatus(uint8_t node, hd_status& s) const;
    bool InitSoth(uint8_t node);
    bool SothStatus(uint8_t node, hd_status& s) const;
    bool InitLofn(uint8_t node, bool block);
    bool LofnStatus(uint8_t node, CO_LOFN_STATE& state, CO_LOFN_MESSAGE& message) const;
    int32_t LofnProgress(uint8_t node) const;
    int32_t OdSize(uint8_t node) const;

    bool GetElem(uint8_t node, int32_t abs, CO_OD_ELEM& e) const;
    bool Request(const CO_REQUEST& r);

    bool InitExpositor(uint8_t command, uint8_t node, bool force);
    bool ExpositorStatus(CO_EXPOSITOR_STATUS& s) const;

    bool BufTransmit(const uint16_t* words, uint16_t count, uint8_t node);
    bool BufInitReceive(uint8_t node);
    void BufStatus(CO_BUF_TRANSFER_STATUS& s) const;
    bool BufRxData(uint16_t* words, uint16_t* length) const;

    bool WriteRaw(const CO_CAN_MSG& m);
    void SetTcpTransfer(bool on);
    bool TakeTcpMsg(CO_CAN_MSG& m);

private:
    struct Job {
        SdoTransfer t;
        int tries = 0;
        int maxTries = 1;
        bool retryAborts = false;  // identification asks again after an abort too
        bool program = false;      // a request of the program: counts against the request FIFO
        bool lofn = false;
        int32_t abs = -1;
        std::function<void(const std::error_code&, SdoTransfer&)> done;
    };
    struct ElemCopy {
        DictRecord rec;
        int32_t updating = CO_UPDATING_DONE;
    };
    struct Expositor {
        bool started = false;
        bool running = false;
        bool pollPending = false;
        uint8_t command = 0;
        uint8_t status = 0;
        uint8_t progress = 0;
        std::string text;
        uint64_t startMs = 0, nextPollMs = 0;
        int readFailures = 0;
    };
    struct Node {
        bool present = false;
        bool everHeard = false;
        uint64_t lastHeartbeatMs = 0;
        bool alarm = false;
        int infoState = 0;  // 0 none, 1 running, 2 answered
        CO_NODE_INFO info{};
        bool identified = false;
        Identity identity;
        bool haveOd = false;
        std::vector<ElemCopy> od;
        struct {
            bool started = false, running = false;
            std::string message;
            int32_t percent = 0;
        } lofn;
        hd_status lofh{}, soth{};
        bool lofhStarted = false, sothStarted = false;
        Expositor expos;
        std::deque<Job> queue;
        std::optional<Job> active;
        std::unique_ptr<SdoClient> client;
    };

    static bool ValidNode(uint8_t node) { return node >= 1 && node <= 127; }
    void Queue(uint8_t node, Job job, bool front = false);
    Job Read(uint16_t index, uint8_t sub, int tries, std::function<void(const std::error_code&, SdoTransfer&)> done);
    void Account(const CanFrame& f);
    void Route(const CanFrame& f);
    void CheckResult(uint8_t node);
    void FailJobs(uint8_t node);
    void StartJobs();
    void CheckHeartbeats();
    void PollExpositors();
    void ExpositorEnd(Node& n, uint8_t status, const std::string& text);
    void IdentifyStep(uint8_t node, int step);
    void InstallOd(Node& n, const std::vector<DictRecord>& records);
    void SendNmt(uint8_t command, uint8_t node);
    void CanLog(const CanFrame& f);
    void FlushCanLog();
    int32_t LoadPercent() const;
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    FramePort& port_;
    CO_DRV_PARAMS params_;
    LogFn log_;
    bool extended_;
    std::array<Node, 128> nodes_;
    uint64_t nowMs_ = 0;
    uint32_t timer1ms_ = 0;
    bool timerFrozen_ = false;
    int programJobs_ = 0;
    int activeJobs_ = 0;
    int startFrom_ = 1;
    std::vector<CanFrame> rxBuffer_;

    // statistics
    int32_t rx_ = 0, rxSdo_ = 0, tx_ = 0, lost_ = 0, maxLoad_ = 0, sdoPerSecond_ = 0;
    int32_t sdoThisSecond_ = 0, sdoAttempts_ = 0, sdoTimeouts_ = 0;
    uint64_t second_ = 0;
    std::array<uint64_t, 10> loadBits_{};
    uint64_t loadSlot_ = 0;

    // buffer transfers
    struct {
        uint8_t node = 0;
        uint32_t status = CO_BUF_NOT_TAKEN;
        std::vector<uint16_t> words;
        uint64_t generation = 0;
    } bufRx_;
    struct {
        uint32_t status = CO_BUF_NOT_TAKEN;
        uint64_t generation = 0;
    } bufTx_;

    bool tcpEnabled_ = false;
    std::deque<CO_CAN_MSG> tcpQueue_;

    std::string canLogDir_;  // empty: no CAN log
    std::string canLogPending_;
    uint64_t canLogFlushMs_ = 0;
};

}  // namespace codrv
