#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <iostream>

namespace {

// The conversation list's batch delete of a thousand conversations, each with an exchange in
// it, that the other device holds too: the deleting device's saved log keeps every one of the
// thousand tombstones, and replayed on the other device it leaves none of them there.
TEST(BatchDelete, AThousandConversationsStayDeletedOnTheOtherDevice)
{
    constexpr int kConversations = 1000;
    const QDir home(TestHomeListener::home());
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home.filePath(QStringLiteral("a")));
    auto b = SyncDevice::open(QStringLiteral("dev-mj8k2r7c4zd"), home.filePath(QStringLiteral("b")));
    QStringList ids;
    QList<ChatMessage> exchanges;
    for (int i = 0; i < kConversations; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        await(a->conversations->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
        for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
            exchanges << ChatMessage::create(QStringLiteral("内容"), id, a->id, role);
    }
    await(a->messages->insertOrMergeAll(exchanges));
    // The other device has synced them all.
    const MergeReport merged = await(b->merger->mergeFromSnapshot(a->writeSnapshot()));
    ASSERT_FALSE(merged.error);
    ASSERT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), kConversations);

    // All at once, as the list's batch delete hands them to the store.
    const ConversationStore::BatchDeletion deletion = await(a->conversations->deleteConversations(ids));
    EXPECT_EQ(deletion.deleted.size(), kConversations);
    EXPECT_TRUE(deletion.failed.isEmpty());

    // What the next sync sends: the log as saved.
    const KillerFile saved = await(KillerFile::load(a->prefs));
    EXPECT_EQ(saved.size(), kConversations);
    const qint64 bytes = saved.toJsonText().toUtf8().size();
    std::cout << "conversation tombstone: " << bytes / std::max(1, saved.size()) << " bytes, " << saved.size()
              << " tombstones in " << bytes << " bytes (bound " << KillerFile::kMaxBytes << ")" << std::endl;

    KillerReplayService replay(b->conversations, b->messages, b->memories);
    const ReplayResult result = await(replay.replay(&saved, b->id));
    EXPECT_EQ(result.conversationsDeleted, kConversations);
    EXPECT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 0);
}

} // namespace
