// Oscilloscope drawing speed: 16 channels of a million records each (a whole day of recording at
// one record every 86.4 ms; sines of 4 to 61 periods across the day, steep in the whole-day view,
// with a little noise), a trace area of 1600 x 600 pixels with the default pen of 2 pixels.
// The files are opened as the page opens them (the time printed), then the whole day is redrawn
// once (the first redraw after opening, when nothing of the files has been read yet) and 50 times
// more; each view's median and worst of 50 are printed beside the 16.7 ms of a frame at 60 Hz. The
// recording tick appends one record to each of the 16 files and redraws, beside the 25 ms of the
// fastest main-timer tick ("Турбо").
#include "ScopeBench.h"

#include "common/ByteIO.h"
#include "common/Paths.h"
#include "scope/ChannelFile.h"
#include "scope/DoubleFileDB.h"
#include "scope/Oscilloscope.h"

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using WallClock = std::chrono::steady_clock;

constexpr int kChannels = 16;
constexpr int kRecords = 1000000;
constexpr int kRuns = 50;
constexpr int kWidth = 1600, kHeight = 600;
constexpr double kFrameMs = 1000.0 / 60;
constexpr double kTickMs = 25.0;
const QDate kDay(2024, 3, 7);

class BenchClock : public ScopeClock {
public:
    ScopeTime Now() const override { return ScopeTime{kDay, msOfDay}; }
    int msOfDay = 86399990;
};

std::string ChannelName(int k) { return "Bench " + std::to_string(k) + " [2000." + std::to_string(10 + k) + "]"; }

// A day file: a slow sine per channel with a little noise, one record every 86.4 ms.
void WriteDayFile(const fs::path& file, int k)
{
    ByteWriter w;
    ChannelHeader header;
    header.name = ChannelName(k);
    w.Bytes(EncodeChannelHeader(header));
    uint32_t noise = 12345u + uint32_t(k);
    for (int i = 0; i < kRecords; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double t = i * 86.4;
        const double v = 2.0 * std::sin(t / 3.6e6 * (k + 1)) + double((noise >> 16) & 0xFF) / 8192.0;
        w.U8(i == 0 ? 1 : 0);
        w.U32(static_cast<uint32_t>(t));
        w.F64(v);
    }
    if (!WriteFileAtomic(file, w.Data(), nullptr, true)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

struct Timing {
    double median = 0;
    double worst = 0;
};

Timing Measure(const std::function<void()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = WallClock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(WallClock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return Timing{ms[ms.size() / 2], ms.back()};
}

void PrintRow(const char* what, const Timing& t, double budget)
{
    std::printf("  %-36s %9.2f %9.2f %9.1f %7.2f\n", what, t.median, t.worst, budget, t.median / budget);
}

}  // namespace

void PrintScopeDrawing(const fs::path& dir)
{
    std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "movara-bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    TDoubleFileDB scales;
    MemoryCanvas canvas(QSize(kWidth, kHeight + kScopeStatusHeight));
    BenchClock clock;
    ScopeServices services;
    services.clock = &clock;
    services.typeWordOf = [](int, int32_t) { return std::optional<uint16_t>(); };
    Toscilloscope scope(scales, canvas, services);
    canvas.Attach(&scope);
    scope.folder = dir / "scope";
    scope.SetReady(true);
    scope.ResizeBitmaps();

    const auto writeStart = WallClock::now();
    for (int k = 0; k < kChannels; ++k) WriteDayFile(scope.DayFolder(kDay) / (ChannelName(k) + ".ocf"), k);
    const double writeMs = std::chrono::duration<double, std::milli>(WallClock::now() - writeStart).count();
    scope.SetTimeScale(86400000 / 6);
    // Fonts and painters are made once per process: a redraw of the empty buffer kind pays for
    // them before anything is measured.
    scope.SetKind('B');
    scope.RedrawNow();
    scope.SetKind('A');
    const auto openStart = WallClock::now();
    for (int k = 0; k < kChannels; ++k) {
        ChannelIdentity id;
        id.node = 3;
        id.absIndex = 100 + k;
        id.name = ChannelName(k);
        if (scope.AddChannel(k, id, true) != 1) {
            std::fprintf(stderr, "cannot open %s: %s\n", id.name.c_str(), scope.lastError.c_str());
            std::exit(1);
        }
        scope.SetChannelColor(k, kScopePalette[size_t(k)]);
    }
    const double openMs = std::chrono::duration<double, std::milli>(WallClock::now() - openStart).count();
    const auto firstStart = WallClock::now();
    scope.RedrawNow();
    const double firstMs = std::chrono::duration<double, std::milli>(WallClock::now() - firstStart).count();

    std::printf("\nOscilloscope drawing: %d channels x %d records (day files written in %.0f ms, opened in "
                "%.1f ms), trace %d x %d, pen 2 px\n",
                kChannels, kRecords, writeMs, openMs, kWidth, kHeight);
    std::printf("  %-36s %9s %9s %9s %7s\n", "", "median ms", "worst ms", "budget", "ratio");

    PrintRow("redraw, whole day, first after open", Timing{firstMs, firstMs}, kFrameMs);
    PrintRow("redraw, whole day", Measure([&] { scope.RedrawNow(); }), kFrameMs);
    scope.SetTimeScale(10000);
    PrintRow("redraw, 10 s per division, newest", Measure([&] { scope.RedrawNow(); }), kFrameMs);
    canvas.UserScroll(5000);
    PrintRow("redraw, 10 s per division, mid-day", Measure([&] { scope.RedrawNow(); }), kFrameMs);

    canvas.UserScroll(kScopeScrollMax);
    scope.cursorPoint1 = {kWidth - 3, 100};
    scope.cursorPoint2 = {kWidth / 2, 100};
    ScopeSamples values{};
    PrintRow("tick: 16 appends, cursors, redraw", Measure([&] {
                 clock.msOfDay += 25;
                 for (int k = 0; k < kChannels; ++k) values[size_t(k)] = std::sin(clock.msOfDay * 0.001 * (k + 1));
                 scope.AppendSamples(values);
                 scope.UpdateCursorCells(false);
                 scope.Paint();
             }),
             kTickMs);

    scope.SetKind('B');
    ScopeBuffer buffer{};
    for (int k = 0; k < kChannels; ++k)
        for (int q = 0; q < kScopePoints; ++q) buffer[size_t(k)][size_t(q)] = 3.0 * std::sin(q * 0.05 * (k + 1));
    scope.StoreBufferData(buffer, 10.0f);
    PrintRow("redraw, buffer 16 x 256", Measure([&] { scope.RedrawNow(); }), kFrameMs);
    scope.SetKind('A');
}
