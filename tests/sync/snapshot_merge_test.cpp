/*
 * Merges snapshot files into a live database and checks the report's counts, the rows that end up
 * stored and the questions asked on the way. The usual path writes rows through the peer's stores,
 * has the peer write a snapshot, lets the local merger attach and read that file, and then reads
 * the local stores back. Other tests build the file by hand to get shapes, damage or column sets
 * that the stores would not produce. Both databases live through a whole test, so cases run in a
 * loop use their own ids, clear the tables or overwrite what the previous case left. Several tests
 * also merge back in the other direction, since both devices must settle on the same rows.
 */
#include "base/clock.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/models/message_attachment.h"
#include "data/models/session_summary.h"
#include "support/test_home.h"
#include "sync/crafted_database_file.h"
#include "sync/sync_device.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Test times are plain milliseconds since the epoch, fixed to UTC so that the machine's time zone
// plays no part.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Conversation, role and device are fixed and both times are equal, so two messages of one id
// differ only in content, clock and time. Tests that need another field rebuild the message from
// its fields().
ChatMessage message(const QString& id, const QString& content, const VectorClock& clock, qint64 ms = 1000)
{
    return ChatMessage(ChatMessage::Fields {
        .id = id,
        .conversationId = QStringLiteral("c1"),
        .role = MessageRole::user,
        .content = content,
        .createdAt = at(ms),
        .updatedAt = at(ms),
        .deviceId = QStringLiteral("dev"),
        .versionVector = clock,
    });
}

// Builds a vector by ticking each device the given number of times: { a: 2 } is two ticks of "a".
// Two clocks are ordered only if one covers the other, so { a: 2 } and { a: 1, b: 1 } are
// concurrent.
VectorClock clock(std::initializer_list<std::pair<const char*, int>> counts)
{
    VectorClock c;
    for (const auto& [device, n] : counts)
        for (int i = 0; i < n; ++i)
            c = c.tick(QString::fromLatin1(device));
    return c;
}

// The creation time is the same for every conversation made here, which leaves the update time to
// decide which side wins.
Conversation conversation(const QString& id, const QString& title, qint64 updatedMs)
{
    return Conversation(
        Conversation::Fields { .id = id, .title = title, .createdAt = at(1), .updatedAt = at(updatedMs) });
}

// Sets neither a version vector nor a write time, so two such summaries can only be told apart by
// generation time.
SessionSummary summary(const QString& id, const QString& text, qint64 generatedMs)
{
    return SessionSummary(SessionSummary::Fields { .id = id,
        .conversationId = QStringLiteral("c1"),
        .summaryText = text,
        .generatedAt = at(generatedMs) });
}

// The view id and the update time decide which view a merge keeps; the text only shows which one
// it was.
CompactionView view(const QString& viewId, const QString& text, qint64 updatedMs)
{
    return CompactionView(CompactionView::Fields { .viewId = viewId,
        .conversationId = QStringLiteral("c1"),
        .summary = text,
        .createdAt = at(1),
        .updatedAt = at(updatedMs),
        .deviceId = QStringLiteral("dev") });
}

// Two devices with separate databases. The local one is opened with a question callback and the
// peer without one, so only merges into the local device can ask about settings.
class SnapshotMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir home(TestHomeListener::home());
        local = SyncDevice::open(QStringLiteral("local"), home.filePath(QStringLiteral("local")),
            [this](int n) -> QCoro::Task<bool> {
                // The callback gets the number of conversations whose settings conflict, so one
                // entry in the list stands for one question, not for one conversation.
                questions.append(n);
                // Read at the moment of the question, so a test can change its answer between two
                // merges.
                co_return answer;
            });
        // The directory name holds a space and an apostrophe, so any path below it needs quoting
        // when it goes into SQL.
        peer = SyncDevice::open(QStringLiteral("peer"), home.filePath(QStringLiteral("peer device's data")));
    }

    // Writes a fresh snapshot on each call, so a second call sees whatever the peer has stored
    // since the first.
    MergeReport mergePeer() { return await(local->merger->mergeFromSnapshot(peer->writeSnapshot())); }

    // SQLite lists every attached database of the connection here. A snap_merge entry after a
    // merge would mean the snapshot was never detached, and the next attach under that name would
    // fail.
    bool snapMergeAttached() const
    {
        for (const SqlRow& row : await(local->db->rawQuery(QStringLiteral("PRAGMA database_list"))))
            if (row.value(QStringLiteral("name")).toString() == QLatin1String("snap_merge"))
                return true;
        return false;
    }

    // A missing row gives a null string, which compares equal to an empty one. Tests that use this
    // to prove absence therefore store non-empty text in the row that must not arrive.
    QString content(const QString& id) const
    {
        const SqlRows rows = await(
            local->db->rawQuery(QStringLiteral("SELECT content FROM chat_messages WHERE id = ?"), { id }));
        return rows.isEmpty() ? QString() : rows.first().first().toString();
    }

    std::unique_ptr<SyncDevice> local;
    std::unique_ptr<SyncDevice> peer;
    QList<int> questions;
    // False keeps the local settings, true takes the peer's.
    bool answer = false;
};

TEST_F(SnapshotMergeTest, MissingFileReportsAndTouchesNothing)
{
    // Comparing the whole report also proves that no count moved.
    const MergeReport report
        = await(local->merger->mergeFromSnapshot(local->root + QStringLiteral("/nope.db")));
    EXPECT_EQ(report, MergeReport::failed(QStringLiteral("快照文件不存在")));
    // The summary line shows counts only; the reason for the failure is found in the error, not
    // here.
    EXPECT_EQ(report.summary(), QStringLiteral("自动合并 0 条消息、0 条记忆点（重复 0 条）；无冲突"));
}

TEST_F(SnapshotMergeTest, EachMessageRuleCountsAsThePartSays)
{
    // Stored here: a (older than the peer's), b (newer), c and d (concurrent), e (equal).
    for (const ChatMessage& m : { message("a", "a1", clock({ { "x", 1 } })),
             message("b", "b2", clock({ { "x", 2 } })), message("c", "c-local", clock({ { "local", 1 } })),
             message("d", "same", clock({ { "local", 1 } })), message("e", "e1", clock({ { "x", 1 } })) })
        await(local->messages->insertOrMerge(m));
    // Message a is behind the peer's (x: 1 against x: 2) and b is ahead. For c and d each side
    // ticked its own device, so they are concurrent: c differs in content and becomes a conflict,
    // while d has the same content and only needs its vectors joined.
    for (const ChatMessage& m :
        { message("a", "a2", clock({ { "x", 2 } })), message("b", "b1", clock({ { "x", 1 } })),
            message("c", "c-peer", clock({ { "peer", 1 } })), message("d", "same", clock({ { "peer", 1 } })),
            message("e", "e1", clock({ { "x", 1 } })), message("n", "new", clock({ { "peer", 1 } })) })
        await(peer->messages->insertOrMerge(m));

    const MergeReport report = mergePeer();
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.messagesMerged, 3); // a updated, d merged vectors, n inserted
    EXPECT_EQ(report.duplicates, 2); // b older, e equal
    EXPECT_EQ(report.conflicts, 1); // c
    EXPECT_EQ(content("a"), QStringLiteral("a2"));
    EXPECT_EQ(content("b"), QStringLiteral("b2"));
    // A conflict leaves the local row in place; the peer's text is kept in the conflict record as
    // version B.
    EXPECT_EQ(content("c"), QStringLiteral("c-local"));
    EXPECT_EQ(content("n"), QStringLiteral("new"));
    const QList<ConflictRecord> conflicts = await(local->messages->readConflicts());
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.first().versionB().content(), QStringLiteral("c-peer"));
    EXPECT_FALSE(snapMergeAttached());

    // The same snapshot again files nothing new: one concurrent edit is one conflict.
    const MergeReport again = mergePeer();
    EXPECT_EQ(again.conflicts, 0);
    // By now a and n equal the peer's rows, and the joined vector of d already covers the peer's,
    // so nothing is left to count as merged.
    EXPECT_EQ(again.messagesMerged, 0);
    EXPECT_EQ(await(local->messages->readConflicts()).size(), 1);
}

