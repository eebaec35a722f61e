#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "support/test_home.h"
#include "sync/sync_device.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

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

VectorClock clock(std::initializer_list<std::pair<const char*, int>> counts)
{
    VectorClock c;
    for (const auto& [device, n] : counts)
        for (int i = 0; i < n; ++i)
            c = c.tick(QString::fromLatin1(device));
    return c;
}

Conversation conversation(const QString& id, const QString& title, qint64 updatedMs)
{
    return Conversation(
        Conversation::Fields { .id = id, .title = title, .createdAt = at(1), .updatedAt = at(updatedMs) });
}

SessionSummary summary(const QString& id, const QString& text, qint64 generatedMs)
{
    return SessionSummary(SessionSummary::Fields { .id = id,
        .conversationId = QStringLiteral("c1"),
        .summaryText = text,
        .generatedAt = at(generatedMs) });
}

CompactionView view(const QString& viewId, const QString& text, qint64 updatedMs)
{
    return CompactionView(CompactionView::Fields { .viewId = viewId,
        .conversationId = QStringLiteral("c1"),
        .summary = text,
        .createdAt = at(1),
        .updatedAt = at(updatedMs),
        .deviceId = QStringLiteral("dev") });
}

class SnapshotMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir home(TestHomeListener::home());
        local = SyncDevice::open(QStringLiteral("local"), home.filePath(QStringLiteral("local")),
            [this](int n) -> QCoro::Task<bool> {
                questions.append(n);
                co_return answer;
            });
        peer = SyncDevice::open(QStringLiteral("peer"), home.filePath(QStringLiteral("peer device's data")));
    }

    MergeReport mergePeer() { return await(local->merger->mergeFromSnapshot(peer->writeSnapshot())); }

    bool snapMergeAttached() const
    {
        for (const SqlRow& row : await(local->db->rawQuery(QStringLiteral("PRAGMA database_list"))))
            if (row.value(QStringLiteral("name")).toString() == QLatin1String("snap_merge"))
                return true;
        return false;
    }

    QString content(const QString& id) const
    {
        const SqlRows rows = await(
            local->db->rawQuery(QStringLiteral("SELECT content FROM chat_messages WHERE id = ?"), { id }));
        return rows.isEmpty() ? QString() : rows.first().first().toString();
    }

    std::unique_ptr<SyncDevice> local;
    std::unique_ptr<SyncDevice> peer;
    QList<int> questions;
    bool answer = false;
};

TEST_F(SnapshotMergeTest, MissingFileReportsAndTouchesNothing)
{
    const MergeReport report
        = await(local->merger->mergeFromSnapshot(local->root + QStringLiteral("/nope.db")));
    EXPECT_EQ(report, MergeReport::failed(QStringLiteral("快照文件不存在")));
    EXPECT_EQ(report.summary(), QStringLiteral("自动合并 0 条消息、0 条记忆点（重复 0 条）；无冲突"));
}

TEST_F(SnapshotMergeTest, EachMessageRuleCountsAsThePartSays)
{
    // Stored here: a (older than the peer's), b (newer), c and d (concurrent), e (equal).
    for (const ChatMessage& m : { message("a", "a1", clock({ { "x", 1 } })),
             message("b", "b2", clock({ { "x", 2 } })), message("c", "c-local", clock({ { "local", 1 } })),
             message("d", "same", clock({ { "local", 1 } })), message("e", "e1", clock({ { "x", 1 } })) })
        await(local->messages->insertOrMerge(m));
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
    EXPECT_EQ(content("c"), QStringLiteral("c-local"));
    EXPECT_EQ(content("n"), QStringLiteral("new"));
    const QList<ConflictRecord> conflicts = await(local->messages->readConflicts());
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.first().versionB().content(), QStringLiteral("c-peer"));
    EXPECT_FALSE(snapMergeAttached());

    // The same snapshot again files nothing new: one concurrent edit is one conflict.
    const MergeReport again = mergePeer();
    EXPECT_EQ(again.conflicts, 0);
    EXPECT_EQ(again.messagesMerged, 0);
    EXPECT_EQ(await(local->messages->readConflicts()).size(), 1);
}

TEST_F(SnapshotMergeTest, PathWithApostropheAndSpacesAttaches)
{
    await(peer->messages->insertOrMerge(message("m1", "hello", clock({ { "peer", 1 } }))));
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
    await(local->conversations->saveSummary(summary("s-local", "local", 7000)));
    await(peer->conversations->saveSummary(summary("s-peer", "peer", 7000)));

    MergeReport report = mergePeer();
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, 2);
    EXPECT_EQ(report.summariesSaved, 0);
    EXPECT_EQ(await(local->conversations->get("c1"))->title(), QStringLiteral("local"));
    EXPECT_EQ(await(local->conversations->get("c2"))->title(), QStringLiteral("peer"));
    EXPECT_TRUE(await(local->conversations->get("c3")).has_value());
    EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QStringLiteral("local"));

    await(peer->conversations->saveSummary(summary("s-peer", "peer later", 7001)));
    report = mergePeer();
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_EQ(await(local->conversations->getSummary("c1"))->summaryText(), QStringLiteral("peer later"));
}

