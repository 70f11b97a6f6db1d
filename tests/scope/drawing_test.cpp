// The oscilloscope's pictures and cursors without a screen: the coordinate mapping, the walk
// through a day file (seeded jitter), gaps, hidden channels and channels that end early, the
// cursors and their cell and status texts, the texts of times and frequencies, the buffer kind's
// status line and the light scheme.
#include "ScopeRig.h"
#include "common/Colors.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "scope/ScopeMapping.h"
#include "scope/TraceRaster.h"
#include "support/Guards.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace scopemap;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the global ProgramSettings when it is made and puts the copy back when its scope ends.
// The destructor also runs when an ASSERT leaves a test early, so a changed setting cannot reach
// the tests that follow.
struct SettingsGuard {
    SettingsGuard() : saved(ProgramSettings) {}
    ~SettingsGuard() { ProgramSettings = saved; }
    TSettings saved;
};

// ---- mapping ------------------------------------------------------------------------------------

TEST(ScopeMapping, ValuesAndTimesMapToPixelsAndBack)
{
    // The middle of the picture stands for the value -offset, and three scale units up or down
    // reach its edges. Height 300 gives row 150 for the middle; the odd height 599 gives
    // int(300.0) = 300, which pins the rounding.
    for (int h : {300, 599}) {
        for (auto [scale, offset] : {std::pair{1.0f, 0.0f}, std::pair{250.0f, -40.0f}, std::pair{0.5f, 3.0f}}) {
            EXPECT_EQ(ValueToY(-offset, h, scale, offset), int(h * 0.5 + 0.5)) << h << " " << scale;
            EXPECT_EQ(ValueToY(scale * 3 - offset, h, scale, offset), 0) << h << " " << scale;
            EXPECT_EQ(ValueToY(-scale * 3 - offset, h, scale, offset), h) << h << " " << scale;
        }
    }
    // Values beyond any picture stay far outside it, on their own side.
    EXPECT_LT(ValueToY(kInf, 300, 1, 0), -100000);
    EXPECT_GT(ValueToY(-kInf, 300, 1, 0), 100000);
    // The quotient, about 1e330, is beyond the range of a double, so this checks an overflow on
    // the way to a pixel as well as the plain infinities above.
    EXPECT_GT(ValueToY(-1e300, 300, 1e-30f, 0), 100000);

    // Times here are ages: 0 is the newest and lies at x = w, and the full span lies at x = 0.
    // Both edges must map exactly in both directions, even for a picture one pixel wide.
    for (int w : {1, 599, 1600}) {
        for (int64_t msPerDiv : {int64_t(1), int64_t(86400000)}) {
            SCOPED_TRACE(std::to_string(w) + " px, " + std::to_string(msPerDiv) + " ms");
            const int64_t span = msPerDiv * kDivisionsX;
            EXPECT_EQ(TimeToX(0, w, msPerDiv), w);
            EXPECT_EQ(TimeToX(double(span), w, msPerDiv), 0);
            EXPECT_EQ(XToTime(w, w, msPerDiv), 0);
            EXPECT_EQ(XToTime(0, w, msPerDiv), span);
            EXPECT_DOUBLE_EQ(TimeToPixels(double(span), w, msPerDiv), w);
            // About 37 columns are sampled. The lower bound of 1 matters for w = 1, where w / 37
            // is 0 and the loop would never advance.
            for (int x = 0; x <= w; x += std::max(1, w / 37)) {
                const int64_t t = XToTime(x, w, msPerDiv);
                // With at least two milliseconds a pixel, rounding to a whole millisecond cannot
                // move a column, so the round trip must be exact. With fewer, many columns share a
                // millisecond: 599 px over 6 ms may come back up to 599 / 6 + 1 = 100 columns off.
                if (span >= 2 * w) EXPECT_EQ(TimeToX(double(t), w, msPerDiv), x);
                else EXPECT_LE(std::abs(TimeToX(double(t), w, msPerDiv) - x), w / span + 1);
            }
        }
    }
}

// ---- trace lines ------------------------------------------------------------------------------

