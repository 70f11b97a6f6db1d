#include "service/TcpServer.h"

#include "common/Logger.h"

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Records copied out of a queue for one write, and bytes written to one client before the others
// get their turn.
constexpr size_t kBatchRecords = 512;
constexpr size_t kTurnBytes = 64 * 1024;
// How often acknowledgements are looked for while some are awaited.
constexpr int kAckPollMs = 20;

std::string ErrnoText(int error) { return std::strerror(error); }

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct TcpServer::Connection {
    int fd = -1;
    uint64_t id = 0;
    std::string peer;
    // The rest of a record begun (written only in part), and its number in the queue.
    uint8_t tail[kTcpRecordSize] = {};
    size_t tailLength = 0;
    uint64_t tailNumber = 0;
    // The number of the next record to write (below the queue's front: from the front).
    uint64_t next = 0;
    // Bytes handed to the system, and (once the client sends nothing more) the writes it has not
    // acknowledged yet: the bytes written through the write, the records complete through it.
    uint64_t written = 0;
    std::deque<std::pair<uint64_t, uint64_t>> unacked;
    // The client shut down its sending side: nothing is read any more, it is still written to.
    bool readClosed = false;
    bool broken = false;
};

TcpServer::TcpServer(TcpClientList& clients) : clients_(clients) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(const std::string& address, uint16_t port, std::string& error)
{
    if (Active()) return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "invalid address " + address;
        return false;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = ErrnoText(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        error = ErrnoText(errno);
        CloseFd(listenFd_);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = ntohs(bound.sin_port);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = ErrnoText(errno);
        CloseFd(listenFd_);
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TcpServer::Stop()
{
    if (!thread_.joinable()) return;
    stop_ = true;
    Wake();
    thread_.join();
    CloseFd(listenFd_);
    CloseFd(wakeFd_);
    boundPort_ = 0;
}

void TcpServer::Wake()
{
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Already signalled (the counter is full): the thread wakes anyway.
    }
}

void TcpServer::IdTCPServer1Connect(Connection& c) { clients_.Connect(c.peer, c.id); }

void TcpServer::IdTCPServer1Disconnect(Connection& c) { clients_.Disconnect(c.id); }

bool TcpServer::HasPending(const Connection& c) const
{
    if (c.tailLength > 0) return true;
    const ClientRecord record = clients_.Find(c.id, c.peer);
    return record && record->Queue.EndNumber() > c.next;
}

void TcpServer::Acknowledged(Connection& c, TClientData* record)
{
    if (c.unacked.empty()) return;
    // What the system holds still unacknowledged (sent or not) of what was handed to it.
    int held = 0;
    if (::ioctl(c.fd, SIOCOUTQ, &held) != 0 || held < 0) return;
    const uint64_t acknowledged = c.written - std::min<uint64_t>(static_cast<uint64_t>(held), c.written);
    uint64_t through = 0;
    while (!c.unacked.empty() && c.unacked.front().first <= acknowledged) {
        through = c.unacked.front().second;
        c.unacked.pop_front();
    }
    if (record && through > 0) record->Queue.DropThrough(through);
}

bool TcpServer::IdTCPServer1Execute(Connection& c)
{
    // The record stays alive for the whole pass, whatever the tick removes meanwhile.
    const ClientRecord record = clients_.Find(c.id, c.peer);
    Acknowledged(c, record.get());
    std::vector<TCP_MSG> batch;
    std::vector<uint8_t> bytes;
    size_t turn = 0;
    while (turn < kTurnBytes) {
        bytes.assign(c.tail, c.tail + c.tailLength);
        const size_t begun = c.tailLength;
        uint64_t first = c.next;
        if (record) {
            first = record->Queue.PeekFrom(c.next, batch, kBatchRecords);
            bytes.resize(begun + batch.size() * kTcpRecordSize);
            for (size_t i = 0; i < batch.size(); ++i) PackTcpRecord(batch[i], bytes.data() + begun + i * kTcpRecordSize);
        } else {
            batch.clear();
        }
        if (bytes.empty()) {
            c.next = first;  // records dropped meanwhile are not waited for
            return true;
        }
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            LogLineF(4, "TFormTCPServer::IdTCPServer1Execute: %s: %s", c.peer.c_str(), ErrnoText(errno).c_str());
            return false;
        }
        const size_t written = static_cast<size_t>(n);
        turn += written;
        c.written += written;
        uint64_t complete = 0;  // the records complete through this write, 0 none
        if (written < begun) {
            // Still finishing the record begun.
            std::memmove(c.tail, c.tail + written, begun - written);
            c.tailLength = begun - written;
        } else {
            if (begun > 0) complete = c.tailNumber + 1;
            const size_t fromBatch = written - begun;
            const size_t whole = fromBatch / kTcpRecordSize;
            const size_t part = fromBatch % kTcpRecordSize;
            c.tailLength = 0;
            if (whole > 0) complete = first + whole;
            c.next = first + whole;
            if (part > 0) {
                // The rest of this record is the connection's now: it goes first next time.
                uint8_t record18[kTcpRecordSize];
                PackTcpRecord(batch[whole], record18);
                c.tailLength = kTcpRecordSize - part;
                std::memcpy(c.tail, record18 + part, c.tailLength);
                c.tailNumber = first + whole;
                c.next = first + whole + 1;
            }
        }
        if (record) {
            // A client that sends nothing more may be gone without a word, which only the next
            // write shows: what it is written stays queued until it acknowledges it.
            if (complete > 0 && c.readClosed) c.unacked.emplace_back(c.written, complete);
            else if (complete > 0) record->Queue.DropThrough(complete);
            clients_.AddSent(*record, static_cast<uint32_t>(written));
        }
        if (written < bytes.size()) return true;  // the socket takes no more now
    }
    return true;
}

