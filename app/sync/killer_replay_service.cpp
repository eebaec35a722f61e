#include "sync/killer_replay_service.h"

#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"

KillerReplayService::KillerReplayService(
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<MessageStore> messages)
    : conversations_(std::move(conversations))
    , messages_(std::move(messages))
{
}

QCoro::Task<ReplayResult> KillerReplayService::replay(const KillerFile* log, QString deviceId)
{
    ReplayResult result;
    const std::size_t length = log->records().size();
    for (std::size_t i = 0; i < length; ++i) {
        // Every delete below records a tombstone into the live log; one for a key already
        // present replaces it in place, anything else would shift what is left to walk.
        if (log->records().size() != length)
            throw ReplayInterruptedError();
        const KillerRecord record = log->records()[i];
        try {
            if (record.isConversation()) {
                auto finding = conversations_->get(record.conversationId());
                const std::optional<Conversation> stored = co_await std::move(finding);
                // One made (or imported) again after that deletion is another conversation under
                // the same id; a tombstone without a time applies as it always did.
                if (!stored
                    || (record.deletedAt() > 0
                        && stored->createdAt().toMSecsSinceEpoch() > record.deletedAt())) {
                    ++result.skipped;
                    continue;
                }
                auto deleting = conversations_->deleteConversation(record.conversationId());
                co_await std::move(deleting);
                ++result.conversationsDeleted;
            } else {
                auto deleting = messages_->deleteSingle(
                    record.conversationId(), record.messageId().value_or(QString()), deviceId);
                if (co_await std::move(deleting))
                    ++result.messagesDeleted;
                else
                    ++result.skipped;
            }
        } catch (const std::exception&) {
            ++result.skipped;
        }
    }
    if (log->records().size() != length)
        throw ReplayInterruptedError();
    co_return result;
}
