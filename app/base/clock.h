#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <memory>

// The one source of "now" for app logic. Tests install a fake so that times, ids and
// time-outs become deterministic; nothing else should call QDateTime::current*().
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the epoch, UTC.
    virtual qint64 nowMs() const;
    // Microseconds since the epoch, UTC (device ids are made from it).
    virtual qint64 nowMicros() const;

    QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
    QDateTime nowLocal() const { return QDateTime::fromMSecsSinceEpoch(nowMs()).toLocalTime(); }

    static const Clock& instance();
    // Replaces the process-wide clock; nullptr restores the system clock.
    static void setInstance(std::shared_ptr<Clock> clock);
};

// A clock that stands still until told otherwise.
class ManualClock : public Clock {
public:
    explicit ManualClock(qint64 ms = 0)
        : ms_(ms)
    {
    }
    qint64 nowMs() const override { return ms_; }
    qint64 nowMicros() const override { return ms_ * 1000 + micros_; }
    void setMs(qint64 ms)
    {
        ms_ = ms;
        micros_ = 0;
    }
    void advanceMs(qint64 delta) { ms_ += delta; }
    void setMicrosWithinMs(qint64 micros) { micros_ = micros; }

private:
    qint64 ms_;
    qint64 micros_ = 0;
};
