#include "base/clock.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class KillerReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = SyncDevice::open(
            QStringLiteral("me"), QDir(TestHomeListener::home()).filePath(QStringLiteral("me")));
        await(
            device->conversations->upsert(Conversation::create(QStringLiteral("c1"), QStringLiteral("one"))));
        for (const char* id : { "m1", "m2" })
            await(device->messages->insertOrMerge(
                ChatMessage::create(QStringLiteral("hi"), QStringLiteral("c1"), QStringLiteral("me"),
                    MessageRole::user, { .id = QString::fromLatin1(id) })));
    }

    ReplayResult replay(const KillerFile* log)
    {
        KillerReplayService service(device->conversations, device->messages);
        return await(service.replay(log, device->id));
    }

    std::unique_ptr<SyncDevice> device;
    std::optional<QCoro::Task<void>> pending;
};

TEST_F(KillerReplayTest, CountsWhatItDeletesAndWhatItSkips)
{
    KillerFile log;
    log.add(KillerRecord::message(QStringLiteral("c1"), QStringLiteral("m1")));
    log.add(KillerRecord::message(QStringLiteral("other"), QStringLiteral("m2"))); // wrong conversation
    log.add(KillerRecord::message(QStringLiteral("c1"), QStringLiteral("gone")));
    log.add(KillerRecord::conversation(QStringLiteral("never-stored")));
    const ReplayResult result = replay(&log);
    EXPECT_EQ(result, (ReplayResult { 0, 1, 3 }));
    EXPECT_EQ(result.toString(), QStringLiteral("会话删除 0 · 消息删除 1 · 跳过 3"));
    // Deleted already: skipped the second time.
    EXPECT_EQ(replay(&log).messagesDeleted, 0);
}

TEST_F(KillerReplayTest, AConversationTombstoneTakesEverythingOfIt)
{
    KillerFile log;
    log.add(KillerRecord::conversation(QStringLiteral("c1")));
    EXPECT_EQ(replay(&log), (ReplayResult { 1, 0, 0 }));
    EXPECT_FALSE(await(device->conversations->get(QStringLiteral("c1"))).has_value());
    EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
}

// A conversation made or imported again after it was deleted somewhere is a new one: the old
// tombstone must not take it, nor the tombstones of messages deleted before (an import brings
// them back under their old ids).
TEST_F(KillerReplayTest, WhatWasCreatedAfterItsTombstoneStays)
{
    constexpr qint64 created = 1'700'000'000'000;
    struct Case {
        const char* name;
        qint64 deletedAt;
        bool stays;
    };
    const Case cases[] = {
        { "deleted before the conversation was created here", created - 1, true },
        { "deleted at its creation time", created, false },
        { "deleted after", created + 1, false },
        { "a tombstone without a time", 0, false },
    };
    int n = 0;
    for (const bool wholeConversation : { true, false }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wholeConversation ? "conversation: " : "message: ") + c.name);
            const QString conversation = QStringLiteral("c-again-") + QString::number(n);
            const QString message = QStringLiteral("imported-") + QString::number(n++);
            await(device->conversations->upsert(Conversation(Conversation::Fields { .id = conversation,
                .title = QStringLiteral("again"),
                .createdAt = QDateTime::fromMSecsSinceEpoch(created, Qt::UTC),
                .updatedAt = QDateTime::fromMSecsSinceEpoch(created, Qt::UTC) })));
            await(device->messages->insertOrMerge(ChatMessage::create(QStringLiteral("hi"), conversation,
                QStringLiteral("me"), MessageRole::user, { .id = message })));
            KillerFile log;
            if (wholeConversation)
                log.add(
                    KillerRecord(QStringLiteral("conversation"), conversation, std::nullopt, c.deletedAt));
            else
                log.add(KillerRecord(QStringLiteral("message"), conversation, message, c.deletedAt));
            const ReplayResult applied
                = wholeConversation ? ReplayResult { 1, 0, 0 } : ReplayResult { 0, 1, 0 };
            EXPECT_EQ(replay(&log), c.stays ? (ReplayResult { 0, 0, 1 }) : applied);
            EXPECT_EQ(
                device->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE conversation_id = '")
                    + conversation + QStringLiteral("' AND deleted = 0")),
                c.stays ? 1 : 0);
            EXPECT_EQ(
                await(device->conversations->get(conversation)).has_value(), c.stays || !wholeConversation);
        }
    }
}

