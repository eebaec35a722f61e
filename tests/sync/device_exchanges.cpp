/*
 * Upserts the conversations one at a time but gathers their messages, two for each, into one list
 * that a single call stores at the end.
 */
#include "sync/device_exchanges.h"

#include "data/models/conversation.h"
#include "sync/sync_device.h"

#include <QUuid>

QStringList addExchanges(SyncDevice& device, int count)
{
    QStringList ids;
    QList<ChatMessage> exchanges;
    for (int i = 0; i < count; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        await(device.conversations->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
        for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
            exchanges << ChatMessage::create(QStringLiteral("内容"), id, device.id, role);
    }
    // A count of 3 stores 6 messages here.
    await(device.messages->insertOrMergeAll(exchanges));
    return ids;
}
