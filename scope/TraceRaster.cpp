#include "scope/TraceRaster.h"

#include <algorithm>
#include <cmath>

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

class Raster {
public:
    Raster(QImage& image, QRgb color, int width)
        : bits_(image.bits()), stride_(image.bytesPerLine()), w_(image.width()), h_(image.height()),
          color_(color | 0xFF000000u), pen_(std::max(1, width)), lead_((pen_ - 1) / 2)
    {
    }

    void Plot(int x, int y) const
    {
        const int x0 = std::max(0, x - lead_), x1 = std::min(w_ - 1, x - lead_ + pen_ - 1);
        const int y0 = std::max(0, y - lead_), y1 = std::min(h_ - 1, y - lead_ + pen_ - 1);
        for (int yy = y0; yy <= y1; ++yy) {
            QRgb* line = reinterpret_cast<QRgb*>(bits_ + qsizetype(yy) * stride_);
            for (int xx = x0; xx <= x1; ++xx) line[xx] = color_;
        }
    }

    void Segment(QPoint a, QPoint b) const
    {
        double x0 = a.x(), y0 = a.y(), x1 = b.x(), y1 = b.y();
        // Widened pixels just outside still reach in.
        if (!Clip(x0, y0, x1, y1, -pen_, -pen_, w_ - 1 + pen_, h_ - 1 + pen_)) return;
        int ax = int(std::lround(x0)), ay = int(std::lround(y0));
        const int bx = int(std::lround(x1)), by = int(std::lround(y1));
        const int dx = std::abs(bx - ax), sx = ax < bx ? 1 : -1;
        const int dy = -std::abs(by - ay), sy = ay < by ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Plot(ax, ay);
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
    uchar* bits_;
    qsizetype stride_;
    int w_, h_;
    QRgb color_;
    int pen_, lead_;
};

}  // namespace

void DrawTraceRun(QImage& image, const QPolygon& run, QRgb color, int width)
{
    if (run.isEmpty() || image.isNull() || image.depth() != 32) return;
    const Raster raster(image, color, width);
    if (run.size() == 1) raster.Segment(run[0], run[0]);
    for (int i = 1; i < run.size(); ++i) raster.Segment(run[i - 1], run[i]);
}
