// CAN interfaces through the plugins of Qt SerialBus (QCanBus): socketcan, peakcan, virtualcan and
// whichever others are installed, on the same frame path as the simulated network.
//
// Every device lives on one adapter thread of the process, which runs its own event loop, so the
// engine thread never waits for a plugin: frames pass through queues under the port's own lock, and
// an adapter that fails to open, drops away or goes bus-off shows in Error() instead of blocking
// anybody. The thread lives as long as the process's Qt application object (which the process
// must have) and keeps serving devices across closes and opens: virtualcan keeps the bus server of
// the process on it.
#pragma once

#include "FramePort.h"

#include <memory>
#include <string>
#include <vector>

namespace codrv {

struct QtAdapterKind {
    uint8_t id;          // CO_ADAPTER_*
    const char* plugin;  // name of the QCanBus plugin
    const char* title;   // shown in the adapter list
};

// Every kind with a fixed id, in id order.
const std::vector<QtAdapterKind>& QtAdapterKinds();
const QtAdapterKind* QtAdapterOfId(uint8_t id);

struct QtAdapter {
    uint8_t id;
    std::string name;  // "<title> (<interface>, <interface> ...)", at most 299 bytes
};
// The kinds whose plugin is installed and lists at least one interface, in id order.
std::vector<QtAdapter> ListQtAdapters();

// The environment variable that points virtualcan at a bus server other than the plugin's default
// (127.0.0.1:35468): "port" or "host:port".
inline constexpr const char* kVirtualCanServerVariable = "CAN_OPEN_DLL_VIRTUALCAN";

// The interface name handed to the plugin: a virtualcan name without a server address ("can0")
// gets the server of kVirtualCanServerVariable when it is set.
std::string QtInterfaceAddress(const std::string& plugin, const std::string& interfaceName);

class QtCanPort : public FramePort {
public:
    // An empty interfaceName takes the channel-th interface the plugin lists (0 the first).
    QtCanPort(std::string plugin, std::string interfaceName, int channel = 0);
    ~QtCanPort() override;
    QtCanPort(const QtCanPort&) = delete;
    QtCanPort& operator=(const QtCanPort&) = delete;

    bool Open(const PortConfig& config, std::string& error) override;
    bool Opening() const override;
    void Close() override;
    void Advance(uint64_t nowUs) override;
    bool Write(const CanFrame& frame) override;
    void Read(std::vector<CanFrame>& out) override;
    int32_t Error() const override;
    std::string Problem() const override;
    uint32_t BitRate() const override;
    uint32_t TakeDropped() override;
    size_t RxHighWater() const override;
    void OnReadable(Readable readable) override;

    // "<plugin>:<interface>" as the port was asked for.
    std::string Describe() const;

    struct Shared;

private:
    std::string plugin_, interface_;
    int channel_;
    std::shared_ptr<Shared> s_;
};

}  // namespace codrv
