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
};
using ClientRecord = std::shared_ptr<TClientData>;

// The client list with its lock and the status texts for the log. Any thread.
class TcpClientList {
public:
    // A connection from `peer` opened: the first record of that address whose client is not
    // connected is resumed (its queue is written first), else a new record is appended. A second
    // connection from a connected address (another client on that host, or behind the same NAT)
    // gets its own record instead of taking the first one's.
    ClientRecord Connect(const std::string& peer, uint64_t connection);
    // The connection ended: its record is marked disconnected and kept.
    void Disconnect(uint64_t connection);
    // The record the connection serves, none when it has none any more.
    ClientRecord Find(uint64_t connection, const std::string& peer) const;
    void AddSent(TClientData& client, uint32_t bytes);

    size_t Count() const;
    // Every record, in the order of first connection (tests and the status).
    std::vector<ClientRecord> Records() const;

    // One frame into the queue of every record, connected or not.
    void FanOut(const TCP_MSG& m);
    // Ages the queues: a disconnected record whose queue spans more than kReconnectSpan goes; a
    // connected one loses its oldest records until its queue spans at most kLaggerSpan. Losses
    // are reported at most once a second per record (nowMs: a steady clock in ms).
    void Age(int64_t nowMs);

    struct Traffic {
        bool sent = false;
        bool received = false;
        size_t records = 0;
    };
    // Whether any record was written to (or read from) since the last call; the record count.
    Traffic TakeTraffic();

    void Post(const std::string& text) { messages_.Push(text); }
    TThreadSafeQueue<std::string>& Messages() { return messages_; }

private:
    void ReportLoss(TClientData& c, int64_t nowMs);

    mutable std::mutex lock_;  // TCPClientsLock
    std::vector<ClientRecord> clients_;
    TThreadSafeQueue<std::string> messages_;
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

// What one tick has to show.
struct TcpRelayView {
    std::vector<std::string> lines;  // for the log, "hh:nn:ss: text"
    bool active = false;             // "S": the server listens
    bool transmit = false;           // "T": a client was written since the last tick
    bool receive = false;            // "R"
    std::string hint;                // of the status panel
    size_t records = 0;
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
    // Connections open now.
    size_t Connections() const;
    TcpClientList& Clients() { return clients_; }
    // The clock of the ageing reports and of the bind retries (steady ms); tests set their own.
    std::function<int64_t()> clock;

private:
    void FollowSetting(bool settingOn);

    TcpFrameSource& source_;
    TcpClientList clients_;
    std::unique_ptr<TcpServer> server_;
    bool wasActive_ = false;  // WasActive
    bool bindFailed_ = false;
    int64_t lastBindAttemptMs_ = 0;
};