TEST(TraceRaster, SegmentsAreWidenedToThePenAndCutToThePicture)
{
    QImage image(40, 30, QImage::Format_RGB32);
    // Collects the red pixels row by row from the top, left to right in a row. The expected lists
    // below have to be written in that order.
    auto lit = [&] {
        std::vector<QPoint> out;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == qRgb(255, 0, 0)) out.emplace_back(x, y);
        return out;
    };
    const QRgb red = qRgb(255, 0, 0);

    image.fill(Qt::black);
    // Two segments that meet at (9, 10): the joint belongs to both of them and both ends of the
    // run are drawn.
    DrawTraceRun(image, QPolygon({QPoint(5, 10), QPoint(9, 10), QPoint(9, 12)}), red, 1);
    EXPECT_EQ(lit(), (std::vector<QPoint>{{5, 10}, {6, 10}, {7, 10}, {8, 10}, {9, 10}, {9, 11}, {9, 12}}));

    image.fill(Qt::black);
    // An even pen has no middle, so the extra pixel goes to the right and down: (5, 10) fills
    // columns 5 to 6 of rows 10 to 11. The three steps of the diagonal make three such squares
    // that overlap.
    DrawTraceRun(image, QPolygon({QPoint(5, 10), QPoint(7, 12)}), red, 2);
    EXPECT_EQ(lit(), (std::vector<QPoint>{{5, 10}, {6, 10}, {5, 11}, {6, 11}, {7, 11}, {6, 12}, {7, 12}, {8, 12},
                                          {7, 13}, {8, 13}}));

    // Far outside: only what crosses the picture, widened pixels at the edge included.
    image.fill(Qt::black);
    DrawTraceRun(image, QPolygon({QPoint(-1000000, 15), QPoint(1000000, 15)}), red, 2);
    // Row 15 widened by pen 2 also fills row 16, so two full rows of 40 pixels are lit.
    EXPECT_EQ(lit().size(), size_t(2 * 40));
    image.fill(Qt::black);
    // The vertical part crosses all 30 rows at column 20. The second segment starts far below the
    // picture and ends at y = 100, still below it, so it must add nothing.
    DrawTraceRun(image, QPolygon({QPoint(20, -1048576), QPoint(20, 1048576), QPoint(60, 100)}), red, 1);
    EXPECT_EQ(lit().size(), size_t(30));
    image.fill(Qt::black);
    DrawTraceRun(image, QPolygon({QPoint(-5, -5), QPoint(-50, 3)}), red, 3);
    EXPECT_TRUE(lit().empty());
    // The run before this one left the picture black, so it is not filled again. A run of one
    // point still draws its square: pen 3 around the corner pixel covers 3 x 3, of which 2 x 2 lie
    // inside.
    DrawTraceRun(image, QPolygon({QPoint(39, 29)}), red, 3);
    EXPECT_EQ(lit(), (std::vector<QPoint>{{38, 28}, {39, 28}, {38, 29}, {39, 29}}));
}

// ---- kind A pictures ----------------------------------------------------------------------------

constexpr int kWidth = 600, kHeight = 300;  // the trace area; the canvas has the status line more
// QImage::pixel gives RGB32 pixels with full alpha, so black has to carry it too for comparisons
// to hold.
constexpr QRgb kBlack = 0xFF000000;

// Gives each test a 600 x 300 trace area and a fixed seed. The walk through a file draws random
// numbers for its steps, so without the seed the points taken would differ from run to run.
struct DrawingRig : ScopeRig {
    DrawingRig()
    {
        canvas.Resize(QSize(kWidth, kHeight + kScopeStatusHeight));
        scope->ResizeBitmaps();
        scope->SeedRandom(7);
    }
    // A channel on today's file with records every `step` ms over [first, last], value `v`.
    int Channel(int slot, int64_t first, int64_t last, int64_t step, double v, const std::vector<int64_t>& gapsAt = {})
    {
        std::vector<ChannelRecord> records;
        for (int64_t t = first; t <= last; t += step) {
            // Marker 1 on a record says that recording was interrupted before it, so no line may
            // join it to the older record.
            const bool gap = std::find(gapsAt.begin(), gapsAt.end(), t) != gapsAt.end();
            records.push_back({uint8_t(gap ? 1 : 0), uint32_t(t), v});
        }
        const std::string name = "C" + std::to_string(slot) + " [4000.01]";
        WriteChannelFile(DayFile(name + ".ocf"), records);
        // The file is written first, and adding a channel whose file is already there answers 1;
        // the tests that write no file expect 2. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_EQ(scope->AddChannel(slot, TestChannel(name, 30 + slot), true), 1);
        scope->SetChannelColor(slot, kScopePalette[size_t(slot)]);
        return slot;
    }
    QRgb Pixel(int x, int y) const { return scope->TraceImage().pixel(x, y); }
    // How many pixels of the row y between x0 and x1 have the colour of the slot's trace.
    int Lit(int y, int x0, int x1, int slot = 0) const
    {
        // Pixels are compared with the palette colour exactly. A slot given a different colour by
        // its test would count as 0 here.
        const QRgb trace = ColorFromBGR(kScopePalette[size_t(slot)]).rgb();
        int n = 0;
        for (int x = x0; x <= x1; ++x) n += Pixel(x, y) == trace;
        return n;
    }
};

// y of value 1.5 at scale 1: a quarter down, away from every grid line.
constexpr double kValue = 1.5;
// Six divisions over 300 rows are 50 rows a unit, so 1.5 lies at 150 - 1.5 * 50 = 75, midway
// between the grid lines at 50 and 100. By the same sum -1.5 lies at 225.
constexpr int kRow = 75;

TEST(ScopeDrawing, AWholeDayIsDrawnWithAboutTwoPointsAPixel)
{
    DrawingRig rig;
    rig.Channel(0, 0, 86399500, 500, kValue);  // 172 800 records
    rig.scope->SetTimeScale(86400000 / 6);
    rig.scope->collectForExport = true;
    rig.scope->RedrawNow();
    const SosSlot& s = rig.scope->Slot(0);
    // 172 800 records over 600 columns are 288 a pixel, and the walk aims at half a pixel a step.
    // The upper limit of 1500 points fails if it reads far too many, the lower one of 300 if it
    // jumps over whole columns.
    EXPECT_LE(s.exportValues.size(), size_t(2.5 * kWidth));
    EXPECT_GE(s.exportValues.size(), size_t(kWidth / 2));
    // The walk reached back to the left edge.
    EXPECT_LT(s.exportTimes.back(), 86400000 / 600);
    EXPECT_GT(rig.Lit(kRow, 1, kWidth - 2), kWidth * 9 / 10);
}

