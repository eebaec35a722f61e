#include "shell/empty_conversation_cleanup.h"

#include "base/di/provider_container.h"
#include "data/models/message_window.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"

#include <QPointer>

QCoro::Task<bool> removeIfLeftEmpty(di::ProviderContainer* containerPtr, QString conversationId)
{
    QPointer<di::ProviderContainer> container = containerPtr;
    auto opening = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> store = co_await std::move(opening);
    auto getting = store->get(conversationId);
    const std::optional<Conversation> left = co_await std::move(getting);
    if (!left || !left->title().startsWith(QStringLiteral("新对话")) || !container)
        co_return false;
    const bool drafts = !container->get(draftAttachmentsProvider, conversationId)
                             ->latest()
                             .value_or(QList<DraftAttachment> {})
                             .isEmpty();
    const bool sending = container->get(sendingInProgressProvider, conversationId)->latest().value_or(false);
    auto messagesOpening = container->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await std::move(messagesOpening);
    // Only whether it holds any message matters: count, do not read them all.
    auto counting = messages->readWindow(conversationId, MessageWindowRequest { .limit = 1 });
    const MessageWindow live = co_await std::move(counting);
    if (live.total != 0 || drafts || sending)
        co_return false;
    // Checked again, and what it holds read, in the deletion's own job: the tombstone saw no
    // message and everything else as it stands then, so it takes no copy that holds anything
    // written since, here or on another device.
    auto deleting = store->deleteWhenEmpty(conversationId);
    const bool removed = co_await std::move(deleting);
    co_return removed;
}
