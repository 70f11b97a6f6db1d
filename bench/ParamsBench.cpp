// The value downloader and the uploader with read-back, as the parameter-set windows run them, on a
// drive of 2000 elements. Each run is stepped at its own timer period (1 ms and 5 ms of bus time per
// step), so the bus time it takes is what the program takes; the limit is the bus time of the SDO
// frames it caused, back to back.
#include "ParamsBench.h"

#include "BenchBus.h"
#include "UnitSteps.h"
#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/NodeOd.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/OdUploader.h"

#include <chrono>
#include <cstdio>

using namespace bench;

namespace {

constexpr int kSetElements = 2000;
constexpr uint8_t kNode = 1;

struct Transfer {
    int elements = 0;
    int busMs = 0;
    int steps = 0;
    double limitMs = 0;
    uint64_t frames = 0;
    double wallMs = 0;

    double StepsPerValue() const { return elements > 0 ? double(steps) / elements : 0.0; }
};

// busMsPerStep: the bus time between two steps, the machine's period or kUnhurriedMs for its floor.
template <typename Op>
Transfer Run(Op& op, int busMsPerStep, int elements)
{
    Transfer t;
    t.elements = elements;
    BusBits bits;
    const auto start = std::chrono::steady_clock::now();
    while (!op.Ended()) {
        op.TimerCalc();
        Step(bits, busMsPerStep);
        t.busMs += busMsPerStep;
        ++t.steps;
        if (t.busMs > 24 * 3600 * 1000) Die("a parameter-set transfer does not end");
    }
    t.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    t.limitMs = bits.SdoMs();
    t.frames = bits.sdoFrames;
    return t;
}

// What a parameter set carries back into a drive: its writable parameters, but the clock and the
// service objects (non-volatile commands, bootloader, fault banks, test modes, SD card) that act
// when written.
bool Uploaded(const TNodeRecord& od, int32_t k)
{
    const TOdElement* e = od.ElementAt(k);
    if (!e || (e->flags & OD_FLAG_READ_ONLY) || e->index < 0x2000) return false;
    const AbsIndexEntry* at = od.AbsEntry(k);
    if (at->position == 0 && od.Slot(at->slot)->num_items > 1) return false;
    static const int32_t kServiceObjects[] = {0x2506, 0x250F, 0x2540, 0x2610, 0x2700, 0x2701, 0x2710, 0x2711};
    for (const int32_t index : kServiceObjects)
        if (e->index == index) return false;
    return !(e->index == 0x2520 && e->subindex == 1);
}

void Print(const char* name, int periodMs, const Transfer& t)
{
    std::printf("  %-10s %6d %5d ms %9d %10.1f %7.3f %9.2f %10.0f\n", name, t.elements, periodMs, t.busMs, t.limitMs,
                t.busMs > 0 ? t.limitMs / t.busMs : 0.0, double(t.busMs) / t.elements, t.wallMs);
}

// Opens the network of one 2000-element drive of the model and builds its dictionary.
void OpenSetDrive(const fs::path& dir, const std::string& name, const fs::path& model, int modelElements)
{
    BusBits bits;
    Open(Network(dir, name, BigModel(dir, model, modelElements, kSetElements), 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the 2000-element drive does not load");
    Sim("node 1 dynamics off");
    BuildNodeOd(kNode);
    if (CO_OD[kNode].num_items != kSetElements) Die("the 2000-element drive has another size");
    CurrentNode = kNode;
}

void CloseSetDrive()
{
    CurrentNode = -1;
    FreeNodeOd(CO_OD[kNode]);
    Close();
}

}  // namespace

void PrintParamSetTransfers(const fs::path& dir, const fs::path& sd4)
{
    BindLinkedLibrary();
    BusBits bits;
    Open(Network(dir, "params-sd4", sd4, 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD-4 drive does not load");
    const int sd4Elements = _CO_get_OD_size(kNode);
    Close();

    OpenSetDrive(dir, "params", sd4, sd4Elements);
    TNodeRecord copy;
    CopyNodeOd(CO_OD[kNode], copy);
    TodDownloader down(copy, kNode, nullptr, nullptr);
    const Transfer d = Run(down, TodDownloader::kPeriodMs, copy.num_items);
    if (down.State() != TodDownloader::ODDOWNLOADER_READY || !down.Messages().empty())
        Die("the download failed: " + (down.Messages().empty() ? std::string() : down.Messages().front()));

    CheckedVector marks(copy.num_items, false);
    int selected = 0;
    for (int32_t k = 0; k < copy.num_items; ++k) selected += (marks[k] = Uploaded(copy, k)) ? 1 : 0;
    TodUploader up(copy, marks, kNode, nullptr, nullptr);
    const Transfer u = Run(up, TodUploader::kPeriodMs, selected);
    if (up.State() != TodUploader::ODUPLOADER_READY || up.Problem())
        Die("the upload failed: " + (up.Messages().empty() ? std::string() : up.Messages().front()));

    // The same transfers unhurried: their floors.
    TNodeRecord floorCopy;
    CopyNodeOd(CO_OD[kNode], floorCopy);
    TodDownloader floorDown(floorCopy, kNode, nullptr, nullptr);
    const Transfer df = Run(floorDown, kUnhurriedMs, floorCopy.num_items);
    TodUploader floorUp(copy, marks, kNode, nullptr, nullptr);
    const Transfer uf = Run(floorUp, kUnhurriedMs, selected);
    if (floorDown.State() != TodDownloader::ODDOWNLOADER_READY || floorUp.State() != TodUploader::ODUPLOADER_READY)
        Die("an unhurried parameter-set transfer failed");
    CloseSetDrive();

    // And at their periods on an ideal drive: their bus floors.
    OpenSetDrive(dir, "params-ideal", IdealDrives(dir, sd4), sd4Elements);
    TNodeRecord busCopy;
    CopyNodeOd(CO_OD[kNode], busCopy);
    TodDownloader busDown(busCopy, kNode, nullptr, nullptr);
    const Transfer db = Run(busDown, TodDownloader::kPeriodMs, busCopy.num_items);
    TodUploader busUp(busCopy, marks, kNode, nullptr, nullptr);
    const Transfer ub = Run(busUp, TodUploader::kPeriodMs, selected);
    if (busDown.State() != TodDownloader::ODDOWNLOADER_READY || busUp.State() != TodUploader::ODUPLOADER_READY)
        Die("a parameter-set transfer with an ideal drive failed");
    CloseSetDrive();

    RecordUnitSteps({"parameter-set download", "value", TodDownloader::kPeriodMs, d.StepsPerValue(), df.StepsPerValue(),
                     db.StepsPerValue()});
    RecordUnitSteps({"parameter-set upload with read-back", "value", TodUploader::kPeriodMs, u.StepsPerValue(),
                     uf.StepsPerValue(), ub.StepsPerValue()});

    std::printf("\nParameter set of a %d-element drive: every value read, the writable ones written and read back\n",
                kSetElements);
    std::printf("  %-10s %6s %8s %9s %10s %7s %9s %10s\n", "transfer", "values", "step", "bus ms", "limit ms",
                "ratio", "ms/value", "wall ms");
    Print("download", TodDownloader::kPeriodMs, d);
    Print("upload", TodUploader::kPeriodMs, u);
    std::printf("  (a value takes at least 3 steps to read, 5 to write and read back)\n");
}
