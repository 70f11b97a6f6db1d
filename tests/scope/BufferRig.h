// The recording-buffer download against the simulated drives' recorders: the shipped SD-4 (node 3:
// 8 channels, 32-bit points, block transfer) and FC-7 (node 9: 4 channels, 16-bit, no block), and
// drives of generated models for the other shapes. One step of the download per millisecond of bus
// time, with the main tick's SlowUpdater and the GUI work after it; every request the driver is
// offered is recorded.
#pragma once

#include "canopen/FakeCoreWindow.h"
#include "canopen/NetworkCore.h"
#include "canopen/SimNode.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "scope/BufDownloader.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDialogs.h"

#include <array>
#include <utility>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

struct OfferedRequest {
    CO_REQUEST request;
    bool accepted;
};

inline std::vector<OfferedRequest>& OfferedRequests()
{
    static std::vector<OfferedRequest> offered;
    return offered;
}
// A refusal the test wants; otherwise the driver decides.
inline std::function<bool(const CO_REQUEST&)>& RefuseRequest()
{
    static std::function<bool(const CO_REQUEST&)> refuse;
    return refuse;
}
inline decltype(dll_CO_SDO_request)& DriverRequest()
{
    static decltype(dll_CO_SDO_request) request = nullptr;
    return request;
}
inline uint8_t RecordingRequest(const CO_REQUEST* r)
{
    const bool accepted = (!RefuseRequest() || !RefuseRequest()(*r)) && DriverRequest()(r);
    OfferedRequests().push_back({*r, accepted});
    return accepted;
}

// A drive model with a recorder of `channels` channels and variables at 0x3000: .01 I16 noise, .02
// a fast U32 counter (its high half moves), .03 a float, .04 I32 noise around 0 (negative half the
// time).
inline std::string RecorderModel(int channels, bool bits32, bool block)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drive name=\"Recorder drive\" response_us=\"150\""
      << (bits32 ? " recorder_bits=\"32\"" : "") << (block ? " recorder_block=\"1\"" : "") << ">\n"
      << "  <e index=\"0x1017\" type=\"U16\" access=\"rw\" value=\"1000\"/>\n"
      << "  <object index=\"0x1018\"><e sub=\"1\" type=\"U32\" value=\"1\"/><e sub=\"2\" type=\"U32\" value=\"0x77\"/>"
         "<e sub=\"3\" type=\"U32\" value=\"0x88\"/><e sub=\"4\" type=\"U32\" value=\"1\"/></object>\n"
      << "  <object index=\"0x3000\">\n"
         "    <e sub=\"1\" type=\"I16\" dyn=\"follow\" offset=\"-300\" noise=\"400\"/>\n"
         "    <e sub=\"2\" type=\"U32\" dyn=\"counter\" rate=\"3000000\" value=\"60000\"/>\n"
         "    <e sub=\"3\" type=\"FLOAT\" dyn=\"follow\" offset=\"3.5\" noise=\"0.5\"/>\n"
         "    <e sub=\"4\" type=\"I32\" dyn=\"follow\" noise=\"50\"/>\n"
         "  </object>\n  <object index=\"0x5150\">\n"
         "    <e sub=\"1\" type=\"U32\" value=\"1\"/>\n    <e sub=\"2\" type=\"U32\" access=\"rw\"/>\n";
    int sub = 3;
    for (int c = 0; c < channels; ++c) x << "    <e sub=\"" << sub++ << "\" type=\"U32\" access=\"rw\"/>\n";
    for (; sub < 0x0B; ++sub) x << "    <e sub=\"" << sub << "\" type=\"U16\" access=\"rw\"/>\n";
    x << "    <e sub=\"" << sub << "\" type=\"U16\" value=\"1000\"/>\n  </object>\n"
      << "  <e index=\"0x5151\" type=\"U32\" access=\"rw\"/>\n</drive>\n";
    return x.str();
}

// How a restart of a drive reaches the program: its boot-up seen once the start-up ends (300 ms), seen
// only after a start-up of 1.5 s (longer than the driver tries a request once), lost on the bus (the
// drive's heartbeat, fallen to pre-operational, shows it), or not at all.
enum class BootUp { Seen, Late, Lost, Never };

inline const char* BootUpName(BootUp b)
{
    return b == BootUp::Seen   ? "boot-up seen"
           : b == BootUp::Late ? "boot-up late"
           : b == BootUp::Lost ? "boot-up lost, heartbeat fallen"
                               : "no sign at all";
}

