// This device's own times from a clock that ran years ahead, put right since, are held as times
// from elsewhere are: a conversation A chatted in while its clock read 2035 does not stay first in
// the list for good, and a later chat of the other device there wins the next merge on both sides.
// The edit stamps stay as written: they are versions.

#include "base/clock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/deletion_log/log_merge.h"
#include "data/store/outside_stamps.h"
#include "support/test_home.h"
#include "sync/conversation_merge.h"
#include "sync/killer_replay_service.h"
#include "sync/sent_snapshot.h"
#include "sync/sync_device.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

namespace own_times_test {

constexpr qint64 kNow = 1'800'000'000'000;
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
// 1 January 2035.
constexpr qint64 kFar = 2'051'222'400'000;

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A conversation row updated at `updatedMs`, held here from `writtenMs` when given.
Conversation row(qint64 updatedMs, std::optional<qint64> writtenMs = std::nullopt)
{
    Conversation::Fields f;
    f.id = QStringLiteral("c5");
    f.title = QStringLiteral("c5");
    f.createdAt = at(kNow - kHour);
    f.updatedAt = at(updatedMs);
    f.updatedAsWritten = writtenMs;
    return Conversation(std::move(f));
}

// Whether the incoming row's update moves the stored one, with a clock far ahead on either side.
TEST(OwnTimesMerge, TheUpdateHeldHereDecidesAndTheSameWriteMovesNothing)
{
    struct Case {
        const char* name;
        Conversation stored;
        Conversation incoming;
        bool order;
    };
    const Case cases[] = {
        { "neither held: the later", row(kNow), row(kNow + 1), true },
        { "neither held: not the earlier", row(kNow), row(kNow - 1), false },
        { "neither held: not the same", row(kNow), row(kNow), false },
        { "the same write, held at two times", row(kNow, kFar), row(kNow + kHour, kFar), false },
        { "the same write, held there and not here", row(kFar), row(kNow, kFar), false },
        { "held here from a clock far ahead: a later write within the bound wins", row(kNow, kFar),
            row(kNow + kMinute), true },
        { "held here from a clock far ahead: an earlier write does not", row(kNow, kFar), row(kNow - kMinute),
            false },
        { "held there: a write here after that does not lose to it", row(kNow + kMinute), row(kNow, kFar),
            false },
        { "held there at a later time: it wins", row(kNow - kMinute), row(kNow, kFar), true },
        { "two writes far ahead held alike: the one written later", row(kNow, kFar), row(kNow, kFar + 1),
            true },
        { "two writes far ahead held alike: not the one written earlier", row(kNow, kFar + 1),
            row(kNow, kFar), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationMerge::decide(c.stored, c.incoming).order, c.order);
    }
}

// The cases of the table below act on it from outside: everything is public.
class OwnTimesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        Clock::setInstance(time);
        const QDir home(TestHomeListener::home());
        ++round;
        a = SyncDevice::open(QStringLiteral("dev-own-a"), home.filePath(QStringLiteral("a%1").arg(round)));
        b = SyncDevice::open(QStringLiteral("dev-own-b"), home.filePath(QStringLiteral("b%1").arg(round)));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // The user asks `text` in `c` on `device`, as the chat writes it: the question, then the
    // conversation's update.
    static void chat(SyncDevice& device, const QString& c, const QString& text)
    {
        if (!await(device.conversations->get(c)))
            await(device.conversations->upsert(Conversation::create(c, c)));
        await(device.messages->insertOrMerge(ChatMessage::create(
            text, c, device.id, MessageRole::user, { .id = c + QLatin1Char('/') + text })));
        await(device.conversations->touch(c));
    }

    // `here` takes `there`'s deletion log and the data `there` sends (by its clock reading
    // `sentAtMs`, when that is not this one's), then replays the log.
    void take(SyncDevice& here, SyncDevice& there, std::optional<qint64> sentAtMs = std::nullopt)
    {
        const qint64 known
            = await(here.db->run([](SqlExecutor& sql) { return OutsideStamps::knownMs(sql); }));
        await(here.log->replaceWith(LogMerge::merged(here.log->current(), there.log->current(), known)));
        const QString sent = QDir(there.root).filePath(QStringLiteral("sent-%1.db").arg(++copies));
        const qint64 nowHere = time->nowMs();
        time->setMs(sentAtMs.value_or(nowHere));
        await(SentSnapshot::write(there.db, std::make_shared<PlatformDbSnapshotAdapter>(), sent));
        time->setMs(nowHere);
        const MergeReport report = await(here.merger->mergeFromSnapshot(sent));
        ASSERT_FALSE(report.error) << report.error->toStdString();
        KillerReplayService replay(here.conversations, here.messages, here.memories);
        await(replay.replay(&here.log->current(), here.id));
    }

    // B made c1 an hour ago and A took it; A's clock then read 2035 while its user chatted in c5,
    // and the two synced, B's clock right; A's clock is now put right.
    void story()
    {
        time->setMs(kNow - kHour);
        chat(*b, QStringLiteral("c1"), QStringLiteral("乙的问题"));
        take(*a, *b);
        time->setMs(kFar);
        chat(*a, QStringLiteral("c5"), QStringLiteral("甲在2035年的问题"));
        take(*a, *b, kNow - 30 * kMinute);
        time->setMs(kNow - 30 * kMinute);
        take(*b, *a, kFar + kMinute);
        time->setMs(kNow);
    }

