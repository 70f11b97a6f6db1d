// The relay's TCP server: one listening socket and one I/O thread that accepts the connections and
// writes each client its queue. Every socket is non-blocking, so a client that stops reading holds
// nothing but its own queue (which the relay bounds), and neither the GUI thread nor another client
// ever waits for it. Nothing a client sends is taken: it is read and thrown away. A client that
// shuts down its sending side (a receive-only client) is still written to; an error of the
// connection, or a read of it that fails, ends it.
//
// A record goes only when all 18 bytes of it were accepted by the system, so a write that fails
// loses nothing still queued; bytes already in the system's buffer when a connection breaks are
// lost with it. Once a client sends nothing more (it may have gone without a word, which only the
// next write to it shows) a record goes only when the client has acknowledged it, so a
// reconnection gets again what the client that went did not take. A record begun but not finished
// is completed before anything else is written.
//
// One address holds at most TcpRelayLimits::perPeer connections: the next one from it takes over
// its oldest, record and all. With every connection taken, a new client takes the place of a broken
// connection, else of the oldest connection of the address that holds the most, so that a few
// hosts cannot lock the others out; a client that only receives is the last of its address to go.
#pragma once

#include "service/TcpRelay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpServer {
public:
    explicit TcpServer(TcpClientList& clients);
    // Stop().
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // GUI thread: opens the listening socket (address reuse on, so the server may stop and start
    // again at once) and starts the I/O thread. False with the reason when the port cannot be
    // opened.
    bool Start(const std::string& address, uint16_t port, std::string& error);
    // GUI thread: closes the listener and every connection (their records become disconnected)
    // and joins the I/O thread. The thread never waits on a socket, so this returns at once.
    void Stop();
    bool Active() const { return thread_.joinable(); }
    uint16_t Port() const { return boundPort_; }
    // Any thread: queued records are waiting to be written.
    void Wake();
    size_t Connections() const { return connections_.load(); }
    // Connections whose client sends nothing more (shut down its sending side, or went).
    size_t QuietConnections() const { return quiet_.load(); }

    // Connections open at once; a newcomer beyond them takes the place of another.
    static constexpr size_t kMaxConnections = 64;
    // Clients that keep coming close another connection each: the debug log says so at most once
    // in this many ms, and counts the others into its next line.
    static constexpr int64_t kEvictionLineMs = 1000;

private:
    struct Connection;
    void Run();
    void Accept();
    // The three steps of a connection's life.
    void IdTCPServer1Connect(Connection& c);
    // Writes as much of the client's queue as the socket takes now; false when the connection broke.
    bool IdTCPServer1Execute(Connection& c);
    void IdTCPServer1Disconnect(Connection& c);
    // Whether the connection has bytes waiting (its record's queue or a record begun).
    bool HasPending(const Connection& c) const;
    // Removes from the record's queue what the client has acknowledged.
    void Acknowledged(Connection& c, TClientData* record);
    // The connection goes: what it had acknowledged leaves its record's queue, the record becomes
    // disconnected unless `keepRecord` (taken over), and the socket is closed.
    void Close(Connection& c, bool keepRecord);
    // Reads (and drops) what the client sent; its end marks the connection quiet, an error broken.
    void Drain(Connection& c);
    // Removes a connection closed from the list.
    void Forget(const Connection& c);
    size_t PeerConnections(const std::string& peer) const;
    // The connection that goes when every place is taken and a new client comes (open_ not empty).
    Connection& MakesRoom() const;
    // A connection closed for a newcomer: the line goes to the debug log when the last one went
    // at least kEvictionLineMs ago (with the count of those left out since), else it is counted.
    void LogEviction(int level, const std::string& line);
    // The count of the lines left out, once their second is over (or at the end, at once).
    void LogEvictionsHeld(bool atEnd);
    // How long the I/O thread may wait before the count is due; -1 when none is held.
    int EvictionsDueMs() const;

    TcpClientList& clients_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t boundPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> quiet_{0};
    uint64_t nextConnection_ = 1;
    std::vector<std::unique_ptr<Connection>> open_;  // the I/O thread's only
    // The I/O thread's only: when the last eviction line went (steady ms), and those left out since.
    int64_t evictionLineMs_ = 0;
    bool evictionLogged_ = false;
    size_t evictionsHeld_ = 0;
    std::thread thread_;
};
