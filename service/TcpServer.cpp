#include "service/TcpServer.h"

#include "common/Logger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Records copied out of a queue for one write, and bytes written to one client before the others
// get their turn.
constexpr size_t kBatchRecords = 512;
constexpr size_t kTurnBytes = 64 * 1024;

std::string ErrnoText(int error) { return std::strerror(error); }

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
    // The rest of a record begun (written only in part).
    uint8_t tail[kTcpRecordSize] = {};
    size_t tailLength = 0;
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
        ::listen(listenFd_, 16) != 0) {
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
    return record && !record->Queue.Empty();
}

bool TcpServer::IdTCPServer1Execute(Connection& c)
{
    // The record stays alive for the whole pass, whatever the tick removes meanwhile.
    const ClientRecord record = clients_.Find(c.id, c.peer);
    std::vector<TCP_MSG> batch;
    std::vector<uint8_t> bytes;
    size_t turn = 0;
    while (turn < kTurnBytes) {
        bytes.assign(c.tail, c.tail + c.tailLength);
        const size_t begun = c.tailLength;
        uint64_t first = 0;
        if (record) {
            first = record->Queue.Peek(batch, kBatchRecords);
            bytes.resize(begun + batch.size() * kTcpRecordSize);
            for (size_t i = 0; i < batch.size(); ++i) PackTcpRecord(batch[i], bytes.data() + begun + i * kTcpRecordSize);
        } else {
            batch.clear();
        }
        if (bytes.empty()) return true;
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            LogLineF(4, "TFormTCPServer::IdTCPServer1Execute: %s: %s", c.peer.c_str(), ErrnoText(errno).c_str());
            return false;
        }
        const size_t written = static_cast<size_t>(n);
        turn += written;
        if (written < begun) {
            // Still finishing the record begun.
            std::memmove(c.tail, c.tail + written, begun - written);
            c.tailLength = begun - written;
            return true;
        }
        const size_t fromBatch = written - begun;
        const size_t whole = fromBatch / kTcpRecordSize;
        const size_t part = fromBatch % kTcpRecordSize;
        c.tailLength = 0;
        if (part > 0) {
            // The rest of this record is the connection's now: it goes first next time.
            uint8_t record18[kTcpRecordSize];
            PackTcpRecord(batch[whole], record18);
            c.tailLength = kTcpRecordSize - part;
            std::memcpy(c.tail, record18 + part, c.tailLength);
        }
        if (record) {
            record->Queue.DropThrough(first + whole + (part > 0 ? 1 : 0));
            clients_.AddSent(*record, static_cast<uint32_t>(written));
        }
        if (written < bytes.size()) return true;  // the socket takes no more now
    }
    return true;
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
        if (connections_.load() >= kMaxConnections) {
            LogLineF(3, "TFormTCPServer::IdTCPServer1Connect: %zu connections open, one more refused", kMaxConnections);
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextConnection_++;
        c->peer = text;
        IdTCPServer1Connect(*c);
        open_.push_back(std::move(c));
        connections_ = open_.size();
    }
}

void TcpServer::Run()
{
    std::vector<pollfd> fds;
    char discard[4096];
    while (!stop_) {
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : open_) {
            short events = POLLIN | POLLRDHUP;
            if (HasPending(*c)) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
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
            if (revents & POLLIN) {
                // Nothing a client sends is used; its end closes the connection.
                for (int reads = 0; reads < 16; ++reads) {
                    const ssize_t n = ::recv(c.fd, discard, sizeof discard, MSG_DONTWAIT);
                    if (n > 0) continue;
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.broken = true;
                    break;
                }
            }
            if (revents & (POLLERR | POLLHUP | POLLRDHUP)) c.broken = true;
            if (!c.broken && (revents & POLLOUT)) c.broken = !IdTCPServer1Execute(c);
        }
        // Closed connections go; their records stay for a reconnection.
        for (auto it = open_.begin(); it != open_.end();) {
            if (!(*it)->broken) {
                ++it;
                continue;
            }
            IdTCPServer1Disconnect(**it);
            CloseFd((*it)->fd);
            it = open_.erase(it);
        }
        connections_ = open_.size();
        if (fds[1].revents & POLLIN) Accept();
    }
    for (auto& c : open_) {
        IdTCPServer1Disconnect(*c);
        CloseFd(c->fd);
    }
    open_.clear();
    connections_ = 0;
}
