// The TCP relay of the CAN traffic: every frame the driver copies into its TCP-transfer queue is
// handed to every client record, and each client is written its queue as 18-byte records (see
// PackTcpRecord). A client that loses its connection keeps its record and its queue for a while,
// so a reconnection from its address gets what arrived meanwhile; a client that falls too far
// behind loses its oldest records.
//
// This unit holds the records and the steps of the relay's 100 ms tick; the sockets are
// TcpServer's, the window only shows what a tick returns. Nothing here touches a widget.
//
// Locks: TcpClientList's lock guards the list and every record's fields but the queue content,
// which the queue's own lock guards; the list lock is taken before a queue lock, never after.
#pragma once

#include "CAN_OPEN_DLL.h"
#include "service/Threadsafequeue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One CAN frame as the relay keeps it.
struct TCP_MSG {
    uint32_t Id = 0;
    uint8_t Data[8] = {};
    uint8_t Len = 0;
    uint32_t Time = 0;  // the driver's 1 ms stamp
};

// The wire record: Id, Data[0..3], Data[4..7], Len, Time, 0; little-endian, no framing, no
// padding. The frame format (11 or 29-bit identifier) and RTR are not carried.
constexpr size_t kTcpRecordSize = 18;
void PackTcpRecord(const TCP_MSG& m, uint8_t* out);
TCP_MSG TcpMsgFromDriver(const CO_CAN_MSG& m);

// Time-stamp units (the driver's milliseconds) a disconnected client's queue may span before the
// record goes, and a connected client's queue before its oldest records go.
constexpr uint32_t kReconnectSpan = 5000;
constexpr uint32_t kLaggerSpan = 300000;
// Records one client's queue holds at most: about two minutes of a saturated 1 Mbit/s bus.
constexpr size_t kClientQueueCap = size_t{1} << 20;

// What the relay allows any network peer, so that no client (or host) can stall the program or
// shut the others out. The defaults are the program's; tests choose smaller ones.
struct TcpRelayLimits {
    // Records one client's queue holds at most, and all queues together: each queue holds at most
    // its share of the whole (the whole divided by the number of client records).
    size_t queueCap = kClientQueueCap;
    size_t totalQueued = size_t{1} << 21;
    // Client records kept, connected or waiting for a reconnection: a new address beyond it takes
    // the place of the record disconnected longest.
    size_t maxRecords = 256;
    // Connections one address may hold open: the next one from that address takes over its oldest
    // (and with it that connection's record and queue).
    size_t perPeer = 8;
    // Records copied into queues by one tick: the frames a tick takes from the driver are this
    // divided by the records (at least tickFramesMin); what stays waits for the next tick.
    size_t tickPushes = 256 * 1024;
    size_t tickFramesMin = 1024;
    // Wall-clock ms a disconnected record is kept without a reconnection (besides the stamps'
    // span), and a connected client's queue may stay at its cap before its connection is closed.
    int64_t reconnectMs = 5000;
    int64_t stuckMs = 10000;
    // Log lines a tick hands the window, and texts waiting for later ticks (more are counted).
    size_t tickLines = 200;
    size_t pendingLines = 2000;
};

// One client address's record.
struct TClientData {
    TThreadSafeQueue<TCP_MSG> Queue;
    std::string PeerIP;
    // The connection that serves the record now (every connection has its own number).
    uint64_t ThreadId = 0;
    bool Connected = false;
    uint32_t BytesSent = 0;
    uint32_t PrevBytesSent = 0;
    uint32_t BytesReceived = 0;  // nothing a client sends is taken, so it stays 0
    uint32_t PrevBytesReceived = 0;

    // Records lost to the queue's limits since the last report, and when that was (steady ms).
    size_t lostToCap = 0;
    size_t lostToSpan = 0;
    int64_t lastLossReportMs = 0;
    bool lossReported = false;
    // Disconnections are numbered in their order: the smallest went longest ago.
    uint64_t disconnectOrder = 0;
    // When the tick first saw the record disconnected, and its queue at its cap (steady ms; -1 not).
    int64_t disconnectedSinceMs = -1;
    int64_t atCapSinceMs = -1;
    // The tick asks the server to close the record's connection.
    bool closeRequested = false;
};
using ClientRecord = std::shared_ptr<TClientData>;

// The client list with its lock and the status texts for the log. Any thread.
class TcpClientList {
public:
    // Set before the server starts.
    TcpRelayLimits limits;

    // A connection from `peer` opened: the first record of that address whose client is not
    // connected is resumed (its queue is written first), else a new record is appended (in place
    // of the record disconnected longest when the list is full). A second connection from a
    // connected address (another client on that host, or behind the same NAT) gets its own record
    // instead of taking the first one's.
    ClientRecord Connect(const std::string& peer, uint64_t connection);
    // A new connection takes over the record of an open one from its address (the one closed for
    // it): the record, queue and all, is the new connection's. False when the old one had none.
    bool TakeOver(uint64_t oldConnection, uint64_t newConnection);
    // The connection ended: its record is marked disconnected and kept.
    void Disconnect(uint64_t connection);
    // The record the connection serves, none when it has none any more.
    ClientRecord Find(uint64_t connection, const std::string& peer) const;
    void AddSent(TClientData& client, uint32_t bytes);
    // The connection's record asks to be closed (its client took nothing for too long).
    bool CloseRequested(uint64_t connection) const;

