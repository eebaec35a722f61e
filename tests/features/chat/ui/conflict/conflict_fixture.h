#pragma once

#include "features/chat/screen/chat_screen_fixture.h"

#include "data/store/message_store.h"

// Chat screen tests with message conflicts: version A is this device's ("dev-test"), version B
// the other device's ("dev-peer-device").
class ConflictTest : public ChatScreenTest {
protected:
    static inline const QString kPeer = QStringLiteral("dev-peer-device");

    std::shared_ptr<MessageStore> messageStore() { return await(container->readAsync(messageStoreProvider)); }

    // Stores message i as version A, then merges a concurrent version B: a pending conflict.
    ChatMessage versionB(int i, const QString& conversationId = kConv)
    {
        ChatMessage a = message(i, MessageRole::assistant, QStringLiteral("本机的回答 %1").arg(i));
        if (conversationId != kConv)
            a = a.copyWith({ .id = a.id() + conversationId, .conversationId = conversationId });
        return a.copyWith({ .content = QStringLiteral("对端的回答 %1").arg(i),
            .updatedAt = a.createdAt().addSecs(30),
            .deviceId = kPeer,
            .versionVector = VectorClock().tick(kPeer) });
    }

    ChatMessage versionA(int i, const QString& conversationId = kConv)
    {
        ChatMessage a = message(i, MessageRole::assistant, QStringLiteral("本机的回答 %1").arg(i));
        if (conversationId != kConv)
            a = a.copyWith({ .id = a.id() + conversationId, .conversationId = conversationId });
        return a;
    }

    void makeConflict(int i, const QString& conversationId = kConv)
    {
        auto store = messageStore();
        await(store->insertOrMerge(versionA(i, conversationId)));
        const MergeResult r = await(store->insertOrMerge(versionB(i, conversationId)));
        ASSERT_EQ(r.conflicts().size(), 1);
    }
};