// While it lives, the driver's counts of restarts stand still at what they were: a restart that gives
// no sign (its boot-up never reached the bus, and its heartbeat had nothing to show).
class HiddenBootUps {
public:
    HiddenBootUps() : real_(dll_CO_get_node_boot_count), realSigns_(dll_CO_get_node_restart_counts)
    {
        for (uint32_t node = 0; node < Counts().size(); ++node) {
            Counts()[node] = 0;
            Signs()[node] = {};
            if (real_) real_(uint8_t(node), &Counts()[node]);
            if (realSigns_) realSigns_(uint8_t(node), &Signs()[node].first, &Signs()[node].second);
        }
        dll_CO_get_node_boot_count = &Frozen;
        if (realSigns_) dll_CO_get_node_restart_counts = &FrozenSigns;
    }
    ~HiddenBootUps()
    {
        dll_CO_get_node_boot_count = real_;
        dll_CO_get_node_restart_counts = realSigns_;
    }
    HiddenBootUps(const HiddenBootUps&) = delete;
    HiddenBootUps& operator=(const HiddenBootUps&) = delete;

private:
    static std::array<uint32_t, 128>& Counts()
    {
        static std::array<uint32_t, 128> counts{};
        return counts;
    }
    static std::array<std::pair<uint32_t, uint32_t>, 128>& Signs()
    {
        static std::array<std::pair<uint32_t, uint32_t>, 128> signs{};
        return signs;
    }
    static uint8_t Frozen(uint8_t node, uint32_t* count)
    {
        if (node >= Counts().size() || !count) return 0;
        *count = Counts()[node];
        return 1;
    }
    static uint8_t FrozenSigns(uint8_t node, uint32_t* bootUps, uint32_t* falls)
    {
        if (node >= Signs().size() || !bootUps || !falls) return 0;
        *bootUps = Signs()[node].first;
        *falls = Signs()[node].second;
        return 1;
    }
    decltype(dll_CO_get_node_boot_count) real_;
    decltype(dll_CO_get_node_restart_counts) realSigns_;
};

// The drive restarts now, its boot-up reaching the program as `bootUp` says (`hidden` holds the count
// still for BootUp::Never until it is reset; a drive whose boot-up was lost stays pre-operational until
// DriveFaults::StartUnstartedNodes).
inline void RestartDrive(SimDriver& drv, uint8_t node, BootUp bootUp, std::unique_ptr<HiddenBootUps>& hidden)
{
    const std::string n = "node " + std::to_string(node);
    drv.Sim(n + " boot startup " + (bootUp == BootUp::Late ? "1500" : "300"));
    if (bootUp == BootUp::Never) hidden = std::make_unique<HiddenBootUps>();
    if (bootUp == BootUp::Lost) DriveFaults::RebootBootUpLost(node).fire();
    else drv.Sim(n + " reboot");
}

// What a restart's line says of data the drive held (`lost`, "... потеряны") when only the drive's
// heartbeat showed the restart and no read showed the loss: that it may have been lost.
inline std::string LossSaid(const std::string& lost, BootUp bootUp)
{
    const std::string word = "потеряны";
    const size_t at = lost.rfind(word);
    if (bootUp != BootUp::Lost || at == std::string::npos) return lost;
    return lost.substr(0, at) + "могли быть " + word;
}

struct BufferRig : ::testing::Test {
    static constexpr uint8_t kSd4 = 3;
    static constexpr uint8_t kFc7 = 9;
    // Drives of the generated network.
    static constexpr uint8_t kN4Wide = 20;    // 4 channels, 32-bit, block
    static constexpr uint8_t kN16 = 21;       // 16 channels, 16-bit, block
    static constexpr uint8_t kN16Wide = 22;   // 16 channels, 32-bit, no block

    void SetUp() override
    {
        ResetRequestLayer();
        OfferedRequests().clear();
        RefuseRequest() = nullptr;
        DriverRequest() = dll_CO_SDO_request;
        dll_CO_SDO_request = &RecordingRequest;
        ProgramSettings.UseDlogBT = true;
        core.scopeObjects = FakeCoreWindow::SimRecorderObjects();
    }
    void TearDown() override
    {
        d.reset();
        ProcessPostedGuiWork();
        dll_CO_SDO_request = DriverRequest();
        RefuseRequest() = nullptr;
        for (int node : built) FreeNodeOd(CO_OD[size_t(node)]);
        ClearTextBases();
        ResetRequestLayer();
    }

    // Replaces the shipped network by drives of generated models.
    void LoadGeneratedNetwork()
    {
        const std::filesystem::path dir = drv.Dir() / "recnet";
        std::filesystem::create_directories(dir);
        auto write = [&](const std::string& name, const std::string& text) {
            std::ofstream(dir / name, std::ios::binary) << text;
        };
        write("n4wide.xml", RecorderModel(4, true, true));
        write("n16.xml", RecorderModel(16, false, true));
        write("n16wide.xml", RecorderModel(16, true, false));
        write("network.xml",
              "<network name=\"Recorders\" baudrate=\"1000\" frame29=\"1\">\n"
              "  <drive node=\"20\" model=\"n4wide.xml\" serial=\"1\"/>\n"
              "  <drive node=\"21\" model=\"n16.xml\" serial=\"2\"/>\n"
              "  <drive node=\"22\" model=\"n16wide.xml\" serial=\"3\"/>\n</network>\n");
        drv.Sim("network load " + (dir / "network.xml").string());
    }

    // The node's dictionary in the node table, its channel count from the recorder's objects.
    void Build(uint8_t node)
    {
        BuildSimNode(drv, node);
        UpdateScopeChannelCount(node);
        built.push_back(node);
        this->node = node;
    }

