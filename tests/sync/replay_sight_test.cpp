/*
 * Replays single deletion records against a device's stores and checks which conversations and
 * messages go and which stay. The table tests store a conversation with messages under chosen
 * version vectors, run one record through the replay service, and compare both the returned counts
 * and the rows left in the database. The last test works from the other end: it deletes through
 * the conversation store and reads what the resulting tombstone says it had seen. Cases of one
 * table share a device, so each takes a conversation id of its own.
 */
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <gtest/gtest.h>

// A tombstone that carries what its device had seen takes exactly that: a message only in a
// version it covers, a conversation only when nothing in it is newer, and where something is,
// the messages it covered all the same. Vectors here name other devices, so the cases read as
// written.
namespace {

VectorClock clock(const char* json)
{
    return VectorClock::parse(QString::fromLatin1(json));
}

class ReplaySightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = SyncDevice::open(
            QStringLiteral("me"), QDir(TestHomeListener::home()).filePath(QStringLiteral("me")));
    }

    void conversation(const QString& id, std::optional<qint64> editedAtMs = std::nullopt)
    {
        Conversation::Fields f = Conversation::create(id, id).fields();
        // Without a time the field keeps what create() gave it, which stands for a title with no
        // chosen edit time.
        if (editedAtMs)
            f.titleEditedAt = QDateTime::fromMSecsSinceEpoch(*editedAtMs, Qt::UTC);
        await(device->conversations->upsert(Conversation(std::move(f))));
    }

    void message(const QString& conversationId, const QString& id, const char* vector)
    {
        const ChatMessage created = ChatMessage::create(
            QStringLiteral("hi"), conversationId, QStringLiteral("x"), MessageRole::user, { .id = id });
        await(device->messages->insertOrMerge(created.copyWith({ .versionVector = clock(vector) })));
    }

    ReplayResult replay(const KillerRecord& record)
    {
        // A log of its own, holding just this record, keeps tombstones of earlier cases and of the
        // device's log out of the replay. Waiting for the result here keeps the local log alive
        // for as long as the service uses it.
        KillerFile log;
        log.add(record);
        KillerReplayService service(device->conversations, device->messages);
        return await(service.replay(&log, device->id));
    }

    int live(const QString& conversationId)
    {
        // Counts only rows not flagged as deleted, so a flagged row and a missing row both read as
        // gone.
        return device->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE conversation_id = '")
            + conversationId + QStringLiteral("' AND deleted = 0"));
    }

    std::unique_ptr<SyncDevice> device;
};