// The time labels under the marks at the picture's edges are drawn whole, as wide as one in the
// middle, inside the picture.
TEST(ScopeDrawing, TimeLabelsAtTheEdgesAreNotCut)
{
    DrawingRig rig;
    rig.Channel(0, 0, 60000, 100, kValue);
    // BGR order makes this pure red, which isLabel rejects, so the trace cannot be taken for a
    // label.
    rig.scope->SetChannelColor(0, 0x0000FF);
    rig.scope->SetTimeScale(10000);  // marks at 00:00:00 (left edge) .. 00:01:00 (right edge)
    rig.scope->UpdateViewEnd();
    // The left mark is 00:00:00 only if the view ends at exactly one minute, since the picture
    // spans six divisions of ten seconds.
    ASSERT_EQ(rig.scope->viewEnd, 60000);
    rig.scope->RedrawNow();
    // The labels' green, smoothed at the glyphs' edges.
    auto isLabel = [](QRgb c) { return qGreen(c) > 120 && qRed(c) < 80 && qBlue(c) < 80; };
    // The columns between x0 and x1 with a pixel of the labels' colour in their rows.
    auto extent = [&](int x0, int x1) {
        int first = -1, last = -1;
        for (int x = x0; x <= x1; ++x)
            for (int y = kHeight - 15; y < kHeight; ++y)
                if (isLabel(rig.Pixel(x, y))) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    const int division = kWidth / 6;
    const int middle = extent(3 * division - division / 2, 3 * division + division / 2);
    // Without this a picture with no labels at all would pass, since a width of 0 is not less than
    // 0 - 2.
    ASSERT_GT(middle, 20);
    // A label shifted inward to fit takes more than half a division from the edge, hence the ten
    // columns more. Two columns of difference are allowed because the digits are not the same.
    EXPECT_GE(extent(0, division / 2 + 10), middle - 2) << "the label at the left edge";
    EXPECT_GE(extent(kWidth - division / 2 - 10, kWidth - 1), middle - 2) << "the label at the right edge";
}

TEST(ScopeDrawing, AClockSetBackEndsTheTraceWhereTimeRunsBackwards)
{
    // Recorded until 11:00 (at -1.5), then the computer's clock went back to 10:00 and the recording
    // went on until 10:30 (at +1.5). The view shows the hour before 10:30.
    DrawingRig rig;
    std::vector<ChannelRecord> records;
    for (int64_t t = 0; t <= 11 * 3600000; t += 500) records.push_back({uint8_t(t == 0), uint32_t(t), -1.5});
    for (int64_t t = 10 * 3600000; t <= 10 * 3600000 + 1800000; t += 500) records.push_back({0, uint32_t(t), 1.5});
    WriteChannelFile(rig.DayFile("J [4000.01].ocf"), records);
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("J [4000.01]"), true), 1);
    rig.scope->SetChannelColor(0, kScopePalette[0]);
    rig.scope->SetTimeScale(600000);  // ten minutes a division, 6 s a pixel
    rig.scope->UpdateViewEnd();
    // The view has to end at the time of the last record in the file, not at the latest time in
    // it, which is 11:00.
    ASSERT_EQ(rig.scope->viewEnd, 10 * 3600000 + 1800000);

    // The read count runs on over the life of the file, so the count before the redraws is taken
    // off. The limit is four reads a column: 3 * 4 * 600 = 7200, against about 82 800 records in
    // the file.
    const uint64_t before = rig.scope->Slot(0).file.ReadCount();
    for (int redraw = 0; redraw < 3; ++redraw) rig.scope->RedrawNow();
    // About as many reads as the picture has columns, at every redraw: the hours recorded before
    // the clock went back are not crossed.
    EXPECT_LE(rig.scope->Slot(0).file.ReadCount() - before, uint64_t(3 * 4 * kWidth));
    EXPECT_GT(rig.Lit(kRow, kWidth / 2 + 10, kWidth - 2), kWidth / 2 - 40);  // 10:00 to 10:30
    // The value -1.5 of the first recording would lie in row 225.
    EXPECT_EQ(rig.Lit(225, 1, kWidth - 2), 0) << "nothing of the later-timed part";
}

// The walk and the raster as they were first built, to hold the faster drawing to: every record
// through ReadRecord, every pixel of a segment widened to a square on its own.
struct LandedTrace {
    std::vector<std::pair<int64_t, double>> points;  // (time, value), newest first
    // Holds the trace alone, with no grid, frame or labels, so comparisons with the real picture
    // have to leave out the pixels those cover.
    QImage image;
};

void LandedSquare(QImage& image, int x, int y, QRgb color, int pen)
{
    // Pens 1 and 2 start at the point itself and pen 3 one pixel before it. Clamping both loops to
    // the image keeps setPixel inside it, and a square wholly outside draws nothing.
    const int lead = (pen - 1) / 2;
    for (int yy = std::max(0, y - lead); yy <= std::min(image.height() - 1, y - lead + pen - 1); ++yy)
        for (int xx = std::max(0, x - lead); xx <= std::min(image.width() - 1, x - lead + pen - 1); ++xx)
            image.setPixel(xx, yy, color);
}

