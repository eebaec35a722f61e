#pragma once

#include <QRect>

class QPainter;

// The strip under every message row while messages are selected: a tap on it selects the
// range up to the message above. Drawn by the message list into the bottom of the row.
struct RangeSelectDivider {
    static constexpr int height = 34;
    static constexpr int inset = 20;

    // Dot, line, dot across `strip`, in the primary colour.
    static void paint(QPainter& painter, const QRect& strip);
};
