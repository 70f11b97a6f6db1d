// The engine's pictures and cursors: traces from the channel files (kind A) or the downloaded
// buffer (kind B), the grid and the time labels, the two measuring cursors with their texts, and
// the cell texts the page shows for them.
#include "scope/Oscilloscope.h"

#include "canopen/ValueTexts.h"
#include "common/Colors.h"
#include "common/DateTime.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "scope/ScopeMapping.h"
#include "scope/TraceRaster.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

using scopemap::TimeToPixels;
using scopemap::TimeToX;

namespace {

// Blue is the highest byte in these constants, as in the slot palette, so they must pass through
// ColorFromBGR before Qt gets them: 0x00FFFF is yellow here, not cyan.
constexpr uint32_t kGridColor = 0x808080;
constexpr uint32_t kLabelColor = 0x00FF00;
constexpr uint32_t kMarkColor = 0x00FFFF;
constexpr uint32_t kCursor1Color = 0x50F0F0;
constexpr uint32_t kCursor2Color = 0xF0F050;
// How many steps ahead of the walk its records are asked for.
constexpr int64_t kPrefetchSteps = 4;

// Time factors and texts of the time-units box: device periods, microseconds, milliseconds, seconds.
constexpr double kTimeFactors[4] = {0, 1000000, 1000, 1};
// Entry 0 is not reached, because RedrawNow indexes the table only for items 1 to 3 and leaves
// device periods unconverted.
constexpr double kDivisionFactors[4] = {1, 1000000, 1000, 1};
const char* const kTimeUnitTexts[4] = {TRANSLATABLE("Tдиск"), TRANSLATABLE("мкс"), TRANSLATABLE("мс"),
                                       TRANSLATABLE("с")};

// The size is set in pixels, not points, because the text must fit fixed heights: the 16-pixel
// status line and the 15-pixel label box.
QFont ScopeFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

// "hh:nn:ss" or "hh:nn:ss.zzz" of milliseconds since midnight.
std::string TimeOfDayText(int64_t ms, bool withMs)
{
    // Negative input becomes 00:00:00, so a caller with a signed difference must write the sign
    // itself, as CursorDifferenceText does. Example: 3723004 ms gives s = 3723 and the text
    // 01:02:03.004.
    ms = std::max<int64_t>(0, ms);
    const int64_t s = ms / 1000;
    if (withMs)
        return FormatC("%02lld:%02lld:%02lld.%03lld", (long long)(s / 3600 % 100), (long long)(s / 60 % 60),
                       (long long)(s % 60), (long long)(ms % 1000));
    return FormatC("%02lld:%02lld:%02lld", (long long)(s / 3600 % 100), (long long)(s / 60 % 60), (long long)(s % 60));
}

// A frequency in Hz as "f unit" with 4 significant digits.
std::string FrequencyText(double hz)
{
    // The unit is chosen before rounding: 2500 Hz passes the second test and is shown as 2.5 kHz.
    if (hz >= 1000000) return FloatToStrF(hz * 0.000001, FloatFormat::General, 4, 0) + " MHz";
    if (hz >= 1000) return FloatToStrF(hz * 0.001, FloatFormat::General, 4, 0) + " kHz";
    return FloatToStrF(hz, FloatFormat::General, 4, 0) + " Hz";
}

}  // namespace

// ---- pictures -----------------------------------------------------------------------------------