void TcpServer::Close(Connection& c, bool keepRecord)
{
    if (!keepRecord) {
        const ClientRecord record = clients_.Find(c.id, c.peer);
        Acknowledged(c, record.get());
        IdTCPServer1Disconnect(c);
    }
    CloseFd(c.fd);
}

void TcpServer::Forget(const Connection& c)
{
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (it->get() == &c) {
            open_.erase(it);
            break;
        }
    connections_ = open_.size();
}

void TcpServer::Drain(Connection& c)
{
    // Nothing a client sends is used. The end of what it sends is not its end: a receive-only
    // client shuts down its sending side and goes on reading.
    char discard[4096];
    for (int reads = 0; reads < 16 && !c.readClosed; ++reads) {
        const ssize_t n = ::recv(c.fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {
            c.readClosed = true;
            LogLineF(5, "TFormTCPServer: %s sends nothing more; it is still written to", c.peer.c_str());
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.broken = true;
        }
        break;
    }
}

size_t TcpServer::PeerConnections(const std::string& peer) const
{
    return static_cast<size_t>(std::count_if(open_.begin(), open_.end(), [&](const auto& c) { return c->peer == peer; }));
}

TcpServer::Connection& TcpServer::MakesRoom() const
{
    // A broken connection goes first; else the oldest of the address that holds the most (of
    // several such, the one whose candidate is oldest), a client that only receives (which a
    // receive-only tool is, and which may have gone without a word) after the others of its
    // address.
    Connection* best = nullptr;
    size_t bestCount = 0;
    for (const auto& c : open_) {
        const size_t count = c->broken ? SIZE_MAX : PeerConnections(c->peer);
        const bool better = !best || count > bestCount ||
                            (count == bestCount && (c->readClosed < best->readClosed ||
                                                    (c->readClosed == best->readClosed && c->id < best->id)));
        if (better) {
            best = c.get();
            bestCount = count;
        }
    }
    return *best;
}

void TcpServer::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                LogLineF(3, "TFormTCPServer::IdTCPServer1Connect: accept: %s", ErrnoText(errno).c_str());
            if (errno == ECONNABORTED || errno == EINTR) continue;
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const uint64_t id = nextConnection_++;
        // One host holds at most its share of the connections: its oldest makes room, and the
        // newcomer (most likely that client again) resumes its record.
        const bool full = open_.size() >= kMaxConnections;
        size_t fromPeer = 0;
        Connection* oldest = nullptr;
        for (const auto& o : open_) {
            if (o->peer == text) {
                ++fromPeer;
                if (!oldest || o->id < oldest->id) oldest = o.get();
            }
            // With every place taken, what the clients did since the last look counts too.
            if (full && !o->broken) Drain(*o);
        }
        bool tookOver = false;
        if (oldest && fromPeer >= clients_.limits.perPeer) {
            const ClientRecord record = clients_.Find(oldest->id, oldest->peer);
            Acknowledged(*oldest, record.get());
            tookOver = clients_.TakeOver(oldest->id, id);
            LogEviction(4, "TFormTCPServer::IdTCPServer1Connect: " + std::string(text) + " holds " +
                               std::to_string(fromPeer) + " connections; its oldest is closed for the new one");
            Close(*oldest, tookOver);
            Forget(*oldest);
        } else if (full) {
            // Every place is taken: the newcomer takes one from the address that holds the most,
            // so that a few hosts cannot keep all of them.
            Connection& room = MakesRoom();
            LogEviction(3, "TFormTCPServer::IdTCPServer1Connect: " + std::to_string(kMaxConnections) +
                               " connections open; " + room.peer + "'s oldest" +
                               (room.broken ? " broken" : room.readClosed ? " receive-only" : "") + " connection (of " +
                               std::to_string(PeerConnections(room.peer)) + ") makes room for " + text);
            Close(room, false);
            Forget(room);
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = id;
        c->peer = text;
        if (!tookOver) IdTCPServer1Connect(*c);
        open_.push_back(std::move(c));
        connections_ = open_.size();
    }
}

