#include "sync/killer_replay_service.h"

#include "data/deletion_log/killer_file.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"

#include <algorithm>

KillerReplayService::KillerReplayService(std::shared_ptr<ConversationStore> conversations,
    std::shared_ptr<MessageStore> messages, std::shared_ptr<ImportantMemoryStore> memories)
    : conversations_(std::move(conversations))
    , messages_(std::move(messages))
    , memories_(std::move(memories))
{
}

namespace {

// Conversation tombstones judged in one job: a log of a thousand costs a few commits rather than
// one each, and no single job holds the database long against the user's own writes meanwhile.
constexpr qsizetype kTombstonesPerJob = 200;

} // namespace

QCoro::Task<ReplayResult> KillerReplayService::replay(const KillerFile* log, QString deviceId)
{
    ReplayResult result;
    const std::size_t length = log->records().size();
    // Every delete below records its tombstone into the live log; one for a key already present
    // replaces it in place, anything else would shift what is left to walk.
    const auto unchanged = [log, length] {
        if (log->records().size() != length)
            throw ReplayInterruptedError();
    };
    // Message tombstones first, all in one go to the store (one transaction and one save of the
    // log rather than one of each for every message): a conversation tombstone judges what the
    // conversation still holds live, and a recall that emptied it after the deletion, dated
    // later in the log, must have been applied when it is judged, or the conversation stays
    // until the next replay.
    QList<MessageStore::Tombstone> run;
    for (const KillerRecord& m : log->records())
        if (!m.isConversation())
            run.append({ m.conversationId(), m.messageId().value_or(QString()), m.deletedAt(), m.seen() });
    if (!run.isEmpty()) {
        try {
            auto deleting = messages_->deleteEach(run, deviceId);
            const QList<bool> deleted = co_await std::move(deleting);
            const int count = int(std::count(deleted.begin(), deleted.end(), true));
            result.messagesDeleted += count;
            result.skipped += int(run.size()) - count;
        } catch (const std::exception&) {
            result.skipped += int(run.size());
        }
    }
    // The conversation tombstones in list order, a few hundred to a job: each conversation goes
    // only when nothing in it is newer than what its deletion saw, and is recorded again with
    // the time and the sight of the deletion it stands for.
    QList<KillerRecord> conversationRecords;
    for (const KillerRecord& record : log->records())
        if (record.isConversation())
            conversationRecords.append(record);
    unchanged();
    if (conversationRecords.isEmpty())
        co_return result;
    QList<ConversationStore::Taking> taking;
    for (qsizetype from = 0; from < conversationRecords.size(); from += kTombstonesPerJob) {
        const QList<KillerRecord> chunk = conversationRecords.mid(from, kTombstonesPerJob);
        try {
            auto deleting = conversations_->deleteEachAsSeen(chunk);
            taking += co_await std::move(deleting);
        } catch (const std::exception&) {
            taking += QList<ConversationStore::Taking>(chunk.size(), ConversationStore::Taking::failed);
        }
    }
    for (qsizetype i = 0; i < conversationRecords.size(); ++i) {
        unchanged();
        const KillerRecord& record = conversationRecords[i];
        if (taking[i] == ConversationStore::Taking::went) {
            ++result.conversationsDeleted;
            continue;
        }
        // Nothing of it stored: no partial take has anything to reach.
        if (taking[i] == ConversationStore::Taking::failed
            || taking[i] == ConversationStore::Taking::absent) {
            ++result.skipped;
            continue;
        }
        try {
            // Something in it was written after the deletion (a chat, a memory point, a setting,
            // an edit, a restore, an import) and it stays; the messages and memory points the
            // deletion had seen go all the same, as its summary, settings and view did above.
            int messages = 0;
            int memories = 0;
            if (record.seen()) {
                auto covering = messages_->deleteCovered(record.conversationId(), *record.seen(), deviceId);
                messages = co_await std::move(covering);
                if (memories_ && record.seen()->judgesMemories()) {
                    auto coveringMemories = memories_->deleteCovered(record.conversationId(), *record.seen());
                    memories = co_await std::move(coveringMemories);
                }
            }
            result.messagesDeleted += messages;
            if (messages == 0 && memories == 0)
                ++result.skipped;
        } catch (const std::exception&) {
            ++result.skipped;
        }
    }
    if (log->records().size() != length)
        throw ReplayInterruptedError();
    co_return result;
}