TEST_F(SnapshotMergeTest, PathWithApostropheAndSpacesAttaches)
{
    await(peer->messages->insertOrMerge(message("m1", "hello", clock({ { "peer", 1 } }))));
    // The quotes, the semicolon and the SQL words have to reach SQLite as part of a file name. If
    // the path were pasted into the ATTACH statement unescaped, the first apostrophe would end the
    // string.
    const QString odd = local->root + QStringLiteral("/it's a snap'shot; DROP TABLE x.db");
    ASSERT_TRUE(QFile::copy(peer->writeSnapshot(), odd));
    const MergeReport report = await(local->merger->mergeFromSnapshot(odd));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.messagesMerged, 1);
    EXPECT_EQ(content("m1"), QStringLiteral("hello"));
}

TEST_F(SnapshotMergeTest, ConversationsBySummariesAndViewsByTheirTimes)
{
    await(local->conversations->upsert(conversation("c1", "local", 5000)));
    await(local->conversations->upsert(conversation("c2", "local", 5000)));
    await(peer->conversations->upsert(conversation("c1", "peer", 5000))); // equal: stays local
    await(peer->conversations->upsert(conversation("c2", "peer", 5001))); // 1 ms later: replaces
    await(peer->conversations->upsert(conversation("c3", "peer", 1))); // new
    // The two summaries have different ids but belong to one conversation, which keeps a single
    // summary: 7000 here beats 6999 there.
    await(local->conversations->saveArrivedSummary(summary("s-local", "local", 7000)));
    await(peer->conversations->saveArrivedSummary(summary("s-peer", "peer", 6999)));

    MergeReport report = mergePeer();
    EXPECT_FALSE(report.error);
    // c2 is replaced and c3 is new. c1 has equal times on both sides and is not counted.
    EXPECT_EQ(report.conversationsUpserted, 2);
    EXPECT_EQ(report.summariesSaved, 0);
    EXPECT_EQ(await(local->conversations->get("c1"))->title(), QStringLiteral("local"));
    EXPECT_EQ(await(local->conversations->get("c2"))->title(), QStringLiteral("peer"));
    EXPECT_TRUE(await(local->conversations->get("c3")).has_value());
    EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QStringLiteral("local"));

    // At 7001 the peer's summary is now 1 ms later than the stored 7000, which is enough to
    // replace it.
    await(peer->conversations->saveArrivedSummary(summary("s-peer", "peer later", 7001)));
    report = mergePeer();
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QStringLiteral("peer later"));
}

// A conversation imported here again after it was deleted is newer than the tombstones of that
// deletion; a peer's row of the same id, edited later but created earlier, must not date it back
// under them. A later creation time from the peer is the peer's own re-creation and comes along.
TEST_F(SnapshotMergeTest, AMergeNeverDatesAConversationsCreationBack)
{
    // The expected creation time is the later of the two, whichever side it comes from.
    struct Case {
        const char* name;
        qint64 localCreated;
        qint64 peerCreated;
        qint64 expected;
    };
    const Case cases[] = {
        { "the peer's is older", 9000, 1000, 9000 },
        { "the same", 9000, 9000, 9000 },
        { "the peer's is newer", 1000, 9000, 9000 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each snapshot still holds the rows of the earlier cases, so every case works on its own
        // id.
        const QString id = QStringLiteral("created-") + QString::number(n++);
        await(local->conversations->upsert(Conversation(Conversation::Fields { .id = id,
            .title = QStringLiteral("here"),
            .createdAt = at(c.localCreated),
            .updatedAt = at(10000) })));
        // Updated at 20000 against 10000, so the peer's title wins in all the cases while the
        // creation time is settled separately.
        await(peer->conversations->upsert(Conversation(Conversation::Fields { .id = id,
            .title = QStringLiteral("peer"),
            .createdAt = at(c.peerCreated),
            .updatedAt = at(20000) })));
        EXPECT_FALSE(mergePeer().error);
        const std::optional<Conversation> merged = await(local->conversations->get(id));
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->title(), QStringLiteral("peer")) << "the later edit still wins";
        EXPECT_EQ(merged->createdAt().toMSecsSinceEpoch(), c.expected);
    }
}

// Which summary a merge keeps: the later version by vector, else the one written later (an edit
// keeps its generation time, so that time alone cannot tell), the same on both sides.
TEST_F(SnapshotMergeTest, SummaryRules)
{
    // All versions share the id "s1" and the conversation, so they compete for one place. Without
    // a written time the summary carries only its generation time, as rows of earlier builds do.
    const auto version = [](const char* text, std::initializer_list<std::pair<const char*, int>> counts,
                             qint64 generatedMs, std::optional<qint64> writtenMs) {
        SessionSummary s = summary(QStringLiteral("s1"), QString::fromUtf8(text), generatedMs);
        return s.copyWith({ .versionVector = clock(counts),
            .updatedAt = writtenMs ? std::optional(at(*writtenMs)) : std::nullopt });
    };
    struct Case {
        const char* name;
        SessionSummary stored;
        SessionSummary incoming;
        const char* kept;
    };
    // The first three cases are settled by vector: { a: 1, b: 1 } covers { a: 1 }, even when it
    // was written at 400 against 500. Next come concurrent vectors, where the write time decides,
    // 300 over 200. Without write times, generation decides, 101 over 100. With everything tied,
    // the greater text wins on either side, so "b-text" beats "a-text" and both devices agree.
    const Case cases[] = {
        { "an edit of the stored version, same generation time", version("local", { { "a", 1 } }, 100, 100),
            version("edited", { { "a", 1 }, { "b", 1 } }, 100, 200), "edited" },
        { "the edit's older version", version("edited", { { "a", 1 }, { "b", 1 } }, 100, 200),
            version("local", { { "a", 1 } }, 100, 100), "edited" },
        { "a later version written on a clock behind", version("local", { { "a", 1 } }, 500, 500),
            version("edited", { { "a", 1 }, { "b", 1 } }, 500, 400), "edited" },
        { "apart: the one written later", version("local", { { "a", 2 } }, 100, 300),
            version("peer", { { "a", 1 }, { "b", 1 } }, 100, 200), "local" },
        { "apart: the one written later, incoming", version("local", { { "a", 2 } }, 100, 200),
            version("peer", { { "a", 1 }, { "b", 1 } }, 100, 300), "peer" },
        { "rows of earlier builds: the one generated later",
            version("local", { { "a", 1 } }, 100, std::nullopt),
            version("peer", { { "a", 1 } }, 101, std::nullopt), "peer" },
        { "apart at the same time: the row text decides", version("b-text", { { "a", 2 } }, 100, 200),
            version("a-text", { { "a", 1 }, { "b", 1 } }, 100, 200), "b-text" },
        { "apart at the same time: the row text decides, incoming",
            version("a-text", { { "a", 2 } }, 100, 200),
            version("b-text", { { "a", 1 }, { "b", 1 } }, 100, 200), "b-text" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The summary kept by the previous case carries the joined vector of both its versions and
        // could outrank the next pair, so both tables start empty.
        await(local->db->execute(QStringLiteral("DELETE FROM session_summaries")));
        await(peer->db->execute(QStringLiteral("DELETE FROM session_summaries")));
        await(local->conversations->saveArrivedSummary(c.stored));
        await(peer->conversations->saveArrivedSummary(c.incoming));
        EXPECT_FALSE(mergePeer().error);
        EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QString::fromUtf8(c.kept));
        // The other way round keeps the same one.
        EXPECT_FALSE(await(peer->merger->mergeFromSnapshot(local->writeSnapshot())).error);
        // The peer merges what the local device has already settled on, so this also shows that
        // the result is stable and does not flip on the way back.
        EXPECT_EQ(await(peer->conversations->getSummary("c1"))->summaryText(), QString::fromUtf8(c.kept));
        // Each side saw both versions: what either keeps stands on top of both, so a deletion
        // there takes the one that lost as well.
        for (const auto* side : { &local, &peer }) {
            // For { a: 2 } against { a: 1, b: 1 } the kept vector has to cover a: 2 and b: 1,
            // which neither version does alone.
            const VectorClock kept = await((*side)->conversations->getSummary("c1"))->versionVector();
            for (const SessionSummary* seen : { &c.stored, &c.incoming }) {
                const ClockRelation relation = seen->versionVector().compare(kept);
                // Before or equal means that the kept vector contains everything this version had
                // seen. Concurrent or after would leave a version that a later deletion does not
                // cover.
                EXPECT_TRUE(relation == ClockRelation::before || relation == ClockRelation::equal);
            }
        }
    }
}