void LandedRun(QImage& image, const QPolygon& run, QRgb color, int pen)
{
    // Bresenham's line for every direction, both ends included. It visits every pixel, also those
    // outside the image, so its cost grows with the length of the segment.
    auto segment = [&](QPoint a, QPoint b) {
        int ax = a.x(), ay = a.y();
        const int bx = b.x(), by = b.y();
        const int dx = std::abs(bx - ax), sx = ax < bx ? 1 : -1;
        const int dy = -std::abs(by - ay), sy = ay < by ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            LandedSquare(image, ax, ay, color, pen);
            if (ax == bx && ay == by) break;
            // Taken once before the two tests, so that both judge the same error and a step can be
            // diagonal. From (5, 10) to (7, 12) err starts at 0, both tests hold, and the next
            // pixel is (6, 11).
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, ax += sx;
            if (e2 <= dx) err += dx, ay += sy;
        }
    };
    // A lone point has no segment to draw, so it is given one from itself to itself. An empty run
    // draws nothing.
    if (run.size() == 1) segment(run[0], run[0]);
    for (int i = 1; i < run.size(); ++i) segment(run[i - 1], run[i]);
}

// Walks back from viewPos in jumps of `step` records and keeps about two points a pixel. It uses
// the viewPos and viewEnd the scope holds, so it must run after the redraw it is compared with and
// be given the seed set before that redraw.
LandedTrace LandedWalk(const Toscilloscope& scope, int slot, uint32_t seed, QRgb color)
{
    const SosSlot& s = scope.Slot(slot);
    const int w = scope.TraceWidth(), h = scope.TraceHeight();
    LandedTrace out{{}, QImage(w, h, QImage::Format_RGB32)};
    out.image.fill(Qt::black);
    std::minstd_rand random(seed);
    int64_t pos = s.viewPos;
    auto first = s.file.ReadRecord(pos);
    if (!first) return out;
    auto y = [&](double v) { return ValueToY(v, h, s.scale, s.offset); };
    QPolygon run;
    // The newest record is placed at x = w whatever its time, so the trace reaches the right edge
    // even if that record is older than viewEnd.
    run << QPoint(w, y(first->value));
    out.points.emplace_back(first->time, first->value);
    int64_t previousTime = first->time, step = 1;
    bool previousGap = first->marker == 1;
    // The step can grow by a factor of hundreds in one turn. Capping it at the record count keeps
    // the conversion from double in range.
    const int64_t maxStep = std::max<int64_t>(1, s.file.RecordCount());
    // The test looks at the point kept last, so the walk takes one point at or beyond the left
    // edge when there is one, and the line runs up to the edge.
    while (scope.viewEnd - previousTime < scope.spanMs) {
        const int64_t next = s.file.BackRecordPos(pos, step);
        const auto r = s.file.ReadRecord(next);
        if (!r) {
            // A failed read means the jump went past the oldest record. The step is halved (5, 3,
            // 2, 1) and tried again from the same place, so the oldest record is still reached;
            // only a failure at step 1 ends the walk.
            if (step == 1) break;
            step = static_cast<int64_t>(step * 0.5 + 0.5);
            continue;
        }
        double px = TimeToPixels(double(previousTime - int64_t(r->time)), w, scope.msPerDiv);
        if (px == 0) px = 0.001;
        // Too dense: the next jump is stretched towards half a pixel, while the record just read
        // is still kept. Step 4 covering 0.1 px gives 4 * 0.5 / 0.1 + 0.5 = 20.5, so 20 or 21 with
        // the random part, which keeps the jumps from falling into step with a periodic signal.
        if (px < 0.4) {
            const double grown = double(random() % 2) + double(step) * 0.5 / px + 0.5;
            step = grown >= double(maxStep) ? maxStep : static_cast<int64_t>(grown);
        } else if (px > 1.0 && step > 1) {
            // Too far: the record is dropped and a shorter jump tried from the same position, so
            // no column is skipped. Step 20 landing 4 px away gives 20 / 4 * 0.5 + 0.5 = 3. At
            // step 1 a wide distance is real and is kept.
            step = std::max<int64_t>(1, static_cast<int64_t>(double(step) / px * 0.5 + 0.5));
            continue;
        }
        // A record timed later than the one before it makes the distance negative and can bring
        // the grown step down to 0, which would read the same record for ever.
        step = std::max<int64_t>(1, step);
        out.points.emplace_back(r->time, r->value);
        // The marker sits on the newer record and the break lies on its older side, so the run is
        // closed before the older point is added. A marker on a record that a jump passes over
        // does not break the line.
        if (previousGap) {
            LandedRun(out.image, run, color, s.penWidth);
            run.clear();
        }
        run << QPoint(TimeToX(double(scope.viewEnd - int64_t(r->time)), w, scope.msPerDiv), y(r->value));
        pos = next;
        previousTime = r->time;
        previousGap = r->marker == 1;
    }
    LandedRun(out.image, run, color, s.penWidth);
    return out;
}

