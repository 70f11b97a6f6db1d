/*
 * Runs drives on a simulated CAN bus in virtual time and counts the bits their frames take. Text
 * commands load a network and move the clock; each Step then drains the library's frame queue into
 * the caller's BusBits, so time and bits advance together. The calls go in order: write a network,
 * Open it, Identify a node, load its dictionary, and Close before the next network. Setup errors
 * end the process, while Identify and LoadFromNode report failure to the caller.
 */
#include "BenchBus.h"

#include "canopen/DriverBinding.h"

#include "canopen/DriverParams.h"
#include "driver/CanFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace {

// Has to agree with the baudrate that Network writes and with kBitRate, which turns bits into
// milliseconds.
constexpr int kBaudIndex1M = 9;
constexpr int kSubsPerObject = 250;

}  // namespace

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "movara-bench: %s\n", why.c_str());
    std::exit(1);
}

std::string Sim(const std::string& command)
{
    char reply[4096];
    if (_CO_sim_command(command.c_str(), reply, sizeof reply) != 0) Die(command + ": " + reply);
    return reply;
}

// Adds to the counts and does not reset them; for a fresh measurement, drain what is queued and
// then assign a new BusBits.
void BusBits::Drain()
{
    CO_CAN_MSG m{};
    while (_CO_TCPTransferGetMsg(&m)) {
        codrv::CanFrame f;
        f.id = m.id;
        f.extended = m.format == 1;
        f.len = m.length;
        std::copy(m.data, m.data + 8, f.data);
        const uint32_t bits = codrv::FrameBitLength(f);
        all += bits;
        // Masking off the seven node bits leaves the function: 0x601 gives 0x600 (request), 0x581
        // gives 0x580 (answer). The range test below keeps out longer ids with the same low bits,
        // such as 0x10601.
        const uint32_t function = m.id & 0x780;
        if (m.id <= 0x7FF && (function == 0x580 || function == 0x600)) {
            sdo += bits;
            ++sdoFrames;
        }
    }
}

void Step(BusBits& bits)
{
    Sim("time advance 1");
    bits.Drain();
}

// 60 ms goes as 25, 25 and 10, with a drain after each part; the inner call with 25 does not enter
// the loop again.
void Step(BusBits& bits, int ms)
{
    // The frame queue keeps far more than the frames of 25 ms of a saturated bus.
    for (; ms > 25; ms -= 25) Step(bits, 25);
    Sim("time advance " + std::to_string(ms));
    bits.Drain();
}

// One bit per node: node 37 is bit 5 of word 1. A failed query counts as absent.
bool Present(int node)
{
    CO_NODES_PRESENCE p{};
    return _CO_get_nodes_presence(&p) && (p.word[node / 32] >> (node % 32) & 1u);
}

int32_t Find(uint8_t node, uint32_t index, uint32_t sub)
{
    const int32_t n = _CO_get_OD_size(node);
    for (int32_t i = 0; i < n; ++i) {
        CO_OD_ELEM e{};
        if (_CO_get_OD_elem(node, i, &e) && e.index == index && e.subindex == sub) return i;
    }
    return -1;
}

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) Die("cannot write " + file.string());
}

void BindLinkedLibrary()
{
#define CO_BIND(name) dll##name = &::name;
    CO_DRIVER_ENTRY_POINTS(CO_BIND)
    CO_DRIVER_EXTENSIONS(CO_BIND)
#undef CO_BIND
}

fs::path Network(const fs::path& dir, const std::string& name, const fs::path& model, int count)
{
    std::ostringstream xml;
    xml << "<network name=\"" << name << "\" baudrate=\"1000\" frame29=\"1\">\n";
    for (int n = 1; n <= count; ++n)
        xml << "  <drive node=\"" << n << "\" model=\"" << model.string() << "\" serial=\"" << 100 + n << "\"/>\n";
    xml << "</network>\n";
    const fs::path file = dir / (name + ".xml");
    WriteText(file, xml.str());
    return file;
}

