#include "data/store/message_store.h"

#include <QSet>

// Stores without a quicker way read every message once.
QCoro::Task<QHash<QString, QString>> MessageStore::conversationIdsOf(QStringList messageIds)
{
    const QSet<QString> wanted(messageIds.cbegin(), messageIds.cend());
    auto reading = readAllAcrossConversations();
    const QList<ChatMessage> all = co_await std::move(reading);
    QHash<QString, QString> owners;
    for (const ChatMessage& message : all) {
        if (wanted.contains(message.id()))
            owners.insert(message.id(), message.conversationId());
    }
    co_return owners;
}
