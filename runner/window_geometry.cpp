/*
 * Chooses the main window's opening size from the work area, then scales it to physical pixels.
 */
#include "window_geometry.h"

#include <algorithm>

namespace {
int fitted(int available, int preferred, int margin, int minimum)
{
    if (available <= 0)
        return preferred;
    const int size = std::min(available - margin, preferred);
    // Height 700 gives min(660, 720) = 660, which is kept; height 670 gives 630, under 640, so the
    // full 670 is used.
    return size < minimum ? available : size;
}
} // namespace

WindowGeometry windowGeometryForWorkArea(int workWidth, int workHeight)
{
    return { QPoint(10, 10), QSize(fitted(workWidth, 1280, 40, 960), fitted(workHeight, 720, 40, 640)) };
}

QRect scaledWindowRect(const WindowGeometry& geometry, double scale)
{
    auto scaled = [scale](int v) { return static_cast<int>(v * scale); };
    return QRect(scaled(geometry.origin.x()), scaled(geometry.origin.y()), scaled(geometry.size.width()),
        scaled(geometry.size.height()));
}
