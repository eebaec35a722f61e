/*
 * Default versions of two bulk reads, built on the store's other reads, so that a store works
 * without supplying them and can override them where it has something cheaper.
 */
#include "data/store/message_store.h"

#include <QSet>

#include <vector>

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

// Stores without a quicker way read each conversation, every read handed over at once.
QCoro::Task<QHash<QString, QList<ChatMessage>>> MessageStore::readAllOf(
    QStringList conversationIds, bool includeDeleted)
{
    // A QCoro task starts running when it is called, so filling this vector starts every read
    // before the first is awaited. Awaiting by index then pairs each result with its conversation
    // id, whatever order the reads finish in.
    std::vector<QCoro::Task<QList<ChatMessage>>> readings;
    readings.reserve(size_t(conversationIds.size()));
    for (const QString& conversationId : std::as_const(conversationIds))
        readings.push_back(readAll(conversationId, includeDeleted));
    QHash<QString, QList<ChatMessage>> byConversation;
    for (qsizetype i = 0; i < conversationIds.size(); ++i) {
        QList<ChatMessage> messages = co_await std::move(readings[size_t(i)]);
        if (!messages.isEmpty())
            byConversation.insert(conversationIds.at(i), std::move(messages));
    }
    co_return byConversation;
}