void TcpServer::LogEviction(int level, const std::string& line)
{
    const int64_t now = SteadyMs();
    if (evictionLogged_ && now - evictionLineMs_ < kEvictionLineMs) {
        ++evictionsHeld_;
        return;
    }
    if (evictionsHeld_ > 0)
        LogLine(level, line + " (" + std::to_string(evictionsHeld_) + " more closed for newcomers since the last line)");
    else
        LogLine(level, line);
    evictionsHeld_ = 0;
    evictionLineMs_ = now;
    evictionLogged_ = true;
}

void TcpServer::LogEvictionsHeld(bool atEnd)
{
    if (evictionsHeld_ == 0) return;
    const int64_t now = SteadyMs();
    if (!atEnd && now - evictionLineMs_ < kEvictionLineMs) return;
    LogLineF(3, "TFormTCPServer::IdTCPServer1Connect: %zu more connections closed for newcomers since the last line",
             evictionsHeld_);
    evictionsHeld_ = 0;
    evictionLineMs_ = now;
}

int TcpServer::EvictionsDueMs() const
{
    if (evictionsHeld_ == 0) return -1;
    return static_cast<int>(std::clamp<int64_t>(evictionLineMs_ + kEvictionLineMs - SteadyMs(), 0, kEvictionLineMs));
}

void TcpServer::Run()
{
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        bool waitingForAcks = false;
        for (const auto& c : open_) {
            short events = c->readClosed ? 0 : POLLIN;
            if (HasPending(*c)) events |= POLLOUT;
            waitingForAcks = waitingForAcks || !c->unacked.empty();
            fds.push_back({c->fd, events, 0});
        }
        // Acknowledgements raise no event: while some are awaited the thread looks again soon; so it
        // does when the count of eviction lines left out is due.
        int waitMs = waitingForAcks ? kAckPollMs : -1;
        if (const int due = EvictionsDueMs(); due >= 0) waitMs = waitMs < 0 ? due : std::min(waitMs, due);
        if (::poll(fds.data(), fds.size(), waitMs) < 0) {
            if (errno == EINTR) continue;
            LogLineF(2, "TFormTCPServer: poll: %s", ErrnoText(errno).c_str());
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(wakeFd_, &count, sizeof count) < 0) {
                // Nothing to take: a spurious wake.
            }
        }
        if (stop_) break;
        for (size_t i = 0; i < open_.size(); ++i) {
            Connection& c = *open_[i];
            const short revents = fds[i + 2].revents;
            if (revents & POLLIN) Drain(c);
            if (revents & (POLLERR | POLLHUP | POLLNVAL)) c.broken = true;
            if (!c.broken && clients_.CloseRequested(c.id)) c.broken = true;
            if (!c.broken && (revents & POLLOUT)) c.broken = !IdTCPServer1Execute(c);
            if (!c.broken && !c.unacked.empty()) {
                const ClientRecord record = clients_.Find(c.id, c.peer);
                Acknowledged(c, record.get());
            }
        }
        // Closed connections go; their records stay for a reconnection.
        for (auto it = open_.begin(); it != open_.end();) {
            if (!(*it)->broken) {
                ++it;
                continue;
            }
            Close(**it, false);
            it = open_.erase(it);
        }
        connections_ = open_.size();
        if (fds[1].revents & POLLIN) Accept();
        quiet_ = static_cast<size_t>(
            std::count_if(open_.begin(), open_.end(), [](const auto& c) { return c->readClosed; }));
        LogEvictionsHeld(false);
    }
    LogEvictionsHeld(true);
    for (auto& c : open_) Close(*c, false);
    open_.clear();
    connections_ = 0;
    quiet_ = 0;
}