// The user's edit of a summary, on either device, reaches the other: every write of this device
// is stamped past the version it replaces.
TEST_F(SnapshotMergeTest, AnEditedSummaryTravelsBothWays)
{
    await(local->conversations->upsert(conversation("c1", "local", 5000)));
    // The peer has no summary yet, so this one arrives there as it is and both devices start from
    // the same version.
    await(local->conversations->saveSummary(SessionSummary::create("c1", local->id, 3, "生成的摘要")));
    EXPECT_FALSE(await(peer->merger->mergeFromSnapshot(local->writeSnapshot())).error);
    const std::optional<SessionSummary> arrived = await(peer->conversations->getSummary("c1"));
    ASSERT_TRUE(arrived);

    // The edit is made on the version that arrived. Saving stamps it past that version, which is
    // what makes it win over the local original in the next merge.
    await(peer->conversations->saveSummary(arrived->edit(peer->id, "乙改的摘要")));
    EXPECT_EQ(mergePeer().summariesSaved, 1);
    const std::optional<SessionSummary> edited = await(local->conversations->getSummary("c1"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->summaryText(), QStringLiteral("乙改的摘要"));
    EXPECT_TRUE(edited->userEdited());

    // Again built on the version just read back, so this edit stands on top of the peer's and not
    // beside it.
    await(local->conversations->saveSummary(edited->edit(local->id, "甲又改的摘要")));
    EXPECT_FALSE(await(peer->merger->mergeFromSnapshot(local->writeSnapshot())).error);
    EXPECT_EQ(await(peer->conversations->getSummary("c1"))->summaryText(), QStringLiteral("甲又改的摘要"));

    // A new generation there replaces the edit here, as the user asked for it after the edit.
    await(peer->conversations->saveSummary(SessionSummary::create("c1", peer->id, 4, "重新生成的摘要")));
    EXPECT_EQ(mergePeer().summariesSaved, 1);
    EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QStringLiteral("重新生成的摘要"));
    // Nothing is left to merge either way.
    EXPECT_EQ(mergePeer().summariesSaved, 0);
    // Zero in both directions means that the two devices hold the same version and a sync would
    // not keep trading it.
    EXPECT_EQ(await(peer->merger->mergeFromSnapshot(local->writeSnapshot())).summariesSaved, 0);
}

// Undoing a compression here reaches the other device, which still holds the view.
TEST_F(SnapshotMergeTest, AnUndoneCompressionTravels)
{
    // The view folds the two messages m1 and m2, which is the count checked after the merge.
    const CompactionView made = CompactionView::create(QStringLiteral("c1"), peer->id, {},
        { QStringLiteral("m1"), QStringLiteral("m2") }, CompressionLevel::medium, QStringLiteral("压缩"));
    await(peer->views->save(made));
    EXPECT_FALSE(mergePeer().error);
    ASSERT_EQ(await(local->views->get("c1"))->foldedCount(), 2);

    // Clearing leaves an empty view in the store instead of no view. The peer needs that row to
    // learn of the undo; with nothing in the snapshot it would simply keep its own view.
    await(local->views->clearView(QStringLiteral("c1"), local->id));
    EXPECT_FALSE(await(peer->merger->mergeFromSnapshot(local->writeSnapshot())).error);
    EXPECT_TRUE(await(peer->views->get("c1"))->isEmpty());
    // Merging back must not bring the folded view to life again from the device that held it
    // longest.
    EXPECT_FALSE(mergePeer().error);
    EXPECT_TRUE(await(local->views->get("c1"))->isEmpty());
}

TEST_F(SnapshotMergeTest, CompactionViewRules)
{
    struct Case {
        const char* name;
        CompactionView stored;
        CompactionView incoming;
        const char* kept;
    };
    // Views with the same id keep the local one, even at 100 against 200. With different ids only
    // a strictly later time replaces it: 101 does, 100 and 99 do not.
    const Case cases[] = {
        { "same id, newer snapshot", view("v1", "local", 100), view("v1", "peer", 200), "local" },
        { "other id, later", view("v1", "local", 100), view("v2", "peer", 101), "peer" },
        { "other id, earlier", view("v1", "local", 100), view("v2", "peer", 99), "local" },
        { "other id, same time", view("v1", "local", 100), view("v2", "peer", 100), "local" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The views are overwritten, not cleared. After the second case the local device holds v2
        // at 101, and the third needs v1 at 100 back in its place.
        await(local->views->saveArrived(c.stored));
        await(peer->views->saveArrived(c.incoming));
        EXPECT_FALSE(mergePeer().error);
        EXPECT_EQ(await(local->views->get("c1"))->summary(), QString::fromUtf8(c.kept));
    }
}

TEST_F(SnapshotMergeTest, MemoriesMergeAndCount)
{
    const ImportantMemory m = ImportantMemory::create("c1", "peer", "likes tea", { "tea" }, 0.5);
    await(peer->memories->insertOrMerge(m));
    await(peer->messages->insertOrMerge(message("m1", "x", clock({ { "peer", 1 } }))));
    await(peer->messages->insertOrMerge(message("m2", "y", clock({ { "peer", 1 } }))));
    await(peer->messages->insertOrMerge(message("m3", "z", clock({ { "peer", 1 } }))));
    // The same id, content and clock as the peer's m3, so it is the one duplicate in the summary
    // line below; m1 and m2 are the two merged messages.
    await(local->messages->insertOrMerge(message("m3", "z", clock({ { "peer", 1 } }))));
    const MergeReport report = mergePeer();
    EXPECT_EQ(report.memoriesMerged, 1);
    EXPECT_EQ(report.summary(), QStringLiteral("自动合并 2 条消息、1 条记忆点（重复 1 条）；无冲突"));
    EXPECT_EQ(await(local->memories->readAll("c1")).size(), 1);
    // The memory already arrived in the first merge, so the second one has nothing to count.
    EXPECT_EQ(mergePeer().memoriesMerged, 0);
}

TEST_F(SnapshotMergeTest, ADamagedLocalMemoryDoesNotFailTheMerge)
{
    // The peer's memory is sound, but it has the id of a local row whose vector cannot be parsed,
    // so the merge has to read the damaged row in order to compare the two.
    ImportantMemory::Fields damagedHere = ImportantMemory::create("c1", "peer", "old", {}, 0.5).fields();
    damagedHere.id = QStringLiteral("damaged");
    await(peer->memories->insertOrMerge(ImportantMemory(damagedHere)));
    await(peer->memories->insertOrMerge(ImportantMemory::create("c1", "peer", "likes tea", { "tea" }, 0.5)));
    // Written with plain SQL, because a memory built through its class would carry a well-formed
    // vector.
    await(local->db->execute(
        QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                       "importance, created_at, version_vector, device_id) VALUES "
                       "('damaged', 'c1', 'x', '[]', 0.5, 1, '{not json', 'd')")));
    // The second round shows that the damaged row stays harmless: it neither fails the merge nor
    // is counted as merged each time.
    for (int round = 0; round < 2; ++round) {
        const MergeReport report = mergePeer();
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
        // Only "likes tea" counts in the first round; the memory that meets the damaged row does
        // not.
        EXPECT_EQ(report.memoriesMerged, round == 0 ? 1 : 0);
    }
}

