#pragma once

#include "base/live_value.h"
#include "sync/peer_sync_state.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// What one run of "立即同步" came to, read from the device states the engine reports after the
// press: whether a device really began to sync (its channel opened), and, for a run in which
// none did, why, in the words of the devices' rows. Made before the sync is asked for, so that no
// report of the run is missed.
class SyncRunWatch : public QObject {
    Q_OBJECT
public:
    explicit SyncRunWatch(
        std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses, QObject* parent = nullptr);

    bool hasBegun() const { return begun_; }
    // For a run in which no device began: the one reason its devices gave ("对方已暂停同步…"),
    // or, when they gave several or none, where to read them.
    QString notBegunText() const;

    static QString seeRowsText() { return QStringLiteral("本次未同步，原因见下方各设备的状态"); }

Q_SIGNALS:
    // The first device of the run began to sync.
    void begun();
    // A device of the run waits on its own user's choice, made on the other screen: the text
    // says whose and what ("等待对端「乙的电脑」选择本次同步方案…").
    void waitingOnPeer(const QString& text);

private:
    void take();

    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses_;
    QHash<QString, PeerSyncState> last_;
    QStringList reasons_;
    bool begun_ = false;
};
