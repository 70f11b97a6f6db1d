// One watch of a drive's life for every long device operation: taken when the operation starts,
// asked at each of its steps and once more before it reports its end, it answers "has this drive
// restarted since I started?".
//
// A drive says it restarted by its boot-up message, which the driver counts per node. The boot-up
// of a drive comes when its start-up ends, before it answers anything again, so an operation that
// asks after its last answer has come sees every restart that answer could have come from. A
// restart whose boot-up never reached the bus is not seen here: an operation that must also catch
// that reads back what it relies on.
//
// The watch is taken on one thread and asked on the one that steps the operation; its words are
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class DriveLife {
public:
    // Boot-up messages the node has sent so far; false when the count cannot be had.
    using BootCounter = std::function<bool(uint8_t node, uint32_t& count)>;
    // The driver library's count (_CO_get_node_boot_count).
    static bool DriverBootUps(uint8_t node, uint32_t& count);

    DriveLife();
    explicit DriveLife(BootCounter counter);

    // The operation starts on the node: the drive's present life is the one watched.
    void Start(uint8_t node);
    // The operation no longer watches (it ended); Restarted is false until the next Start.
    void Stop();
    bool Watching() const { return watching_.load(); }
    uint8_t Node() const { return node_.load(); }

    // True once the drive has sent a boot-up message since Start; it stays true until the next Start.
    // A node whose count cannot be had never restarted (the driver gives no count).
    bool Restarted();

private:
    BootCounter counter_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> restarted_{false};
    std::atomic<bool> counted_{false};
    std::atomic<uint8_t> node_{0};
    std::atomic<uint32_t> bootUps_{0};
};
