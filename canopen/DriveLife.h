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
// neither sign (a second one whose boot-up is lost too, before the drive is started again) is not
// seen here: an operation that must also catch that reads back what it relies on.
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
    };
    // The restarts so far; false when they cannot be had.
    using RestartCounter = std::function<bool(uint8_t node, Restarts& counts)>;
    // Restarts so far, every sign together; false when the count cannot be had. A watch on such a
    // count takes every restart for one with a boot-up.
    using BootCounter = std::function<bool(uint8_t node, uint32_t& count)>;
    // The driver library's count (_CO_get_node_boot_count).
    static bool DriverBootUps(uint8_t node, uint32_t& count);
    // The driver library's counts by sign (_CO_get_node_restart_counts); a library without them
    // counts only boot-up messages (_CO_get_node_boot_count).
    static bool DriverRestarts(uint8_t node, Restarts& counts);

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
};