// The network is loaded before the driver opens on it, and the wait for the drives is counted in
// bus time, not wall time.
void Open(const fs::path& network, int nodes, BusBits& bits)
{
    Sim("network load " + network.string());
    CO_DRV_PARAMS p = DefaultDriverParams(CO_ADAPTER_SIMULATED);
    p.baudrate = kBaudIndex1M;
    // Static, so that the pointer given to the driver stays valid after this function returns.
    static const CO_LOGGER logger{[](void*, int32_t level, const char* text) {
                                      if (level <= 2) std::fprintf(stderr, "%s\n", text);
                                  },
                                  nullptr};
    if (!_CO_drv_init(&p, &logger)) Die("the driver does not open");
    if (!RunUntil([&] {
            for (int n = 1; n <= nodes; ++n)
                if (!Present(n)) return false;
            return true;
        }, 3000, bits))
        Die("the drives do not show up on " + network.string());
    _CO_TCPTransferEnable();
}

void Close()
{
    _CO_TCPTransferDisable();
    _CO_drv_close();
}

bool Identify(uint8_t node, BusBits& bits)
{
    CO_NODE_INFO info{};
    if (!_CO_init_load_node_info(node)) return false;
    // The order of the && matters: info.status means something only once the poll has succeeded.
    return RunUntil([&] { return _CO_get_node_info(node, &info) != 0; }, 10000, bits) &&
           info.status == CO_NODE_INFO_IDENTIFIED;
}

int LoadFromNode(uint8_t node, bool block, BusBits& bits)
{
    if (!_CO_init_LOFN(node, block ? 1 : 0)) return -1;
    CO_LOFN_STATE state{};
    CO_LOFN_MESSAGE message{};
    int ms = 0;
    // The status is polled before each 1 ms step, so an end seen at the fourth poll returns 3. A
    // load that finishes with a message text still counts as failed.
    for (;; ++ms) {
        _CO_get_LOFN_status(node, &state, &message);
        if (state.finished == 1 && state.running == 0) break;
        if (ms > 600000) return -1;
        Step(bits);
    }
    return message.text[0] ? -1 : ms;
}

fs::path IdealDrives(const fs::path& dir, const fs::path& model)
{
    std::ifstream in(model, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Attributes of the drive and of its bootloader; a model without a bootloader has no flash times.
    const struct {
        const char* attr;
        bool needed;
    } times[] = {{" response_us=\"", true}, {" erase_ms=\"", false}, {" program_us=\"", false}};
    for (const auto& t : times) {
        const size_t at = text.find(t.attr);
        if (at == std::string::npos) {
            if (t.needed) Die(model.string() + " has no" + std::string(t.attr, std::strlen(t.attr) - 2));
            continue;
        }
        // Only the characters between the quotes are replaced, so erase_ms="800" becomes
        // erase_ms="0". The first match of each attribute is the one changed.
        const size_t value = at + std::strlen(t.attr);
        text.replace(value, text.find('"', value) - value, "0");
    }
    const fs::path file = dir / (model.stem().string() + "-ideal.xml");
    WriteText(file, text);
    return file;
}

fs::path BigModel(const fs::path& dir, const fs::path& sd4, int sd4Elements, int elements)
{
    std::ifstream in(sd4, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind("</drive>");
    if (end == std::string::npos) Die(sd4.string() + " is not a drive model");
    std::ostringstream extra;
    int missing = elements - sd4Elements;
    for (uint32_t index = 0x3000; missing > 0; ++index) {
        // Each object adds its subindices plus a header. With 502 missing, two objects of 250 + 1
        // fit exactly; with 252, the first leaves 1, which would be a header without subindices,
        // so the run stops. If nothing is missing, the loop is skipped and the model is copied as
        // it is.
        const int subs = std::min(kSubsPerObject, missing - 1);  // the object's header is one more
        if (subs < 1) Die("cannot make the model exactly that large");
        char head[96];
        std::snprintf(head, sizeof head, "  <object index=\"0x%04X\" text=\"1\" group=\"3\">\n", index);
        extra << head;
        for (int s = 1; s <= subs; ++s)
            extra << "    <e sub=\"" << s << "\" text=\"1\" type=\"U16\" access=\"rw\" value=\"" << s << "\" max=\"65535\"/>\n";
        extra << "  </object>\n";
        missing -= subs + 1;
    }
    text.insert(end, extra.str());
    const fs::path file = dir / (sd4.stem().string() + "-" + std::to_string(elements) + ".xml");
    WriteText(file, text);
    return file;
}

}  // namespace bench