TEST(MergeReportTest, SummaryLines)
{
    MergeReport plain;
    plain.messagesMerged = 3;
    plain.memoriesMerged = 2;
    plain.duplicates = 1;
    EXPECT_EQ(plain.summary(), QStringLiteral("自动合并 3 条消息、2 条记忆点（重复 1 条）；无冲突"));
    // Copied from the previous report, so each line below differs from the one before by a single
    // count.
    MergeReport conflicting = plain;
    conflicting.conflicts = 4;
    EXPECT_EQ(conflicting.summary(),
        QStringLiteral("自动合并 3 条消息、2 条记忆点（重复 1 条）；4 处方向冲突待你选择版本"));
    MergeReport skipping = conflicting;
    // The clause about unreadable records appears only when the count is above zero; the two lines
    // above lack it.
    skipping.unreadable = 2;
    EXPECT_EQ(skipping.summary(),
        QStringLiteral("自动合并 3 条消息、2 条记忆点（重复 1 条）；4 处方向冲突待你选择版本；2 "
                       "条记录无法读取，已跳过"));
    // An overwrite has a text of its own, with no counts in it.
    EXPECT_EQ(MergeReport::overwrite().summary(), QStringLiteral("已用对端数据整库覆盖本机"));
    EXPECT_EQ(MergeReport::failed("x").summary(),
        QStringLiteral("自动合并 0 条消息、0 条记忆点（重复 0 条）；无冲突"));
}

// A snapshot made by hand: only the tables and rows a case needs.
class HandMadeSnapshotTest : public SnapshotMergeTest {
protected:
    // Runs fill in one transaction on a new database file and returns its path. The counter gives
    // each call its own name, so a loop never reopens the file of an earlier case. The file starts
    // without tables, and fill has to create those it needs.
    QString makeSnapshot(const std::function<void(SqlExecutor&)>& fill)
    {
        const QString path = local->root + QStringLiteral("/hand-%1.db").arg(++made);
        auto db = await(Database::open(path));
        await(db->transaction([fill](SqlExecutor& sql) { fill(sql); }));
        return path;
    }
    // A merger over this device's stores whose messages go over in slices of two rows.
    std::unique_ptr<SnapshotMergeService> slicedMerger()
    {
        // Only the message store is new. It works on the same database, deletion log and device
        // name as the local one, so rows merged through it can be read back through
        // local->messages. The other stores and the lock are shared.
        SqliteMessageStore::Options options;
        // Two rows per slice make a handful of messages cross slice borders: five of them take
        // three slices.
        options.attachedSlice = 2;
        auto messages
            = await(SqliteMessageStore::open(local->db, local->log.get(), QStringLiteral("local"), options));
        return std::make_unique<SnapshotMergeService>(local->db,
            SnapshotMergeService::Stores { messages, local->memories, local->conversations, local->views },
            local->lock, std::make_shared<PlatformDbSnapshotAdapter>());
    }
    int made = 0;
};

TEST_F(HandMadeSnapshotTest, WithoutMessagesTheOtherTablesStillMerge)
{
    const QString path = makeSnapshot([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        // All tables are created first and this one is then removed, so the others keep their real
        // schema.
        sql.execute(QStringLiteral("DROP TABLE chat_messages"));
        sql.insert("conversations", conversation("c1", "peer", 10).toRow());
        sql.insert("important_memories", ImportantMemory::create("c1", "peer", "m", {}, 0.5).toRow());
        sql.insert("session_summaries", summary("s", "peer", 10).toRow());
        sql.insert("compaction_views", view("v", "peer", 10).toRow());
        sql.insert("conversation_settings", ConversationSettings::forNew("c1").toRow());
    });
    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    EXPECT_FALSE(report.error);
    // None of the three counts goes below zero, so a zero sum means that each of them is zero.
    EXPECT_EQ(report.messagesMerged + report.duplicates + report.conflicts, 0);
    EXPECT_EQ(report.conversationsUpserted, 1);
    EXPECT_EQ(report.memoriesMerged, 1);
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_TRUE(await(local->views->get("c1")).has_value());
    // The conversation had no local settings, so the incoming record is stored without a question.
    EXPECT_EQ(await(local->conversations->readAllSettings()).size(), 1);
}

// A snapshot message that cannot be read is left out and counted; the messages after it and the
// other tables merge. The same whichever way the table is read: joined to the live rows (its
// usual shape), or row by row through the reader (a table without its unique id index).
TEST_F(HandMadeSnapshotTest, AnUnreadableMessageIsLeftOutAndTheRestMerges)
{
    struct Case {
        const char* name;
        bool usualShape;
    };
    const Case cases[] = { { "usual shape", true }, { "without its id index", false } };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows of the first case are still in the local database, so the second needs ids of
        // its own to count as new.
        const QString prefix = QStringLiteral("s%1-").arg(n++);
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            if (!c.usualShape) {
                // CREATE TABLE AS SELECT copies column names and values but neither the primary
                // key nor any index, which is how the table loses its unique id index.
                sql.execute(QStringLiteral("CREATE TABLE plain AS SELECT * FROM chat_messages"));
                sql.execute(QStringLiteral("DROP TABLE chat_messages"));
                sql.execute(QStringLiteral("ALTER TABLE plain RENAME TO chat_messages"));
            }
            sql.insert("chat_messages", message(prefix + "m1", "first", clock({ { "peer", 1 } })).toRow());
            SqlRow bad = message(prefix + "m2", "bad", clock({ { "peer", 1 } })).toRow();
            // A cut-off JSON object, so the vector cannot be parsed although the rest of the row
            // is sound.
            bad.insert(QStringLiteral("version_vector"), QStringLiteral("{not json"));
            sql.insert("chat_messages", bad);
            sql.insert("chat_messages", message(prefix + "m3", "after", clock({ { "peer", 1 } })).toRow());
            sql.insert("conversations", conversation(prefix + "c1", "peer", 10).toRow());
        });
        const MergeReport report = await(local->merger->mergeFromSnapshot(path));
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
        // m1 and m3, one on each side of the unreadable row.
        EXPECT_EQ(report.messagesMerged, 2);
        EXPECT_EQ(report.unreadable, 1);
        EXPECT_EQ(content(prefix + "m1"), QStringLiteral("first"));
        EXPECT_EQ(content(prefix + "m2"), QString());
        EXPECT_EQ(content(prefix + "m3"), QStringLiteral("after"));
        EXPECT_TRUE(await(local->conversations->get(prefix + "c1")).has_value());
        EXPECT_FALSE(snapMergeAttached());
    }
}