    int32_t Abs(uint16_t index, uint8_t sub) const { return FindOdElement(index, sub, CO_OD[node]); }
    uint32_t RateSub() const
    {
        const int channels = CO_OD[node].scopeChannels;
        return channels > 8 ? 3 + channels : 0x0B;
    }

    // A downloader of the node's recorder with these variables on its channels (channel -> index.sub).
    // `fired`: the trigger's firing time the download reads (the rig's own when null).
    void Make(const std::vector<std::pair<int, std::pair<uint16_t, uint8_t>>>& vars, bool withRate = true,
              std::atomic<double>* fired = nullptr)
    {
        d = std::make_unique<TBufDownloader>(handOver, fired ? fired : &firedAt, false);
        d->SetClock([this] { return clock; });
        d->SetObjects(node, Abs(0x5151, 0), Abs(0x5150, 2), withRate ? Abs(0x5150, uint8_t(RateSub())) : -1,
                      Abs(0x5150, 3));
        for (const auto& [channel, var] : vars) {
            const int32_t abs = Abs(var.first, var.second);
            ASSERT_GE(abs, 0);
            d->SetChannelElement(channel, abs);
        }
        d->SetDivider(1);
    }

    // One step per bus millisecond, the main tick after it.
    bool Run(const std::function<bool()>& until, int maxMs)
    {
        for (int t = 0; t < maxMs; ++t) {
            if (until()) return true;
            d->Downloader();
            drv.Advance(1);
            d->SlowUpdater();
            ProcessPostedGuiWork();
        }
        return until();
    }
    bool RunToEnd(int maxMs = 200000)
    {
        return Run([this] { return d->Status() != TBufDownloader::STATUS_LOADING; }, maxMs);
    }

    // The words the drive's recording holds for the channel, as the program is to publish them.
    std::vector<int32_t> Dump(int channel)
    {
        std::istringstream in(drv.Sim("node " + std::to_string(node) + " recorder dump " + std::to_string(channel)));
        std::vector<int32_t> words;
        for (uint32_t w; in >> w;) words.push_back(static_cast<int32_t>(w));
        return words;
    }
    std::vector<int32_t> Published(int channel) const
    {
        const auto samples = d->Samples();
        return std::vector<int32_t>(samples[size_t(channel)].begin(), samples[size_t(channel)].end());
    }
    uint32_t Get(uint16_t index, uint8_t sub)
    {
        return static_cast<uint32_t>(
            std::stoul(drv.Sim("node " + std::to_string(node) + " get " + std::to_string(index) + " " + std::to_string(sub)),
                       nullptr, 0));
    }
    // An SDO exchange the test makes itself (not recorded as the download's).
    void Write(uint16_t index, uint8_t sub, uint32_t value)
    {
        CO_REQUEST r{};
        r.node = node;
        r.abs_index = Abs(index, sub);
        r.operation = CO_OPERATION_WRITE;
        r.value = value;
        ASSERT_TRUE(DriverRequest()(&r));
        CO_OD_ELEM e{};
        drv.RunUntil([&] { return dll_CO_get_OD_elem(node, r.abs_index, &e) && e.updating != CO_UPDATING_QUEUED &&
                                  e.updating != CO_UPDATING_RUNNING; }, 2000);
        ASSERT_EQ(e.updating, uint32_t(CO_UPDATING_DONE));
    }
    // The drive records these variables (channel -> key) on its own, as another program left it;
    // true once the recording is complete.
    bool RecordOnDrive(const std::vector<std::pair<int, uint32_t>>& keys)
    {
        uint32_t mask = 0;
        for (int c = 0; c < CO_OD[node].scopeChannels; ++c) Write(0x5150, uint8_t(3 + c), 0);
        for (const auto& [channel, key] : keys) {
            Write(0x5150, uint8_t(3 + channel), key);
            if (channel < 4) mask |= 1u << channel;
        }
        Write(0x5150, 2, mask | 0x10 | 1u << 16);
        return drv.RunUntil([&] { return (Get(0x5150, 2) & 0x40) != 0; }, 2000);
    }

    // The request words written to the request object, in order.
    std::vector<uint32_t> RequestWords() const
    {
        std::vector<uint32_t> words;
        const int32_t request = FindOdElement(0x5151, 0, CO_OD[node]);
        for (const OfferedRequest& o : OfferedRequests())
            if (o.accepted && o.request.abs_index == request && o.request.operation == CO_OPERATION_WRITE)
                words.push_back(o.request.value);
        return words;
    }
    int Offers(uint16_t index, uint8_t sub, uint8_t operation, bool accepted) const
    {
        const int32_t abs = FindOdElement(index, sub, CO_OD[node]);
        int n = 0;
        for (const OfferedRequest& o : OfferedRequests())
            n += o.request.abs_index == abs && o.request.operation == operation && o.accepted == accepted;
        return n;
    }

    FakeCoreWindow core;
    SimDriver drv;
    ScopedDialogs dialogs;
    TScopeHandOver handOver;
    std::atomic<double> firedAt{0.0};
    double clock = 45000.25;
    std::unique_ptr<TBufDownloader> d;
    std::vector<int> built;
    uint8_t node = kSd4;
};
