#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long the event loop is kept from its next turn: a zero timer ticks whenever the loop is
// free, and the longest gap between two ticks is the longest the window would have waited to
// paint or answer.
class LoopStallWatch : public QObject {
    Q_OBJECT
public:
    LoopStallWatch();

    // Forgets what was seen so far and watches from now on.
    void restart();
    // The longest gap between two turns since the last restart, in milliseconds (the gap still
    // open included).
    double longestMs() const;

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 longestNs_ = 0;
};
