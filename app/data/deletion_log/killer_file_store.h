#pragma once

#include "base/di/provider.h"
#include "data/deletion_log/killer_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class SharedPreferences;

// Holds the live deletion log of the process, saves it after every change once bound to the
// preferences store, and announces every change.
class KillerFileStore : public QObject {
    Q_OBJECT
public:
    explicit KillerFileStore(QObject* parent = nullptr);

    // Binds the preferences store and replaces the live log with the stored one.
    QCoro::Task<void> attach(std::shared_ptr<SharedPreferences> prefs);
    // Each records a tombstone dated `atUtcMs` (default now) and saves; one that the log holds
    // already with that time changes nothing, so nothing is saved or announced.
    QCoro::Task<void> recordConversationDelete(
        QString conversationId, std::optional<qint64> atUtcMs = std::nullopt);
    QCoro::Task<void> recordMessageDelete(
        QString conversationId, QString messageId, std::optional<qint64> atUtcMs = std::nullopt);
    // The tombstones of one recall, saved with one write.
    QCoro::Task<void> recordMessageDeletes(QString conversationId, QStringList messageIds, qint64 atUtcMs);
    // Tombstones that keep the times they carry (a deletion log being applied), saved with one
    // write when any of them changed the log.
    QCoro::Task<void> recordAll(std::vector<KillerRecord> records);
    QCoro::Task<void> replaceWith(KillerFile file);
    QCoro::Task<void> clearLocal();
    // Stops announcing; later changes still land in memory (and on disk when bound).
    void dispose();

    const KillerFile& current() const { return current_; }
    bool isAttached() const { return prefs_ != nullptr; }

Q_SIGNALS:
    // One event per change, carrying the live log; nothing on connection.
    void changes(const KillerFile& current);

private:
    QCoro::Task<void> flush();
    void announce();

    std::shared_ptr<SharedPreferences> prefs_;
    KillerFile current_;
    bool disposed_ = false;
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