TEST(ScopeDrawing, TheWalkKeepsItsPointsAndEveryColumnItsExtremes)
{
    // Two hours of a wandering value with spikes and three gaps: steep in the whole view, shallow
    // and sparse in the ten seconds at its end.
    DrawingRig rig;
    std::vector<ChannelRecord> records;
    uint32_t noise = 99;
    double v = 0;
    for (int64_t t = 0; t <= 7200000; t += 50) {
        // Unsigned arithmetic wraps by definition, so this sequence, and with it the file, is the
        // same on every machine and run.
        noise = noise * 1103515245u + 12345u;
        // Eight bits centred on zero move the value by at most 127.5 / 400, about 0.32, a record.
        // A spike is written in place of the value without changing it, so the wandering goes on
        // undisturbed.
        v = std::clamp(v + (double((noise >> 16) & 0xFF) - 127.5) / 400.0, -2.8, 2.8);
        const bool spike = (noise >> 8) % 997 == 0;
        const bool gap = t == 0 || t == 1800000 || t == 5400000 || t == 7195000;
        records.push_back({uint8_t(gap), uint32_t(t), spike ? 2.9 : v});  // all inside the picture
    }
    WriteChannelFile(rig.DayFile("E [4000.01].ocf"), records);
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("E [4000.01]"), true), 1);
    const uint32_t bgr = 0x0000FF;
    rig.scope->SetChannelColor(0, bgr);
    const QRgb color = ColorFromBGR(bgr).rgb();

    const int w = kWidth, h = kHeight;
    // Rows and columns the grid, the frame and the time labels paint over, in either picture.
    auto covered = [&](int x, int y) {
        for (int i = 1; i < Toscilloscope::divisionsX; ++i)
            if (std::abs(x - w * i / Toscilloscope::divisionsX) <= 1) return true;
        for (int j = 1; j < Toscilloscope::divisionsY; ++j)
            if (std::abs(y - h * j / Toscilloscope::divisionsY) <= 1) return true;
        return x == 0 || x == w - 1 || y == 0 || y >= h - 20;
    };
    // Per column: the highest and the lowest row of the trace's colour.
    auto extremes = [&](const QImage& image) {
        // Columns without any trace stay at (-1, -1), so a trace missing from one picture also
        // shows as a difference.
        std::vector<std::pair<int, int>> out(size_t(w), {-1, -1});
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                if (covered(x, y) || image.pixel(x, y) != color) continue;
                if (out[size_t(x)].first < 0) out[size_t(x)].first = y;
                out[size_t(x)].second = y;
            }
        return out;
    };
    struct View {
        const char* what;
        int64_t msPerDiv;
        int pen;
    };
    // The wide views hold 12 s, or 240 records, a pixel, so the walk jumps and draws random
    // numbers. At 10000 ms a division a pixel is 100 ms, two records, so every record is taken.
    for (const View& view : {View{"the whole two hours, pen 2", 1200000, 2}, View{"the same, pen 1", 1200000, 1},
                             View{"the same, pen 3", 1200000, 3}, View{"ten seconds, pen 2", 10000, 2}}) {
        SCOPED_TRACE(view.what);
        rig.scope->SetTimeScale(view.msPerDiv);
        rig.scope->UpdateViewEnd();
        rig.scope->SetChannelWidthStyle(0, uint8_t(view.pen), 0);
        // The seed is set again right before each redraw and is the one LandedWalk gets. The two
        // sequences stay in step only if both walks draw their numbers at the same records.
        rig.scope->SeedRandom(11);
        rig.scope->collectForExport = true;
        rig.scope->RedrawNow();
        rig.scope->collectForExport = false;
        const LandedTrace landed = LandedWalk(*rig.scope, 0, 11, color);
        const SosSlot& s = rig.scope->Slot(0);
        // Makes sure that there is something to compare, and the equal sizes checked next keep the
        // indexing below in range.
        ASSERT_GT(landed.points.size(), size_t(100));
        ASSERT_EQ(s.exportTimes.size(), landed.points.size());
        for (size_t k = 0; k < landed.points.size(); ++k) {
            ASSERT_EQ(s.exportTimes[k], landed.points[k].first) << k;
            ASSERT_EQ(s.exportValues[k], landed.points[k].second) << k;
        }
        // Only the top and bottom row of each column are compared: they show whether a spike was
        // lost or a line came out too thick, while the filling between them may differ.
        const auto drawn = extremes(rig.scope->TraceImage()), expected = extremes(landed.image);
        for (int x = 0; x < w; ++x) EXPECT_EQ(drawn[size_t(x)], expected[size_t(x)]) << "column " << x;
    }
}

TEST(ScopeDrawing, AGapMarkerLeavesTheBackgroundBeforeItsRecord)
{
    for (bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "gap" : "no gap");
        DrawingRig rig;
        rig.scope->SetTimeScale(10000);  // one minute across, 10 px per 100 ms
        std::vector<ChannelRecord> records;
        // At 100 ms a pixel, 20 s lies at column 200 and 40 s at column 400. Nothing is recorded
        // between them, and the value is the same on both sides, so a joining line would run along
        // the same row.
        for (int t = 0; t <= 20000; t += 100) records.push_back({0, uint32_t(t), kValue});
        for (int t = 40000; t <= 60000; t += 100) records.push_back({uint8_t(gap && t == 40000), uint32_t(t), kValue});
        WriteChannelFile(rig.DayFile("G [4000.01].ocf"), records);
        ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("G [4000.01]"), true), 1);
        rig.scope->SetChannelColor(0, kScopePalette[0]);
        rig.scope->RedrawNow();
        // Only the grid lines cross the traces.
        EXPECT_GE(rig.Lit(kRow, 410, 590), 178);  // 40..60 s
        // Of the 181 columns counted, three may have another colour, which leaves room for the
        // grid line that crosses the range.
        EXPECT_GE(rig.Lit(kRow, 10, 190), 178);   // 0..20 s
        if (gap) EXPECT_EQ(rig.Lit(kRow, 210, 390), 0);
        else EXPECT_GE(rig.Lit(kRow, 210, 390), 178);
    }
}