// A tombstone keeps the time of the deletion it records. Re-dated by the replay, the
// conversation tombstone of a device that replays a stale copy would pass a conversation made
// again elsewhere since, and the next merge there would delete it.
TEST_F(KillerReplayTest, ReplayingTheLiveLogLeavesItAsItWas)
{
    // Dated after the conversation was made, or the replay would pass them by; each its own.
    const qint64 deletedAt = Clock::instance().nowMs() + 60'000;
    KillerFile merged;
    merged.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c1"), QStringLiteral("m1"), deletedAt - 6));
    merged.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c1"), QStringLiteral("m2"), deletedAt - 5));
    merged.add(KillerRecord(QStringLiteral("conversation"), QStringLiteral("c1"), std::nullopt, deletedAt));
    await(device->log->replaceWith(merged));
    int announced = 0;
    QObject::connect(device->log.get(), &KillerFileStore::changes, [&announced] { ++announced; });

    const ReplayResult result = replay(&device->log->current());
    EXPECT_EQ(result, (ReplayResult { 1, 2, 0 }));
    EXPECT_EQ(device->log->current(), merged);
    // Nothing changed, so nothing was saved or announced.
    EXPECT_EQ(announced, 0);
}

TEST_F(KillerReplayTest, AnotherLogsTombstonesArriveWithTheirOwnTimes)
{
    const qint64 deletedAt = Clock::instance().nowMs() + 60'000;
    KillerFile log;
    log.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c1"), QStringLiteral("m1"), deletedAt - 5));
    log.add(KillerRecord(QStringLiteral("conversation"), QStringLiteral("c1"), std::nullopt, deletedAt));
    EXPECT_EQ(replay(&log), (ReplayResult { 1, 1, 0 }));
    EXPECT_EQ(device->log->current(), log);
}

// A deletion that saw m1 alone leaves c1 with m2, written after it; m2 is recalled later. The
// recall's tombstones come after the conversation's in the log, and one replay of both takes c1:
// what the conversation holds is judged once every recall is in.
TEST_F(KillerReplayTest, ARecallThatEmptiedTheConversationIsInBeforeItsTombstoneIsJudged)
{
    std::optional<VectorClock> seen;
    for (const ChatMessage& message : await(device->messages->readAll(QStringLiteral("c1"))))
        if (message.id() == QLatin1String("m1"))
            seen = message.versionVector();
    ASSERT_TRUE(seen);
    const qint64 deletedAt = Clock::instance().nowMs() + 60'000;
    KillerFile log;
    log.add(KillerRecord(QStringLiteral("conversation"), QStringLiteral("c1"), std::nullopt, deletedAt,
        SeenWrites(*seen, SeenWrites::Holdings {})));
    log.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c1"), QStringLiteral("m2"), deletedAt + 5));
    const ReplayResult result = replay(&log);
    EXPECT_EQ(result.conversationsDeleted, 1);
    EXPECT_FALSE(await(device->conversations->get(QStringLiteral("c1"))).has_value());
    EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
}

TEST_F(KillerReplayTest, ALogThatGrowsDuringTheWalkEndsIt)
{
    KillerFile log;
    log.add(KillerRecord::message(QStringLiteral("c1"), QStringLiteral("m1")));
    log.add(KillerRecord::message(QStringLiteral("c1"), QStringLiteral("m2")));
    await(device->log->replaceWith(log));
    // Another deletion lands while the first record is being applied.
    QObject::connect(
        device->messages.get(), &MessageStore::messagesChanged, device->log.get(),
        [this] { pending.emplace(device->log->recordConversationDelete(QStringLiteral("elsewhere"))); },
        Qt::SingleShotConnection);
    EXPECT_THROW(replay(&device->log->current()), ReplayInterruptedError);
}

} // namespace