TEST_F(SnapshotMergeTest, CompactionViewRules)
{
    struct Case {
        const char* name;
        CompactionView stored;
        CompactionView incoming;
        const char* kept;
    };
    const Case cases[] = {
        { "same id, newer snapshot", view("v1", "local", 100), view("v1", "peer", 200), "local" },
        { "other id, later", view("v1", "local", 100), view("v2", "peer", 101), "peer" },
        { "other id, earlier", view("v1", "local", 100), view("v2", "peer", 99), "local" },
        { "other id, same time", view("v1", "local", 100), view("v2", "peer", 100), "local" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(local->views->save(c.stored));
        await(peer->views->save(c.incoming));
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
    await(local->messages->insertOrMerge(message("m3", "z", clock({ { "peer", 1 } }))));
    const MergeReport report = mergePeer();
    EXPECT_EQ(report.memoriesMerged, 1);
    EXPECT_EQ(report.summary(), QStringLiteral("自动合并 2 条消息、1 条记忆点（重复 1 条）；无冲突"));
    EXPECT_EQ(await(local->memories->readAll("c1")).size(), 1);
    EXPECT_EQ(mergePeer().memoriesMerged, 0);
}

TEST_F(SnapshotMergeTest, ADamagedLocalMemoryDoesNotFailTheMerge)
{
    ImportantMemory::Fields damagedHere = ImportantMemory::create("c1", "peer", "old", {}, 0.5).fields();
    damagedHere.id = QStringLiteral("damaged");
    await(peer->memories->insertOrMerge(ImportantMemory(damagedHere)));
    await(peer->memories->insertOrMerge(ImportantMemory::create("c1", "peer", "likes tea", { "tea" }, 0.5)));
    await(local->db->execute(
        QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                       "importance, created_at, version_vector, device_id) VALUES "
                       "('damaged', 'c1', 'x', '[]', 0.5, 1, '{not json', 'd')")));
    for (int round = 0; round < 2; ++round) {
        const MergeReport report = mergePeer();
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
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
    MergeReport conflicting = plain;
    conflicting.conflicts = 4;
    EXPECT_EQ(conflicting.summary(),
        QStringLiteral("自动合并 3 条消息、2 条记忆点（重复 1 条）；4 处方向冲突待你选择版本"));
    EXPECT_EQ(MergeReport::overwrite().summary(), QStringLiteral("已用对端数据整库覆盖本机"));
    EXPECT_EQ(MergeReport::failed("x").summary(),
        QStringLiteral("自动合并 0 条消息、0 条记忆点（重复 0 条）；无冲突"));
}

// A snapshot made by hand: only the tables and rows a case needs.
class HandMadeSnapshotTest : public SnapshotMergeTest {
protected:
    QString makeSnapshot(const std::function<void(SqlExecutor&)>& fill)
    {
        const QString path = local->root + QStringLiteral("/hand-%1.db").arg(++made);
        auto db = await(Database::open(path));
        await(db->transaction([fill](SqlExecutor& sql) { fill(sql); }));
        return path;
    }
    int made = 0;
};

TEST_F(HandMadeSnapshotTest, WithoutMessagesTheOtherTablesStillMerge)
{
    const QString path = makeSnapshot([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        sql.execute(QStringLiteral("DROP TABLE chat_messages"));
        sql.insert("conversations", conversation("c1", "peer", 10).toRow());
        sql.insert("important_memories", ImportantMemory::create("c1", "peer", "m", {}, 0.5).toRow());
        sql.insert("session_summaries", summary("s", "peer", 10).toRow());
        sql.insert("compaction_views", view("v", "peer", 10).toRow());
        sql.insert("conversation_settings", ConversationSettings::forNew("c1").toRow());
    });
    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.messagesMerged + report.duplicates + report.conflicts, 0);
    EXPECT_EQ(report.conversationsUpserted, 1);
    EXPECT_EQ(report.memoriesMerged, 1);
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_TRUE(await(local->views->get("c1")).has_value());
    EXPECT_EQ(await(local->conversations->readAllSettings()).size(), 1);
}

TEST_F(HandMadeSnapshotTest, AnUnreadableMessageEndsTheMergeAfterTheRowsBeforeIt)
{
    const QString path = makeSnapshot([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        sql.insert("chat_messages", message("m1", "first", clock({ { "peer", 1 } })).toRow());
        SqlRow bad = message("m2", "bad", clock({ { "peer", 1 } })).toRow();
        bad.insert(QStringLiteral("version_vector"), QStringLiteral("{not json"));
        sql.insert("chat_messages", bad);
        sql.insert("chat_messages", message("m3", "after", clock({ { "peer", 1 } })).toRow());
        sql.insert("conversations", conversation("c1", "peer", 10).toRow());
    });
    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    ASSERT_TRUE(report.error);
    EXPECT_TRUE(report.error->startsWith(QStringLiteral("合并失败：")));
    EXPECT_EQ(report, MergeReport::failed(*report.error));
    EXPECT_EQ(content("m1"), QStringLiteral("first"));
    EXPECT_EQ(content("m3"), QString());
    EXPECT_FALSE(await(local->conversations->get("c1")).has_value());
    EXPECT_FALSE(snapMergeAttached());
}

// Snapshots come from other builds whose message table has its columns in another order, or
// fewer or more of them. Merged one after another on one connection, each is read by its own
// column names.
TEST_F(HandMadeSnapshotTest, SnapshotsOfDifferentColumnShapesMergedInARowAreEachReadExactly)
{
    const QStringList schemaOrder { "id", "conversation_id", "role", "content", "attachments", "created_at",
        "updated_at", "device_id", "deleted", "pinned", "version_vector", "speaker_name", "speaker_id" };
    QStringList reversed = schemaOrder;
    std::reverse(reversed.begin(), reversed.end());
    struct Case {
        const char* name;
        QString selectList; // the snapshot table's columns, in their order
        bool hasSpeaker;
    };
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
        f.updatedAt = at(1000 * n + 7);
        if (c.hasSpeaker) {
            f.role = MessageRole::assistant;
            f.speakerName = QStringLiteral("Speaker %1").arg(n);
            f.speakerId = QStringLiteral("role-%1").arg(n);
        }
        const ChatMessage sent(f);
        const QString path = makeSnapshot([&](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            sql.insert("chat_messages", sent.toRow());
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
        EXPECT_EQ(ChatMessage::fromRow(rows.first()).toRow(), sent.toRow());
    }
}

TEST_F(HandMadeSnapshotTest, ASummaryThatFailsEndsOnlyItsStep)
{
    const QString path = makeSnapshot([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        sql.insert("session_summaries", summary("s1", "good", 10).toRow());
        SqlRow bad = summary("s2", "bad", 10).toRow();
        bad.insert(QStringLiteral("conversation_id"), QStringLiteral("c2"));
        bad.insert(QStringLiteral("version_vector"), QStringLiteral("[1,2"));
        sql.insert("session_summaries", bad);
        sql.insert("compaction_views", view("v", "peer", 10).toRow());
    });
    const MergeReport report = await(local->merger->mergeFromSnapshot(path));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.summariesSaved, 1);
    EXPECT_TRUE(await(local->views->get("c1")).has_value());
}

TEST_F(HandMadeSnapshotTest, NotADatabaseFailsBeforeAnythingIsMerged)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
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
        file.close();
        // Refused at the door, or found damaged right after: either way a Chinese reason.
        QString reason;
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

TEST_F(SnapshotMergeTest, ATruncatedSnapshotMergesNothing)
{
    for (int i = 0; i < 2000; ++i)
        await(peer->messages->insertOrMerge(
            message(QStringLiteral("m%1").arg(i), QString(200, QLatin1Char('x')), clock({ { "peer", 1 } }))));
    const QString whole = peer->writeSnapshot();
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    MergeReport report;
    try {
        report = await(local->merger->mergeFromSnapshot(whole));
    } catch (const SnapshotMergeError&) {
        report = MergeReport::failed(QStringLiteral("refused"));
    }
    EXPECT_TRUE(report.error);
    EXPECT_EQ(local->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);
    EXPECT_FALSE(snapMergeAttached());
}

TEST_F(SnapshotMergeTest, SettingsAskOnceAndFollowTheAnswer)
{
    ConversationSettings::Fields base = ConversationSettings::forNew("c1").fields();
    for (const char* id : { "c1", "c2" }) {
        base.conversationId = QString::fromLatin1(id);
        base.systemPrompt = QStringLiteral("local prompt");
        await(local->conversations->saveSettings(ConversationSettings(base)));
        base.systemPrompt = QStringLiteral("peer prompt");
        await(peer->conversations->saveSettings(ConversationSettings(base)));
    }
    base.conversationId = QStringLiteral("c3"); // only on the peer: taken without a question
    await(peer->conversations->saveSettings(ConversationSettings(base)));

    answer = false;
    mergePeer();
    EXPECT_EQ(questions, QList<int> { 2 });
    EXPECT_EQ(await(local->conversations->getSettings("c1")).systemPrompt(), QStringLiteral("local prompt"));
    EXPECT_EQ(await(local->conversations->getSettings("c3")).systemPrompt(), QStringLiteral("peer prompt"));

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
    auto quiet = SyncDevice::open(QStringLiteral("quiet"), local->root + QStringLiteral("/../quiet"));
    ConversationSettings::Fields f = ConversationSettings::forNew("c1").fields();
    f.model = QStringLiteral("here");
    await(quiet->conversations->saveSettings(ConversationSettings(f)));
    f.model = QStringLiteral("there");
    f.memorySync = true;
    f.memoryCode = QStringLiteral("code");
    await(peer->conversations->saveSettings(ConversationSettings(f)));
    const MergeReport report = await(quiet->merger->mergeFromSnapshot(peer->writeSnapshot()));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(await(quiet->conversations->getSettings("c1")).model(), QStringLiteral("here"));
}

} // namespace