TEST(ScopeDrawing, ChannelsEndWhereTheirRecordsEndAndHiddenOnesDrawNothing)
{
    DrawingRig rig;
    rig.scope->SetTimeScale(10000);
    rig.Channel(0, 0, 60000, 100, 1.5);      // row 75
    rig.Channel(1, 30000, 60000, 100, -1.5);  // row 225: no records before 30 s
    rig.scope->RedrawNow();
    EXPECT_GT(rig.Lit(75, 10, 590), 570);
    EXPECT_EQ(rig.Lit(225, 10, 290, 1), 0);
    EXPECT_GT(rig.Lit(225, 310, 590, 1), 270);

    rig.scope->SetChannelVisible(1, false);
    rig.scope->RedrawNow();
    EXPECT_EQ(rig.Lit(225, 10, 590, 1), 0);
    EXPECT_GT(rig.Lit(75, 10, 590), 570);
    // Hidden, it still records.
    rig.Tick(60100, 2.0);
    // 30 s to 60 s at 100 ms are 301 records, and the tick adds one.
    EXPECT_EQ(rig.scope->Slot(1).RecordCount(), 302u);
}

TEST(ScopeDrawing, AWalkNeverStartsAtAPositionThatHoldsNoRecord)
{
    DrawingRig rig;
    rig.scope->SetTimeScale(10000);
    rig.Channel(0, 0, 60000, 100, kValue);
    // Positions at the start of the file, five bytes past the end of the header and far beyond the
    // end of the file. Each is put into the slot directly, and the redraw must then leave the row
    // without a trace.
    for (int64_t bad : {int64_t(0), int64_t(100), int64_t(scopefile::kHeaderSize + 5), int64_t(1 << 30)}) {
        rig.scope->MutableSlot(0).viewPos = bad;
        rig.scope->RedrawNow();
        EXPECT_EQ(rig.Lit(kRow, 1, kWidth - 2), 0) << bad;
    }
}

TEST(ScopeDrawing, TheLightSchemeComplementsEveryPixel)
{
    SettingsGuard settings;
    DrawingRig rig;
    rig.scope->SetTimeScale(10000);
    rig.Channel(0, 0, 60000, 100, kValue);
    // The second channel brings a gap, and the cursors their lines and status texts, so these
    // parts of the picture are compared as well.
    rig.Channel(1, 0, 60000, 100, -2.0, {30000});
    rig.scope->cursorPoint1 = {300, 50};
    rig.scope->cursorPoint2 = {350, 50};
    rig.scope->UpdateCursorCells(false);
    ProgramSettings.InvertOscWindow = false;
    rig.scope->RedrawNow();
    // The dark pictures are copied before the next redraw replaces them. At one record a pixel the
    // walk needs no random numbers, so both redraws take the same points without a new seed.
    QImage trace = rig.scope->TraceImage().copy(), status = rig.scope->StatusImage().copy();
    trace.invertPixels();
    status.invertPixels();
    ProgramSettings.InvertOscWindow = true;
    rig.scope->RedrawNow();
    EXPECT_EQ(rig.scope->TraceImage(), trace);
    EXPECT_EQ(rig.scope->StatusImage(), status);
}

TEST(ScopeDrawing, RequestsOfOneTickMergeIntoOnePicture)
{
    DrawingRig rig;
    rig.Channel(0, 0, 1000, 100, kValue);
    // Settles the requests made while the rig was set up. Otherwise one would still be pending and
    // the tick below would merge into it, leaving the count unchanged.
    rig.scope->Paint();
    rig.scope->cursorPoint1 = {100, 50};
    rig.scope->cursorPoint2 = {200, 50};
    const int before = rig.canvas.repaints;
    rig.Tick(1100, kValue);
    rig.scope->UpdateCursorCells(false);
    EXPECT_EQ(rig.canvas.repaints, before + 1);
    EXPECT_TRUE(rig.scope->RedrawPending());
    rig.scope->Paint();
    EXPECT_FALSE(rig.scope->RedrawPending());
}

// ---- cursors ------------------------------------------------------------------------------------

TEST(ScopeCursors, ACursorAtTheRightEdgeFollowsNewDataAndOneFurtherLeftStays)
{
    DrawingRig rig;
    rig.scope->SetTimeScale(1000);  // 10 ms per pixel
    rig.Channel(0, 0, 10000, 10, kValue);
    // Three pixels from the right edge still count as the edge, five do not. At 10 ms a pixel the
    // first cursor stands at 10000 - 30 ms.
    rig.scope->MouseDown(ScopeButton::Left, kWidth - 3, 50);
    rig.scope->MouseUp();
    rig.scope->MouseDown(ScopeButton::Right, kWidth - 5, 60);
    rig.scope->MouseUp();
    rig.scope->UpdateCursorCells(false);
    ASSERT_TRUE(rig.scope->cursor1.active);
    ASSERT_TRUE(rig.scope->cursor1.atRightEdge);
    ASSERT_TRUE(rig.scope->cursor2.active);
    EXPECT_FALSE(rig.scope->cursor2.atRightEdge);
    const int64_t cursor2Time = 10000 - XToTime(kWidth - 5, kWidth, 1000);  // 49.99... ms before
    EXPECT_EQ(rig.scope->cursor1.time, 10000 - 30);
    EXPECT_EQ(rig.scope->cursor2.time, cursor2Time);

    rig.Tick(10500, kValue);
    EXPECT_EQ(rig.scope->viewEnd, 10500);
    // On new data the following cursor is moved to the last column, one pixel or 10 ms before the
    // new end, whatever its distance was when it was set.
    EXPECT_EQ(rig.scope->cursor1.time, 10500 - 10);
    EXPECT_EQ(rig.scope->cursorPoint1.x, kWidth - 1);
    EXPECT_EQ(rig.scope->cursorPoint1.y, 20);
    EXPECT_EQ(rig.scope->cursor2.time, cursor2Time);
    EXPECT_EQ(rig.scope->cursorPoint2.x, kWidth - 5);
}

