#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The signal side of a store's watch: it reads a value once when started, then reads it again
// after a write to what it reads is announced (the database's write notice, TableFollow), and
// says so through changed(). It ends (finished()) when its store closes or the owner deletes
// it; deleting the watch is how a listener stops listening.
//
// With a quiet period, every announcement (re)starts the period and a burst of announcements
// causes one read, that long after the last one. The period is measured on the app's Clock
// (a timer only wakes the watch up to look), so a test's clock decides what a burst is.
// Without one (negative period) every announcement causes its own read, in announcement order.
class StoreWatch : public QObject {
    Q_OBJECT
public:
    explicit StoreWatch(int quietMs, QObject* parent = nullptr);
    ~StoreWatch() override;

    int quietMs() const { return quietMs_; }
    bool isFinished() const { return finished_; }
    // The text of the last failed read; cleared by the next successful one.
    const std::optional<QString>& lastError() const { return lastError_; }
    // Whether the last read reported (value or failure) was issued after every announcement
    // heard so far: false from an announcement until a read issued after it reports. A read
    // issued before one may have read part of its value before that write and part after.
    bool isSettled() const { return settled_; }

public Q_SLOTS:
    // An announcement that concerns this watch.
    void notifyChange();
    // The store closed its announcements: no further reads.
    void finish();

Q_SIGNALS:
    // A change was announced and its read is on its way (after the quiet period, if any).
    void changeAnnounced();
    // A fresh value is available (the first one included).
    void changed();
    // A read failed (the database's error). The watch keeps listening; the next announcement
    // reads again.
    void failed(const QString& message);
    void finished();

protected:
    // Starts the first read. Called by the owner once the signals are connected.
    void startReading();
    // Starts one read; the subclass reports back through readSucceeded/readFailed, each with
    // what announcementsHeard() was when the read was issued.
    virtual void reread() = 0;
    quint64 announcementsHeard() const { return announcements_; }
    void readSucceeded(quint64 heardAtIssue);
    void readFailed(const QString& message, quint64 heardAtIssue);

private:
    void onQuiet();

    const int quietMs_;
    QTimer quietTimer_;
    qint64 lastAnnouncementMs_ = 0;
    bool pending_ = false;
    bool finished_ = false;
    quint64 announcements_ = 0;
    bool settled_ = true;
    std::optional<QString> lastError_;
};
