#include "scope/TraceRaster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Cuts the segment to the rectangle (Liang-Barsky); false when nothing of it lies inside.
bool Clip(double& x0, double& y0, double& x1, double& y1, double left, double top, double right, double bottom)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    const double ox = x0, oy = y0;
    x0 = ox + t0 * dx;
    y0 = oy + t0 * dy;
    x1 = ox + t1 * dx;
    y1 = oy + t1 * dy;
    return true;
}

// The pixels of the segments' line walk, each widened to a square of the pen's width. Neighbouring
// pixels of the walk in one column make one span; a span widened by the pen covers a few pixel
// columns, and what reaches one pixel column from consecutive spans (they overlap where the line
// goes on) is filled once, top to bottom. A dense trace so costs one short run of stores per pixel
// column instead of a square per pixel. The pixels set are exactly those of the squares.
class Raster {
public:
    Raster(QImage& image, QRgb color, int width)
        : bits_(image.bits()), stride_(image.bytesPerLine()), w_(image.width()), h_(image.height()),
          color_(color | 0xFF000000u), pen_(std::max(1, width)), lead_((pen_ - 1) / 2), columns_(size_t(pen_))
    {
    }
    ~Raster()
    {
        CloseSpan();
        for (Column& c : columns_) Fill(c);
    }
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    void Segment(QPoint a, QPoint b)
    {
        int ax = a.x(), ay = a.y(), bx = b.x(), by = b.y();
        // Widened pixels just outside still reach in. A segment within those bounds is its own cut.
        if (!Inside(ax, ay) || !Inside(bx, by)) {
            double x0 = ax, y0 = ay, x1 = bx, y1 = by;
            if (!Clip(x0, y0, x1, y1, -pen_, -pen_, w_ - 1 + pen_, h_ - 1 + pen_)) return;
            ax = int(std::lround(x0));
            ay = int(std::lround(y0));
            bx = int(std::lround(x1));
            by = int(std::lround(y1));
        }
        const int dx = std::abs(bx - ax), sx = ax < bx ? 1 : -1;
        const int dy = -std::abs(by - ay), sy = ay < by ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Add(ax, ay);
            if (ax == bx && ay == by) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                ax += sx;
            }
            if (e2 <= dx) {
                err += dx;
                ay += sy;
            }
        }
    }

private:
    // The rows waiting to be filled in one pixel column.
    struct Column {
        bool used = false;
        int x = 0, top = 0, bottom = 0;
    };

    bool Inside(int x, int y) const { return x >= -pen_ && x <= w_ - 1 + pen_ && y >= -pen_ && y <= h_ - 1 + pen_; }

    // One more pixel of the walk: it lengthens the span of its column when it lies next to it.
    void Add(int x, int y)
    {
        if (spanOpen_ && x == spanX_ && y >= spanLo_ - 1 && y <= spanHi_ + 1) {
            spanLo_ = std::min(spanLo_, y);
            spanHi_ = std::max(spanHi_, y);
            return;
        }
        CloseSpan();
        spanOpen_ = true;
        spanX_ = x;
        spanLo_ = spanHi_ = y;
    }

    // The finished span widened by the pen: each pixel column it covers takes its rows, joined to
    // what waits there when they meet, else what waits is filled first.
    void CloseSpan()
    {
        if (!spanOpen_) return;
        spanOpen_ = false;
        const int top = spanLo_ - lead_, bottom = spanHi_ - lead_ + pen_ - 1;
        for (int x = spanX_ - lead_; x <= spanX_ - lead_ + pen_ - 1; ++x) {
            Column& c = columns_[size_t(((x % pen_) + pen_) % pen_)];
            if (c.used && c.x == x && top <= c.bottom + 1 && bottom >= c.top - 1) {
                c.top = std::min(c.top, top);
                c.bottom = std::max(c.bottom, bottom);
                continue;
            }
            Fill(c);
            c = Column{true, x, top, bottom};
        }
    }

    void Fill(Column& c) const
    {
        if (!c.used) return;
        c.used = false;
        if (c.x < 0 || c.x >= w_) return;
        const int y0 = std::max(0, c.top), y1 = std::min(h_ - 1, c.bottom);
        uchar* row = bits_ + qsizetype(y0) * stride_ + qsizetype(c.x) * qsizetype(sizeof(QRgb));
        for (int y = y0; y <= y1; ++y, row += stride_) *reinterpret_cast<QRgb*>(row) = color_;
    }

    uchar* bits_;
    qsizetype stride_;
    int w_, h_;
    QRgb color_;
    int pen_, lead_;
    bool spanOpen_ = false;
    int spanX_ = 0, spanLo_ = 0, spanHi_ = 0;
    std::vector<Column> columns_;  // by pixel column modulo the pen's width
};

}  // namespace

void DrawTraceRun(QImage& image, const QPolygon& run, QRgb color, int width)
{
    if (run.isEmpty() || image.isNull() || image.depth() != 32) return;
    Raster raster(image, color, width);
    if (run.size() == 1) raster.Segment(run[0], run[0]);
    for (int i = 1; i < run.size(); ++i) raster.Segment(run[i - 1], run[i]);
}