TEST_F(ReplaySightTest, AMessageTombstoneTakesOnlyAVersionItSaw)
{
    struct Case {
        const char* name;
        const char* stored;
        const char* seen;
        bool deleted;
    };
    // A message goes when no device's count in its vector exceeds the one seen, a missing device
    // counting as 0. So x:1 falls under x:2, y:1 and goes, while x:2, y:1 against x:2 stays
    // because y is 1 over 0. In the concurrent case x is lower but y is 2 over 1, which is enough
    // to keep it.
    const Case cases[] = {
        { "the version deleted", R"({"x":2})", R"({"x":2})", true },
        { "an older version", R"({"x":1})", R"({"x":2,"y":1})", true },
        { "edited elsewhere after", R"({"x":2,"y":1})", R"({"x":2})", false },
        { "restored or imported after", R"({"x":3})", R"({"x":2})", false },
        { "concurrent", R"({"x":1,"y":2})", R"({"x":2,"y":1})", false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString conv = QStringLiteral("c-m%1").arg(n++);
        // Created long after the deletion's time: a tombstone that saw decides by what it saw.
        conversation(conv);
        message(conv, conv + QStringLiteral("-1"), c.stored);
        const ReplayResult result = replay(KillerRecord::message(
            conv, conv + QStringLiteral("-1"), 1, SeenWrites(clock(c.seen), std::nullopt)));
        // The three counts are conversations removed, messages removed, and records that removed
        // nothing.
        EXPECT_EQ(result, c.deleted ? (ReplayResult { 0, 1, 0 }) : (ReplayResult { 0, 0, 1 }));
        EXPECT_EQ(live(conv), c.deleted ? 0 : 1);
    }
}

TEST_F(ReplaySightTest, AConversationGoesOnlyWhenNothingInItIsNewer)
{
    struct Case {
        const char* name;
        QList<const char*> stored;
        std::optional<qint64> editedAt;
        const char* seen;
        std::optional<qint64> seenEditedAt;
        bool conversationGoes;
        int liveAfter;
    };
    // A later rename keeps the conversation but does not protect its messages: with the title
    // edited at 60 against 50 seen, the x:1 message still goes and the conversation is left empty.
    // An empty seen vector covers no message, so it takes only a conversation that is still empty.
    const Case cases[] = {
        { "everything seen", { R"({"x":1})", R"({"x":2,"y":1})" }, 50, R"({"x":2,"y":1})", 50, true, 0 },
        { "a message written after", { R"({"x":1})", R"({"y":2})" }, std::nullopt, R"({"x":2,"y":1})",
            std::nullopt, false, 1 },
        { "a message the deletion never saw, by a device it never heard of", { R"({"x":1})", R"({"z":1})" },
            std::nullopt, R"({"x":1})", std::nullopt, false, 1 },
        { "renamed after", { R"({"x":1})" }, 60, R"({"x":1})", 50, false, 0 },
        { "left empty, chatted in elsewhere", { R"({"y":1})", R"({"y":2})" }, std::nullopt, "{}",
            std::nullopt, false, 2 },
        { "left empty, still empty", {}, std::nullopt, "{}", std::nullopt, true, 0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString conv = QStringLiteral("c-c%1").arg(n++);
        conversation(conv, c.editedAt);
        int i = 0;
        for (const char* vector : c.stored)
            message(conv, conv + QStringLiteral("-%1").arg(i++), vector);
        // The deletion time of 1 lies before the edit times of 50 and 60, so the first case can
        // only pass if the seen edit time decides and not the clock.
        const ReplayResult result = replay(
            KillerRecord::conversation(conv, SeenWrites(clock(c.seen), c.seenEditedAt)).withDeletedAt(1));
        EXPECT_EQ(await(device->conversations->get(conv)).has_value(), !c.conversationGoes);
        EXPECT_EQ(live(conv), c.liveAfter);
        // Messages that go along with their conversation are not counted separately: the first
        // case removes two and expects 1, 0, 0. Where the conversation stays, the covered ones are
        // those no longer live, so two stored and one live gives 0, 1, 0.
        const int covered = c.conversationGoes ? 0 : int(c.stored.size()) - c.liveAfter;
        EXPECT_EQ(result,
            (ReplayResult {
                c.conversationGoes ? 1 : 0, covered, c.conversationGoes || covered > 0 ? 0 : 1 }));
    }
}

// The user's own deletion sees what the conversation holds; that tombstone then takes a stale
// copy elsewhere and nothing newer.
TEST_F(ReplaySightTest, TheUsersDeletionSeesEverythingTheConversationHeld)
{
    conversation(QStringLiteral("c-user"), 40);
    message(QStringLiteral("c-user"), QStringLiteral("u-1"), R"({"x":3})");
    message(QStringLiteral("c-user"), QStringLiteral("u-2"), R"({"x":1,"y":4})");
    await(device->conversations->deleteConversation(QStringLiteral("c-user")));
    const KillerRecord& tombstone = device->log->current().records().back();
    // Must stop the test on failure, since the next checks dereference seen().
    ASSERT_TRUE(tombstone.seen());
    // The tombstone holds the highest count per device over both messages: x is the larger of 3
    // and 1, and y is 4 from the second alone.
    EXPECT_EQ(tombstone.seen()->vector(), clock(R"({"x":3,"y":4})"));
    EXPECT_EQ(tombstone.seen()->editedAtMs(), 40);
}

} // namespace
