// Trace lines straight into a 32-bit picture. A day of recording is thousands of short segments per
// channel; stroking them as a wide path (joins, caps, polygon fill) costs many times what setting
// their pixels does, so traces are rasterised here: each segment is clipped to the picture and
// walked pixel by pixel, every pixel stands for a square of the pen's width, and what the squares
// of neighbouring pixels cover in one pixel column is filled as one vertical run.
#pragma once

#include <QImage>
#include <QPolygon>

// Draws the connected points with a pen of `width` pixels (at least 1) into an image of format
// RGB32 or ARGB32; points may lie far outside the image.
void DrawTraceRun(QImage& image, const QPolygon& run, QRgb color, int width);