    static QStringList listOf(SyncDevice& device)
    {
        QStringList ids;
        for (const Conversation& c : await(device.conversations->watchAllStreamSource()))
            ids << c.id();
        return ids;
    }
    static qint64 updatedAsWritten(SyncDevice& device, const QString& c)
    {
        return await(device.conversations->get(c))->updatedAsWrittenMs();
    }
    static QStringList messagesOf(SyncDevice& device, const QString& c)
    {
        QStringList texts;
        for (const ChatMessage& m : await(device.messages->readAll(c)))
            texts << m.content();
        return texts;
    }

    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(kNow);
    int round = 0;
    int copies = 0;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

TEST_F(OwnTimesTest, AConversationWrittenWhileTheClockRanYearsAheadDoesNotOutrankLaterWrites)
{
    struct Case {
        const char* name;
        // What happens once A's clock is right again.
        std::function<void(OwnTimesTest&)> then;
        // What is read after it, and what it must say.
        std::function<QStringList(OwnTimesTest&)> read;
        QStringList expected;
    };
    const auto startAgain
        = [](OwnTimesTest& t) { await(SqliteConversationStore::open(t.a->db, t.a->log.get())); };
    const auto bChatsInC5 = [](OwnTimesTest& t) {
        t.time->setMs(kNow + kHour);
        chat(*t.b, QStringLiteral("c5"), QStringLiteral("乙后来的问题"));
        t.time->setMs(kNow + kHour + kMinute);
    };
    const auto aChatsInC1 = [](OwnTimesTest& t) {
        t.time->setMs(kNow + 2 * kHour);
        chat(*t.a, QStringLiteral("c1"), QStringLiteral("甲后来的问题"));
    };
    const auto listOnA = [](OwnTimesTest& t) { return listOf(*t.a); };
    const QStringList c1First { QStringLiteral("c1"), QStringLiteral("c5") };
    const QString bChat = QString::number(kNow + kHour);
    const QList<Case> cases {
        { "A starts again, then chats in c1: c1 comes first",
            [&](OwnTimesTest& t) {
                startAgain(t);
                aChatsInC1(t);
            },
            listOnA, c1First },
        { "A takes B's data, then chats in c1: c1 comes first",
            [&](OwnTimesTest& t) {
                t.take(*t.a, *t.b);
                aChatsInC1(t);
            },
            listOnA, c1First },
        { "B chats in c5 later and A takes that: B's chat is c5's update on A",
            [&](OwnTimesTest& t) {
                bChatsInC5(t);
                t.take(*t.a, *t.b);
            },
            [](OwnTimesTest& t) {
                return QStringList { QString::number(updatedAsWritten(*t.a, QStringLiteral("c5"))) };
            },
            { bChat } },
        { "B chats in c5 later, then takes A's data: B's chat stays c5's update on B",
            [&](OwnTimesTest& t) {
                bChatsInC5(t);
                t.take(*t.b, *t.a);
            },
            [](OwnTimesTest& t) {
                return QStringList { QString::number(updatedAsWritten(*t.b, QStringLiteral("c5"))) };
            },
            { bChat } },
        { "B chats in c5 later, the two sync, then A chats in c1: c1 first on both",
            [&](OwnTimesTest& t) {
                bChatsInC5(t);
                t.take(*t.a, *t.b);
                t.take(*t.b, *t.a);
                aChatsInC1(t);
                t.take(*t.b, *t.a);
            },
            [](OwnTimesTest& t) { return listOf(*t.a) + listOf(*t.b); }, c1First + c1First },
        { "A starts again, B chats in c5 later and A takes that: B's question comes after A's",
            [&](OwnTimesTest& t) {
                startAgain(t);
                bChatsInC5(t);
                t.take(*t.a, *t.b);
            },
            [](OwnTimesTest& t) { return messagesOf(*t.a, QStringLiteral("c5")); },
            { QStringLiteral("甲在2035年的问题"), QStringLiteral("乙后来的问题") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        story();
        c.then(*this);
        EXPECT_EQ(c.read(*this), c.expected);
    }
}

// What A's user renamed while its clock read 2035 keeps its stamp as written once the clock is
// right: a stamp is a version, and B's deletion that saw it still takes the conversation.
TEST_F(OwnTimesTest, AnEditStampFromTheClockAheadStaysAsWritten)
{
    story();
    time->setMs(kFar + kMinute);
    ASSERT_TRUE(await(a->conversations->edit(QStringLiteral("c5"), [](const Conversation&) {
        return Conversation::Changes { .title = QStringLiteral("甲改的标题") };
    })));
    time->setMs(kNow);
    await(SqliteConversationStore::open(a->db, a->log.get()));
    take(*b, *a);
    EXPECT_EQ(await(a->conversations->get(QStringLiteral("c5")))->titleEditedAt(), at(kFar + kMinute));
    EXPECT_EQ(await(b->conversations->get(QStringLiteral("c5")))->titleEditedAt(), at(kFar + kMinute));
    time->setMs(kNow + kMinute);
    await(b->conversations->deleteConversation(QStringLiteral("c5")));
    take(*a, *b);
    take(*b, *a);
    EXPECT_FALSE(await(a->conversations->get(QStringLiteral("c5"))));
    EXPECT_FALSE(await(b->conversations->get(QStringLiteral("c5"))));
}

} // namespace own_times_test
