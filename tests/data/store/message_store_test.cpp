/*
 * Runs SqliteMessageStore against a real database file and checks how it merges versions of a
 * message, files and settles conflicts, dates and orders messages, deletes, searches and refreshes
 * its watches. Most tests store one version, offer another whose version vector is older, newer or
 * concurrent, and then compare the merge result, the raw row and the signals sent. The fixture
 * replaces the process-wide clock with a manual one, which both stamps writes and drives the quiet
 * periods of the watches, so a test moves time itself. Conflict helpers and the opening of an
 * older table are tested at the end without the fixture.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/record_format_error.h"
#include "data/store/message_conflicts.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace message_store_test {

namespace {

constexpr qint64 kT0 = 1700000000000LL;
// The id the store is opened with. A new message that carries it counts as written on this device
// and may be dated later than asked; kPeer stands for any other device.
const QString kLocal = QStringLiteral("local");
const QString kPeer = QStringLiteral("peer");
const QString kConv = QStringLiteral("conv");

// Builds a vector by ticking each device the given number of times: { "local", 2 }, { "peer", 1 }
// gives local 2 and peer 1. A count of 0 leaves the device out.
VectorClock clockOf(std::initializer_list<std::pair<const char*, int>> counters)
{
    VectorClock clock;
    for (const auto& [device, count] : counters)
        for (int i = 0; i < count; ++i)
            clock = clock.tick(QLatin1String(device));
    return clock;
}

// The time is an offset from kT0 and serves as creation and update time alike. The device is
// kLocal even when the vector names the peer, so a test that depends on the message coming from
// elsewhere must set deviceId itself.
ChatMessage message(const QString& id, const QString& content, VectorClock vv, qint64 createdOffset = 0,
    MessageRole role = MessageRole::assistant, const QString& conversationId = kConv)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(kT0 + createdOffset, Qt::UTC);
    return ChatMessage(ChatMessage::Fields {
        .id = id,
        .conversationId = conversationId,
        .role = role,
        .content = content,
        .createdAt = at,
        .updatedAt = at,
        .deviceId = kLocal,
        .versionVector = std::move(vv),
    });
}

// A message `device` wrote at `atMs`, its content its id.
ChatMessage writtenBy(const QString& device, const QString& id, qint64 atMs, const QString& conversation,
    MessageRole role = MessageRole::assistant)
{
    // The time here is absolute, unlike the offset that message() takes, because the callers work
    // with clocks hours or years away from kT0.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    return ChatMessage(ChatMessage::Fields {
        .id = id,
        .conversationId = conversation,
        .role = role,
        .content = id,
        .createdAt = at,
        .updatedAt = at,
        .deviceId = device,
        .versionVector = VectorClock().tick(device),
    });
}

// Owns the clock, deletion log, database and store for one test. Tests reach past the store
// through db to plant damaged or far-future rows and to read back what was really written.
class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock starts 100 s after kT0, so messages dated kT0 plus a few seconds lie in its
        // past and are not affected by the limit on future times.
        clock = std::make_shared<ManualClock>(kT0 + 100000);
        Clock::setInstance(clock);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("msg.db"))));
        store = await(SqliteMessageStore::open(db, &deletionLog, kLocal));
    }

    // Reads the raw row, so soft-deleted messages are found too. The id must exist, because
    // first() needs a row to return.
    ChatMessage stored(const QString& id)
    {
        const SqlRows rows
            = await(db->query(QStringLiteral("chat_messages"), { .where = "id = ?", .whereArgs = { id } }));
        return ChatMessage::fromRow(rows.first());
    }

    // A conflict on "m": A is stored {local:1} "mine", B arrives {peer:1} "theirs".
    ConflictRecord makeConflict(const QString& id = QStringLiteral("m"))
    {
        await(store->insertOrMerge(message(id, QStringLiteral("mine"), clockOf({ { "local", 1 } }))));
        // Neither {local:1} nor {peer:1} covers the other and the contents differ, which makes the
        // two versions a conflict rather than an update.
        const MergeResult r
            = await(store->insertOrMerge(message(id, QStringLiteral("theirs"), clockOf({ { "peer", 1 } }))));
        // value(0) hands back a default-constructed record if the merge filed no conflict, so a
        // caller would notice by its contents and not by an assertion here.
        return r.conflicts().value(0);
    }

    std::shared_ptr<ManualClock> clock;
    // Declared before the store, which holds its address, so that the fixture lets go of the store
    // first when members are destroyed in reverse order.
    KillerFileStore deletionLog;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteMessageStore> store;
};

TEST_F(MessageStoreTest, MergeOutcomesFollowTheVersionVectors)
{
    struct Case {
        const char* name;
        VectorClock stored;
        VectorClock incoming;
        bool updated;
        bool skipped;
        bool conflict;
        QString contentAfter;
    };
    // Each incoming vector is compared with the stored one. {local:1} is behind {local:2} and
    // {local:3} is ahead of it. {local:2, peer:1} is behind {local:3} on local but ahead on peer,
    // so neither side wins and the stored content must stay until someone decides.
    const Case cases[] = {
        { "older", clockOf({ { "local", 2 } }), clockOf({ { "local", 1 } }), false, true, false, "stored" },
        { "equal", clockOf({ { "local", 2 } }), clockOf({ { "local", 2 } }), false, true, false, "stored" },
        { "newer", clockOf({ { "local", 2 } }), clockOf({ { "local", 3 } }), true, false, false, "incoming" },
        { "concurrent", clockOf({ { "local", 3 } }), clockOf({ { "local", 2 }, { "peer", 1 } }), false, false,
            true, "stored" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("m%1").arg(++n);
        const MergeResult first
            = await(store->insertOrMerge(message(id, QStringLiteral("stored"), c.stored)));
        EXPECT_TRUE(first.inserted());
        // The spies are attached after the first insert, so they count what the second version
        // alone sets off.
        QSignalSpy messages(store.get(), &MessageStore::messagesChanged);
        QSignalSpy conflicts(store.get(), &MessageStore::conflictsChanged);

        const MergeResult r
            = await(store->insertOrMerge(message(id, QStringLiteral("incoming"), c.incoming)));
        EXPECT_FALSE(r.inserted());
        EXPECT_EQ(r.updated(), c.updated);
        EXPECT_EQ(r.skipped(), c.skipped);
        EXPECT_EQ(r.conflicts().size(), c.conflict ? 1 : 0);
        EXPECT_EQ(stored(id).content(), c.contentAfter);
        // Only an update of the row is announced as a message change, and only a filed conflict as
        // a conflict change. A skipped version is silent on both signals.
        EXPECT_EQ(messages.count(), c.updated ? 1 : 0);
        EXPECT_EQ(conflicts.count(), c.conflict ? 1 : 0);
        if (c.conflict) {
            const ConflictRecord& record = r.conflicts().first();
            EXPECT_EQ(record.versionA().content(), QStringLiteral("stored"));
            EXPECT_EQ(record.versionB().content(), QStringLiteral("incoming"));
            EXPECT_EQ(record.status(), ConflictStatus::pending);
        }
    }
    // Of the four cases only the concurrent one may have left a record behind.
    EXPECT_EQ(await(store->readConflicts()).size(), 1);
}

TEST_F(MessageStoreTest, ConcurrentVersionsWithTheSamePayloadMergeSilently)
{
    ChatMessage mine = message(QStringLiteral("m"), QStringLiteral("same"), clockOf({ { "local", 1 } }));
    mine = mine.copyWith({ .pinned = true });
    await(store->insertOrMerge(mine));
    // Concurrent with the stored version, since one has only a local counter and the other only a
    // peer one, but with the same content. Asking the user to choose between two equal texts would
    // be pointless, so no conflict is expected.
    const ChatMessage theirs
        = message(QStringLiteral("m"), QStringLiteral("same"), clockOf({ { "peer", 2 } }))
              .copyWith(
                  { .updatedAt = QDateTime::fromMSecsSinceEpoch(kT0 + 500, Qt::UTC), .deviceId = kPeer });

    const MergeResult r = await(store->insertOrMerge(theirs));
    EXPECT_TRUE(r.updated());
    // The merged row takes something from both sides: the pin and device of the stored version,
    // the later update time of the incoming one, and a vector that holds the counters of both,
    // {local:1, peer:2}.
    const ChatMessage row = stored(QStringLiteral("m"));
    EXPECT_TRUE(row.pinned());
    EXPECT_EQ(row.deviceId(), kLocal);
    EXPECT_EQ(row.updatedAt().toMSecsSinceEpoch(), kT0 + 500);
    EXPECT_EQ(row.versionVector(), clockOf({ { "local", 1 }, { "peer", 2 } }));
    EXPECT_TRUE(await(store->readConflicts()).isEmpty());
}

TEST_F(MessageStoreTest, ANewerVersionDuringAConflictReplacesOnlyItsIncomingSide)
{
    makeConflict();
    const ChatMessage newer
        = message(QStringLiteral("m"), QStringLiteral("theirs, again"), clockOf({ { "peer", 2 } }));
    // {local:1, peer:2} covers the stored {local:1}, so without a pending conflict this would be a
    // plain update. Here it must not overwrite "mine", which the user has yet to decide about; it
    // takes the place of version B in the record instead.
    const MergeResult r = await(store->insertOrMerge(
        newer.copyWith({ .versionVector = clockOf({ { "local", 1 }, { "peer", 2 } }) })));
    ASSERT_EQ(r.conflicts().size(), 1);
    EXPECT_FALSE(r.updated());
    EXPECT_EQ(stored(QStringLiteral("m")).content(), QStringLiteral("mine"));
    const QList<ConflictRecord> conflicts = await(store->readConflicts());
    // Still one record, not two: the earlier "theirs" has been replaced.
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.first().versionA().content(), QStringLiteral("mine"));
    EXPECT_EQ(conflicts.first().versionB().content(), QStringLiteral("theirs, again"));
}

TEST_F(MessageStoreTest, TheLastUserInputPrecedesEachVersion)
{
    await(store->insertOrMerge(message(QStringLiteral("u1"), QStringLiteral("first question"),
        clockOf({ { "local", 1 } }), 10, MessageRole::user)));
    await(store->insertOrMerge(message(QStringLiteral("u2"), QStringLiteral("second question"),
        clockOf({ { "local", 1 } }), 20, MessageRole::user)
                                   .touch(kLocal, true)));
    await(store->insertOrMerge(
        message(QStringLiteral("a"), QStringLiteral("answer"), clockOf({ { "local", 1 } }), 30)));
    // Both versions of "a" are dated after the two questions, so the same input precedes each of
    // them. The nearer question was soft-deleted when it was stored, and the older live one must
    // not be picked in its place.
    const MergeResult r = await(store->insertOrMerge(
        message(QStringLiteral("a"), QStringLiteral("other answer"), clockOf({ { "peer", 1 } }), 30)));
    ASSERT_EQ(r.conflicts().size(), 1);
    // Soft-deleted messages count.
    EXPECT_EQ(r.conflicts().first().lastUserInputA(), QStringLiteral("second question"));
    EXPECT_EQ(r.conflicts().first().lastUserInputB(), QStringLiteral("second question"));
}

// Messages that share one time (an export dated to the second) stand in the order they were
// stored, whoever reads the order: the list, a search (newest first), a conflict's last user
// input, and a recall. Their ids sort the other way.
TEST_F(MessageStoreTest, MessagesOfOneTimeStandInTheOrderTheyWereStoredForEveryReader)
{
    // Marked as the peer's because a message written on this device can be moved behind what its
    // conversation holds, and then the four would no longer share one time.
    const auto at = [](const char* id, const char* content, MessageRole role) {
        return message(QLatin1String(id), QString::fromUtf8(content), clockOf({ { "peer", 1 } }), 50, role)
            .copyWith({ .deviceId = kPeer });
    };
    // The ids run from z down to w while the messages are stored in reading order. A reader that
    // broke ties by id would return them reversed.
    await(store->insertOrMergeAll(
        { at("z-u1", "问一 词", MessageRole::user), at("y-a1", "答一 词", MessageRole::assistant),
            at("x-u2", "问二 词", MessageRole::user), at("w-a2", "答二 词", MessageRole::assistant) }));
    // Keeps the part before the space. The word after it is there only so that one search finds
    // all four messages.
    const auto contents = [](const QList<ChatMessage>& messages) {
        QStringList out;
        for (const ChatMessage& m : messages)
            out << m.content().section(QLatin1Char(' '), 0, 0);
        return out;
    };
    struct Case {
        const char* reader;
        std::function<QStringList()> read;
        QStringList expected;
    };
    // The readers run in this order on the same four messages. The recall has to be last, since it
    // deletes two of them.
    const Case cases[] = {
        { "the list", [&] { return contents(await(store->readAll(kConv))); },
            { "问一", "答一", "问二", "答二" } },
        { "a search, newest first", [&] { return contents(await(store->searchAcrossConversations("词"))); },
            { "答二", "问二", "答一", "问一" } },
        { "a conflict's last user input",
            [&] {
                // A concurrent version of the first answer. All four messages share one time, so
                // comparing times alone could not tell which question precedes the answer; storage
                // order gives the first question for both sides.
                const MergeResult r
                    = await(store->insertOrMerge(stored(QStringLiteral("y-a1"))
                                                     .copyWith({ .content = QStringLiteral("别的答一"),
                                                         .versionVector = clockOf({ { "local", 1 } }) })));
                QStringList inputs;
                for (const ConflictRecord& conflict : r.conflicts())
                    inputs << conflict.lastUserInputA().value_or("-").section(QLatin1Char(' '), 0, 0)
                           << conflict.lastUserInputB().value_or("-").section(QLatin1Char(' '), 0, 0);
                return inputs;
            },
            { "问一", "问一" } },
        { "a recall of the second question",
            [&] {
                // Takes the second question and the answer stored after it, although the first
                // pair has the same time. Going by time alone would have removed all four or only
                // one.
                EXPECT_EQ(await(store->retractFrom(kConv, QStringLiteral("x-u2"), kLocal)), 2);
                return contents(await(store->readAll(kConv)));
            },
            { "问一", "答一" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        EXPECT_EQ(c.read(), c.expected);
    }
}

// In one batch: a conflict in a conversation of replies only, then the user's question arrives,
// then a second conflict after it. The second names the question; a conversation found without
// user input must not stay so once one is written.
TEST_F(MessageStoreTest, ALaterConflictOfTheSameBatchSeesAUserInputWrittenBeforeIt)
{
    const QString other = QStringLiteral("replies only");
    await(store->insertOrMergeAll({
        message(QStringLiteral("a1"), QStringLiteral("one"), clockOf({ { "local", 1 } }), 10,
            MessageRole::assistant, other),
        message(QStringLiteral("a2"), QStringLiteral("two"), clockOf({ { "local", 1 } }), 30,
            MessageRole::assistant, other),
    }));
    // Results come back one per message, in the order of the batch: the conflict on "a1", the
    // insert of the question, the conflict on "a2". The batch has to behave as if its messages had
    // been merged one after another.
    const QList<MergeResult> results = await(store->insertOrMergeAll({
        message(QStringLiteral("a1"), QStringLiteral("one, elsewhere"), clockOf({ { "peer", 1 } }), 10,
            MessageRole::assistant, other),
        message(QStringLiteral("q"), QStringLiteral("the question"), clockOf({ { "peer", 1 } }), 20,
            MessageRole::user, other),
        message(QStringLiteral("a2"), QStringLiteral("two, elsewhere"), clockOf({ { "peer", 1 } }), 30,
            MessageRole::assistant, other),
    }));
    ASSERT_EQ(results.size(), 3);
    ASSERT_EQ(results[0].conflicts().size(), 1);
    EXPECT_FALSE(results[0].conflicts().first().lastUserInputA().has_value());
    EXPECT_FALSE(results[0].conflicts().first().lastUserInputB().has_value());
    EXPECT_TRUE(results[1].inserted());
    ASSERT_EQ(results[2].conflicts().size(), 1);
    EXPECT_EQ(results[2].conflicts().first().lastUserInputA(), QStringLiteral("the question"));
    EXPECT_EQ(results[2].conflicts().first().lastUserInputB(), QStringLiteral("the question"));
}

// A message this device writes under a clock behind what its conversation holds (a clock set back)
// comes after all of it; a message from elsewhere keeps its time.
TEST_F(MessageStoreTest, AMessageWrittenHereComesAfterWhatItsConversationHolds)
{
    // Turns a message into one from another device, whose time the store is expected to leave as
    // it is.
    const auto peer = [](ChatMessage m) { return m.copyWith({ .deviceId = QStringLiteral("peer") }); };
    await(store->insertOrMergeAll(
        { peer(message(QStringLiteral("m1"), QStringLiteral("先"), clockOf({ { "peer", 1 } }), 5000)) }));
    await(store->insertOrMerge(
        message(QStringLiteral("m2"), QStringLiteral("后"), clockOf({ { "local", 1 } }), 1000)));
    // Asked for kT0 + 1000 while the conversation already holds a message at kT0 + 5000, so it is
    // dated one millisecond after that: 5001.
    EXPECT_EQ(stored(QStringLiteral("m2")).createdAt().toMSecsSinceEpoch(), kT0 + 5001);
    await(store->insertOrMergeAll(
        { peer(message(QStringLiteral("m3"), QStringLiteral("旧"), clockOf({ { "peer", 2 } }), 2000)) }));
    // Older than both stored messages and left so. Moving messages from elsewhere would give
    // devices different orders for the same conversation.
    EXPECT_EQ(stored(QStringLiteral("m3")).createdAt().toMSecsSinceEpoch(), kT0 + 2000);
    // An edit of the message held here keeps its time.
    await(store->insertOrMerge(
        stored(QStringLiteral("m2"))
            .copyWith({ .content = QStringLiteral("改"), .versionVector = clockOf({ { "local", 2 } }) })));
    // The edit is a newer version of a row already here, {local:2} over {local:1}. Dating it like
    // a new message would push it to the end of the list each time it is changed.
    EXPECT_EQ(stored(QStringLiteral("m2")).createdAt().toMSecsSinceEpoch(), kT0 + 5001);
}

// No time from elsewhere dates this device's own messages. A question written here comes after
// everything its conversation holds, yet no later than now plus the allowed skew, whatever the
// conversation holds: an import dated 2099, a peer whose clock is eight hours ahead, rows an
// earlier build stored in the future, this device's own rows after its clock was set back a day.
// What it holds keeps its order, the question is last, and a recall of the question takes it alone.
TEST_F(MessageStoreTest, AMessageWrittenHereIsDatedNoLaterThanNowPlusTheSkew)
{
    const qint64 now = kT0 + 100000;
    // The latest time a stored message may carry once a message has been written here: the current
    // time plus the skew allowed between devices.
    const qint64 cap = now + KillerFile::kClockSkewMs;
    const qint64 y2099 = 4084214400000; // 2099-06-01T00:00:00Z
    // Eight hours are 28,800,000 ms; three times that makes the day used by the last case.
    const qint64 hours8 = 8 * 3'600'000;
    const qint64 day = 3 * hours8;
    // Takes plain C strings to keep the table short. As in writtenBy(), the id doubles as the
    // content.
    const auto from = [](const char* device, const char* id, qint64 atMs, const char* conversation) {
        return writtenBy(QLatin1String(device), QLatin1String(id), atMs, QLatin1String(conversation));
    };
    // Each case works in a conversation of its own, so the rows that earlier cases left in the
    // table do not take part in its order.
    struct Case {
        const char* name;
        const char* conversation;
        // Puts the conversation's messages in place, and gives their ids in the list's order.
        std::function<QStringList()> before;
    };
    const Case cases[] = {
        { "an import dated 2099", "c-import",
            [&] {
                await(store->insertOrMergeAll({ from("imported", "i1", y2099, "c-import"),
                    from("imported", "i2", y2099 + 5000, "c-import") }));
                return QStringList { "i1", "i2" };
            } },
        { "a peer eight hours ahead, its answer arriving first", "c-peer",
            [&] {
                // The answer arrives first but is dated 30 s after the question. The expected
                // order is that of the peer's times, so it must survive even when both times have
                // to be lowered to the bound.
                await(store->insertOrMergeAll({ from("peer", "p-answer", now + hours8 + 30'000, "c-peer"),
                    from("peer", "p-question", now + hours8, "c-peer") }));
                return QStringList { "p-question", "p-answer" };
            } },
        { "rows an earlier build stored in the future", "c-earlier",
            [&] {
                // Inserted straight into the table and out of time order, e1, e3, e2, so these
                // rows skip the handling a merge would give them. They must nevertheless be listed
                // by time and be back under the bound once the question has been written.
                for (const auto& [id, atMs] : { std::pair { "e1", y2099 }, std::pair { "e3", y2099 + 2000 },
                         std::pair { "e2", y2099 + 1000 } })
                    await(db->insert(
                        QStringLiteral("chat_messages"), from("peer", id, atMs, "c-earlier").toRow()));
                return QStringList { "e1", "e2", "e3" };
            } },
        { "this device's own rows, its clock since set back a day", "c-back",
            [&] {
                // The clock is moved ahead while the two rows are written and then put back, which
                // leaves this device's own messages a day in its future.
                clock->setMs(now + day);
                await(store->insertOrMerge(from("local", "o1", now + day, "c-back")));
                await(store->insertOrMerge(from("local", "o2", now + day + 1, "c-back")));
                clock->setMs(now);
                return QStringList { "o1", "o2" };
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock->setMs(now);
        const QString conversation = QLatin1String(c.conversation);
        const QStringList held = c.before();

        // The question is dated now, which is earlier than anything the conversation was given.
        // Its id is built from the conversation's name because all cases share one table.
        await(store->insertOrMerge(from("local", "question", now, c.conversation)
                                       .copyWith({ .id = conversation + QStringLiteral("-q") })));
        const ChatMessage question = stored(conversation + QStringLiteral("-q"));
        EXPECT_LE(question.createdAt().toMSecsSinceEpoch(), cap);
        // The lower limit matters as well: the question must not be dated back in time to make it
        // fit.
        EXPECT_GE(question.createdAt().toMSecsSinceEpoch(), now);
        QStringList order;
        // Looks at every message of the conversation, not just the question: to fit the question
        // in last under the bound, the messages held before it must lie within the bound too.
        for (const ChatMessage& m : await(store->readAll(conversation))) {
            order << m.id();
            EXPECT_LE(m.createdAt().toMSecsSinceEpoch(), cap) << m.id().toStdString();
            EXPECT_LE(m.updatedAt().toMSecsSinceEpoch(), cap) << m.id().toStdString();
        }
        EXPECT_EQ(order, held + QStringList { question.id() });

        // Exactly one message goes. If a held message had ended up at or after the question's
        // place, the recall would have taken it as well.
        EXPECT_EQ(await(store->retractFrom(conversation, question.id(), kLocal)), 1);
        order.clear();
        for (const ChatMessage& m : await(store->readAll(conversation)))
            order << m.id();
        EXPECT_EQ(order, held);
    }
}

// This device's clock set back a day, then a peer's messages arrive dated a day ahead of it: the
// question written here next is still listed after everything the conversation held, and dated no
// later than now plus the skew, whether the merge held the peer's times to its bound or took them
// as they came (this device had itself stored times that late, before its clock went back), and
// when the clock moved on between the merge and the question. A later version of a message held
// there, dated as the peer dated it, leaves it where it was listed.
TEST_F(MessageStoreTest, AQuestionWrittenAfterAMergeUnderAClockSetBackIsListedLast)
{
    const qint64 day = 24 * 3'600'000;
    // A second store on the same database, opened without a deletion log, which this test does not
    // need. It writes the conversation's own row where a case calls for one.
    auto conversations = await(SqliteConversationStore::open(db, nullptr));
    // Prefixes the id with the conversation, so that the same short names can be used in each case
    // without meeting rows of an earlier one.
    const auto dated
        = [](const char* device, const char* id, qint64 atMs, const QString& conversation, MessageRole role) {
              return writtenBy(QLatin1String(device), conversation + QLatin1Char('-') + QLatin1String(id),
                  atMs, conversation, role);
          };
    struct Case {
        const char* name;
        // Whether this device wrote in the conversation a day ahead, before its clock went back.
        bool wroteAhead;
        // The peer's messages arrive one by one rather than in one batch.
        bool oneByOne;
        // How far the clock moves on between the merge and the question.
        qint64 laterMs;
        // How far this device's clock went back.
        qint64 backMs = 24 * 3'600'000;
    };
    // The first four cases go back a whole day. The last goes back 20 minutes, or 1,200,000 ms, to
    // cover a time that is ahead when the message arrives but close to the clock by the time its
    // edit does.
    const Case cases[] = {
        { "nothing seen ahead: the peer's times held to the bound", false, false, 0 },
        { "nothing seen ahead, one by one, the question 0.9 s later", false, true, 900 },
        { "this device wrote a day ahead: the peer's times taken as they came", true, false, 0 },
        { "this device wrote a day ahead, the question 0.9 s later", true, true, 900 },
        // The peer's edit comes when its time lies within the skew of this device's clock.
        { "set back 20 minutes, nothing seen ahead", false, false, 0, 20 * 60'000 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString conversation = QStringLiteral("c%1").arg(++n);
        // Each case starts ten days after the previous one. An earlier case stores times up to
        // about a day past its own start, so they all lie behind this case's clock and cannot
        // count as something seen ahead.
        const qint64 back = kT0 + 10 * day * n; // the clock after it went back a day
        const qint64 ahead = back + c.backMs;
        QStringList held;
        if (c.wroteAhead) {
            clock->setMs(ahead);
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(ahead, Qt::UTC);
            // Both the conversation's row and the message after it are dated ahead, as they would
            // be if this device had been in use before its clock went back.
            await(conversations->upsert(Conversation(Conversation::Fields {
                .id = conversation, .title = conversation, .createdAt = at, .updatedAt = at })));
            await(store->insertOrMerge(dated("local", "mine", ahead, conversation, MessageRole::user)));
            held << conversation + QStringLiteral("-mine");
        }
        // From here on the peer's messages, 5 to 7 s after the old clock time, lie almost the
        // whole of backMs in the future.
        clock->setMs(back);
        const QList<ChatMessage> peers { dated("peer", "q18", ahead + 5000, conversation, MessageRole::user),
            dated("peer", "a18", ahead + 6000, conversation, MessageRole::assistant),
            dated("peer", "q19", ahead + 7000, conversation, MessageRole::user) };
        if (c.oneByOne) {
            for (const ChatMessage& m : peers)
                await(store->insertOrMergeAll({ m }));
        } else {
            await(store->insertOrMergeAll(peers));
        }
        for (const ChatMessage& m : peers)
            held << m.id();
        // As the merge stored them: a day ahead of this device's clock where it had itself
        // written that late, else held to the bound.
        const qint64 arrived = stored(peers.first().id()).createdAt().toMSecsSinceEpoch();
        if (c.wroteAhead)
            EXPECT_EQ(arrived, ahead + 5000);
        else
            EXPECT_LE(arrived, back + KillerFile::kClockSkewMs);

        clock->setMs(back + c.laterMs);
        // The bound is measured from the clock at the time of the question, so it moves on with
        // laterMs.
        const qint64 cap = back + c.laterMs + KillerFile::kClockSkewMs;
        await(store->insertOrMerge(dated("local", "q24", back + c.laterMs, conversation, MessageRole::user)));
        await(store->insertOrMerge(
            dated("local", "a24", back + c.laterMs, conversation, MessageRole::assistant)));
        QStringList order;
        // In the cases where this device wrote ahead, the peer's rows were just seen stored a day
        // past the clock. Writing the question has to bring them back under the bound without
        // changing their order, or the question could not be both last and within it.
        for (const ChatMessage& m : await(store->readAll(conversation))) {
            order << m.id();
            EXPECT_LE(m.createdAt().toMSecsSinceEpoch(), cap) << m.id().toStdString();
            EXPECT_LE(m.updatedAt().toMSecsSinceEpoch(), cap) << m.id().toStdString();
        }
        const QStringList written { conversation + QStringLiteral("-q24"),
            conversation + QStringLiteral("-a24") };
        EXPECT_EQ(order, held + written);
        // The limit of 50 is well above the handful of messages stored here, so the window covers
        // the whole conversation and must agree with the full list.
        const MessageWindow window
            = await(store->readWindow(conversation, MessageWindowRequest { .limit = 50 }));
        QStringList shown;
        for (const ChatMessage& m : window.messages)
            shown << m.id();
        EXPECT_EQ(shown, order);

        // A later version of a message held here, its times as the peer dated it: the list keeps
        // the order its user saw.
        clock->advanceMs(15 * 60'000);
        // The peer's original times are sent again with a vector one tick ahead, so the content is
        // taken. In the 20 minute case 15 minutes have passed by now, and the message's time is
        // only 5 min 5 s ahead of the clock. Even then the stored place must not give way to it.
        await(store->insertOrMergeAll({ peers.first().copyWith({ .content = QStringLiteral("改"),
            .versionVector = peers.first().versionVector().tick(kPeer) }) }));
        QStringList after;
        for (const ChatMessage& m : await(store->readAll(conversation)))
            after << m.id();
        EXPECT_EQ(after, order);
        // The order above could also hold if the edit had been ignored; this shows that it was
        // merged.
        EXPECT_EQ(stored(peers.first().id()).content(), QStringLiteral("改"));
    }
}

TEST_F(MessageStoreTest, ReadsExcludeDeletedRowsUnlessAskedAndSkipUnreadableOnes)
{
    await(store->insertOrMerge(
        message(QStringLiteral("a"), QStringLiteral("a"), clockOf({ { "local", 1 } }), 1)));
    await(
        store->insertOrMerge(message(QStringLiteral("b"), QStringLiteral("b"), clockOf({ { "local", 1 } }), 2)
                                 .touch(kLocal, true)));
    ChatMessage bad = message(QStringLiteral("c"), QStringLiteral("c"), clockOf({ { "local", 1 } }), 3);
    // Built from a valid message with only the role replaced by one the reader does not know, then
    // inserted past the store. The rest of the row is fine, so the role alone decides that it is
    // skipped.
    SqlRow badRow = bad.toRow();
    badRow.insert(QStringLiteral("role"), QStringLiteral("narrator"));
    await(db->insert(QStringLiteral("chat_messages"), badRow));

    auto idsOf = [](const QList<ChatMessage>& list) {
        QStringList out;
        for (const ChatMessage& m : list)
            out.append(m.id());
        return out;
    };
    EXPECT_EQ(idsOf(await(store->readAll(kConv))), QStringList({ "a" }));
    EXPECT_EQ(idsOf(await(store->readAll(kConv, true))), QStringList({ "a", "b" }));
    // Reading across conversations includes deleted messages without being asked, unlike
    // readAll(), which leaves them out by default. The unreadable row is missing from both.
    EXPECT_EQ(idsOf(await(store->readAllAcrossConversations())), QStringList({ "a", "b" }));

    auto watch = store->watchAll(kConv);
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    // The watch follows the default of readAll(): neither the deleted nor the unreadable row is in
    // its value.
    EXPECT_EQ(idsOf(watch->value()), QStringList({ "a" }));
}

TEST_F(MessageStoreTest, DeleteSingleSoftDeletesOnceAndRecordsATombstone)
{
    const ChatMessage m = message(QStringLiteral("m"), QStringLiteral("x"), clockOf({ { "peer", 1 } }));
    await(store->insertOrMerge(m));
    // Set to a time of its own, so that the stamps on the row and on the tombstone can be
    // recognised as the time of the delete.
    clock->setMs(kT0 + 777);

    // The conversation id has to match as well. With the wrong one nothing is deleted, and so the
    // next call still finds the message live.
    EXPECT_FALSE(await(store->deleteSingle(QStringLiteral("other"), m.id(), kLocal)));
    EXPECT_TRUE(await(store->deleteSingle(kConv, m.id(), kLocal)));
    const ChatMessage row = stored(m.id());
    EXPECT_TRUE(row.deleted());
    EXPECT_EQ(row.content(), QStringLiteral("x"));
    // The delete is a new version: it adds a local tick to {peer:1}. Peers that hold {peer:1} will
    // therefore see it as newer and take it over.
    EXPECT_EQ(row.versionVector(), clockOf({ { "peer", 1 }, { "local", 1 } }));
    EXPECT_EQ(row.updatedAt().toMSecsSinceEpoch(), kT0 + 777);

    // A second delete finds the message already deleted. It reports false and adds no tombstone,
    // so the log stays at one.
    EXPECT_FALSE(await(store->deleteSingle(kConv, m.id(), kLocal)));
    ASSERT_EQ(deletionLog.current().size(), 1);
    const KillerRecord& tombstone = deletionLog.current().records().front();
    EXPECT_EQ(tombstone.messageId(), m.id());
    EXPECT_EQ(tombstone.deletedAt(), kT0 + 777);
}

TEST_F(MessageStoreTest, RetractDeletesFromTheMessageOnWithOneTime)
{
    for (int i = 0; i < 5; ++i)
        await(store->insertOrMerge(
            message(QStringLiteral("m%1").arg(i), QStringLiteral("x"), clockOf({ { "local", 1 } }), i)));
    clock->setMs(kT0 + 4242);

    EXPECT_EQ(await(store->retractFrom(kConv, QStringLiteral("nope"), kLocal)), 0);
    // Messages m0 to m4 are a millisecond apart. Recalling from m2 takes m2, m3 and m4 and leaves
    // two; an unknown id before it took none.
    EXPECT_EQ(await(store->retractFrom(kConv, QStringLiteral("m2"), kLocal)), 3);
    EXPECT_EQ(await(store->readAll(kConv)).size(), 2);
    ASSERT_EQ(deletionLog.current().size(), 3);
    // The tombstones of one recall share one time, the clock's at the call, however many messages
    // it covers.
    for (const KillerRecord& tombstone : deletionLog.current().records())
        EXPECT_EQ(tombstone.deletedAt(), kT0 + 4242);

    // From a message that is already deleted, the live ones after it still go.
    await(store->insertOrMerge(
        message(QStringLiteral("m9"), QStringLiteral("x"), clockOf({ { "local", 1 } }), 9)));
    // m2 is deleted by now but still marks the place to start from. Of the messages after it only
    // m9 is live, hence 1.
    EXPECT_EQ(await(store->retractFrom(kConv, QStringLiteral("m2"), kLocal)), 1);
    EXPECT_EQ(await(store->readAll(kConv)).size(), 2);
}

TEST_F(MessageStoreTest, ARecallSavesItsTombstonesWithOneWrite)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    // The log is attached to the preferences before anything is deleted, so the recall's
    // tombstones are saved through prefs.
    await(deletionLog.attach(prefs));
    for (int i = 0; i < 20; ++i)
        await(store->insertOrMerge(
            message(QStringLiteral("m%1").arg(i), QStringLiteral("x"), clockOf({ { "local", 1 } }), i)));
    // Attached after the setup, so the spies count what the recall writes and nothing else.
    QSignalSpy writes(prefs.get(), &SharedPreferences::changed);
    QSignalSpy logChanges(&deletionLog, &KillerFileStore::changes);

    // m5 to m19 are 15 messages. Saving the log once per tombstone would rewrite the whole
    // preference 15 times; one write and one change signal are expected.
    EXPECT_EQ(await(store->retractFrom(kConv, QStringLiteral("m5"), kLocal)), 15);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(logChanges.count(), 1);
    // Parses what was saved, to make sure that the single write holds all 15 tombstones and not
    // just the first.
    EXPECT_EQ(
        KillerFile::parse(*prefs->getString(QString::fromLatin1(KillerFile::kPreferenceKey))).size(), 15);
}

TEST_F(MessageStoreTest, SearchMatchesWildcardCharactersLiterally)
{
    // The texts come in pairs that differ only where SQL's LIKE would see a special character: %
    // matches "500" as well as "50%", _ matches "axb" as well as "a_b", and a backslash can act as
    // the escape. The last text is stored deleted and must not be found.
    const QStringList contents
        = { "save 50% now", "save 500 now", "a_b", "axb", "C:\\dir", "C:dir", "Hello World", "deleted 50%" };
    for (int i = 0; i < contents.size(); ++i) {
        ChatMessage m = message(QStringLiteral("m%1").arg(i), contents[i], clockOf({ { "local", 1 } }), i);
        if (contents[i].startsWith(QLatin1String("deleted")))
            m = m.touch(kLocal, true);
        await(store->insertOrMerge(m));
    }
    struct Case {
        QString query;
        QStringList expected; // newest first
    };
    // The query is trimmed and matched without regard to case. A blank one finds nothing instead
    // of everything, a lone % finds just the live text that contains it, and a quote is part of
    // the text searched for.
    const Case cases[] = {
        { "50%", { "save 50% now" } },
        { "a_b", { "a_b" } },
        { "C:\\", { "C:\\dir" } },
        { "  hello world ", { "Hello World" } },
        { "   ", {} },
        { "%", { "save 50% now" } },
        { "' OR 1=1 --", {} },
    };
    for (const Case& c : cases) {
        QStringList found;
        for (const ChatMessage& m : await(store->searchAcrossConversations(c.query)))
            found.append(m.content());
        EXPECT_EQ(found, c.expected) << c.query.toStdString();
    }
}

// The quiet periods are measured on the test's clock, which only moves when told to.
TEST_F(MessageStoreTest, MessageWritesCloserThanTheQuietPeriodAreReadOnce)
{
    struct Case {
        const char* name;
        std::vector<qint64> gapsMs; // clock time between consecutive writes
        int reads;
    };
    // A read falls due once 120 ms have passed without a write. Two bursts, with gaps of 50, 130
    // and 50, mean writes at 0, 50, 180 and 230: the first read is due at 170, before the third
    // write, and the second at 350. Gaps of 100 and 100 put the only read at 320.
    const Case cases[] = {
        { "at once", { 0, 0 }, 1 },
        { "each gap under 120 ms, 200 ms in all", { 100, 100 }, 1 },
        { "a gap of 120 ms", { 120 }, 2 },
        { "two bursts", { 50, 130, 50 }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString conv = QString::fromUtf8(c.name);
        auto watch = store->watchAll(conv);
        QSignalSpy spy(watch.get(), &StoreWatch::changed);
        // Waits for the read made when the watch starts, which is why the counts below are 1 +
        // reads.
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));

        int written = 0;
        // Each message gets a new id and time from the running count, so each write is an insert
        // that the watch has to show.
        auto write = [&] {
            await(store->insertOrMerge(message(conv + QStringLiteral("/m%1").arg(written),
                QStringLiteral("x"), clockOf({ { "local", 1 } }), written, MessageRole::assistant, conv)));
            ++written;
        };
        write();
        for (const qint64 gap : c.gapsMs) {
            clock->advanceMs(gap);
            write();
        }
        // Another conversation's writes are not this watch's business.
        await(store->insertOrMerge(message(conv + QStringLiteral("/other"), QStringLiteral("x"),
            clockOf({ { "local", 1 } }), 0, MessageRole::user, QStringLiteral("other"))));
        // Lets the quiet period after the last write run out, which brings the final read.
        clock->advanceMs(120);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1 + c.reads; }));
        EXPECT_EQ(watch->value().size(), written);
        // Real time passes here while the manual clock stands still. A surplus read still on its
        // way would arrive now and raise the count.
        pumpEvents(std::chrono::milliseconds(200));
        EXPECT_EQ(spy.count(), 1 + c.reads);
    }
}

TEST_F(MessageStoreTest, TheLastReadOfABurstWaitsForTheWholeQuietPeriod)
{
    auto watch = store->watchAll(kConv);
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    await(
        store->insertOrMerge(message(QStringLiteral("m"), QStringLiteral("x"), clockOf({ { "local", 1 } }))));
    // One millisecond short of the period. Events are processed for 200 ms of real time, which
    // also shows that the wait depends on the manual clock and not on the system's.
    clock->advanceMs(119);
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(spy.count(), 1);
    clock->advanceMs(1);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; }));
    EXPECT_EQ(watch->value().size(), 1);
}

TEST_F(MessageStoreTest, ConflictAnnouncementsCloserThanTheirQuietPeriodAreReadOnce)
{
    struct Case {
        const char* name;
        qint64 gapMs; // clock time between the two batches of conflicting writes
        int reads;
    };
    // The conflict watch has a quiet period of its own, 250 ms. A pause of 240 ms keeps the four
    // conflicts in one read, while a pause of exactly 250 ms lets a read happen between the second
    // and the third.
    const Case cases[] = {
        { "gap under 250 ms", 240, 1 },
        { "gap of 250 ms", 250, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are cleared because the cases use the same ids m0 to m3. Rows left from the
        // first case would turn the inserts of the second into merges.
        await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
        await(db->execute(QStringLiteral("DELETE FROM conflict_records")));
        auto watch = store->watchConflicts();
        QSignalSpy spy(watch.get(), &StoreWatch::changed);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
        QList<ChatMessage> mine;
        for (int i = 0; i < 4; ++i)
            mine.append(
                message(QStringLiteral("m%1").arg(i), QStringLiteral("mine"), clockOf({ { "local", 1 } })));
        // The local sides go in first as plain inserts. They file no conflicts, so the conflict
        // watch has nothing to announce yet.
        await(store->insertOrMergeAll(mine));
        for (int i = 0; i < 4; ++i) {
            if (i == 2)
                clock->advanceMs(c.gapMs);
            // Each of these files one conflict. The clock stands still within a pair and jumps
            // only before the third.
            await(store->insertOrMerge(
                message(QStringLiteral("m%1").arg(i), QStringLiteral("theirs"), clockOf({ { "peer", 1 } }))));
        }
        clock->advanceMs(250);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1 + c.reads; }));
        // However many reads there were, the last one holds all four conflicts; joining
        // announcements must not lose any.
        EXPECT_EQ(watch->value().size(), 4);
        pumpEvents(std::chrono::milliseconds(300));
        EXPECT_EQ(spy.count(), 1 + c.reads);
    }
}

TEST_F(MessageStoreTest, DeletingAConversationRefreshesTheConflictWatch)
{
    makeConflict(QStringLiteral("m1"));
    await(store->insertOrMerge(message(QStringLiteral("o1"), QStringLiteral("mine"),
        clockOf({ { "local", 1 } }), 0, MessageRole::user, QStringLiteral("other"))));
    await(store->insertOrMerge(message(QStringLiteral("o1"), QStringLiteral("theirs"),
        clockOf({ { "peer", 1 } }), 0, MessageRole::user, QStringLiteral("other"))));
    // The deletion goes through another store object on the same database, while the watch belongs
    // to the message store. The refresh therefore has to travel between the two stores.
    auto conversations = await(SqliteConversationStore::open(db, nullptr));
    auto watch = store->watchConflicts();
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    ASSERT_EQ(watch->value().size(), 2);

    await(conversations->deleteConversation(kConv));
    // The announcement is subject to the 250 ms quiet period like any other, so the clock must
    // move before the read can happen.
    clock->advanceMs(250);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; }));
    ASSERT_EQ(watch->value().size(), 1);
    // The conflict of the deleted conversation is gone, and the one in "other" is untouched.
    EXPECT_EQ(watch->value().first().messageId(), QStringLiteral("o1"));

    // A conversation without conflicts says nothing to the conflict watch.
    await(conversations->deleteConversation(QStringLiteral("no-conflicts")));
    clock->advanceMs(250);
    pumpEvents(std::chrono::milliseconds(400));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(MessageStoreTest, BulkResolutionSticksWhenTheOtherSideSendsItsVersionAgain)
{
    for (const ConflictMergeStrategy strategy :
        { ConflictMergeStrategy::local, ConflictMergeStrategy::remote, ConflictMergeStrategy::merge }) {
        SCOPED_TRACE(int(strategy));
        // Clears the message left by the previous strategy so that makeConflict() starts with an
        // insert. The conflict table needs no clearing, since the settlement before has emptied
        // it.
        await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
        const ConflictRecord conflict = makeConflict();
        QSignalSpy messages(store.get(), &MessageStore::messagesChanged);
        QSignalSpy conflicts(store.get(), &MessageStore::conflictsChanged);

        EXPECT_EQ(await(store->resolveConflictsBulk(strategy)), 1);
        // One signal of each kind for the bulk call.
        EXPECT_EQ(messages.count(), 1);
        EXPECT_EQ(conflicts.count(), 1);
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());

        const ChatMessage row = stored(QStringLiteral("m"));
        // Only the remote strategy changes the row's content. Local and merge leave "mine" in
        // place; merge adds the other version as a separate message.
        EXPECT_EQ(row.content(),
            strategy == ConflictMergeStrategy::remote ? QStringLiteral("theirs") : QStringLiteral("mine"));
        // The settled vector joins both sides, {local:1, peer:1}, and then ticks local, giving
        // {local:2, peer:1}. That covers the peer's {peer:1}; without it the peer's next offer
        // would be concurrent again and reopen the conflict.
        EXPECT_EQ(row.versionVector(), clockOf({ { "local", 2 }, { "peer", 1 } }));

        // The peer offers its version once more: it is older than the settled row now.
        EXPECT_TRUE(await(store->insertOrMerge(conflict.versionB())).skipped());
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());
        // One message is the row itself, so the rest are copies: one for merge, none for the other
        // two.
        const int copies = await(store->readAll(kConv)).size() - 1;
        EXPECT_EQ(copies, strategy == ConflictMergeStrategy::merge ? 1 : 0);
    }
}

// The other device's version, taken to settle a conflict, keeps the place the message holds here.
TEST_F(MessageStoreTest, SettlingForTheOtherVersionKeepsTheMessagesPlace)
{
    await(store->insertOrMerge(
        message(QStringLiteral("m"), QStringLiteral("mine"), clockOf({ { "local", 1 } }))));
    await(store->insertOrMerge(
        message(QStringLiteral("n"), QStringLiteral("next"), clockOf({ { "local", 1 } }), 1000)));
    // The peer dates its version 3000 ms after kT0, past "n" at 1000. If settling took that time
    // along with the content, "m" would move behind "n".
    await(store->insertOrMergeAll(
        { message(QStringLiteral("m"), QStringLiteral("theirs"), clockOf({ { "peer", 1 } }), 3000)
                .copyWith({ .deviceId = kPeer }) }));
    ASSERT_EQ(await(store->readConflicts()).size(), 1);

    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::remote)), 1);
    const ChatMessage row = stored(QStringLiteral("m"));
    EXPECT_EQ(row.content(), QStringLiteral("theirs"));
    // The content has come from the peer while the creation time is still the local one, which
    // keeps "m" first.
    EXPECT_EQ(row.createdAt().toMSecsSinceEpoch(), kT0);
    QStringList order;
    for (const ChatMessage& m : await(store->readAll(kConv)))
        order << m.id();
    EXPECT_EQ(order, (QStringList { QStringLiteral("m"), QStringLiteral("n") }));
}

TEST_F(MessageStoreTest, SettlingKeepsADeleteMadeAfterTheConflictWasFiled)
{
    for (const ConflictMergeStrategy strategy :
        { ConflictMergeStrategy::local, ConflictMergeStrategy::remote, ConflictMergeStrategy::merge }) {
        SCOPED_TRACE(int(strategy));
        await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
        const ConflictRecord conflict = makeConflict();
        // The record still holds the live version "mine", but the row is now deleted with a vector
        // of {local:2}. Settling from the record alone would bring the message back.
        ASSERT_TRUE(await(store->deleteSingle(kConv, QStringLiteral("m"), kLocal)));
        const VectorClock deletion = stored(QStringLiteral("m")).versionVector();

        EXPECT_EQ(await(store->resolveConflictsBulk(strategy)), 1);
        const ChatMessage row = stored(QStringLiteral("m"));
        EXPECT_TRUE(row.deleted());
        // Newer than the delete, so peers keep it deleted too.
        EXPECT_EQ(row.versionVector().compare(deletion), ClockRelation::after);
        // The result has to be newer than the peer's version as well as the deletion, or one of
        // the two could return at the next merge.
        EXPECT_EQ(row.versionVector().compare(conflict.versionB().versionVector()), ClockRelation::after);
        EXPECT_TRUE(await(store->readAll(kConv)).isEmpty()); // and no merged copy comes back
    }
}

TEST_F(MessageStoreTest, SettlingKeepsCountersMergedAfterTheConflictWasFiled)
{
    for (const ConflictMergeStrategy strategy :
        { ConflictMergeStrategy::local, ConflictMergeStrategy::remote, ConflictMergeStrategy::merge }) {
        SCOPED_TRACE(int(strategy));
        await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
        makeConflict();
        // A third device saying the same as the row merges its counter into the row.
        const MergeResult merged = await(store->insertOrMerge(
            message(QStringLiteral("m"), QStringLiteral("mine"), clockOf({ { "third", 5 } }))));
        // Concurrent with the row but the same in content, so it merges silently and the row's
        // vector becomes {local:1, third:5}. The record filed earlier does not know that counter.
        ASSERT_TRUE(merged.updated());

        EXPECT_EQ(await(store->resolveConflictsBulk(strategy)), 1);
        const ChatMessage row = stored(QStringLiteral("m"));
        // The counter must come from the row as it is now. Taken from the recorded versions, the
        // settled vector would lack it and the third device's version would count as concurrent
        // again.
        EXPECT_EQ(row.versionVector().counter(QStringLiteral("third")), 5);
        // The third device's version is older than the settled row: it cannot come back.
        EXPECT_TRUE(await(store->insertOrMerge(message(
                              QStringLiteral("m"), QStringLiteral("mine"), clockOf({ { "third", 5 } }))))
                        .skipped());
    }
}

TEST_F(MessageStoreTest, ALocalChangeDuringAConflictKeepsTheOtherVersionPending)
{
    makeConflict();
    // A pin made here: the row's own side, one tick newer.
    const ChatMessage pinned = stored(QStringLiteral("m")).copyWith({ .pinned = true }).touch(kLocal);
    // The pin is {local:2} against the row's {local:1}, so the row is updated, even though a
    // conflict is pending. It does not cover the peer's counter and therefore says nothing about
    // the other side, which stays in the record.
    const MergeResult r = await(store->insertOrMerge(pinned));
    EXPECT_TRUE(r.updated());
    EXPECT_TRUE(stored(QStringLiteral("m")).pinned());
    QList<ConflictRecord> conflicts = await(store->readConflicts());
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.first().versionB().content(), QStringLiteral("theirs"));
    // The next start prunes nothing: the two sides still differ.
    EXPECT_EQ(await(store->pruneIdenticalConflicts()), 0);

    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::local)), 1);
    const ChatMessage row = stored(QStringLiteral("m"));
    EXPECT_TRUE(row.pinned());
    EXPECT_EQ(row.content(), QStringLiteral("mine"));
    // The row's {local:2} joined with {peer:1} and ticked once more. The pin is still there
    // because settling for the local side uses the current row, not the version recorded before
    // the pin.
    EXPECT_EQ(row.versionVector(), clockOf({ { "local", 3 }, { "peer", 1 } }));
}

TEST_F(MessageStoreTest, BulkResolutionFailsWholeOnAnUnreadableConflict)
{
    makeConflict(QStringLiteral("a"));
    // A record whose first version cannot be parsed, next to a readable one for "a".
    await(db->execute(
        QStringLiteral("INSERT INTO conflict_records (message_id, conversation_id, version_a, "
                       "version_b, detected_at) VALUES ('broken', 'conv', 'not json', '{}', 0)")));
    QSignalSpy conflicts(store.get(), &MessageStore::conflictsChanged);
    // The call reports the damage by throwing and must leave nothing half done: no signal, "a"
    // still "mine" although its own conflict could have been settled, and both records still in
    // the table.
    EXPECT_THROW(await(store->resolveConflictsBulk(ConflictMergeStrategy::remote)), RecordFormatError);
    EXPECT_EQ(conflicts.count(), 0);
    EXPECT_EQ(stored(QStringLiteral("a")).content(), QStringLiteral("mine"));
    const SqlRows left = await(db->rawQuery(QStringLiteral("SELECT message_id FROM conflict_records")));
    EXPECT_EQ(left.size(), 2);
}

TEST_F(MessageStoreTest, MergeResolutionAddsTheCopyOnceAndNotForADeletedVersion)
{
    const ConflictRecord conflict = makeConflict();
    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::merge)), 1);
    // The copy's id is computed from the message id and the update time of version B, so the test
    // can work it out without asking the store.
    const QString copyId = MessageConflicts::mergedCopyId(
        QStringLiteral("m"), conflict.versionB().updatedAt().toMSecsSinceEpoch());
    const ChatMessage copy = stored(copyId);
    EXPECT_EQ(copy.content(), QStringLiteral("theirs"));
    // The copy keeps the peer's counter and adds a tick of this device, which created it.
    EXPECT_EQ(copy.versionVector(), clockOf({ { "peer", 1 }, { "local", 1 } }));

    // The same version B recorded again: the copy's id is the same, so no second copy.
    await(db->insert(QStringLiteral("conflict_records"), conflict.toRow()));
    // The conflict counts as settled, yet the insert of the copy meets its own earlier id. The
    // conversation stays at two messages: "m" and its one copy.
    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::merge)), 1);
    EXPECT_EQ(await(store->readAll(kConv)).size(), 2);

    // A deleted side adds no copy.
    await(store->insertOrMerge(
        message(QStringLiteral("d"), QStringLiteral("mine"), clockOf({ { "local", 1 } }))));
    await(store->insertOrMerge(message(QStringLiteral("d"), QStringLiteral("theirs"),
        clockOf({ { "peer", 1 } })).touch(kPeer, true)));
    // The other side of "d" is a deletion, so there is no text worth keeping as a copy. The
    // conversation grows from two messages to three by "d" alone.
    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::merge)), 1);
    EXPECT_EQ(await(store->readAll(kConv)).size(), 3);
}

TEST_F(MessageStoreTest, BulkResolutionSkipsConflictsWhoseMessageIsGone)
{
    makeConflict();
    // Removes the message behind the store's back, so that the record refers to nothing.
    await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
    QSignalSpy conflicts(store.get(), &MessageStore::conflictsChanged);
    // Nothing counts as settled and the merge strategy creates no copy for a message that is gone.
    // The record is removed nonetheless, so it does not remain pending forever.
    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::merge)), 0);
    EXPECT_TRUE(await(store->readAllAcrossConversations()).isEmpty());
    EXPECT_TRUE(await(store->readConflicts()).isEmpty());
    EXPECT_EQ(conflicts.count(), 1);
    // Nothing stored: 0, still announced once.
    EXPECT_EQ(await(store->resolveConflictsBulk(ConflictMergeStrategy::local)), 0);
    EXPECT_EQ(conflicts.count(), 2);
}

TEST_F(MessageStoreTest, PruningRemovesConflictsWhoseVersionsSayTheSame)
{
    const ConflictRecord differing = makeConflict(QStringLiteral("x"));
    // Both sides come from the same version and differ only in the pin, which is not part of what
    // a message says, so there is nothing left to decide.
    const ConflictRecord same(QStringLiteral("y"), kConv, differing.versionA(),
        differing.versionA().copyWith({ .pinned = true }), differing.detectedAt(), std::nullopt, std::nullopt,
        ConflictStatus::pending);
    await(db->insert(QStringLiteral("conflict_records"), same.toRow()));
    await(db->execute(QStringLiteral("INSERT INTO conflict_records (message_id, conversation_id, version_a, "
                                     "version_b, detected_at) VALUES ('broken', 'c', 'not json', '{}', 0)")));

    // Only the record for "y" is removed. The one with unreadable versions neither stops the
    // pruning nor counts as identical, and readConflicts() leaves it out.
    EXPECT_EQ(await(store->pruneIdenticalConflicts()), 1);
    const QList<ConflictRecord> left = await(store->readConflicts());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().messageId(), QStringLiteral("x"));
}

TEST_F(MessageStoreTest, BatchedMergesMatchSingleOnes)
{
    await(
        store->insertOrMerge(message(QStringLiteral("a"), QStringLiteral("a"), clockOf({ { "local", 2 } }))));
    // Three entries concern the same message, so each must be judged against the row the previous
    // one left: {local:3} updates {local:2}, {local:1} is then stale, and {peer:1} is concurrent
    // with {local:3} and files a conflict.
    const QList<MergeResult> results = await(store->insertOrMergeAll({
        message(QStringLiteral("n"), QStringLiteral("new"), clockOf({ { "peer", 1 } })),
        message(QStringLiteral("a"), QStringLiteral("newer"), clockOf({ { "local", 3 } })),
        message(QStringLiteral("a"), QStringLiteral("stale"), clockOf({ { "local", 1 } })),
        message(QStringLiteral("a"), QStringLiteral("other"), clockOf({ { "peer", 1 } })),
    }));
    ASSERT_EQ(results.size(), 4);
    EXPECT_TRUE(results[0].inserted());
    EXPECT_TRUE(results[1].updated());
    EXPECT_TRUE(results[2].skipped());
    EXPECT_EQ(results[3].conflicts().size(), 1);
    EXPECT_EQ(stored(QStringLiteral("a")).content(), QStringLiteral("newer"));
}

// An update writes the keys of the incoming row map: a version without a speaker leaves the
// stored speaker, and a moved conversation or creation time is written like any other field.
TEST_F(MessageStoreTest, ANewerVersionWritesItsRowMapAndKeepsASpeakerItDoesNotName)
{
    // Taken apart into fields so that each case can reuse the same stored version with a speaker
    // and change just the id.
    ChatMessage::Fields spoken
        = message(QStringLiteral("x"), QStringLiteral("old"), clockOf({ { "local", 1 } })).fields();
    spoken.speakerName = QStringLiteral("甲");
    spoken.speakerId = QStringLiteral("role-1");
    struct Case {
        const char* name;
        std::optional<QString> speakerName;
        QString conversationId;
        qint64 createdOffset;
    };
    // A missing speaker means that the incoming version does not name one, which is different from
    // clearing it. The last case changes the conversation and the creation time together.
    const Case cases[] = {
        { "no speaker", std::nullopt, kConv, 0 },
        { "another speaker", QStringLiteral("乙"), kConv, 0 },
        { "moved and re-dated", std::nullopt, QStringLiteral("conv-2"), 5000 },
    };
    int n = 0;
    // All cases run through the single and the batched call, since both must write the same row.
    for (const bool batched : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (batched ? " (batched)" : ""));
            // A new id for each of the six runs, so that the first merge below is an insert and
            // the second an update.
            spoken.id = QStringLiteral("x%1").arg(++n);
            await(store->insertOrMerge(ChatMessage(spoken)));
            ChatMessage::Fields next
                = message(spoken.id, QStringLiteral("new"), clockOf({ { "local", 1 }, { "peer", 1 } }),
                    c.createdOffset, MessageRole::assistant, c.conversationId)
                      .fields();
            // Together with the vector {local:1, peer:1}, which covers the stored {local:1}, this
            // makes a plainly newer version. At kT0 + 60 s it is still behind the fixture's clock.
            next.updatedAt = next.updatedAt.addSecs(60);
            next.deviceId = kPeer;
            next.pinned = true;
            if (c.speakerName) {
                next.speakerName = c.speakerName;
                next.speakerId = QStringLiteral("role-2");
            }
            const ChatMessage incoming(next);
            // Read back rather than taken from the fields: a message written here is dated after
            // what its conversation holds, so later runs may have been stored with a later time
            // than they asked for.
            const qint64 storedCreatedMs = stored(spoken.id).createdAt().toMSecsSinceEpoch();
            const MergeResult result = batched ? await(store->insertOrMergeAll({ incoming })).value(0)
                                               : await(store->insertOrMerge(incoming));
            EXPECT_TRUE(result.updated());
            // Starts from the incoming row and puts back only what the store is meant to keep: the
            // speaker when none was named, and the creation time unless the message moved.
            SqlRow expected = incoming.toRow();
            if (!c.speakerName) {
                expected.insert(QStringLiteral("speaker_name"), *spoken.speakerName);
                expected.insert(QStringLiteral("speaker_id"), *spoken.speakerId);
            }
            // The creation time is the message's place in its list here: kept while it stays in
            // its conversation.
            if (c.conversationId == kConv)
                expected.insert(QStringLiteral("created_at"), storedCreatedMs);
            // Compares whole rows, so a column that was forgotten in the update or changed by
            // mistake shows up as well.
            EXPECT_EQ(stored(spoken.id).toRow(), expected);
        }
    }
}

TEST_F(MessageStoreTest, ADamagedStoredRowIsSkippedAndTheRestOfTheChunkMerges)
{
    await(
        store->insertOrMerge(message(QStringLiteral("a"), QStringLiteral("a"), clockOf({ { "local", 1 } }))));
    struct Case {
        const char* name;
        const char* column;
        const char* value;
        VectorClock incoming;
    };
    // The damage is met at two different points of a merge. A vector that is not JSON or has a
    // counter below zero fails at the comparison; with an unknown role the vectors compare as
    // concurrent and reading the full row fails after that.
    const Case cases[] = {
        // Found unreadable while comparing vectors.
        { "vector", "version_vector", "not json", clockOf({ { "peer", 1 } }) },
        { "negative counter", "version_vector", R"({"local":-3})", clockOf({ { "peer", 1 } }) },
        // Readable vector, unreadable row: found when the concurrent version is compared.
        { "role", "role", "narrator", clockOf({ { "peer", 1 } }) },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("bad%1").arg(++n);
        await(store->insertOrMerge(message(id, QStringLiteral("stored"), clockOf({ { "local", 1 } }))));
        // Damages one column past the store. The column name is filled in as text, since an
        // identifier cannot be bound, while the value and id are bound.
        await(db->execute(
            QStringLiteral("UPDATE chat_messages SET %1 = ? WHERE id = ?").arg(QLatin1String(c.column)),
            { QString::fromUtf8(c.value), id }));

        // The damaged row stands between an insert and an update that are both fine, so the test
        // sees that work before it is kept and work after it is still done. The vector for "a"
        // grows with n and is newer in each round.
        const QList<MergeResult> results = await(store->insertOrMergeAll({
            message(QStringLiteral("new%1").arg(n), QStringLiteral("new"), clockOf({ { "peer", 1 } })),
            message(id, QStringLiteral("incoming"), c.incoming),
            message(QStringLiteral("a"), QStringLiteral("newer %1").arg(n), clockOf({ { "local", 1 + n } })),
        }));
        ASSERT_EQ(results.size(), 3);
        EXPECT_TRUE(results[0].inserted());
        EXPECT_TRUE(results[1].skipped());
        EXPECT_TRUE(results[2].updated());
        // The counter adds up over the life of the store: one skipped row per case gives 1, 2, 3.
        EXPECT_EQ(store->skippedUnreadableRows(), n);
        const SqlRows raw = await(db->rawQuery(
            QStringLiteral("SELECT %1 FROM chat_messages WHERE id = ?").arg(QLatin1String(c.column)),
            { id }));
        // The damaged value is left exactly as it was. Skipping must not replace it with the
        // incoming version or with a repaired one.
        EXPECT_EQ(raw.first().value(QLatin1String(c.column)).toString(), QString::fromUtf8(c.value));
    }
}

TEST(MessageConflictsTest, MergedCopyIdsUseFnv1aInBase36)
{
    // An empty string returns FNV-1a's 32-bit starting value, since no code unit is mixed in. The
    // result for "a" is the known one for that single character, which pins the order of xor and
    // multiply.
    EXPECT_EQ(MessageConflicts::fnv1a(QString()), 2166136261u);
    EXPECT_EQ(MessageConflicts::fnv1a(QStringLiteral("a")), 0xe40c292cu);
    // Stored ids: these values must never change.
    EXPECT_EQ(MessageConflicts::mergedCopyId(QStringLiteral("m"), kT0), QStringLiteral("m-merged-1p1v6dc"));
    // The hash runs over UTF-16 code units, not UTF-8 bytes.
    EXPECT_EQ(
        MessageConflicts::mergedCopyId(QStringLiteral("消息"), kT0), QStringLiteral("消息-merged-1nbrzio"));
}

TEST(MessageConflictsTest, SamePayloadIgnoresBookkeepingButNotAttachmentNames)
{
    // The first attachment also has a local path and the second has none, so that a difference in
    // the path alone can be tested.
    const ChatMessage base
        = message(QStringLiteral("m"), QStringLiteral("x"), clockOf({ { "local", 1 } }))
              .copyWith({ .attachments = QList<MessageAttachment> {
                              MessageAttachment("file", "loc1", "a.txt", std::nullopt, "/p1"),
                              MessageAttachment("file", "loc2", "b.txt") } });
    struct Case {
        const char* name;
        ChatMessage other;
        bool same;
    };
    // What counts is what the message says: content, deletion, and the attachments with their
    // names and order. The pin, the update time and the local path may differ between devices
    // holding the same message and must not raise a conflict.
    const Case cases[] = {
        { "pinned", base.copyWith({ .pinned = true }), true },
        { "updated", base.copyWith({ .updatedAt = base.updatedAt().addSecs(5) }), true },
        { "local path",
            base.copyWith(
                { .attachments = QList<MessageAttachment> { MessageAttachment("file", "loc1", "a.txt",
                                                                std::nullopt, "/elsewhere"),
                      MessageAttachment("file", "loc2", "b.txt") } }),
            true },
        { "file name",
            base.copyWith(
                { .attachments = QList<MessageAttachment> { MessageAttachment("file", "loc1", "c.txt"),
                      MessageAttachment("file", "loc2", "b.txt") } }),
            false },
        { "order",
            base.copyWith(
                { .attachments = QList<MessageAttachment> { MessageAttachment("file", "loc2", "b.txt"),
                      MessageAttachment("file", "loc1", "a.txt") } }),
            false },
        { "deleted", base.copyWith({ .deleted = true }), false },
        { "content", base.copyWith({ .content = QStringLiteral("y") }), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageConflicts::samePayload(base, c.other), c.same) << c.name;
}

TEST(MessageStoreOpenTest, AnOlderTableGainsItsColumns)
{
    auto db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("old.db"))));
    // The table as an older file holds it: it has no update time, pin or speaker columns. Opening
    // the store has to add what is missing and keep the rows.
    await(db->execute(QStringLiteral(
        "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, "
        "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, "
        "device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, version_vector TEXT NOT NULL)")));
    await(db->execute(QStringLiteral("INSERT INTO chat_messages VALUES ('old', 'c', 'user', 'hi', '[]', 5, "
                                     "'dev', 0, '{\"dev\":1}')")));
    // Opened without a deletion log, as nothing is deleted here.
    auto store = await(SqliteMessageStore::open(db, nullptr, kLocal));
    const QList<ChatMessage> messages = await(store->readAll(QStringLiteral("c")));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages.first().pinned());
    // The added column has no value for a row written before it existed, so the update time falls
    // back to the creation time, 5.
    EXPECT_EQ(messages.first().updatedAt(), messages.first().createdAt());
}

// The import reads the stored rows of many conversations at once: the same rows as reading each
// one, across the slices of the query, with the vector each message was written with.
TEST_F(MessageStoreTest, ReadingManyConversationsAtOnceMatchesReadingEach)
{
    QList<ChatMessage> batch;
    QStringList conversationIds;
    // The number is chosen to need more than one slice of the query. Every third conversation
    // stays empty, which leaves 800 with messages.
    for (int c = 0; c < 1200; ++c) {
        const QString conversationId = QStringLiteral("c-%1").arg(c);
        conversationIds.append(conversationId);
        if (c % 3 == 0)
            continue; // a conversation without messages
        for (int m = 0; m < 2; ++m) {
            // The first message has a local counter and the second a peer one, of 1 or 2 depending
            // on the conversation. Neighbouring conversations thus have different vectors, and a
            // row put under the wrong one would be noticed.
            ChatMessage one = message(conversationId + QStringLiteral("-") + QString::number(m),
                QStringLiteral("text"), clockOf({ { m ? "peer" : "local", c % 2 + 1 } }), 10 - m,
                MessageRole::user, conversationId);
            // Only a second message is ever deleted, so each of the 800 conversations keeps a live
            // one and has a key in both rounds below.
            batch.append(c % 5 == 1 && m == 1 ? one.touch(kLocal, true) : one);
        }
    }
    await(store->insertOrMergeAll(batch));
    // Keeps the messages as they were handed to the store, so that the vectors read back can be
    // checked against the source.
    QHash<QString, ChatMessage> written;
    for (const ChatMessage& one : std::as_const(batch))
        written.insert(one.id(), one);

    for (const bool includeDeleted : { false, true }) {
        const QHash<QString, QList<ChatMessage>> all
            = await(store->readAllOf(conversationIds, includeDeleted));
        int expectedKeys = 0;
        for (const QString& conversationId : std::as_const(conversationIds)) {
            const QList<ChatMessage> each = await(store->readAll(conversationId, includeDeleted));
            if (each.isEmpty()) {
                // A conversation without rows has no key at all, rather than a key with an empty
                // list.
                EXPECT_FALSE(all.contains(conversationId)) << conversationId.toStdString();
                continue;
            }
            ++expectedKeys;
            const QList<ChatMessage> got = all.value(conversationId);
            ASSERT_EQ(got.size(), each.size()) << conversationId.toStdString();
            // Compared position by position, so the order within a conversation has to match too.
            // The vector is checked against the written one, because a mistake shared by both ways
            // of reading would not show in a comparison between them.
            for (qsizetype i = 0; i < each.size(); ++i) {
                EXPECT_EQ(got[i].toJson(), each[i].toJson());
                EXPECT_EQ(got[i].versionVector(), written.value(got[i].id()).versionVector());
            }
        }
        // Catches keys for conversations that were not expected, which the loop over the requested
        // ids could not see.
        EXPECT_EQ(all.size(), expectedKeys);
    }
}

} // namespace

} // namespace message_store_test
