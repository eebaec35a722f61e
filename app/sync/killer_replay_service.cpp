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

QCoro::Task<ReplayResult> KillerReplayService::replay(const KillerFile* log, QString deviceId)
{
    ReplayResult result;
    const std::size_t length = log->records().size();
    std::size_t i = 0;
    while (i < length) {
        // Every delete below records its tombstone into the live log; one for a key already
        // present replaces it in place, anything else would shift what is left to walk.
        if (log->records().size() != length)
            throw ReplayInterruptedError();
        const KillerRecord record = log->records()[i];
        if (!record.isConversation()) {
            // A run of message tombstones goes to the store at once: one transaction and one
            // save of the log, rather than one of each for every message.
            QList<MessageStore::Tombstone> run;
            for (; i < length && !log->records()[i].isConversation(); ++i) {
                const KillerRecord& m = log->records()[i];
                run.append(
                    { m.conversationId(), m.messageId().value_or(QString()), m.deletedAt(), m.seen() });
            }
            try {
                auto deleting = messages_->deleteEach(run, deviceId);
                const QList<bool> deleted = co_await std::move(deleting);
                const int count = int(std::count(deleted.begin(), deleted.end(), true));
                result.messagesDeleted += count;
                result.skipped += int(run.size()) - count;
            } catch (const std::exception&) {
                result.skipped += int(run.size());
            }
            continue;
        }
        ++i;
        try {
            // The conversation goes only when nothing in it is newer than what the deletion saw;
            // it is recorded again with the time and the sight of the deletion it stands for.
            auto deleting = conversations_->deleteAsSeen(record);
            if (co_await std::move(deleting)) {
                ++result.conversationsDeleted;
                continue;
            }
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
