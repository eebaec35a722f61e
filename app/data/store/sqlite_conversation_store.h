#pragma once

#include "data/deletion_log/held_tombstones.h"
#include "data/store/conversation_store.h"

class Database;
class KillerFileStore;
class TombstoneHandoff;

// The conversation store over the app database: tables `conversations`,
// `conversation_settings` and `session_summaries`; a conversation's deletion reaches every table
// the conversation owns (see ConversationSight).
class SqliteConversationStore : public ConversationStore {
    Q_OBJECT
public:
    // Creates or extends the tables. The tables of the message, memory and compaction-view
    // stores are made sure of as well, because a conversation's delete reaches into them even
    // on a file where those stores were never opened. `deletionLog` may be null (no
    // tombstones); otherwise it must outlive the store.
    static QCoro::Task<std::shared_ptr<SqliteConversationStore>> open(
        std::shared_ptr<Database> db, KillerFileStore* deletionLog);

    ~SqliteConversationStore() override;

    QCoro::Task<std::optional<Conversation>> get(QString conversationId) override;
    QCoro::Task<void> upsert(Conversation conversation) override;
    QCoro::Task<int> settleAll(QList<Conversation> incoming, ConversationSettle settle) override;
    QCoro::Task<std::optional<Conversation>> edit(QString conversationId, ConversationChange change) override;
    QCoro::Task<void> deleteConversation(QString conversationId) override;
    QCoro::Task<BatchDeletion> deleteConversations(QStringList conversationIds) override;
    QCoro::Task<bool> deleteWhenEmpty(QString conversationId) override;
    QCoro::Task<bool> deleteAsSeen(KillerRecord tombstone) override;
    QCoro::Task<QList<Taking>> deleteEachAsSeen(QList<KillerRecord> tombstones) override;
    QCoro::Task<ConversationSettings> getSettings(QString conversationId) override;
    QCoro::Task<void> saveSettings(ConversationSettings settings) override;
    QCoro::Task<void> saveArrivedSettings(ConversationSettings settings) override;
    QCoro::Task<QList<ConversationSettings>> readAllSettings() override;
    QCoro::Task<std::optional<SessionSummary>> getSummary(QString conversationId) override;
    QCoro::Task<void> saveSummary(SessionSummary summary) override;
    QCoro::Task<bool> saveArrivedSummary(SessionSummary summary) override;
    QCoro::Task<void> touch(QString conversationId) override;
    QCoro::Task<QList<Conversation>> watchAllStreamSource() override;
    std::unique_ptr<ConversationListWatch> watchAll() override;
    void dispose() override;

    bool isDisposed() const { return disposed_; }

private:
    SqliteConversationStore(std::shared_ptr<Database> db, KillerFileStore* deletionLog);
    static QCoro::Task<QList<Conversation>> readOrdered(std::shared_ptr<Database> db);
    // After the rows of deletions went: announces, and records `tombstones`.
    QCoro::Task<void> afterRemoval(int conflictsRemoved, std::vector<HeldTombstones::Held> tombstones);
    void announce();
    // The device whose user deletes here, named by the tombstones of its deletions: the one whose
    // counter runs on this database (none when none does).
    QString deletingDevice() const;
    // Where deletions hand their tombstones to the log as they commit; null without a log.
    std::shared_ptr<TombstoneHandoff> handoff() const;

    std::shared_ptr<Database> db_;
    KillerFileStore* deletionLog_;
    bool disposed_ = false;
};
