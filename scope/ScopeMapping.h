// The oscilloscope's coordinates: time before the right edge to x and back, values to y. The trace
// area is divided into 6 x 6 divisions; a channel's scale is value units per vertical division
// and its offset is added before scaling, so value = -offset lies on the middle line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace scopemap {

inline constexpr int kDivisionsX = 6;
inline constexpr int kDivisionsY = 6;

// Pixel coordinates far outside the picture are pinned here, so that a huge or infinite value
// still draws a line off the picture instead of wrapping around.
inline constexpr double kCoordinateLimit = 1 << 20;

inline int Pixel(double v)
{
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::trunc(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)));
}

// x of a point dt milliseconds before the right edge.
inline int TimeToX(double dt, int width, int64_t msPerDiv)
{
    return Pixel((1.0 - dt / double(msPerDiv) / kDivisionsX) * width + 0.5);
}

// The distance in pixels of dt milliseconds (not rounded).
inline double TimeToPixels(double dt, int width, int64_t msPerDiv)
{
    return dt / double(msPerDiv) / kDivisionsX * width;
}

// Milliseconds before the right edge at x.
inline int64_t XToTime(int x, int width, int64_t msPerDiv)
{
    if (width <= 0) return 0;
    return static_cast<int64_t>(std::trunc((1.0 - double(x) / width) * double(msPerDiv) * kDivisionsX));
}

inline int ValueToY(double value, int height, float scale, float offset)
{
    return Pixel((0.5 - (value + double(offset)) / double(scale) / kDivisionsY) * height + 0.5);
}

}  // namespace scopemap
