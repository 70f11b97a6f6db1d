// A TCP client of the relay for tests: connects to the loopback, reads whole 18-byte records with
// a bound on the wait, and can stop reading or close at any point.
#pragma once

#include "service/TcpRelay.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct RelayRecord {
    uint32_t id = 0;
    uint8_t data[8] = {};
    uint8_t len = 0;
    uint32_t time = 0;
    uint8_t tail = 0xFF;
};

inline RelayRecord UnpackRecord(const uint8_t* b)
{
    RelayRecord r;
    r.id = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::memcpy(r.data, b + 4, 8);
    r.len = b[12];
    r.time = uint32_t(b[13]) | uint32_t(b[14]) << 8 | uint32_t(b[15]) << 16 | uint32_t(b[16]) << 24;
    r.tail = b[17];
    return r;
}

class TcpTestClient {
public:
    // Connects to 127.0.0.1:port (from the loopback address `from`, when given); Connected() tells
    // whether it worked. A small receive buffer makes a client that stops reading fill up soon.
    explicit TcpTestClient(uint16_t port, int receiveBuffer = 0, const char* from = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TcpTestClient() { Close(); }
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;

    bool Connected() const { return connected_; }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Says it sends nothing more (a receive-only client); it goes on reading.
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
    // Whether the server ends the connection within timeoutMs; what arrives meanwhile is kept.
    bool EndedByServer(int timeoutMs = 5000)
    {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            uint8_t chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }

    // Reads until `count` records in all have arrived or `timeoutMs` passed without a byte.
    std::vector<RelayRecord> Read(size_t count, int timeoutMs = 5000)
    {
        while (buffer_.size() / kTcpRecordSize < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            uint8_t chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        return Take();
    }
    // Whatever whole records arrived, without waiting.
    std::vector<RelayRecord> Take()
    {
        std::vector<RelayRecord> out;
        const size_t whole = buffer_.size() / kTcpRecordSize;
        for (size_t i = 0; i < whole; ++i) out.push_back(UnpackRecord(buffer_.data() + i * kTcpRecordSize));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole * kTcpRecordSize));
        return out;
    }
    // Bytes of a record begun and not finished.
    size_t Partial() const { return buffer_.size() % kTcpRecordSize; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::vector<uint8_t> buffer_;
};
