/*
 * Stores numbered messages in a SqliteMessageStore on a real database file and checks which of
 * them a window read returns, in what order and with what total. Ids are compared as one
 * space-joined string, so a missing, extra or misplaced message fails the same check. One-off
 * reads go through readWindow; the watch tests hold an object from watchWindow and count its
 * signals. Time for the watch is a ManualClock that the fixture installs before the store opens,
 * so a test has to advance it before a write shows up in the watch.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace message_window_test {

namespace {

// Base time in milliseconds since the epoch; the messages are placed at offsets from it.
constexpr qint64 kT0 = 1700000000000LL;
const QString kConv = QStringLiteral("conv");
const QString kDevice = QStringLiteral("local");

// Builds message i with a padded id, so 7 becomes m007, and a time i seconds after kT0, which
// makes number order and time order agree. An atOffset of zero or more replaces that time, in
// milliseconds, so several messages can share one; the default -1 means not given. Even numbers
// are the user's, odd ones the assistant's.
ChatMessage message(
    int i, const QString& content = {}, const QString& conversationId = kConv, qint64 atOffset = -1)
{
    const QDateTime at
        = QDateTime::fromMSecsSinceEpoch(kT0 + (atOffset >= 0 ? atOffset : qint64(i) * 1000), Qt::UTC);
    return ChatMessage(ChatMessage::Fields {
        .id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')),
        .conversationId = conversationId,
        .role = i % 2 ? MessageRole::assistant : MessageRole::user,
        .content = content.isEmpty() ? QStringLiteral("消息 %1").arg(i) : content,
        .createdAt = at,
        .updatedAt = at,
        .deviceId = kDevice,
        .versionVector = VectorClock().tick(kDevice),
    });
}

// Keeps the list's own order, so comparing the result checks the sorting as well as the
// membership.
QString ids(const QList<ChatMessage>& list)
{
    QStringList out;
    for (const ChatMessage& m : list)
        out << m.id();
    return out.join(QLatin1Char(' '));
}

// "m005 m006 …" for the numbers from..to.
QString range(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
    return out.join(QLatin1Char(' '));
}

// Each test gets its own clock, database handle and store. The store receives the address of
// deletionLog, which is declared before it and therefore destroyed after the fixture lets go of
// the store.
class MessageWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 1,000 seconds past kT0, later than the highest numbered message used here, 901, so no
        // message lies in the future.
        clock = std::make_shared<ManualClock>(kT0 + 1'000'000);
        Clock::setInstance(clock);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("window.db"))));
        store = await(SqliteMessageStore::open(db, &deletionLog, kDevice));
    }

    // Stores m000 up to n - 1 in kConv, in one batch, plus m900 in another conversation. Though
    // m900 is later than the rest, it must not show up in a window or a total; the anchor test
    // also uses it as a foreign anchor.
    void storeMany(int n)
    {
        QList<ChatMessage> list;
        for (int i = 0; i < n; ++i)
            list << message(i);
        // Another conversation's messages never count.
        list << message(900, {}, QStringLiteral("other"));
        await(store->insertOrMergeAll(list));
    }

    // A newer version of message i with other text.
    void edit(int i, const QString& content)
    {
        // Rebuilding the message gives the same id and creation time, so the edit keeps its place
        // in the order. The extra tick on its vector is what makes this version the newer one in
        // the merge.
        ChatMessage m = message(i);
        await(store->insertOrMerge(
            m.copyWith({ .content = content, .versionVector = m.versionVector().tick(kDevice) })));
    }

    std::shared_ptr<ManualClock> clock;
    KillerFileStore deletionLog;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteMessageStore> store;
};

TEST_F(MessageWindowTest, ReadsTheNewestMessagesOldestFirstAndPagesBackwards)
{
    // 50 stored and one deleted leave 49. With limit 20 that is m049 plus the 19 messages from
    // m047 down to m029: the deleted m048 takes up no place in the page.
    storeMany(50);
    await(store->deleteSingle(kConv, QStringLiteral("m048"), kDevice));

    struct Case {
        int limit;
        QString expected;
    };
    const Case cases[] = {
        { 1, QStringLiteral("m049") },
        { 5, QStringLiteral("m044 m045 m046 m047 m049") },
        // Paging up: each page holds the previous one and the messages before it.
        { 20, range(29, 47) + QStringLiteral(" m049") },
        { 40, range(9, 47) + QStringLiteral(" m049") },
        // More than there are: all of them, the deleted one left out.
        { 500, range(0, 47) + QStringLiteral(" m049") },
        // Nonsense limits read one.
        { 0, QStringLiteral("m049") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const MessageWindow w = await(store->readWindow(kConv, { .limit = c.limit }));
        EXPECT_EQ(ids(w.messages), c.expected);
        EXPECT_EQ(w.total, 49);
        EXPECT_FALSE(w.anchorIndex.has_value());
        // The window carries the request as it was made: limit 0 reads one message, yet comes back
        // as 0.
        EXPECT_EQ(w.request.limit, c.limit);
    }
    const MessageWindow empty = await(store->readWindow(QStringLiteral("none"), {}));
    EXPECT_TRUE(empty.messages.isEmpty());
    EXPECT_EQ(empty.total, 0);
}

TEST_F(MessageWindowTest, MessagesOfTheSameTimeKeepTheOrderOfTheWholeList)
{
    QList<ChatMessage> list;
    // Limits 3 to 6 start the window among the four messages of equal time. Without a fixed order
    // between them, a page could repeat or skip one compared with the whole list.
    for (int i = 0; i < 6; ++i)
        list << message(i, {}, kConv, i < 4 ? 0 : 5000); // m000..m003 at once, then m004, m005
    await(store->insertOrMergeAll(list));
    const QList<ChatMessage> all = await(store->readAll(kConv));
    for (int limit = 1; limit <= 6; ++limit) {
        SCOPED_TRACE(limit);
        const MessageWindow w = await(store->readWindow(kConv, { .limit = limit }));
        // The window has to be the tail of the whole list: limit 2 compares with the part from
        // index 4 on.
        EXPECT_EQ(ids(w.messages), ids(all.mid(6 - limit)));
    }
}

TEST_F(MessageWindowTest, ExcludedMessagesAreNeitherReadNorCounted)
{
    storeMany(30);
    // Three of the four ids exist, so the total is 30 - 3 = 27; the unknown one takes nothing off.
    // The limit counts what remains, so the window reaches back to m023 to fill its five places.
    MessageWindowRequest request { .limit = 5, .excludedIds = { "m029", "m027", "m003", "unknown" } };
    const MessageWindow w = await(store->readWindow(kConv, request));
    EXPECT_EQ(ids(w.messages), QStringLiteral("m023 m024 m025 m026 m028"));
    EXPECT_EQ(w.total, 27);

    // Thousands of folded ids fit in one read.
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many << QStringLiteral("folded-%1").arg(i);
    many << QStringLiteral("m029");
    const MessageWindow big = await(store->readWindow(kConv, { .limit = 2, .excludedIds = many }));
    EXPECT_EQ(ids(big.messages), QStringLiteral("m027 m028"));
    EXPECT_EQ(big.total, 29);
}

// An anchor can widen the window but not narrow it: m010 with limit 5 gives 30 messages, while
// m037 lies within the newest five and leaves them as they are. An anchor that can't be found in
// the conversation gives the plain newest window and no index.
TEST_F(MessageWindowTest, AnAnchorBringsItselfAndEverythingAfterIt)
{
    storeMany(40);
    struct Case {
        const char* name;
        MessageWindowRequest request;
        QString expected;
        // Zero-based position in the whole conversation without excluded messages, not in the
        // returned window. With m005 excluded, m010 has nine messages before it, hence 9;
        // excluding m020, which comes later, does not shift it.
        std::optional<int> anchorIndex;
    };
    const Case cases[] = {
        { "far back", { .limit = 5, .anchorId = QStringLiteral("m010") }, range(10, 39), 10 },
        { "inside the window", { .limit = 5, .anchorId = QStringLiteral("m037") }, range(35, 39), 37 },
        { "the oldest", { .limit = 5, .anchorId = QStringLiteral("m000") }, range(0, 39), 0 },
        { "counted without excluded ones",
            { .limit = 3, .excludedIds = { "m005", "m020" }, .anchorId = QStringLiteral("m010") },
            range(10, 19) + QStringLiteral(" ") + range(21, 39), 9 },
        { "excluded", { .limit = 3, .excludedIds = { "m010" }, .anchorId = QStringLiteral("m010") },
            range(37, 39), std::nullopt },
        { "unknown", { .limit = 3, .anchorId = QStringLiteral("nope") }, range(37, 39), std::nullopt },
        { "of another conversation", { .limit = 3, .anchorId = QStringLiteral("m900") }, range(37, 39),
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageWindow w = await(store->readWindow(kConv, c.request));
        EXPECT_EQ(ids(w.messages), c.expected);
        EXPECT_EQ(w.anchorIndex, c.anchorIndex);
    }
    // A deleted anchor acts like an unknown one.
    await(store->deleteSingle(kConv, QStringLiteral("m010"), kDevice));
    const MessageWindow deleted
        = await(store->readWindow(kConv, { .limit = 3, .anchorId = QStringLiteral("m010") }));
    EXPECT_FALSE(deleted.anchorIndex.has_value());
    EXPECT_EQ(ids(deleted.messages), range(37, 39));
}

TEST_F(MessageWindowTest, TheWatchFollowsChangesInsideAndOutsideTheWindowAndNewRequests)
{
    storeMany(30);
    auto watch = store->watchWindow(kConv, { .limit = 5 });
    // Attached before events are processed, so that the first read is counted too; the counts
    // below build on it.
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(ids(watch->value().messages), range(25, 29));

    // Moves the manual clock past the quiet period after a write, then waits for the read to
    // arrive. The number is the running total of signals, not the new ones, so each write must be
    // settled before the next or the two could share one read.
    auto settle = [&](int reads) {
        clock->advanceMs(120);
        return waitUntil([&] { return spy.count() == reads; });
    };
    // A new message enters at the end and the oldest of the window leaves.
    await(store->insertOrMerge(message(30)));
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(ids(watch->value().messages), range(26, 30));
    EXPECT_EQ(watch->value().total, 31);

    // An edit inside the window shows.
    edit(28, QStringLiteral("改过的"));
    ASSERT_TRUE(settle(3));
    // Index 2 of the window m026 to m030 is m028.
    EXPECT_EQ(watch->value().messages.at(2).content(), QStringLiteral("改过的"));

    // An edit outside it leaves the window as it was.
    edit(3, QStringLiteral("很早以前改过的"));
    // The watch still reads and signals once, although the window's ids and total stay the same.
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(ids(watch->value().messages), range(26, 30));
    EXPECT_EQ(watch->value().total, 31);

    // A deletion inside it lets an older message in.
    await(store->deleteSingle(kConv, QStringLiteral("m029"), kDevice));
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(ids(watch->value().messages), QStringLiteral("m025 m026 m027 m028 m030"));

    // A sync merge of many messages: one read once it is quiet.
    QList<ChatMessage> synced;
    // Five messages in one batch add a single signal, from 5 to 6.
    for (int i = 31; i < 36; ++i)
        synced << message(i);
    await(store->insertOrMergeAll(synced));
    ASSERT_TRUE(settle(6));
    EXPECT_EQ(ids(watch->value().messages), range(31, 35));

    // A larger window is read at once, without a quiet period.
    watch->setRequest({ .limit = 8 });
    // The clock isn't advanced here, so a read that waited for the quiet period would not arrive.
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 7; }));
    EXPECT_EQ(ids(watch->value().messages), QStringLiteral("m027 m028 m030 ") + range(31, 35));
    EXPECT_EQ(watch->value().request.limit, 8);
    // The same request again reads nothing.
    watch->setRequest({ .limit = 8 });
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(spy.count(), 7);

    // Another conversation's writes are not this watch's business.
    await(store->insertOrMerge(message(901, {}, QStringLiteral("other"))));
    // Advancing the clock makes a wrongly scheduled read due; pumping events then gives it time to
    // arrive and be counted.
    clock->advanceMs(120);
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(spy.count(), 7);
}

TEST_F(MessageWindowTest, AWatchEndsWithItsStore)
{
    storeMany(3);
    auto watch = store->watchWindow(kConv, { .limit = 2 });
    QSignalSpy finished(watch.get(), &StoreWatch::finished);
    // Waits for a first value, so the store is disposed under a watch that is already running.
    ASSERT_TRUE(waitUntil([&] { return watch->hasValue(); }));
    store->dispose();
    // Checked without processing events, so the signal has to come from within dispose itself.
    EXPECT_EQ(finished.count(), 1);
    // A disposed store still returns a watch object, one that is already finished.
    auto late = store->watchWindow(kConv, { .limit = 2 });
    EXPECT_TRUE(late->isFinished());
}

} // namespace

} // namespace message_window_test