// Messages of a peer whose clock runs eight hours ahead arrive held to this device's bound (now
// plus the allowed skew), in the order of the times they brought, whatever their ids: whichever
// way the table is read, in slices of two rows, one with an attachment (read through the reader)
// among them. A message dated within the bound keeps its time.
TEST_F(HandMadeSnapshotTest, MessagesDatedPastTheBoundArriveHeldInTheOrderOfTheirTimes)
{
    const std::unique_ptr<SnapshotMergeService> sliced = slicedMerger();
    // Eight hours as milliseconds: 8 * 3,600,000 = 28,800,000.
    const qint64 ahead = Clock::instance().nowMs() + 8 * 3'600'000;
    int n = 0;
    for (const bool usualShape : { true, false }) {
        SCOPED_TRACE(usualShape ? "usual shape" : "without its id index");
        const QString prefix = QStringLiteral("t%1-").arg(n++);
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            if (!usualShape) {
                sql.execute(QStringLiteral("CREATE TABLE plain AS SELECT * FROM chat_messages"));
                sql.execute(QStringLiteral("DROP TABLE chat_messages"));
                sql.execute(QStringLiteral("ALTER TABLE plain RENAME TO chat_messages"));
            }
            // Last by id but first by time, and far inside the bound, so it must keep exactly 1000
            // ms.
            sql.insert(
                "chat_messages", message(prefix + "z-old", "旧", clock({ { "peer", 1 } }), 1000).toRow());
            // Ids in the reverse order of the times.
            for (int i = 0; i < 5; ++i) {
                // The ids run e, d, c, b, a while the times grow by a second each. Clamping all
                // five to one equal time would lose the order 0 to 4, and sorting by id would turn
                // it around.
                ChatMessage::Fields f = message(
                    prefix + QChar(u'e' - i), QString::number(i), clock({ { "peer", 1 } }), ahead + 1000 * i)
                                            .fields();
                // One message in the middle carries an attachment, so the order has to hold across
                // the two ways of reading within one table.
                if (i == 2)
                    f.attachments = { MessageAttachment(QStringLiteral("image"), QStringLiteral("file-1"),
                        QStringLiteral("a.png"), QStringLiteral("image/png"), std::nullopt) };
                sql.insert("chat_messages", ChatMessage(std::move(f)).toRow());
            }
        });
        ASSERT_FALSE(await(sliced->mergeFromSnapshot(path)).error);
        // Taken after the merge, so it is not earlier than the bound the merge itself worked with,
        // as long as the clock does not step back.
        const qint64 bound = Clock::instance().nowMs() + KillerFile::kClockSkewMs;
        QStringList contents;
        for (const ChatMessage& m : await(local->messages->readAll(QStringLiteral("c1")))) {
            // The messages of the first round are in the same conversation, and only this round's
            // are compared.
            if (!m.id().startsWith(prefix))
                continue;
            contents << m.content();
            EXPECT_LE(m.createdAt().toMSecsSinceEpoch(), bound);
            EXPECT_LE(m.updatedAt().toMSecsSinceEpoch(), bound);
        }
        EXPECT_EQ(contents, (QStringList { "旧", "0", "1", "2", "3", "4" }));
        EXPECT_EQ(await(local->messages->readAll(QStringLiteral("c1"))).first().createdAt(), at(1000));
    }
}

// What one device held of the times from elsewhere reaches every other device in the same order:
// the peer takes messages of a device eight hours ahead (ids in the reverse order of their times),
// then this device merges the peer's snapshot, slice by slice and whole. The order of storing is
// the peer's own; only the times travel.
TEST_F(HandMadeSnapshotTest, HeldMessagesKeepTheirOrderOnTheNextDevice)
{
    const qint64 ahead = Clock::instance().nowMs() + 8 * 3'600'000;
    QList<ChatMessage> far;
    // The ids run backwards again, from h-e to h-a, so an order taken from them would show as 4 to
    // 0.
    for (int i = 0; i < 5; ++i)
        far << message(QStringLiteral("h-") + QChar(u'e' - i), QString::number(i), clock({ { "far", 1 } }),
            ahead + 1000 * i);
    await(peer->messages->insertOrMergeAll(far));
    const auto contents = [](const QList<ChatMessage>& messages) {
        QStringList out;
        for (const ChatMessage& m : messages)
            out << m.content();
        return out;
    };
    const QStringList inOrder { "0", "1", "2", "3", "4" };
    // The peer must already hold them in order; otherwise the checks below would say nothing about
    // the merge.
    ASSERT_EQ(contents(await(peer->messages->readAll(QStringLiteral("c1")))), inOrder);

    for (const bool sliced : { true, false }) {
        SCOPED_TRACE(sliced ? "in slices of two" : "whole");
        // Without this the second round would find every message already stored and would not test
        // the order of arrival.
        await(local->db->execute(QStringLiteral("DELETE FROM chat_messages")));
        const std::unique_ptr<SnapshotMergeService> merger = slicedMerger();
        // Both mergers write to the same local database and differ only in the slice size.
        SnapshotMergeService& merging = sliced ? *merger : *local->merger;
        ASSERT_FALSE(await(merging.mergeFromSnapshot(peer->writeSnapshot())).error);
        EXPECT_EQ(contents(await(local->messages->readAll(QStringLiteral("c1")))), inOrder);
    }
}

// A store that fails (a full disk) ends the merge with its error; the report says whether rows
// were written before, so that the caller still replays the deletion log over them.
TEST_F(HandMadeSnapshotTest, AMergeThatFailsSaysWhetherItHadWrittenRows)
{
    const std::unique_ptr<SnapshotMergeService> sliced = slicedMerger();
    SnapshotMergeService& merger = *sliced;
    struct Case {
        const char* name;
        QString refusal; // a trigger of the live database
        bool wrote;
    };
    // RAISE(ABORT) makes the insert fail with this text, as a write to a full disk would, without
    // needing a full disk.
    const QString refuse = QStringLiteral("BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // Messages are merged in id order, two per slice. A refusal at the first leaves nothing
    // stored; the fifth opens the third slice, so four rows are in by then. Conversations and
    // memories follow the messages, so a refusal there also comes after rows were written.
    const Case cases[] = {
        { "at the first message", "BEFORE INSERT ON main.chat_messages " + refuse, false },
        { "at the fifth message, two slices after the first",
            "BEFORE INSERT ON main.chat_messages WHEN "
            "NEW.content = 'refused' "
                + refuse,
            true },
        { "at the conversations", "BEFORE INSERT ON main.conversations " + refuse, true },
        { "at the memories", "BEFORE INSERT ON main.important_memories " + refuse, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = QStringLiteral("f%1-").arg(n++);
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            // Six messages fill three slices; only the fifth has the content that the second
            // case's trigger looks for.
            for (int i = 1; i <= 6; ++i)
                sql.insert("chat_messages",
                    message(
                        prefix + QString::number(i), i == 5 ? "refused" : "text", clock({ { "peer", 1 } }))
                        .toRow());
            sql.insert("conversations", conversation(prefix + "c", "peer", 10).toRow());
            sql.insert("important_memories", ImportantMemory::create("c1", "peer", "m", {}, 0.5).toRow());
        });
        // The trigger sits in the live database, not in the snapshot, so reading the file works
        // and only storing fails.
        await(local->db->execute(QStringLiteral("CREATE TRIGGER refuse ") + c.refusal));
        const MergeReport report = await(merger.mergeFromSnapshot(path));
        // Dropped before any check, since a failed assertion leaves the test at once, and a
        // trigger left in place would refuse the next case's rows too.
        await(local->db->execute(QStringLiteral("DROP TRIGGER refuse")));
        ASSERT_TRUE(report.error);
        EXPECT_TRUE(report.error->startsWith(QStringLiteral("合并失败："))) << report.error->toStdString();
        EXPECT_EQ(report.wroteData, c.wrote);
        EXPECT_EQ(report.needsReplay(), c.wrote);
        // The counts stay zero even where rows were stored, so wroteData is the only sign of them.
        EXPECT_EQ(report.messagesMerged + report.conversationsUpserted + report.memoriesMerged, 0);
        EXPECT_FALSE(snapMergeAttached());
    }
}

