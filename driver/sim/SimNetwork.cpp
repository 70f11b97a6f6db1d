/*
 * Puts simulated drives on one bus, moves them through bus time, takes text commands that change
 * or disturb them, and gives a master a port onto that bus. With a SimPort, Advance turns the
 * caller's time into bus time and StepTo ticks the drives before it runs the bus; frames for the
 * master come in through OnFrame and OnSent and wait for Read. Commands reach the port through the
 * fault fields of SimNetwork, which it reads when it opens, advances or reports an error. A port
 * needs a loaded network, so Open loads the default one if there is none.
 */
#include "SimNetwork.h"

#include "CAN_OPEN_DLL.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace codrv::sim {

namespace {

// Write refuses a frame once this many wait to be sent.
constexpr size_t kMaxPortQueue = 1024;

// Takes the whole text as one 32-bit number, with the base read from its prefix: "0x1F" is 31,
// "010" is 8. On false, out keeps its value.
bool Number(const std::string& text, uint32_t& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result, so the sign is refused by itself. A
    // number too long for it comes back as the largest value and fails the range test.
    if (*end || v > 0xFFFFFFFFull || text[0] == '-') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Writes out only for the exact words, so callers can pass a live flag: a mistyped word leaves the
// fault as it was.
bool OnOff(const std::string& text, bool& out)
{
    if (text == "on") out = true;
    else if (text == "off") out = false;
    else return false;
    return true;
}

constexpr const char* kProgrammerModel = "can_prog.xml";

// The application model with the node its CAN bootloader brings up: the programmer model with the
// application's bootloader settings.
std::shared_ptr<const DeviceModel> WithProgrammer(const std::shared_ptr<const DeviceModel>& application,
                                                  const DeviceModel& programmer)
{
    // Both models are shared and const, so copies are changed, not the originals. One programmer
    // model can thus serve several applications, each with its own bootloader settings.
    auto node = std::make_shared<DeviceModel>(programmer);
    node->bootloader = application->bootloader;
    node->programmerNode = true;
    auto model = std::make_shared<DeviceModel>(*application);
    model->canProgrammer = std::move(node);
    return model;
}

}  // namespace

SimNetwork& SimNetwork::Instance()
{
    // Never destroyed: the driver's thread may still run while the process exits.
    static SimNetwork* net = new SimNetwork;
    return *net;
}

bool SimNetwork::EnsureLoaded(std::string& error)
{
    // Load sets path_ only once it has succeeded, so after a failed load the next call tries
    // again.
    if (!path_.empty()) return true;
    return Load(defaultPath_, error);
}

// Works in two halves: up to the end of the drive loop only locals are built and each error
// returns; from the detaching on, no step returns false. A new check that can fail belongs in the
// first half, or the previous network is lost.
bool SimNetwork::Load(const std::string& path, std::string& error)
{
    pugi::xml_document doc;
    const pugi::xml_node root = LoadXml(doc, path, "network", error);
    if (!root) return false;
    const uint32_t kbit = root.attribute("baudrate").as_uint(1000);
    uint32_t rate = 0;
    // 250 matches an indexed rate and gives 250000; 300 matches none, so rate stays 0 and the load
    // fails.
    for (int i = 1; i <= 9; ++i)
        if (BaudRateOfIndex(i) == kbit * 1000) rate = kbit * 1000;
    if (!rate) {
        error = path + ": baudrate is one of 10, 20, 50, 100, 125, 250, 500, 800, 1000 kBit/s";
        return false;
    }
    // A width set by SetExtendedFrames wins over the file's frame29; with neither, the drives use
    // 29 bits.
    const bool extended = extendedFrames_.value_or(root.attribute("frame29").as_bool(true));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::map<std::string, std::shared_ptr<const DeviceModel>> models;
    // The programmer node of the CAN bootloaders: can_prog.xml beside the description, else the
    // shipped one; read once, when a model with a bootloader needs it.
    std::shared_ptr<const DeviceModel> programmer;
    bool programmerSought = false;
    // False means a programmer file was found but did not load. If no folder has one, the result
    // is true with programmer left null, and the models stay without the node.
    const auto programmerModel = [&]() -> bool {
        if (programmerSought) return true;
        programmerSought = true;
        for (const std::filesystem::path& dir : {folder, std::filesystem::path(defaultPath_).parent_path()}) {
            const std::filesystem::path file = dir / kProgrammerModel;
            std::error_code ec;
            // With the error_code overload a missing or unreachable file counts as not there
            // instead of throwing.
            if (dir.empty() || !std::filesystem::is_regular_file(file, ec)) continue;
            return (programmer = DeviceModel::Load(file.string(), error)) != nullptr;
        }
        return true;
    };
    std::vector<Node> nodes;
    bool seen[128] = {};
    for (const pugi::xml_node& d : root.children("drive")) {
        const int node = d.attribute("node").as_int(-1);
        // The range tests stand before seen[node], so a number such as 200 never indexes the
        // array. A missing attribute reads as -1 and fails here too.
        if (node < 1 || node > 127 || seen[node]) {
            error = path + ": each drive has its own node number 1..127";
            return false;
        }
        seen[node] = true;
        const std::string model = (folder / d.attribute("model").as_string()).string();
        // Drives that name the same file share one model. As m refers into the map, the copy with
        // the programmer node also serves the later drives of that model.
        auto& m = models[model];
        if (!m) {
            if (!(m = DeviceModel::Load(model, error))) return false;
            if (m->bootloader) {
                if (!programmerModel()) return false;
                if (programmer) m = WithProgrammer(m, *programmer);
            }
        }
        const std::string firmware = d.attribute("firmware").as_string();
        if (!firmware.empty() && firmware != "dead") {
            error = path + ": drive " + std::to_string(node) + ": firmware is \"dead\" or not given";
            return false;
        }
        Node n;
        n.drive = std::make_unique<SimDrive>(static_cast<uint8_t>(node), m, d.attribute("serial").as_uint(0), extended);
        n.online = d.attribute("online").as_bool(true);
        std::string reply;
        // Takes the same way as the command "node <n> boot dead on", which NodeCommand hands to
        // the drive's services.
        if (firmware == "dead" && !n.drive->ServiceCommand({"boot", "dead", "on"}, reply)) {
            error = path + ": drive " + std::to_string(node) + ": firmware=\"dead\" needs a model with a bootloader and " +
                    kProgrammerModel + " beside the description";
            return false;
        }
        // The host folder copied onto the drive's SD card at every power-up.
        if (const char* card = d.attribute("sdcard").as_string(nullptr)) {
            // A relative folder starts at the description's own; an absolute one replaces it, as
            // the path operator / does.
            if (!n.drive->ServiceCommand({"sd", "source", (folder / card).string()}, reply)) {
                error = path + ": drive " + std::to_string(node) + " has no SD card (" + reply + ")";
                return false;
            }
        }
        nodes.push_back(std::move(n));
    }

    // The bus was given plain pointers to the old drives, so they come off it before the next
    // assignment destroys them.
    for (Node& n : nodes_) bus_.Detach(n.drive.get());
    nodes_ = std::move(nodes);
    path_ = path;
    extended_ = extended;
    // Of the faults held here only the batch time ends with a load; adapterFails, farSideDown,
    // busError and freezeTimer stay as set.
    adapterBatchMs = 0;
    name_ = root.attribute("name").as_string("simulated network");
    bus_.SetBitRate(rate);
    for (Node& n : nodes_) {
        // Bus time runs on over a load, so the new drives power up at its present value, not at 0.
        // Drives that start off the bus are powered up too, only not attached.
        n.drive->Reboot(bus_.Now());
        if (n.online) bus_.Attach(n.drive.get());
    }
    return true;
}

void SimNetwork::SetExtendedFrames(std::optional<bool> extended)
{
    extendedFrames_ = extended;
    // Without a width just the override goes: the present drives keep theirs until the next load
    // reads frame29 again.
    if (!extended) return;
    extended_ = *extended;
    for (Node& n : nodes_) n.drive->SetExtendedFrames(*extended);
}

// The pointer holds until the next successful Load, which destroys the drives; nullptr when no
// drive has the number.
SimDrive* SimNetwork::Drive(int node)
{
    for (Node& n : nodes_)
        if (n.drive->Node() == node) return n.drive.get();
    return nullptr;
}

// A due drive is attached before its tick, so what it queues in that tick is kept. Ticking comes
// before the bus runs, so that those frames can go out in this same step.
void SimNetwork::StepTo(uint64_t tNs)
{
    for (Node& n : nodes_) {
        if (!n.online && n.returnAtNs && n.returnAtNs <= tNs) {
            n.online = true;
            n.returnAtNs = 0;
            bus_.Attach(n.drive.get());
        }
        n.drive->Tick(tNs);
        // A drive off the bus still lives through its ticks, but its frames are thrown away;
        // otherwise they would pile up and go out late on its return.
        if (!n.online) n.drive->txQueue.clear();
    }
    bus_.AdvanceTo(tNs);
}

// The first words choose the target. Adapter, bus and timer commands with the wrong number of
// words match no branch and end as "unknown command".
bool SimNetwork::Command(const std::vector<std::string>& w, std::string& reply)
{
    auto fail = [&](const std::string& why) {
        reply = why;
        return false;
    };
    if (w.empty()) return fail("empty command");
    if (w[0] == "network") {
        // Comes before EnsureLoaded, so a default description that does not load cannot keep
        // another from being loaded.
        if (w.size() == 3 && w[1] == "load") return Load(w[2], reply);
        std::string error;
        if (!EnsureLoaded(error)) return fail(error);
        // Loading the same file again builds new drives, so faults set on single drives go with
        // the old ones.
        if (w.size() == 2 && w[1] == "reset") return Load(path_, reply);
        if (w.size() != 1) return fail("network [load <file> | reset]");
        reply = name_ + ", " + std::to_string(bus_.BitRate() / 1000) + " kBit/s";
        for (const Node& n : nodes_)
            reply += "\nnode " + std::to_string(n.drive->Node()) + " " + n.drive->Model().name +
                     (n.online ? "" : " (off the bus)");
        return true;
    }
    if (w[0] == "adapter" && w.size() == 3 && w[1] == "fail") {
        if (!OnOff(w[2], adapterFails)) return fail("adapter fail on|off");
        return true;
    }
    if (w[0] == "adapter" && w.size() == 3 && w[1] == "farside") {
        // Back up means restarted: every drive powers up afresh.
        if (w[2] == "down") farSideDown = true;
        else if (w[2] != "up") return fail("adapter farside down|up");
        else if (farSideDown) {
            // "up" without a "down" before it changes nothing; only a real return reloads the
            // network.
            farSideDown = false;
            std::string error;
            if (!EnsureLoaded(error) || !Load(path_, error)) return fail(error);
        }
        return true;
    }
    if (w[0] == "adapter" && w.size() == 3 && w[1] == "batch") {
        if (!Number(w[2], adapterBatchMs)) return fail("adapter batch <ms>");
        return true;
    }
    if (w[0] == "bus" && w.size() == 3 && w[1] == "error") {
        uint32_t code;
        if (!Number(w[2], code)) return fail("bus error <code>");
        // Code 0 ends the fault. Another code is what SimPort::Error gives while the port has no
        // error of its own.
        busError = static_cast<int32_t>(code);
        return true;
    }
    if (w[0] == "timer" && w.size() == 3 && w[1] == "freeze") {
        if (!OnOff(w[2], freezeTimer)) return fail("timer freeze on|off");
        return true;
    }
    if (w[0] == "node" && w.size() >= 3) {
        std::string error;
        if (!EnsureLoaded(error)) return fail(error);
        uint32_t node;
        if (!Number(w[1], node)) return fail("node <number> ...");
        for (Node& n : nodes_)
            if (n.drive->Node() == node) return NodeCommand(*n.drive, n, w, reply);
        return fail("no drive with node number " + w[1]);
    }
    return fail("unknown command");
}

// Gets the whole command: w[2] is the verb, args the number of words after it. Arguments are
// parsed inside the conditions, so a verb with a bad argument, such as "lose 0", matches no branch
// and goes on to the drive's services, which give the answer.
bool SimNetwork::NodeCommand(SimDrive& d, Node& n, const std::vector<std::string>& w, std::string& reply)
{
    auto fail = [&](const std::string& why) {
        reply = why;
        return false;
    };
    const std::string& what = w[2];
    const size_t args = w.size() - 3;
    // A condition that fails may already have written some of these, so a branch may read only
    // what its own condition parsed. The exception is count, whose starting 0 means no limit.
    uint32_t a = 0, b = 0, c = 0, count = 0;
    bool flag = false;
    SdoServer::FrameKind kind{};
    if (what == "leave" && (args == 0 || (args == 1 && Number(w[3], a) && a > 0))) {
        // With a time the drive comes back by itself that many ms of bus time later.
        n.online = false;
        // At bus time 2 s, "leave 500" gives 2,500,000,000 ns. The ull factor keeps the product in
        // 64 bits; 5000 ms would already exceed 32.
        n.returnAtNs = args == 1 ? bus_.Now() + a * 1'000'000ull : 0;
        bus_.Detach(&d);
        d.txQueue.clear();
    } else if (what == "return" && args == 0) {
        n.online = true;
        n.returnAtNs = 0;
        bus_.Attach(&d);
    } else if (what == "reboot" && args == 0) {
        // A reboot also ends a leave, timed or not.
        n.online = true;
        n.returnAtNs = 0;
        d.Restart(bus_.Now());
        bus_.Attach(&d);
    } else if (what == "silent" && args == 1 && OnOff(w[3], flag)) {
        d.sdoSilent = flag;
    } else if (what == "dynamics" && args == 1 && OnOff(w[3], flag)) {
        d.dynamics = flag;
    } else if (what == "block" && args == 1 && OnOff(w[3], flag)) {
        d.blockAllowed = flag;
    } else if (what == "lose" && args == 1 && w[3] == "off") {
        d.Losses().Off();
        // The boot-up loss has its own pair of calls beside Losses(), so "off" has to end both.
        d.KeepBootUp();
    } else if (what == "lose" && args == 1 && w[3] == "bootup") {
        d.LoseBootUp();
    } else if (what == "lost" && args == 0) {
        // The frames lost so far, by kind.
        for (size_t k = 0; k + 1 < SdoServer::kFrameKinds; ++k)
            reply += std::string(k ? " " : "") + SdoServer::KindName(static_cast<SdoServer::FrameKind>(k)) + " " +
                     std::to_string(d.Losses().lost[k]);
    } else if (what == "lose" && (args == 1 || args == 2) && SdoServer::KindOfName(w[3], kind) &&
               (args == 1 || (Number(w[4], a) && a > 0))) {
        const size_t k = static_cast<size_t>(kind);
        // The frame is named by the count it will have: with 5 of its kind seen, a given 3 stores
        // 8, and no number stores 6, the next one.
        d.Losses().kindAt[k] = d.Losses().seen[k] + (args == 2 ? a : 1);
    } else if (what == "lose" && args == 3 && w[3] == "frames" && w[4] == "every" && Number(w[5], a)) {
        d.Losses().framesEvery = a;
        d.Losses().frames = 0;
    } else if (what == "lose" && args == 1 && w[3] == "last") {
        d.Losses().last = true;
    } else if (what == "lose" && args == 1 && Number(w[3], a) && a > 0) {
        // Counted from now: after 10 sent frames, "lose 40" stores 50.
        d.Losses().at = d.Losses().sent + a;
    } else if (what == "lose" && args == 2 && w[3] == "every" && Number(w[4], a)) {
        d.Losses().every = a;
        d.Losses().everyFrom = d.Losses().sent;
    } else if (what == "delay" && args == 1 && Number(w[3], a)) {
        d.extraDelayUs = a * 1000;
    } else if (what == "abort" && args == 1 && w[3] == "clear") {
        d.abortRules.clear();
        d.abortCounts.clear();
    } else if (what == "abort" && (args == 3 || args == 4) && Number(w[3], a) && Number(w[4], b) && Number(w[5], c) &&
               a <= 0xFFFF && b <= 0xFF && (args == 3 || Number(w[6], count))) {
        // With a count only the next `count` accesses are aborted.
        const uint32_t key = (a << 8) | b;
        // An old count goes first, or it would also limit a new rule given without one.
        d.abortCounts.erase(key);
        if (c) d.abortRules[key] = static_cast<SdoAbort>(c);
        else d.abortRules.erase(key);
        // Code 0 has just removed the rule, so it gets no count; a count of 0 is the same as none.
        if (c && count) d.abortCounts[key] = count;
    } else if (what == "dropwrite" && args == 3 && Number(w[3], a) && Number(w[4], b) && Number(w[5], c) &&
               a <= 0xFFFF && b <= 0xFF) {
        // Index 0x2540 with subindex 3 gives 0x254003, the key form of the abort rules too. The
        // limits on a and b in the condition keep the two parts from overlapping.
        const uint32_t key = (a << 8) | b;
        if (c) d.droppedWrites[key] = c;
        else d.droppedWrites.erase(key);
    } else if (what == "get" && args == 2 && Number(w[3], a) && Number(w[4], b) && a <= 0xFFFF && b <= 0xFF) {
        uint32_t v;
        if (!d.Get(static_cast<uint16_t>(a), static_cast<uint8_t>(b), v)) return fail("no such object");
        // The number is unsigned, so 0xFFFFFFFF reads 4294967295, not -1.
        reply = std::to_string(v);
    } else if (what == "set" && args == 3 && Number(w[3], a) && Number(w[4], b) && a <= 0xFFFF && b <= 0xFF) {
        uint32_t v;
        if (!Number(w[5], v)) {
            // Negative numbers are written in their 32-bit form.
            char* end = nullptr;
            const long long s = std::strtoll(w[5].c_str(), &end, 0);
            // Sees only what Number refused: "-5" passes and becomes 0xFFFFFFFB, 5000000000 fails
            // on the upper bound, "abc" on *end.
            if (*end || s < INT32_MIN || s > INT32_MAX) return fail("bad value");
            v = static_cast<uint32_t>(static_cast<int32_t>(s));
        }
        if (!d.Set(static_cast<uint16_t>(a), static_cast<uint8_t>(b), v)) return fail("no such object");
    } else if (what == "alarm" && args == 1 && Number(w[3], a) && a <= 0xFFFF) {
        d.SendEmergency(static_cast<uint16_t>(a), bus_.Now());
    } else {
        // The words start at the verb, as services expect: TestModes looks for "test" in w[0].
        return d.ServiceCommand(std::vector<std::string>(w.begin() + 2, w.end()), reply);
    }
    return true;
}

// Returns false before changing the port if a fault or the load stops it. At a bit rate other than
// the network's it still succeeds, but the port is not attached and Error tells why.
bool SimPort::Open(const PortConfig& config, std::string& error)
{
    if (net_.adapterFails) {
        error = "the simulated adapter failed to open";
        return false;
    }
    if (net_.farSideDown) {
        error = "the simulated adapter's far side is not there";
        return false;
    }
    if (!net_.EnsureLoaded(error)) return false;
    config_ = config;
    bitRate_ = config.bitRate ? config.bitRate : net_.BitRate();
    error_ = 0;
    // A node at another bit rate sees only error frames: nothing gets through in either direction.
    if (bitRate_ != net_.BitRate()) error_ = CO_CAN_ERROR_BUS;
    else net_.Bus().Attach(this);
    // The port's time 0 is this moment of the bus: opened at 7 s, Advance(2000) runs the bus to
    // 7.002 s.
    baseNs_ = net_.Now();
    rx_.clear();
    received_ = 0;
    txQueue.clear();
    open_ = true;
    return true;
}

// May be called again, as the destructor does. Frames already received stay readable until the
// next Open.
void SimPort::Close()
{
    if (!open_) return;
    net_.Bus().Detach(this);
    txQueue.clear();
    open_ = false;
}

void SimPort::Advance(uint64_t nowUs)
{
    if (!open_) return;
    if (net_.farSideDown && error_ != CO_CAN_ERROR_LOST) {
        // Cut off: nothing more goes either way, and the port stays lost until it is opened anew.
        error_ = CO_CAN_ERROR_LOST;
        net_.Bus().Detach(this);
        txQueue.clear();
    }
    // A lost port no longer moves the bus; one at the wrong bit rate still does.
    if (error_ == CO_CAN_ERROR_LOST) return;
    const uint64_t t = baseNs_ + nowUs * 1000;
    // With a timeout of 100 ms, a frame ready at 1.0 s is dropped by the first Advance beyond 1.1
    // s, before the bus could still send it.
    while (!txQueue.empty() && txQueue.front().readyNs + config_.txTimeoutMs * 1'000'000ull < t) {
        txQueue.pop_front();
        ++dropped_;
    }
    // The bus is never stepped back; a time already reached does nothing.
    if (t > net_.Now()) net_.StepTo(t);
}

bool SimPort::Write(const CanFrame& frame)
{
    if (!open_ || error_ == CO_CAN_ERROR_LOST || txQueue.size() >= kMaxPortQueue) return false;
    // While the master answers a frame, its arrival time may lie ahead of Now(); once Now() has
    // passed it, max picks Now().
    txQueue.push_back({frame, std::max(net_.Now(), arrivalNs_)});
    return true;
}

void SimPort::Arrive(uint64_t tNs)
{
    if (!arrived_) return;
    // Set before the call, because the master may call Write from within it.
    arrivalNs_ = tNs;
    arrived_((tNs - baseNs_) / 1000);
}

void SimPort::OnFrame(const CanFrame& frame, uint64_t tNs)
{
    // A full queue loses the new frame, not the oldest, and the master hears of no arrival.
    if (received_ >= config_.rxQueue) {
        ++dropped_;
        return;
    }
    CanFrame f = frame;
    f.timeUs = (tNs - baseNs_) / 1000;
    f.echo = false;
    rx_.push_back(f);
    ++received_;
    highWater_ = std::max(highWater_, received_);
    Arrive(tNs);
}

// Gives the master its own frame back, marked as an echo and in order with the received ones. It
// is not counted in received_, so a full queue does not stop it.
void SimPort::OnSent(const CanFrame& frame, uint64_t tNs)
{
    CanFrame f = frame;
    f.timeUs = (tNs - baseNs_) / 1000;
    f.echo = true;
    rx_.push_back(f);
    Arrive(tNs);
}

// Appends to out without clearing it; resetting received_ makes room in the queue again.
void SimPort::Read(std::vector<CanFrame>& out)
{
    out.insert(out.end(), rx_.begin(), rx_.end());
    rx_.clear();
    received_ = 0;
}

int32_t SimPort::Error() const { return error_ ? error_ : net_.busError; }

std::string SimPort::Problem() const
{
    switch (Error()) {
    case CO_CAN_ERROR_LOST: return "the simulated adapter's far side went away";
    // Two causes share this code; error_ is set only when the port itself found the wrong bit
    // rate.
    case CO_CAN_ERROR_BUS: return error_ ? "the bit rate is not the network's" : "the bus error the test set";
    default: return {};
    }
}

// Frames lost to a full receive queue and to the send timeout, each reported once.
uint32_t SimPort::TakeDropped()
{
    const uint32_t d = dropped_;
    dropped_ = 0;
    return d;
}

}  // namespace codrv::sim
