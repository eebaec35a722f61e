#pragma once

#include "sync/timeout_scheduler.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

// The offers of each paired device let in within one window. An admission counts for its whole
// window, whatever became of its connection, unless that connection proved the pair secret and
// gave it back: offering over and over builds nothing more, while the device itself may connect
// as often as its user syncs.
class AdmissionCounter {
public:
    // Offers of one device admitted, at most, within one window.
    static constexpr int kMaxPerWindow = 2;

    AdmissionCounter(TimeoutScheduler scheduler, std::chrono::milliseconds window);

    // Whether one more offer of the device may be let in now.
    bool hasRoom(const QString& deviceId) const;
    // Counts one, until the window has passed.
    void count(const QString& deviceId);
    // A connection of the device proved itself: the oldest admission still counted was its own
    // (or one of an earlier offer that never did), and is given back.
    void giveBack(const QString& deviceId);
    void clear();

private:
    TimeoutScheduler scheduler_;
    std::chrono::milliseconds window_;
    // Per device, the admissions counted now, oldest first, each by a number of its own. Shared
    // with the scheduled ends of their windows, which may outlive this object.
    std::shared_ptr<QHash<QString, QList<quint64>>> counted_;
    quint64 next_ = 0;
};