TEST(ScopeCursors, StatusTextsGiveTimesDifferenceAndFrequency)
{
    DrawingRig rig;
    rig.scope->SetTimeScale(1000);
    rig.Channel(0, 0, 10000, 10, kValue);
    EXPECT_EQ(rig.scope->CursorDifferenceText(), "");
    // Column 300 is 3000 ms before the end at 10 s, so 7.000 s; two columns further right is 20 ms
    // later, and 1000 / 20 gives 50 Hz.
    rig.scope->cursorPoint1 = {300, 50};
    rig.scope->cursorPoint2 = {302, 50};
    rig.scope->UpdateCursorCells(false);
    EXPECT_EQ(rig.scope->CursorTimeText(1), "Время 1: 00:00:07.000");
    EXPECT_EQ(rig.scope->CursorTimeText(2), "Время 2: 00:00:07.020");
    EXPECT_EQ(rig.scope->CursorDifferenceText(), "Время 2-1: 00:00:00.020     Freq: 50 Hz");
    // With cursor 2 on the left the difference turns negative, but the frequency is taken from its
    // size and stays the same.
    rig.scope->cursorPoint2 = {298, 50};
    rig.scope->UpdateCursorCells(false);
    EXPECT_EQ(rig.scope->CursorDifferenceText(), "Время 2-1: -00:00:00.020     Freq: 50 Hz");
    // A change of tab makes them inactive until they are measured again.
    const std::vector<CursorCells> cleared = rig.scope->UpdateCursorCells(true);
    EXPECT_TRUE(rig.scope->cursor1.active);
}

TEST(ScopeCursors, CellTextsFollowTheElementsTypeWord)
{
    struct Case {
        const char* what;
        uint16_t typeWord;
        double v1, v2;
        const char* cell1;
        const char* cell2;
        const char* difference;
    };
    const double nan = std::nan("");
    // The difference is cursor 2 minus cursor 1, shown in the form of the cells: 4096 - 255 = 3841
    // is 0F01h. For the bits 5 - 21 = -16, whose low five bits are 10000, as are those of 16.
    const Case cases[] = {
        {"hexadecimal, four digits", 0x2340, 255, 4096, "00FFh", "1000h", "0F01h"},
        {"bits, five", 0x2150, 21, 5, "10101b", "00101b", "10000b"},
        {"a number", 0x0000, 1.5, 2.25, "1.5", "2.25", "0.75"},
        {"not a number", 0x0000, nan, 2.0, "NaN", "2", "NaN"},
        {"infinite", 0x0000, 1.0, kInf, "1", "Inf", "Inf"},
        {"minus infinity", 0x0000, -kInf, 1.0, "-Inf", "1", "Inf"},
    };
    SeparatorGuard dot('.');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawingRig rig;
        rig.scope->SetKind('B');
        // The type word is filed under the element's index, so the 10 here and the 10 given to
        // TestChannel must agree.
        rig.typeWords[{3, 10}] = c.typeWord;
        ASSERT_EQ(rig.scope->AddChannel(4, TestChannel("B [5000.01]", 10), true), 2);
        ScopeBuffer buffer{};
        buffer[4].fill(c.v1);
        // The first half of the 256 points holds one value and the second half the other. Each
        // cursor below falls well inside its half.
        for (int q = 128; q < kScopePoints; ++q) buffer[4][size_t(q)] = c.v2;
        rig.scope->StoreBufferData(buffer, 1.0f);
        rig.scope->SetCursorPoint(100, 50, 1);   // point 42
        rig.scope->SetCursorPoint(400, 50, 2);   // point 170
        const std::vector<CursorCells> cells = rig.scope->UpdateCursorCells(false);
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].slot, 4);
        EXPECT_EQ(cells[0].cursor1, c.cell1);
        EXPECT_EQ(cells[0].cursor2, c.cell2);
        EXPECT_EQ(cells[0].difference, c.difference);
    }
}

TEST(ScopeCursors, BufferCursorsInterpolateBetweenPointsAndTheLastPointHasNoValue)
{
    DrawingRig rig;
    rig.scope->SetKind('B');
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("B [5000.01]"), true), 2);
    ASSERT_EQ(rig.scope->AddChannel(1, TestChannel("H [5000.02]", 11), false), 2);
    ScopeBuffer buffer{};
    // Every point holds ten times its index, so a value read at a cursor shows directly which
    // place between the points was used.
    for (int q = 0; q < kScopePoints; ++q) buffer[0][size_t(q)] = buffer[1][size_t(q)] = q * 10.0;
    rig.scope->StoreBufferData(buffer, 4.0f);

    rig.scope->SetCursorPoint(75, 50, 1);  // time 75 * 4 * 256 / 600 = 128 periods: point 32
    EXPECT_EQ(rig.scope->cursor1.time, 128);
    EXPECT_TRUE(rig.scope->cursor1.hasValue[0]);
    EXPECT_EQ(rig.scope->cursor1.values[0], 320.0);
    // 76 * 4 * 256 / 600 is 129.7, cut to 129 whole periods. At four periods a point this is
    // 32.25, hence 322.5.
    rig.scope->SetCursorPoint(76, 50, 1);  // 129 periods: a quarter of the way to point 33
    EXPECT_EQ(rig.scope->cursor1.values[0], 322.5);
    std::vector<CursorCells> cells = rig.scope->UpdateCursorCells(false);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].cursor1, "");  // a hidden channel shows no value

    // Column 599 is period 1022, or point 255.5. Point 255 is the last, so there is none after it
    // to interpolate towards, and the difference stays empty although cursor 1 has a value.
    rig.scope->SetCursorPoint(kWidth - 1, 50, 2);
    EXPECT_FALSE(rig.scope->cursor2.active);
    EXPECT_FALSE(rig.scope->cursor2.hasValue[0]);
    cells = rig.scope->UpdateCursorCells(false);
    EXPECT_EQ(cells[0].cursor2, "");
    EXPECT_EQ(cells[0].difference, "");
}

