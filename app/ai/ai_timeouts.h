#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>

// How long an AI client waits. The app always uses the defaults; tests shrink them so that
// their time-out cases finish quickly, which is why these are not among the clients' options.
struct AiTimeouts {
    std::chrono::milliseconds connect { std::chrono::seconds(30) };
    // Multiplies every send and receive time-out.
    double scale = 1.0;

    // `duration` times the scale, at least one millisecond.
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const
    {
        return std::chrono::milliseconds(std::max<qint64>(1, qint64(double(duration.count()) * scale)));
    }
};