// Snapshots come from other builds whose message table has its columns in another order, or
// fewer or more of them. Merged one after another on one connection, each is read by its own
// column names.
TEST_F(HandMadeSnapshotTest, SnapshotsOfDifferentColumnShapesMergedInARowAreEachReadExactly)
{
    // Also serves as the select list of the cases, so every name has to match a column of the
    // current schema.
    const QStringList schemaOrder { "id", "conversation_id", "role", "content", "attachments", "created_at",
        "updated_at", "device_id", "deleted", "pinned", "version_vector", "speaker_name", "speaker_id" };
    QStringList reversed = schemaOrder;
    std::reverse(reversed.begin(), reversed.end());
    struct Case {
        const char* name;
        QString selectList; // the snapshot table's columns, in their order
        bool hasSpeaker;
    };
    // The first 11 names leave out speaker_name and speaker_id. The future_flag column goes first,
    // which shifts every known column by one: reading by position would mix up all of them.
    const Case cases[] = {
        { "narrow, without the speaker columns", schemaOrder.mid(0, 11).join(", "), false },
        { "every column, in reverse order", reversed.join(", "), true },
        { "a column this build does not know, first", "'later' AS future_flag, " + schemaOrder.join(", "),
            true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("shape-%1").arg(++n);
        ChatMessage::Fields f
            = message(id, QStringLiteral("text %1").arg(n), clock({ { "peer", 1 } }), 1000 * n).fields();
        // Seven ms after the creation time, so that swapping the two time columns would show.
        f.updatedAt = at(1000 * n + 7);
        // The narrow table has no place for a speaker. A message sent with one could not come back
        // equal, so that case goes without.
        if (c.hasSpeaker) {
            f.role = MessageRole::assistant;
            f.speakerName = QStringLiteral("Speaker %1").arg(n);
            f.speakerId = QStringLiteral("role-%1").arg(n);
        }
        const ChatMessage sent(f);
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            sql.insert("chat_messages", sent.toRow());
            // Creates the table with exactly the listed columns in their order; it then takes over
            // the real table's name.
            sql.execute(QStringLiteral("CREATE TABLE shaped AS SELECT ") + c.selectList
                + QStringLiteral(" FROM chat_messages"));
            sql.execute(QStringLiteral("DROP TABLE chat_messages"));
            sql.execute(QStringLiteral("ALTER TABLE shaped RENAME TO chat_messages"));
        });

        const MergeReport report = await(local->merger->mergeFromSnapshot(path));
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
        EXPECT_EQ(report.messagesMerged, 1);
        const SqlRows rows
            = await(local->db->rawQuery(QStringLiteral("SELECT * FROM chat_messages WHERE id = ?"), { id }));
        ASSERT_EQ(rows.size(), 1);
        // Both sides are turned back into rows, so every field is compared, not just the content.
        EXPECT_EQ(ChatMessage::fromRow(rows.first()).toRow(), sent.toRow());
    }
}

TEST_F(HandMadeSnapshotTest, ASummaryThatFailsEndsOnlyItsStep)
{
    const QString path = makeSnapshot([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        sql.insert("session_summaries", summary("s1", "good", 10).toRow());
        SqlRow bad = summary("s2", "bad", 10).toRow();
        // Placed in a conversation of its own, so the damaged summary does not compete with the
        // good one for c1.
        bad.insert(QStringLiteral("conversation_id"), QStringLiteral("c2"));
        // An array that is never closed, so the vector cannot be parsed.
        bad.insert(QStringLiteral("version_vector"), QStringLiteral("[1,2"));
        sql.insert("session_summaries", bad);
        sql.insert("compaction_views", view("v", "peer", 10).toRow());
    });
    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    EXPECT_FALSE(report.error);
    // The good summary is stored and counted, and the view, which belongs to another step, still
    // arrives.
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_TRUE(await(local->views->get("c1")).has_value());
}

// Rows of every form a snapshot may hold, merged from the attached file, end up exactly as
// when each row is read as a message and merged through the store one by one.
TEST_F(HandMadeSnapshotTest, MergingTheAttachedTableMatchesMergingItsReadMessages)
{
    // Opened under the same device name as the local one, so nothing that depends on the device
    // can make the two databases differ.
    auto reference = SyncDevice::open(QStringLiteral("local"), local->root + QStringLiteral("/reference"));
    const auto withSpeaker = [](ChatMessage m) {
        ChatMessage::Fields f = m.fields();
        f.role = MessageRole::assistant;
        f.speakerName = QStringLiteral("甲");
        f.speakerId = QStringLiteral("role-1");
        return ChatMessage(f);
    };
    // What both devices hold before the merge.
    for (SyncDevice* device : { local.get(), reference.get() }) {
        for (const ChatMessage& m : { withSpeaker(message("b-newer", "b1", clock({ { "x", 1 } }))),
                 message("c-older", "c2", clock({ { "x", 2 } })),
                 message("d-equal", "d", clock({ { "x", 1 } })),
                 message("e-same", "same", clock({ { "local", 1 } })),
                 message("f-differs", "mine", clock({ { "local", 1 } })),
                 message("l-moved", "l1", clock({ { "x", 1 } })),
                 message("m-open", "mine", clock({ { "local", 1 } })),
                 message("n-damaged", "n1", clock({ { "local", 1 } })) })
            await(device->messages->insertOrMerge(m));
        // A second, concurrent version of m-open files a conflict on both devices before the
        // merge, so the snapshot's later version meets a message with a conflict already open.
        await(device->messages->insertOrMerge(message("m-open", "theirs", clock({ { "peer", 1 } }))));
        await(device->db->execute(
            QStringLiteral("UPDATE chat_messages SET version_vector = 'oops' WHERE id = 'n-damaged'")));
    }
    // Replaces single columns after the message was turned into a row, to get values that the
    // class itself would not write.
    const auto row
        = [](const ChatMessage& m, std::initializer_list<std::pair<const char*, QVariant>> changes) {
              SqlRow r = m.toRow();
              for (const auto& [column, value] : changes)
                  r.insert(QLatin1String(column), value);
              return r;
          };
    ChatMessage::Fields attached = message("g-files", "看图", clock({ { "peer", 1 } })).fields();
    attached.attachments = { MessageAttachment(QStringLiteral("image"), QStringLiteral("file-1"),
        QStringLiteral("a.png"), QStringLiteral("image/png"), std::nullopt) };
    // A later version of l-moved that also belongs to another conversation, so an update has to
    // carry more than the text.
    ChatMessage::Fields moved = message("l-moved", "l2", clock({ { "x", 2 } }), 5000).fields();
    moved.conversationId = QStringLiteral("c2");
    // Besides each outcome of comparing clocks, the list holds values in unusual forms: a creation
    // time stored as a real number, a deleted flag of 2, a pinned flag of 1.0 and a vector with
    // spaces in its JSON. Merging from the attached file has to store them just as reading each
    // message and writing it back does.
    const QList<SqlRow> rows {
        message("a-new", "新的 🙂", clock({ { "peer", 1 } })).toRow(),
        message("b-newer", "b2", clock({ { "x", 2 } })).toRow(),
        message("c-older", "c1", clock({ { "x", 1 } })).toRow(),
        message("d-equal", "d", clock({ { "x", 1 } })).toRow(),
        message("e-same", "same", clock({ { "peer", 1 } }), 2000).toRow(),
        message("f-differs", "theirs", clock({ { "peer", 1 } })).toRow(),
        ChatMessage(attached).toRow(),
        row(message("h-real", "h", clock({ { "peer", 1 } })), { { "created_at", 1000.0 } }),
        row(message("i-flags", "i", clock({ { "peer", 1 } })), { { "deleted", 2 }, { "pinned", 1.0 } }),
        row(message("k-spaced", "k", clock({ { "peer", 1 } })),
            { { "version_vector", QStringLiteral("{ \"peer\" : 1 }") } }),
        ChatMessage(moved).toRow(),
        message("m-open", "theirs, later", clock({ { "peer", 2 } })).toRow(),
        message("n-damaged", "n2", clock({ { "peer", 1 } })).toRow(),
    };
    const QString path = makeSnapshot([rows](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        for (const SqlRow& r : rows)
            sql.insert("chat_messages", r);
    });

    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    ASSERT_FALSE(report.error) << report.error->toStdString();

    QList<ChatMessage> read;
    auto snapshot = await(Database::open(path));
    // Read in id order, so the reference stores the messages in the same sequence as the merge
    // does.
    for (const SqlRow& r :
        await(snapshot->rawQuery(QStringLiteral("SELECT * FROM chat_messages ORDER BY id"))))
        read << ChatMessage::fromRow(r);
    MergeReport expected;
    // Counts each result once: conflicts first, then anything inserted or updated as merged, and
    // the rest as duplicates. Testing for conflicts first matters, as a result with a conflict
    // must not also count as merged.
    for (const MergeResult& result : await(reference->messages->insertOrMergeAll(read))) {
        if (!result.conflicts().isEmpty())
            expected.conflicts += int(result.conflicts().size());
        else if (result.inserted() || result.updated())
            ++expected.messagesMerged;
        else
            ++expected.duplicates;
    }
    EXPECT_EQ(report.messagesMerged, expected.messagesMerged);
    EXPECT_EQ(report.duplicates, expected.duplicates);
    EXPECT_EQ(report.conflicts, expected.conflicts);
    EXPECT_EQ(report.conflicts, 2); // f filed, m filed anew against the row

    const QString all = QStringLiteral("SELECT * FROM chat_messages ORDER BY id");
    // Compares every column of every row, so a value stored in another form would show, not just a
    // different text.
    EXPECT_EQ(await(local->db->rawQuery(all)), await(reference->db->rawQuery(all)));
    const QString filed = QStringLiteral(
        "SELECT message_id, conversation_id, version_a, version_b, "
        "last_user_input_a, last_user_input_b, status FROM conflict_records ORDER BY message_id");
    EXPECT_EQ(await(local->db->rawQuery(filed)), await(reference->db->rawQuery(filed)));
    // Both ways have to treat the stored row n-damaged alike, including how often it is counted as
    // skipped.
    EXPECT_EQ(local->messages->skippedUnreadableRows(), reference->messages->skippedUnreadableRows());
}