// ---- texts --------------------------------------------------------------------------------------

TEST(ScopeTexts, TimesAndFrequenciesInTheChosenUnits)
{
    DrawingRig rig;
    struct TimeCase {
        uint32_t rate;
        int item;
        char separator;
        double x;
        const char* time;
        const char* unit;
    };
    // At a rate of 1000 a period lasts one millisecond, so 1234 periods are 1.234 s or 1,234E006
    // in microseconds. Device periods are cut to whole numbers, 1234.9 to 1234, while a third of a
    // millisecond keeps five digits.
    const TimeCase times[] = {
        {0, 2, ',', 1234.9, "1234", "Tдиск"},  // no rate: device periods whatever is chosen
        {1000, 0, ',', 1234.9, "1234", "Tдиск"},
        {1000, 1, ',', 1234, "1,234E006", "мкс"},
        {1000, 2, ',', 1234, "1234", "мс"},
        {1000, 3, ',', 1234, "1,234", "с"},
        {1000, 3, '.', 1234, "1.234", "с"},
        {3000, 2, '.', 1, "0.33333", "мс"},
    };
    for (const TimeCase& c : times) {
        rig.scope->sampleRate = c.rate;
        rig.scope->timeUnitItem = c.item;
        EXPECT_EQ(rig.scope->FormatTimeValue(c.x, c.separator), c.time) << c.rate << " " << c.item;
        EXPECT_EQ(rig.scope->TimeUnitText(), c.unit) << c.rate << " " << c.item;
    }

    // FormatTimeValue is handed its separator, but FormatFrequency takes none, so the program's
    // own one is fixed here for the text 333,3 Hz.
    SeparatorGuard comma(',');
    struct FrequencyCase {
        uint32_t rate;
        int item;
        double x;
        const char* text;
    };
    // The frequency is the rate divided by the size of x, and the prefix changes at exactly 1000
    // and 1 000 000. No distance, no rate or device periods as the unit give a question mark.
    const FrequencyCase frequencies[] = {
        {999, 3, 1, "999 Hz"},     {1000, 3, 1, "1 kHz"},  {1000000, 2, -1, "1 MHz"}, {1000, 1, 3, "333,3 Hz"},
        {1000, 3, 0, "?"},         {0, 3, 5, "?"},         {1000, 0, 5, "?"},
    };
    for (const FrequencyCase& c : frequencies) {
        rig.scope->sampleRate = c.rate;
        rig.scope->timeUnitItem = c.item;
        EXPECT_EQ(rig.scope->FormatFrequency(c.x), c.text) << c.rate << " " << c.x;
    }
    // This form takes milliseconds and needs neither a rate nor a chosen unit: 1000 / 20 is 50 Hz,
    // and the sign is dropped here too.
    EXPECT_EQ(Toscilloscope::FormatFrequencyMs(20), "50 Hz");
    EXPECT_EQ(Toscilloscope::FormatFrequencyMs(-1), "1 kHz");
    EXPECT_EQ(Toscilloscope::FormatFrequencyMs(0), "?");
}

TEST(ScopeTexts, TheBufferStatusLineAndTheCaptureTime)
{
    SettingsGuard settings;
    DrawingRig rig;
    rig.scope->SetKind('B');
    rig.scope->captureTime = EncodeDateTime(2024, 3, 7, 10, 15, 0);
    // Counts what is not black in the upper right corner. Columns 505 to 595 and rows 2 to 13 keep
    // clear of the frame and of the grid lines at column 500 and row 50, and no channel is added,
    // so only the time stamp can be counted.
    auto stampPixels = [&] {
        int n = 0;
        for (int y = 2; y < 14; ++y)
            for (int x = kWidth - 95; x < kWidth - 4; ++x) n += rig.Pixel(x, y) != kBlack;
        return n;
    };
    auto statusPixels = [&] {
        int n = 0;
        for (int y = 0; y < kScopeStatusHeight; ++y)
            for (int x = kWidth / 2; x < kWidth; ++x) n += rig.scope->StatusImage().pixel(x, y) != kBlack;
        return n;
    };
    ProgramSettings.ShowScopeDataTimestamp = false;
    rig.scope->RedrawNow();
    EXPECT_EQ(stampPixels(), 0);
    // The status line has its own text, which must be there even with the time stamp switched off.
    EXPECT_GT(statusPixels(), 50);
    ProgramSettings.ShowScopeDataTimestamp = true;
    rig.scope->RedrawNow();
    EXPECT_GT(stampPixels(), 50);
    // Before the first capture there is no time to show (a zero date is 1899-12-30).
    rig.scope->captureTime = 0.0;
    rig.scope->RedrawNow();
    EXPECT_EQ(stampPixels(), 0);
}

}  // namespace
