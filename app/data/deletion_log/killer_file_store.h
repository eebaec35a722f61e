#pragma once

#include "base/di/provider.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/tombstone_handoff.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class Database;
class SharedPreferences;

// Holds the live deletion log of the process, saves it after every change once bound to the
// preferences store, and announces every change.
class KillerFileStore : public QObject {
    Q_OBJECT
public:
    explicit KillerFileStore(QObject* parent = nullptr);
    // A change still being written out is saved as the store goes (saveUnsaved).
    ~KillerFileStore() override;

    // Binds the preferences store and replaces the live log with the stored one.
    QCoro::Task<void> attach(std::shared_ptr<SharedPreferences> prefs);
    // Each records a tombstone dated `atUtcMs` (default now) and saves; one that the log holds
    // already with that time changes nothing, so nothing is saved or announced.
    // `seen` is what the deletion had seen (see SeenWrites).
    QCoro::Task<void> recordConversationDelete(QString conversationId,
        std::optional<qint64> atUtcMs = std::nullopt, std::optional<SeenWrites> seen = std::nullopt);
    QCoro::Task<void> recordMessageDelete(QString conversationId, QString messageId,
        std::optional<qint64> atUtcMs = std::nullopt, std::optional<SeenWrites> seen = std::nullopt);
    // The tombstones of one recall, saved with one write.
    QCoro::Task<void> recordMessageDeletes(QString conversationId, QStringList messageIds, qint64 atUtcMs);
    // Tombstones that keep the times they carry (a deletion log being applied), saved with one
    // write when any of them changed the log.
    QCoro::Task<void> recordAll(std::vector<KillerRecord> records);
    // The same for tombstones a deletion held in the database with its rows (HeldTombstones):
    // each row goes once the stored log holds its tombstone.
    QCoro::Task<void> recordHeld(std::vector<HeldTombstones::Held> held);
    // The database whose held tombstones this log takes in: what a crash left there is recorded
    // and saved now, and rows of later deletions go from there once saved. A deleting store binds
    // its database as it opens (again after a restore put another in place).
    QCoro::Task<void> takeHeld(std::shared_ptr<Database> db);
    QCoro::Task<void> replaceWith(KillerFile file);
    QCoro::Task<void> clearLocal();

    // A restore's log, in three steps around the commit of the restored rows, so that the log
    // and the data it goes with are never apart after a crash:
    // - before the commit the log is saved aside under the restore's mark (a failed save throws,
    //   and the restore must not go on);
    // - after the commit it becomes the live log, and the saved copy goes in the same write;
    // - a restore that did not commit drops it.
    // Whatever of this a crash cuts short, `settleRestore` at the next start finishes or drops.
    static QString restorePendingKey() { return QStringLiteral("morrowick.killer_file.restore.v1"); }
    // What a restore read of this device's deletions before it made its log: the live log as it
    // stood then, with the held tombstones it read, and the ids of their rows (its copy lets go
    // of those).
    struct RestoreRead {
        KillerFile log;
        QList<qint64> heldIds;
    };
    QCoro::Task<void> stageRestore(
        QString marker, KillerFile log, std::optional<RestoreRead> read = std::nullopt);
    // The live log is the staged one from here on, in memory at once, with whatever the live log
    // gained since the restore read it (`read`): a deletion made while the restore ran keeps its
    // tombstone, and its held row stays until the saved log holds it. A failed save is not the
    // restore's failure: the staged copy stays on disk and wins at the next start, and the
    // preferences write what memory holds with their next save.
    QCoro::Task<void> adoptRestore(QString marker);
    QCoro::Task<void> dropRestore(QString marker);
    // Whether a restore's log waits to be settled (one was staged and not yet adopted or dropped).
    bool hasPendingRestore() const;
    // At start, with the mark the database holds: a staged log with that mark is adopted, any
    // other (or an unreadable one) dropped. Does nothing while a restore of this process is
    // under way.
    QCoro::Task<void> settleRestore(std::optional<QString> committedMarker);
    // Stops announcing; later changes still land in memory (and on disk when bound).
    void dispose();
    // Saves at once a change that is not stored yet or whose write still waits for its turn,
    // and the tombstones of deletions that committed without their coroutine resuming (see
    // TombstoneHandoff; it waits up to `deletionsWait` for those still running), and has the
    // preferences write it. Runs when the application is about to quit, and when the store goes.
    void saveUnsaved(std::chrono::milliseconds deletionsWait);
    void saveUnsaved() { saveUnsaved(kQuitWait); }
    // How long the last save waits for deletions still running: a batch of thousands takes a
    // few seconds.
    static constexpr std::chrono::milliseconds kQuitWait { 10000 };

    // Where deleting stores hand the tombstones of what they removed over, in the step that
    // commits it; they record them with recordAll once they resume (taking them from it).
    // Shared with the jobs under way, which may outlive the store.
    std::shared_ptr<TombstoneHandoff> handoff() const { return handoff_; }

    const KillerFile& current() const { return current_; }
    // What the next deletions of `deviceId` may add to the log as it stands (KillerFile::
    // roomLeftBytes); the deletions themselves take it from handoff()->room(), which also counts
    // what committed and is not in the log yet.
    qint64 roomLeftBytes(const QString& deviceId = {}) const { return current_.roomLeftBytes(deviceId); }
    bool isAttached() const { return prefs_ != nullptr; }

Q_SIGNALS:
    // One event per change, carrying the live log; nothing on connection.
    void changes(const KillerFile& current);

private:
    QCoro::Task<void> flush();
    void announce();
    // Tells the deletions' room what the live log holds now; the held rows `recorded` are in it.
    void publishRoom(const QList<qint64>& recorded = {});
    // After the stored log caught up with memory: the held rows whose tombstones it holds go.
    QCoro::Task<void> releaseStored();
    // Drops the held rows of `ids` from the bound database.
    static QCoro::Task<void> release(std::weak_ptr<Database> db, QList<qint64> ids);

    // A held tombstone recorded in the live log, whose row waits for a save that holds it: the
    // row's id, and the tombstone's identity key and time.
    struct Tracked {
        qint64 id = 0;
        QString key;
        qint64 deletedAt = 0;
    };

    struct StagedLog {
        QString marker;
        KillerFile log;
        std::optional<RestoreRead> read;
    };

    std::shared_ptr<SharedPreferences> prefs_;
    KillerFile current_;
    // The log of a restore under way, between its staging and its adoption or drop.
    std::optional<StagedLog> staged_;
    // Changes to the stored log are counted: the change last stored in the preferences and the
    // one last written to their file tell whether one is still on its way.
    quint64 changeCount_ = 0;
    quint64 storedChange_ = 0;
    // The change whose text the preferences file is known to hold (its write completed).
    quint64 persistedChange_ = 0;
    bool disposed_ = false;
    std::shared_ptr<TombstoneHandoff> handoff_ = std::make_shared<TombstoneHandoff>();
    std::weak_ptr<Database> heldIn_;
    std::vector<Tracked> tracked_;
    // What this store's trims dropped since held rows were last looked at.
    QSet<QString> trimmed_;
    QMetaObject::Connection quitting_;
};

// The process-wide store: created on first use, never replaced.
class KillerFileService : public KillerFileStore {
    Q_OBJECT
public:
    static KillerFileService& instance();

private:
    KillerFileService() = default;
};

// Waits for the preferences, binds the process-wide store to them and yields it.
extern const di::AsyncProvider<KillerFileStore*> killerFileStoreProvider;