// The table is merged in slices of its id order: an unreadable row in a later slice is left out,
// and the rows of the slices around it merge.
TEST_F(HandMadeSnapshotTest, AnUnreadableMessageInALaterSliceIsLeftOutAndTheSlicesAroundItMerge)
{
    const std::unique_ptr<SnapshotMergeService> sliced = slicedMerger();
    SnapshotMergeService& merger = *sliced;
    // The sound table goes first and shows that all seven rows pass through the slices; the second
    // round changes one row only.
    for (const bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        const QString prefix = damaged ? QStringLiteral("d") : QStringLiteral("w");
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            // Inserted out of order: the merge follows the ids.
            for (const int i : { 7, 3, 1, 6, 2, 5, 4 }) {
                SqlRow r = message(prefix + QString::number(i), "text", clock({ { "peer", 1 } })).toRow();
                // No message role has this name, so the row cannot be read. By id it opens the
                // third slice (1-2, 3-4, 5-6, 7), with rows to merge before and after it.
                if (damaged && i == 5)
                    r.insert(QStringLiteral("role"), QStringLiteral("narrator"));
                sql.insert("chat_messages", r);
            }
        });
        const MergeReport report = await(merger.mergeFromSnapshot(path));
        EXPECT_FALSE(report.error);
        EXPECT_EQ(report.messagesMerged, damaged ? 6 : 7);
        EXPECT_EQ(report.unreadable, damaged ? 1 : 0);
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(
                content(prefix + QString::number(i)), damaged && i == 5 ? QString() : QStringLiteral("text"))
                << i;
    }
    EXPECT_FALSE(snapMergeAttached());
}

TEST_F(HandMadeSnapshotTest, NotADatabaseFailsBeforeAnythingIsMerged)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The text runs to about nine kilobytes, so size alone does not give it away. The last case
    // has the 16 bytes that open every SQLite file, followed by 84 bytes of 0xff: exactly the 100
    // bytes of a header and no pages behind it.
    const Case cases[] = {
        { "text", QByteArray("this is not a database at all, just some words\n").repeated(200) },
        { "empty", QByteArray() },
        { "header only", QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\xff') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = local->root + QStringLiteral("/bad-%1.db").arg(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing flushes the bytes to disk before the merger opens the file.
        file.close();
        // Refused at the door, or found damaged right after: either way a Chinese reason.
        QString reason;
        // A refusal may come back in the report or be thrown; both end up in the same variable. A
        // merge that wrongly succeeds leaves it empty and fails the check of the prefix.
        try {
            const MergeReport report = await(local->merger->mergeFromSnapshot(path));
            reason = report.error.value_or(QString());
        } catch (const SnapshotMergeError& e) {
            reason = e.message();
        }
        EXPECT_TRUE(reason.startsWith(QStringLiteral("快照文件"))
            || reason.startsWith(QStringLiteral("合并失败：快照文件")))
            << reason.toStdString();
        EXPECT_FALSE(snapMergeAttached());
    }
}

