#include "TcpRelayBench.h"

#include "CanFrame.h"
#include "service/TcpRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using WallClock = std::chrono::steady_clock;

// Frames made on demand, all at one stamp (so no client ever counts as lagging).
struct SyntheticSource : TcpFrameSource {
    void SetCopying(bool) override {}
    bool Take(CO_CAN_MSG& m) override
    {
        if (pending == 0) return false;
        --pending;
        m = CO_CAN_MSG{};
        m.id = 0x181 + static_cast<uint32_t>(made % 64);
        m.length = 8;
        for (int b = 0; b < 8; ++b) m.data[b] = static_cast<uint8_t>(made >> (b * 8));
        m.time_stamp = 1;
        ++made;
        return true;
    }
    uint64_t pending = 0;
    uint64_t made = 0;
};

// A client that reads as fast as the loopback gives, counting whole records; each from a loopback
// address of its own (one address holds only a few connections).
class Reader {
public:
    Reader(uint16_t port, int number)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100u + static_cast<uint32_t>(number));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
        thread_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                bytes_ += static_cast<uint64_t>(n);
            }
        });
    }
    ~Reader()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    uint64_t Records() const { return bytes_.load() / kTcpRecordSize; }

private:
    int fd_ = -1;
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

// Frames per second of a bus at 1 MBit/s carrying nothing but 8-byte data frames, back to back.
double SaturatedBusFramesPerSecond()
{
    codrv::CanFrame f;
    f.id = 0x181;
    f.len = 8;
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(0x55 + b);
    return 1e6 / codrv::FrameBitLength(f);
}

// A relay on the loopback with its clients connected.
struct RelayWithReaders {
    explicit RelayWithReaders(int clients) : relay(source)
    {
        relay.address = "127.0.0.1";
        relay.port = 0;
        relay.Tick(true);
        for (int i = 0; i < clients; ++i) readers.push_back(std::make_unique<Reader>(relay.ListeningPort(), i));
        while (relay.Clients().Count() < static_cast<size_t>(clients))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SyntheticSource source;
    TcpRelay relay;
    std::vector<std::unique_ptr<Reader>> readers;
};

struct FanOutResult {
    double framesPerSecond = 0;  // per client
    bool complete = false;
};

FanOutResult FanOut(int clients, uint64_t frames)
{
    RelayWithReaders r(clients);
    SyntheticSource& source = r.source;
    TcpRelay& relay = r.relay;
    const auto& readers = r.readers;
    const auto start = WallClock::now();
    const auto slowest = [&] {
        uint64_t least = UINT64_MAX;
        for (const auto& r : readers) least = std::min(least, r->Records());
        return least;
    };
    // Batches as the slowest client drains them: the queues stay short, well within each one's
    // share of the relay's bound, so nothing is dropped.
    constexpr uint64_t kBatch = 20000;
    const uint64_t ahead = std::min<uint64_t>(4 * kBatch, relay.Clients().limits.totalQueued / clients / 2);
    while (slowest() < frames) {
        if (source.made < frames && source.made - slowest() < ahead) {
            source.pending = std::min(kBatch, frames - source.made);
            relay.Tick(true);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (WallClock::now() - start > std::chrono::seconds(60)) return {};
    }
    const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    return {frames / seconds, true};
}

// Mean wall time of a tick that fans out a saturated bus's 100 ms of frames to 32 clients.
double TickMicroseconds(int clients, uint64_t framesPerTick, int ticks)
{
    RelayWithReaders r(clients);
    SyntheticSource& source = r.source;
    TcpRelay& relay = r.relay;
    double total = 0;
    for (int t = 0; t < ticks; ++t) {
        source.pending = framesPerTick;
        const auto start = WallClock::now();
        relay.Tick(true);
        total += std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return total / ticks;
}

// Mean and longest wall time of a tick with every client record taken (half of them waiting for a
// reconnection) while the driver offers more frames than a tick takes: the tick's budget bounds it.
std::pair<double, double> FloodTickMicroseconds(int ticks)
{
    SyntheticSource source;
    TcpRelay relay(source);
    relay.address = "127.0.0.1";
    relay.port = 0;
    relay.Tick(true);
    TcpClientList& clients = relay.Clients();
    const size_t records = clients.limits.maxRecords;
    for (size_t i = 0; i < records; ++i) {
        clients.Connect("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 1000 + i);
        if (i % 2) clients.Disconnect(1000 + i);
    }
    double total = 0, longest = 0;
    for (int t = 0; t < ticks; ++t) {
        source.pending = 20000;
        const auto start = WallClock::now();
        relay.Tick(true);
        const double us = std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
        total += us;
        longest = std::max(longest, us);
    }
    return {total / ticks, longest};
}

}  // namespace

void PrintTcpRelay()
{
    const double bus = SaturatedBusFramesPerSecond();
    std::printf("\nTCP relay: synthetic 8-byte frames fanned out to loopback clients (wall clock)\n");
    std::printf("  a saturated 1 MBit/s bus of 8-byte frames carries %.0f frames/s\n", bus);
    std::printf("  %-8s %14s %10s\n", "clients", "frames/s each", "buses");
    for (int clients : {1, 8, 32}) {
        const uint64_t frames = clients == 1 ? 2000000 : clients == 8 ? 1000000 : 400000;
        const FanOutResult r = FanOut(clients, frames);
        if (!r.complete) {
            std::printf("  %-8d %14s %10s\n", clients, "(timed out)", "-");
            continue;
        }
        std::printf("  %-8d %14.0f %10.1f\n", clients, r.framesPerSecond, r.framesPerSecond / bus);
    }
    const uint64_t perTick = static_cast<uint64_t>(bus / 10);
    std::printf("  one 100 ms tick of a saturated bus (%llu frames) to 32 clients: %.0f us\n",
                static_cast<unsigned long long>(perTick), TickMicroseconds(32, perTick, 50));
    const auto [mean, longest] = FloodTickMicroseconds(50);
    std::printf("  a tick with 256 client records under a flood of frames (its budget of copies): mean %.0f us, "
                "longest %.0f us\n",
                mean, longest);
}