void Toscilloscope::ResizeBitmaps()
{
    const QSize size = canvas_.CanvasSize();
    // A canvas too small for the status line keeps the old pictures. At exactly 16 pixels the
    // trace picture gets height 0 and is null, which RedrawNow tests for.
    if (size.height() < kScopeStatusHeight || size.width() <= 0) return;
    const QSize trace(size.width(), size.height() - kScopeStatusHeight);
    const QSize status(size.width(), kScopeStatusHeight);
    if (traceImage_.size() != trace) traceImage_ = QImage(trace, QImage::Format_RGB32);
    if (statusImage_.size() != status) statusImage_ = QImage(status, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and one whose size did not change still holds the old
    // traces. Both are blanked until the requested redraw is drawn.
    traceImage_.fill(Qt::black);
    statusImage_.fill(Qt::black);
    Redraw();
}

void Toscilloscope::Redraw()
{
    // A request made before the engine is ready is dropped, not remembered.
    if (!ready_) return;
    // Requests merge: the pictures are drawn once, when they are next shown.
    if (!redrawPending_) canvas_.CanvasRepaint();
    redrawPending_ = true;
}

void Toscilloscope::Paint()
{
    if (redrawPending_) RedrawNow();
}

void Toscilloscope::RedrawNow()
{
    // The flag is lowered before the readiness test, so a pass that cannot draw still uses up the
    // request. Drawing then needs a new Redraw, such as the one ResizeBitmaps makes.
    redrawPending_ = false;
    if (!ready_ || traceImage_.isNull() || statusImage_.isNull()) return;
    const int w = traceImage_.width(), h = traceImage_.height();
    traceImage_.fill(Qt::black);
    statusImage_.fill(Qt::black);
    // The export lists are emptied at every pass, whether or not collectForExport is set, so they
    // hold the points of the latest drawing only. Set the flag before the redraw and read the
    // lists before the next one.
    for (int slot : listed_) {
        slots_[size_t(slot)].exportValues.clear();
        slots_[size_t(slot)].exportTimes.clear();
    }

    // The traces go into the image through DrawTraceRun, without a QPainter, so they are drawn
    // before a painter is opened on it. What follows is painted over them.
    if (kind_ == 'A') DrawTracesA();
    else DrawTracesB();
    QPainter trace(&traceImage_);
    trace.setFont(ScopeFont());
    DrawTimeLabels(trace);

    // The grid over the traces, the middle lines white and wider.
    for (int i = 1; i < divisionsX; ++i) {
        // With 600 pixels the lines stand at 100, 200 and so on to 500. The middle one is
        // recognised by the literal 3, here and in the loop below, which holds only while both
        // division counts are 6.
        const int x = w * i / divisionsX;
        trace.setPen(i == 3 ? QPen(Qt::white, 2) : QPen(ColorFromBGR(kGridColor), 0));
        trace.drawLine(x, h, x, 0);
    }
    for (int j = 1; j < divisionsY; ++j) {
        const int y = h * j / divisionsY;
        trace.setPen(j == 3 ? QPen(Qt::white, 2) : QPen(ColorFromBGR(kGridColor), 0));
        trace.drawLine(w, y, 0, y);
    }
    trace.setPen(QPen(Qt::white, 0));
    // Qt draws the outline of a rectangle one pixel beyond its given size, so w - 1 and h - 1 put
    // the frame on the last column and row instead of outside the picture.
    trace.drawRect(0, 0, w - 1, h - 1);

    QPainter status(&statusImage_);
    status.setFont(ScopeFont());
    if (kind_ == 'B') {
        status.setPen(Qt::white);
        trace.setPen(Qt::white);
        // A zero date is no time: before the first capture there is nothing to date.
        if (ProgramSettings.ShowScopeDataTimestamp && HasCapture()) {
            const QString stamp = QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn:ss", captureTime));
            trace.drawText(QRect(0, 2, w - 4, h), Qt::AlignRight | Qt::AlignTop, stamp);
        }
        // One division in device periods, turned into time only when the rate is known and a time
        // unit is chosen. Example: divider 3 gives 3 * 256 / 6 = 128 periods; at 20000 Hz in
        // milliseconds that is 1000 * 128 / 20000 = 6.4.
        double perDivision = double(divider) * kScopePoints / divisionsX;
        if (sampleRate != 0 && timeUnitItem > 0 && timeUnitItem < 4)
            perDivision = kDivisionFactors[timeUnitItem] * (perDivision / sampleRate);
        const std::string text = FormatTranslated("Делитель: %d (%.1f %s/кл)", int(divider),
                                         perDivision, TimeUnitText().c_str());
        status.drawText(QRect(0, 2, w - 4, kScopeStatusHeight), Qt::AlignRight | Qt::AlignTop,
                        QString::fromStdString(text));
    }
    DrawCursors(trace, status);
    // Both painters must be finished before the images they paint on are changed directly by the
    // inversion below.
    trace.end();
    status.end();

    if (ProgramSettings.InvertOscWindow) {
        traceImage_.invertPixels();
        statusImage_.invertPixels();
    }
}

void Toscilloscope::DrawLabel(QPainter& p, int x, const std::string& text)
{
    const int h = traceImage_.height();
    p.setPen(QPen(ColorFromBGR(kMarkColor), 0));
    // A small triangle pointing up at the time position, with a line down its middle.
    const QPoint mark[] = {{x, h - 19}, {x + 2, h - 16}, {x - 2, h - 16}, {x, h - 19}, {x, h - 16}};
    p.drawPolyline(mark, 5);
    p.setPen(QPen(ColorFromBGR(kLabelColor), 2));
    // Centred under its mark, but never cut by an edge of the picture.
    const QString shown = QString::fromStdString(text);
    const int width = p.fontMetrics().horizontalAdvance(shown) + 2;
    // With a picture of 600 and a text of 50 pixels, a mark at 600 gives min(575, 550) = 550 and a
    // mark at 0 gives max(0, -25) = 0. A text wider than the picture starts at 0.
    const int left = std::max(0, std::min(x - width / 2, traceImage_.width() - width));
    p.drawText(QRect(left, h - 15, width, 15), Qt::AlignHCenter | Qt::AlignTop, shown);
}

// Each trace is walked from the record at the right edge back in time, `step` records at once, and
// the step adapts so that neighbouring points lie roughly half a pixel to one pixel apart. The
// cost thus depends on the picture's width more than on the number of records. Hidden channels are
// walked too, because their points can be exported.
void Toscilloscope::DrawTracesA()
{
    const int w = traceImage_.width(), h = traceImage_.height();
    QPolygon run;
    for (int slot : listed_) {
        SosSlot& s = slots_[size_t(slot)];
        if (s.id.name.empty()) break;
        // The walk starts only at a record: a failed search leaves no position to trust.
        int64_t pos = s.viewPos;
        const auto first = s.file.ReadRecord(pos);
        if (!first) continue;
        const QRgb color = ColorFromBGR(s.color).rgb();
        auto y = [&](double v) { return scopemap::ValueToY(v, h, s.scale, s.offset); };
        run.clear();
        // The first point is put at the right edge itself, whatever its time, so the trace reaches
        // the edge even when the record is a little older than viewEnd.
        if (s.visible) run << QPoint(w, y(first->value));
        // The newest point shown is exported as well as every other.
        if (collectForExport) {
            s.exportValues.push_back(first->value);
            s.exportTimes.push_back(first->time);
        }
        int64_t previousTime = first->time;
        // A marker of 1 means that the record is not joined to the one before it in time. As the
        // walk runs backwards, the marker of the newer point decides whether the next, older point
        // may be connected.
        bool previousGap = first->marker == 1;
        int64_t step = 1;
        const int64_t maxStep = std::max<int64_t>(1, s.file.RecordCount());
        ChannelRecord r;
        // The test uses the last accepted point, so the walk takes one point at or beyond the left
        // edge and the line runs out of the picture instead of ending short of it.
        while (viewEnd - previousTime < spanMs) {
            const int64_t next = s.file.BackRecordPos(pos, step);
            if (!s.file.Fetch(next, r)) {
                if (step == 1) break;
                // A long step that finds no record is roughly halved and tried again from the same
                // point, 5 going to 3, 2 and 1. Only a failed single step ends the trace, so the
                // oldest records are not lost to a step that was too long.
                step = static_cast<int64_t>(step * 0.5 + 0.5);
                continue;
            }
            if (int64_t(r.time) > previousTime) {
                // The clock was set back while recording: the records before carry later times.
                // The trace ends at the record where time runs backwards; walking on would cross
                // the whole later-timed part at every redraw.
                if (step == 1) break;
                // Halving the step narrows the search to the very record where time turns back, so
                // the records on the near side of it are still drawn.
                step = static_cast<int64_t>(step * 0.5 + 0.5);
                continue;
            }
            double px = TimeToPixels(double(previousTime - int64_t(r.time)), w, msPerDiv);
            // Records with equal times are 0 pixels apart; the small value keeps the division
            // below finite.
            if (px == 0) px = 0.001;
            if (px < 0.4) {
                // Points too dense: the step grows toward half a pixel per point, with jitter.
                const double grown = double(random_() % 2) + double(step) * 0.5 / px + 0.5;
                // The current record is still drawn; the new step counts from the next one.
                // Example: step 4 at 0.1 pixel gives 4 * 0.5 / 0.1 = 20, so 20 or 21 with the
                // jitter. The limit is compared as a double, before the cast, because a huge value
                // would not fit the integer.
                step = grown >= double(maxStep) ? maxStep : static_cast<int64_t>(grown);
            } else if (px > 1.0 && step > 1) {
                // Too far apart: a smaller step from the same point.
                step = std::max<int64_t>(1, static_cast<int64_t>(double(step) / px * 0.5 + 0.5));
                continue;
            }
            if (step < 1) {
                step = 1;
                lastError = "Zero Step in draw";
            }
            if (collectForExport) {
                s.exportValues.push_back(r.value);
                s.exportTimes.push_back(r.time);
            }
            if (s.visible) {
                // The position is reckoned from viewEnd, not from the previous point, so rounding
                // errors do not add up along the trace.
                const QPoint point(TimeToX(double(viewEnd - int64_t(r.time)), w, msPerDiv), y(r.value));
                // The run so far ends with the newer record that carries the marker; it is drawn
                // by itself and the current point opens the next run.
                if (previousGap) {
                    DrawTraceRun(traceImage_, run, color, s.penWidth);
                    run.clear();
                }
                run << point;
            }
            pos = next;
            previousTime = r.time;
            previousGap = r.marker == 1;
            // The steps change slowly: the records a few steps on are asked for early, so that the
            // reads to come do not wait for memory one after the other.
            s.file.Prefetch(s.file.BackRecordPos(pos, kPrefetchSteps * step));
        }
        // Draws what has gathered since the last gap, also when the walk was left by a break.
        if (s.visible) DrawTraceRun(traceImage_, run, color, s.penWidth);
    }
}

void Toscilloscope::DrawTimeLabels(QPainter& p)
{
    const int w = traceImage_.width();
    if (kind_ == 'B') {
        for (int j = 0; j < divisionsX; ++j) {
            // Labels stand in the middle of the divisions, at 50, 150 and so on for a width of
            // 600. With divider 3, x = 50 stands for 50 * 3 / 600 * 256 = 64 device periods.
            const int x = static_cast<int>(w * (j + 0.5) / divisionsX);
            DrawLabel(p, x, FormatTimeValue(double(x) * divider / w * kScopePoints) + " " + TimeUnitText());
        }
        return;
    }
    if (std::none_of(slots_.begin(), slots_.end(), [](const SosSlot& s) { return s.inUse; })) return;
    // Labels stand at whole multiples of msPerDiv and so move with the traces, while the grid
    // stays still. For viewEnd 12345 and 1000 ms per division the first is 12000, drawn 345 ms
    // left of the edge. Seven are tried, as six divisions hold seven multiples when viewEnd is one
    // itself.
    const int64_t start = viewEnd / msPerDiv * msPerDiv;
    for (int k = 0; k < 7; ++k) {
        const int64_t t = start - k * msPerDiv;
        if (t < 0) break;
        DrawLabel(p, TimeToX(double(viewEnd - t), w, msPerDiv), TimeOfDayText(t, false));
    }
}

void Toscilloscope::DrawTracesB()
{
    const int w = traceImage_.width(), h = traceImage_.height();
    QPolygon run;
    for (int slot : listed_) {
        SosSlot& s = slots_[size_t(slot)];
        if (s.id.name.empty()) break;
        auto y = [&](double v) { return scopemap::ValueToY(v, h, s.scale, s.offset); };
        run.clear();
        // Runs from the last point to the first, so exported points come newest first, as in kind
        // A. Index 255 falls on x = w and index 0 on x = 0; the buffer has no gaps, so one run
        // holds the whole trace.
        for (int q = kScopePoints - 1; q >= 0; --q) {
            run << QPoint(w * q / (kScopePoints - 1), y(s.bufValues[size_t(q)]));
            // Every point is exported, the last one (drawn at the right edge) included.
            if (collectForExport) {
                s.exportValues.push_back(s.bufValues[size_t(q)]);
                s.exportTimes.push_back(static_cast<int64_t>(q * double(divider)));
            }
        }
        if (s.visible) DrawTraceRun(traceImage_, run, ColorFromBGR(s.color).rgb(), s.penWidth);
    }
}

std::string Toscilloscope::CursorTimeText(int which) const
{
    const TScopeCursor& c = which == 1 ? cursor1 : cursor2;
    if (!c.active) return {};
    const std::string time =
        kind_ == 'A' ? TimeOfDayText(c.time, true) : FormatTimeValue(double(c.time)) + " " + TimeUnitText();
    return TranslateText("Время").toStdString() + " " + std::to_string(which) + ": " + time;
}

std::string Toscilloscope::CursorDifferenceText() const
{
    if (!cursor1.active || !cursor2.active) return {};
    std::string text = TranslateText("Время").toStdString() + " 2-1: ";
    const int64_t diff = cursor2.time - cursor1.time;
    if (kind_ == 'A') {
        // TimeOfDayText cuts negative times to zero, so the sign is written here and the absolute
        // value passed on. Cursor 1 at 5000 and cursor 2 at 3500 give -00:00:01.500; the frequency
        // ignores the sign.
        if (diff < 0) text += "-";
        return text + TimeOfDayText(std::llabs(diff), true) + "     Freq: " + FormatFrequencyMs(diff);
    }
    return text + FormatTimeValue(double(diff)) + " " + TimeUnitText() + "     Freq: " + FormatFrequency(double(diff));
}

void Toscilloscope::DrawCursors(QPainter& trace, QPainter& status)
{
    const int w = traceImage_.width(), h = traceImage_.height();
    // Drawing at a point places the baseline of the text, so the ascent is added to bring its top
    // to row 2.
    const int baseline = 2 + status.fontMetrics().ascent();
    int textX = 0;
    for (int k = 1; k <= 2; ++k) {
        const TScopeCursor& c = k == 1 ? cursor1 : cursor2;
        if (!c.active) continue;
        const QColor color = ColorFromBGR(k == 1 ? kCursor1Color : kCursor2Color);
        const QString label = QString::fromStdString(CursorTimeText(k));
        status.setPen(color);
        status.drawText(QPoint(textX, baseline), label);
        textX += status.fontMetrics().horizontalAdvance(label) + 50;

        int x = -1;
        if (kind_ == 'A') {
            const int64_t before = viewEnd - c.time;
            // A cursor scrolled out of the shown span, or exactly on either edge, gets no line,
            // but its time stays in the status line.
            if (before > 0 && before < spanMs) x = TimeToX(double(before), w, msPerDiv);
        } else if (divider > 0) {
            // Inverts the mapping of DrawTracesB: time 384 with divider 3 is point 128, and 128 /
            // 255 * 600 + 0.5 is cut to 301, where that point is drawn.
            x = static_cast<int>(double(c.time) / double(divider) / (kScopePoints - 1) * w + 0.5);
        }
        if (x < 0) continue;
        trace.setPen(QPen(color, 0, Qt::DashDotDotLine));
        trace.drawLine(x, 0, x, h);
        trace.setPen(QPen(color, 0));
        trace.drawText(QPoint(x - 3, 1 + trace.fontMetrics().ascent()), QString::number(k));
    }
    const std::string difference = CursorDifferenceText();
    if (difference.empty()) return;
    status.setPen(Qt::white);
    status.drawText(QPoint(textX, baseline), QString::fromStdString(difference));
}

// ---- texts --------------------------------------------------------------------------------------

std::string Toscilloscope::FormatTimeValue(double x, char separator) const
{
    // x counts device periods, so dividing by the rate gives seconds and the factor gives the
    // chosen unit. Without a rate, or for item 0, the plain count is returned, cut to a whole
    // number.
    if (sampleRate != 0 && timeUnitItem > 0 && timeUnitItem < 4) {
        const double value = kTimeFactors[timeUnitItem] * (x / sampleRate);
        return separator ? FloatToStrF(value, FloatFormat::General, 5, 3, separator)
                         : FloatToStrF(value, FloatFormat::General, 5, 3);
    }
    return std::to_string(static_cast<long long>(std::trunc(x)));
}

std::string Toscilloscope::TimeUnitText() const
{
    // Falls back to device periods in the same cases as FormatTimeValue; the two conditions must
    // stay in step, or a number would be shown with the wrong unit.
    const int item = sampleRate != 0 && timeUnitItem >= 0 && timeUnitItem < 4 ? timeUnitItem : 0;
    return TranslateText(std::string(kTimeUnitTexts[item]));
}

std::string Toscilloscope::FormatFrequency(double x) const
{
    // A distance in periods has no frequency in Hz without the rate, and a zero distance would
    // divide by zero. Otherwise 100 periods at 20000 Hz give 200 Hz.
    if (sampleRate == 0 || timeUnitItem <= 0 || x == 0) return "?";
    return FrequencyText(double(sampleRate) / std::fabs(x));
}

std::string Toscilloscope::FormatFrequencyMs(int64_t ms)
{
    if (ms == 0) return "?";
    return FrequencyText(1000.0 / std::fabs(double(ms)));
}

// ---- cursors and mouse --------------------------------------------------------------------------

bool Toscilloscope::InTraceArea(int x, int y) const
{
    const QSize size = canvas_.CanvasSize();
    // Row 0 is excluded, which suits CursorPoint::Placed, where a zero coordinate means that the
    // cursor was not placed.
    return x < size.width() && y > 0 && y < size.height() - kScopeStatusHeight;
}

void Toscilloscope::SetCursorPoint(int x, int y, int which)
{
    CursorPoint& point = which == 1 ? cursorPoint1 : cursorPoint2;
    point = CursorPoint{x, y};
    // In a width of 600 the columns 597 to 599 count as the right edge. A kind-A cursor only
    // stores its point here and is measured when UpdateCursorCells next runs; a kind-B one is
    // measured at once, and the returned cell texts are not needed.
    if (kind_ == 'A') (which == 1 ? cursor1 : cursor2).atRightEdge = std::abs(TraceWidth() - x - 2) < 2;
    else UpdateCursorCells(false);
}

void Toscilloscope::MouseDown(ScopeButton button, int x, int y)
{
    if (button == ScopeButton::Right) rightHeld = true;
    if (button == ScopeButton::Left) leftHeld = true;
    if (button != ScopeButton::Other && InTraceArea(x, y)) SetCursorPoint(x, y, button == ScopeButton::Left ? 1 : 2);
    Redraw();
}

void Toscilloscope::MouseUp() { leftHeld = rightHeld = false; }

void Toscilloscope::MouseMove(int x, int y, bool leftDown, bool rightDown)
{
    // Leaving the trace area ends the drag, and coming back with the button still down does not
    // resume it, because only MouseDown raises these flags.
    if (!InTraceArea(x, y)) leftHeld = rightHeld = false;
    // The real button state corrects a flag left standing when the release was not reported
    // through MouseUp.
    if (!leftDown) leftHeld = false;
    if (!rightDown) rightHeld = false;
    if (leftHeld) SetCursorPoint(x, y, 1);
    if (rightHeld) SetCursorPoint(x, y, 2);
}

std::string Toscilloscope::CellText(int slot, double value) const
{
    const SosSlot& s = slots_[size_t(slot)];
    // An element without a type word gets 0, which matches neither format below and so is shown as
    // a plain number with its units.
    const uint16_t word = typeWordOf_(s.id.node, s.id.absIndex).value_or(0);
    const int digits = (word >> 4) & 0xF;
    if ((word & 0x3F00) == 0x2100) return BitsToText(static_cast<uint32_t>(SaturateToInt64(value)), digits) + "b";
    if ((word & 0x3F00) == 0x2300) {
        uint64_t v = static_cast<uint64_t>(SaturateToInt64(value));
        // Cuts the sign extension of negative values to the element's digits: -2 with 4 digits
        // becomes FFFE, not sixteen digits. With the mask limited to fewer than 16 digits, the
        // shift stays below 64, where it would be undefined.
        if (digits < 16) v &= (uint64_t(1) << (4 * digits)) - 1;
        return FormatC("%0*llX", digits, static_cast<unsigned long long>(v)) + "h";
    }
    return NumberToText(value, s.id.units.c_str(), false);
}

std::vector<CursorCells> Toscilloscope::UpdateCursorCells(bool clear)
{
    if (clear) ClearCursors();
    std::vector<CursorCells> cells;
    // Every listed channel gets a row, in grid order, and texts that cannot be given stay empty.
    for (int slot : listed_) cells.push_back(CursorCells{slot, {}, {}, {}});
    const std::pair<TScopeCursor*, const CursorPoint*> cursors[2] = {{&cursor1, &cursorPoint1}, {&cursor2, &cursorPoint2}};
    for (int k = 0; k < 2; ++k) {
        TScopeCursor& c = *cursors[k].first;
        if (!cursors[k].second->Placed()) continue;
        // Measured afresh at each call, since the same pixel stands for another time once the view
        // has moved.
        MeasureCursor(cursors[k].second->x, cursors[k].second->y, c);
        for (CursorCells& row : cells) {
            const SosSlot& s = slots_[size_t(row.slot)];
            if (!c.active || !c.hasValue[size_t(row.slot)] || !s.visible) continue;
            (k == 0 ? row.cursor1 : row.cursor2) = CellText(row.slot, c.values[size_t(row.slot)]);
        }
    }
    for (CursorCells& row : cells) {
        const size_t i = size_t(row.slot);
        if (!cursor1.active || !cursor2.active || !cursor1.hasValue[i] || !cursor2.hasValue[i]) continue;
        const double a = cursor1.values[i], b = cursor2.values[i];
        // Tested before subtracting, since the difference of two infinities would be NaN and
        // neither value has a meaningful binary or hexadecimal text. The difference is cursor 2
        // less cursor 1, the same direction as the time difference in the status line.
        if (std::isnan(a) || std::isnan(b)) row.difference = "NaN";
        else if (std::isinf(a) || std::isinf(b)) row.difference = "Inf";
        else row.difference = CellText(row.slot, b - a);
    }
    return cells;
}