// An index that misses rows of its table looks sound page by page; the merge walks the
// messages by id and would take one of the two rows of an id without a word.
TEST_F(HandMadeSnapshotTest, ASnapshotWhoseIndexMissesRowsMergesNothing)
{
    const QString path = local->root + QStringLiteral("/twin.db");
    CraftedDatabaseFile::writeTwinRowFile(path, QStringLiteral("m-twin"));
    // The two answers together prove that the crafted file is what the test needs: quick_check
    // does not compare an index with its table, while integrity_check does. A merge that relied on
    // the quick form would let this file through.
    ASSERT_EQ(
        CraftedDatabaseFile::pragmaAnswer(path, QStringLiteral("quick_check(1)")), QStringLiteral("ok"));
    ASSERT_NE(
        CraftedDatabaseFile::pragmaAnswer(path, QStringLiteral("integrity_check(1)")), QStringLiteral("ok"));

    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    // The whole report is compared, so a merge that stopped halfway and had already counted rows
    // would fail here.
    EXPECT_EQ(
        report, MergeReport::failed(QStringLiteral("合并失败：快照文件已损坏或不完整，未合并任何数据")));
    EXPECT_EQ(local->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
    EXPECT_FALSE(await(local->conversations->get(QStringLiteral("conv-twin"))).has_value());
    EXPECT_FALSE(snapMergeAttached());
}

// Snapshots of devices that run an older version lack columns added since, or hold NULL where
// this version requires a value. Their rows read as a restore of the same file stores them:
// an update time missing is the creation time, a title missing is empty.
TEST_F(HandMadeSnapshotTest, OlderSnapshotsReadWithTheValuesTheSchemaImplies)
{
    // The slot takes the definition of updated_at, or nothing for a table that never had that
    // column.
    const QString messages = QStringLiteral(
        "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, "
        "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, %1 device_id TEXT "
        "NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, version_vector TEXT NOT NULL)");
    // The slots take the column name, the case's number and the value. A single arg call with
    // three values fills them in one pass, so a "%1" given as the number stays in the text: the id
    // reads 'm-%1' until the loop turns it into 'm-2' for the second case.
    const QString message = QStringLiteral(
        "INSERT INTO chat_messages (id, conversation_id, role, content, attachments, created_at, %1 "
        "device_id, "
        "version_vector) VALUES ('m-%2', 'c-%2', 'user', 'old', '[]', 3000, %3 'dev-o', '{\"dev-o\":1}')");
    struct Case {
        const char* name;
        QStringList file; // %1 is the case's number
        QString title;
        qint64 created;
        qint64 updated;
    };
    // Without an update time the creation time of 4000 stands in for it. The third table has no
    // times at all, so both come out as 0, the epoch.
    const Case cases[] = {
        { "no title, no update times",
            { "CREATE TABLE conversations (id TEXT PRIMARY KEY, created_at INTEGER)",
                "INSERT INTO conversations VALUES ('c-%1', 4000)", messages.arg(QString()),
                message.arg(QString(), "%1", QString()) },
            QString(), 4000, 4000 },
        { "title and update times NULL",
            { "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER, updated_at "
              "INTEGER)",
                "INSERT INTO conversations VALUES ('c-%1', NULL, 4000, NULL)",
                messages.arg("updated_at INTEGER,"), message.arg("updated_at,", "%1", "NULL,") },
            QString(), 4000, 4000 },
        { "no times on the conversation",
            { "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL)",
                "INSERT INTO conversations VALUES ('c-%1', 'Old')", messages.arg(QString()),
                message.arg(QString(), "%1", QString()) },
            QStringLiteral("Old"), 0, 0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString number = QString::number(++n);
        const QString path = local->root + QStringLiteral("/older-%1.db").arg(number);
        // Runs the statements on a plain connection without ensureAll, so the file keeps its old
        // tables.
        CraftedDatabaseFile::withConnection(path, [&](SqlExecutor& sql) {
            // replace fills every slot of a statement, the message id as well as its conversation
            // id, and leaves the ones without a slot as they are.
            for (const QString& statement : c.file)
                sql.execute(QString(statement).replace(QStringLiteral("%1"), number));
        });

        const MergeReport report = await(local->merger->mergeFromSnapshot(path));
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
        EXPECT_EQ(report.conversationsUpserted, 1);
        EXPECT_EQ(report.messagesMerged, 1);
        const std::optional<Conversation> merged
            = await(local->conversations->get(QStringLiteral("c-") + number));
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->title(), c.title);
        EXPECT_EQ(merged->createdAt().toMSecsSinceEpoch(), c.created);
        EXPECT_EQ(merged->updatedAt().toMSecsSinceEpoch(), c.updated);
        // Reads the stored column directly, since a default filled in while reading a message
        // would hide a missing value.
        const SqlRows stored = await(local->db->rawQuery(
            QStringLiteral("SELECT created_at, updated_at FROM chat_messages WHERE id = ?"),
            { "m-" + number }));
        ASSERT_EQ(stored.size(), 1);
        // 3000 is the message's creation time. Stamping the row with the current time would make
        // an old message look freshly edited.
        EXPECT_EQ(stored.first().value(QStringLiteral("updated_at")).toLongLong(), 3000) << "not stamped now";
    }
}

TEST_F(SnapshotMergeTest, ATruncatedSnapshotMergesNothing)
{
    // Two thousand messages of 200 characters take at least 400,000 bytes, so half of the file is
    // many pages short, not just missing a tail.
    for (int i = 0; i < 2000; ++i)
        await(peer->messages->insertOrMerge(
            message(QStringLiteral("m%1").arg(i), QString(200, QLatin1Char('x')), clock({ { "peer", 1 } }))));
    const QString whole = peer->writeSnapshot();
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The first half, with the header and its early pages, stays as it was; only what follows is
    // gone.
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    MergeReport report;
    // As with files that are no database, the refusal may be thrown or reported. Either way the
    // report has an error afterwards.
    try {
        report = await(local->merger->mergeFromSnapshot(whole));
    } catch (const SnapshotMergeError&) {
        report = MergeReport::failed(QStringLiteral("refused"));
    }
    EXPECT_TRUE(report.error);
    // Some rows could still be read from the remaining half, but a partial merge is not allowed:
    // none may arrive.
    EXPECT_EQ(local->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
    EXPECT_FALSE(snapMergeAttached());
}

TEST_F(SnapshotMergeTest, SettingsAskOnceAndFollowTheAnswer)
{
    ConversationSettings::Fields base = ConversationSettings::forNew("c1").fields();
    // Both devices save the same settings apart from the prompt, so each of the two conversations
    // has exactly one conflicting field.
    for (const char* id : { "c1", "c2" }) {
        base.conversationId = QString::fromLatin1(id);
        base.systemPrompt = QStringLiteral("local prompt");
        await(local->conversations->saveSettings(ConversationSettings(base)));
        base.systemPrompt = QStringLiteral("peer prompt");
        await(peer->conversations->saveSettings(ConversationSettings(base)));
    }
    // base still holds the peer's prompt from the last pass of the loop, which is what c3 is
    // checked for later.
    base.conversationId = QStringLiteral("c3"); // only on the peer: taken without a question
    await(peer->conversations->saveSettings(ConversationSettings(base)));

    answer = false;
    mergePeer();
    // One question for both conversations together, not one for each.
    EXPECT_EQ(questions, QList<int> { 2 });
    EXPECT_EQ(await(local->conversations->getSettings("c1")).systemPrompt(), QStringLiteral("local prompt"));
    EXPECT_EQ(await(local->conversations->getSettings("c3")).systemPrompt(), QStringLiteral("peer prompt"));

    // Refusing stored nothing about the refusal, so the same two conversations differ again and
    // the next merge asks once more.
    answer = true;
    mergePeer();
    EXPECT_EQ(questions, (QList<int> { 2, 2 }));
    for (const char* id : { "c1", "c2" })
        EXPECT_EQ(await(local->conversations->getSettings(id)).systemPrompt(), QStringLiteral("peer prompt"));
    mergePeer();
    EXPECT_EQ(questions.size(), 2); // nothing differs any more
}

TEST_F(SnapshotMergeTest, WithoutAQuestionConflictingSettingsStayLocal)
{
    // Opened without a question callback, so there is nobody to ask when the models differ.
    auto quiet = SyncDevice::open(QStringLiteral("quiet"), local->root + QStringLiteral("/../quiet"));
    ConversationSettings::Fields f = ConversationSettings::forNew("c1").fields();
    f.model = QStringLiteral("here");
    await(quiet->conversations->saveSettings(ConversationSettings(f)));
    f.model = QStringLiteral("there");
    // Sharing is combined without a question and so has the incoming record take part in the
    // merge. The differing model still must not come along with it.
    f.memorySync = true;
    f.memoryCode = QStringLiteral("code");
    await(peer->conversations->saveSettings(ConversationSettings(f)));
    const MergeReport report = await(quiet->merger->mergeFromSnapshot(peer->writeSnapshot()));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(await(quiet->conversations->getSettings("c1")).model(), QStringLiteral("here"));
}

} // namespace
