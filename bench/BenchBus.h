// The simulated bus as the benchmarks drive it: networks of drives written to a scratch folder, the
// driver opened on them at 1 MBit/s in virtual time, one millisecond after another, and the bits of
// every frame on the bus (stuff bits included) summed from the library's frame queue.
#pragma once

#include "CAN_OPEN_DLL.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

namespace fs = std::filesystem;

constexpr uint32_t kBitRate = 1000000;

[[noreturn]] void Die(const std::string& why);
std::string Sim(const std::string& command);

// Bits of the frames on the bus since the last call, all and those of SDO transfers.
struct BusBits {
    uint64_t all = 0, sdo = 0, sdoFrames = 0;

    void Drain();
    double AllMs() const { return double(all) * 1000.0 / kBitRate; }
    double SdoMs() const { return double(sdo) * 1000.0 / kBitRate; }
};

// One millisecond of bus time (or ms of them); the frame queue is emptied as it goes.
void Step(BusBits& bits);
void Step(BusBits& bits, int ms);

template <typename F>
bool RunUntil(F condition, int maxMs, BusBits& bits)
{
    for (int t = 0; t <= maxMs; ++t) {
        if (condition()) return true;
        Step(bits);
    }
    return false;
}

bool Present(int node);
int32_t Find(uint8_t node, uint32_t index, uint32_t sub);
void WriteText(const fs::path& file, const std::string& text);
// A network description of drives of one model on nodes 1..count.
fs::path Network(const fs::path& dir, const std::string& name, const fs::path& model, int count);
// Opens the driver on the network with every drive present (fresh drives, bus time from zero).
void Open(const fs::path& network, int nodes, BusBits& bits);
void Close();
bool Identify(uint8_t node, BusBits& bits);
// Loads the node's dictionary; the bus time it took in ms, -1 on failure.
int LoadFromNode(uint8_t node, bool block, BusBits& bits);
// The program reaches the library through its entry table; this fills it with the linked entry
// points.
void BindLinkedLibrary();
// The model (a file in dir or the shipped folder) as an ideal drive, written to dir: it answers
// every request at once (response time 0) and its bootloader erases and programs in no time, so
// that a run on it waits only for the bus.
fs::path IdealDrives(const fs::path& dir, const fs::path& model);
// sd4.xml (or a model made from it) with plain 16-bit parameters added until the drive has
// `elements` elements.
fs::path BigModel(const fs::path& dir, const fs::path& sd4, int sd4Elements, int elements);

}  // namespace bench
