// One watch of a drive's life for every long device operation: taken when the operation starts,
// asked at each of its steps and once more before it reports its end, it answers "has this drive
// restarted since I started?", and how that showed.
//
// The driver counts the restarts of each node by either sign a restart gives (driver/README.md,
// Nodes). A drive's boot-up message comes when its start-up ends, before it answers anything again,
// so an operation that asks after its last answer has come sees every restart that answer could
// have come from. When the boot-up is lost on the bus, the drive's heartbeat shows the restart
// instead: it falls from operational to pre-operational (the driver started it at its last boot-up).
// That sign comes with the drive's next heartbeat, so answers of the new life may come before it; it
// also comes when the drive only left operational state (by its error behaviour, or another
// master's command) without restarting. Sign() tells the two apart: after a boot-up what the drive
// held in RAM is gone, after a fall seen only by the heartbeat it may be. A restart that gives
// neither sign is not seen here: an operation that must also catch that reads back what it relies
// on.
//
// So the drive's answers alone cannot tell an operation that they all came from one life: the last
// of them may have come from a new life whose restart the next heartbeat is yet to show. A success
// about what the drive holds is said only once the life is confirmed: AwaitHeartbeat() when the last
// answer has come, then Confirmation() once per step until a heartbeat of the node received after
// it shows no restart (at most a heartbeat period and a margin later; a drive whose heartbeat does
// not come meanwhile counts as one that does not answer).
//
// The watch is taken on one thread and asked on the one that steps the operation; its words are
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class DriveLife {
public:
    // The restarts of a node the driver has seen so far, by their sign.
    struct Restarts {
        uint32_t bootUps = 0;
        uint32_t heartbeatFalls = 0;
        uint32_t Total() const { return bootUps + heartbeatFalls; }
        // The node's heartbeats, read no later than the counts above (so that a heartbeat counted
        // here has its fall counted there), with the time between its last two and the driver's
        // clock; `heartbeatsKnown` is false for a counter that does not give them.
        bool heartbeatsKnown = false;
        uint32_t heartbeats = 0;
        uint32_t heartbeatPeriodMs = 0;
        uint32_t nowMs = 0;
    };
    // The restarts so far; false when they cannot be had.
    using RestartCounter = std::function<bool(uint8_t node, Restarts& counts)>;
    // Restarts so far, every sign together; false when the count cannot be had. A watch on such a
    // count takes every restart for one with a boot-up.
    using BootCounter = std::function<bool(uint8_t node, uint32_t& count)>;
    // The driver library's count (_CO_get_node_boot_count).
    static bool DriverBootUps(uint8_t node, uint32_t& count);
    // The driver library's counts by sign (_CO_get_node_restart_counts); a library without them
    // counts only boot-up messages (_CO_get_node_boot_count). The heartbeats come from
    // _CO_get_node_life, when the library has it.
    static bool DriverRestarts(uint8_t node, Restarts& counts);

    // The longest wait for the heartbeat that confirms a life: the drive's heartbeat period (as
    // the driver last measured it, else kUnknownPeriodMs) and half of it again, plus kMarginMs.
    static constexpr uint32_t kUnknownPeriodMs = 5000;
    static constexpr uint32_t kMarginMs = 200;
    static uint32_t ConfirmationLimitMs(uint32_t heartbeatPeriodMs);

    enum class Sign {
        None,           // no restart since Start
        BootUp,         // a boot-up message came: the drive restarted
        HeartbeatOnly,  // only the heartbeat fell to pre-operational: the drive may have restarted
    };

    DriveLife();
    explicit DriveLife(BootCounter counter);
    explicit DriveLife(RestartCounter counter);

    // The operation starts on the node: the drive's present life is the one watched.
    void Start(uint8_t node);
    // The operation no longer watches (it ended); Restarted is false until the next Start.
    void Stop();
    bool Watching() const { return watching_.load(); }
    uint8_t Node() const { return node_.load(); }

    // True once the drive has restarted since Start (either sign); it stays true until the next
    // Start. A node whose count cannot be had never restarted (the driver gives no count).
    bool Restarted();
    // How the restarts since Start showed: BootUp when a boot-up message came among them.
    Sign RestartSign();

    enum class Life {
        Pending,    // no heartbeat since AwaitHeartbeat yet
        Confirmed,  // a heartbeat came after it, and no restart since Start
        Restarted,  // the drive restarted since Start (RestartSign tells how)
        Silent,     // no heartbeat within ConfirmationLimitMs: a drive that does not answer
    };
    // The operation's last answer has come: what it read or wrote is the drive's once a heartbeat
    // received from now on confirms the life. A counter without heartbeats confirms at once.
    void AwaitHeartbeat();
    // Where the confirmation stands; never waits. Pending until AwaitHeartbeat.
    Life Confirmation();

private:
    // The counts now; false when they cannot be had. The first counts had after Start are the
    // baseline when none could be had at Start.
    bool Counts(Restarts& now);

    RestartCounter counter_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> restarted_{false};
    std::atomic<bool> counted_{false};
    std::atomic<uint8_t> node_{0};
    std::atomic<uint32_t> bootUps_{0};
    std::atomic<uint32_t> restarts_{0};
    std::atomic<bool> awaiting_{false};
    std::atomic<bool> awaitKnown_{false};  // the counter gave heartbeats at AwaitHeartbeat
    std::atomic<uint32_t> awaitHeartbeats_{0};
    std::atomic<uint32_t> awaitMs_{0};
    std::atomic<uint32_t> awaitLimitMs_{0};
    std::atomic<bool> confirmed_{false};
};