    size_t Count() const;
    // Every record, in the order of first connection (tests and the status).
    std::vector<ClientRecord> Records() const;
    // Records queued in all queues together.
    size_t Queued() const;

    // Frames into the queue of every record, connected or not, each queue cut to its share.
    void FanOut(const std::vector<TCP_MSG>& frames);
    void FanOut(const TCP_MSG& m) { FanOut(std::vector<TCP_MSG>{m}); }
    // The same within one tick's budget: the first tickPushes / records frames (at least
    // tickFramesMin) go and leave `frames`; the rest waits. Returns the records copied.
    size_t FanOutTick(std::vector<TCP_MSG>& frames);
    // The frames one tick may take now.
    size_t TickFrames() const;
    // Ages the records (nowMs: a steady clock in ms): a disconnected record whose queue spans more
    // than kReconnectSpan, or that has waited reconnectMs, goes; a connected one loses its oldest
    // records until its queue spans at most kLaggerSpan, and is asked to close when its queue has
    // stayed at its cap for stuckMs. Losses are reported at most once a second per record. True
    // when a connection is to be closed.
    bool Age(int64_t nowMs);

    struct Traffic {
        bool sent = false;
        bool received = false;
        size_t records = 0;
    };
    // Whether any record was written to (or read from) since the last call; the record count.
    Traffic TakeTraffic();

    // A text for the log; beyond pendingLines texts waiting, it is only counted.
    void Post(const std::string& text);
    // Up to `max` texts waiting, oldest first; a line that says how many were left out comes first
    // when any were.
    std::vector<std::string> TakeTexts(size_t max);
    TThreadSafeQueue<std::string>& Messages() { return messages_; }

private:
    void ReportLoss(TClientData& c, int64_t nowMs);
    // The cap of each queue now, and the frames of a tick's budget (list lock held).
    size_t QueueShare() const;
    size_t TickFramesLocked() const;
    void PushLocked(const std::vector<TCP_MSG>& frames);
    // Makes room for one more record (list lock held): the record disconnected longest goes.
    void DropOldestDisconnected();

    mutable std::mutex lock_;  // TCPClientsLock
    std::vector<ClientRecord> clients_;
    uint64_t disconnections_ = 0;
    TThreadSafeQueue<std::string> messages_;
    std::atomic<size_t> textsLost_{0};
};

// The driver's TCP-transfer queue.
class TcpFrameSource {
public:
    virtual ~TcpFrameSource() = default;
    virtual void SetCopying(bool on) = 0;
    virtual bool Take(CO_CAN_MSG& m) = 0;
};
// Through the driver's entry points; does nothing while the driver is not bound.
TcpFrameSource& DriverTcpSource();

class TcpServer;

// What one tick has to show, and the work it did.
struct TcpRelayView {
    std::vector<std::string> lines;  // for the log, "hh:nn:ss: text"
    bool active = false;             // "S": the server listens
    bool transmit = false;           // "T": a client was written since the last tick
    bool receive = false;            // "R"
    std::string hint;                // of the status panel
    size_t records = 0;
    size_t frames = 0;  // taken from the driver
    size_t pushes = 0;  // records copied into queues
    size_t queued = 0;  // records in all queues after the tick
};

// The relay: the client list, the server and the tick. GUI thread (the tick), the server's thread
// (the records).
class TcpRelay {
public:
    explicit TcpRelay(TcpFrameSource& source = DriverTcpSource());
    // Closes the listener and every connection and joins the server's thread.
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Where the server listens: every interface on port 5000, so that remote clients reach it.
    // Tests choose the loopback and port 0 (any free port).
    std::string address = "0.0.0.0";
    uint16_t port = 5000;
    // Seconds between attempts to open a port that could not be opened.
    static constexpr int64_t kBindRetryMs = 5000;

    // The 100 ms step: the log, the driver's copying, the fan-out and the ageing, the server
    // following the setting, and the indicators.
    TcpRelayView Tick(bool settingOn);

    bool Active() const;
    // The port the server listens on (the one chosen when `port` was 0), 0 when not listening.
    uint16_t ListeningPort() const;
    // Connections open now, and those of them whose client sends nothing more (a receive-only
    // client, or one gone without a word that the next write finds out).
    size_t Connections() const;
    size_t QuietConnections() const;
    TcpClientList& Clients() { return clients_; }
    // The clock of the ageing reports and of the bind retries (steady ms); tests set their own.
    std::function<int64_t()> clock;

private:
    void FollowSetting(bool settingOn);

    TcpFrameSource& source_;
    TcpClientList clients_;
    std::vector<TCP_MSG> taken_;  // frames taken from the driver that the budget left for later
    std::unique_ptr<TcpServer> server_;
    bool wasActive_ = false;  // WasActive
    bool bindFailed_ = false;
    int64_t lastBindAttemptMs_ = 0;
};
