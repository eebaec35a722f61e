#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the main window opens, in 96-DPI units, before scaling for the monitor.
struct WindowGeometry {
    QPoint origin;
    QSize size;
};

// Size from the work area (physical pixels): at most 1280 × 720 with a 40 px margin, but the
// whole work area when the margin would leave less than 960 × 640. Origin (10, 10).
WindowGeometry windowGeometryForWorkArea(int workWidth, int workHeight);

// The geometry in physical pixels for a monitor of the given DPI scale (dpi / 96).
// Products are truncated towards zero.
QRect scaledWindowRect(const WindowGeometry& geometry, double scale);
