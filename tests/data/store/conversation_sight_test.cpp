#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conflict_record.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

// What a conversation's deletion sees and takes, table by table, on one device: the user's
// deletion reads every row the conversation owns in its own job and removes them all; the
// replay of a tombstone takes the whole only when it covers every row, and otherwise the
// covered summary, settings and view on their own. Vectors name other devices, so the cases
// read as written.
namespace {

constexpr qint64 kNow = 1'800'000'000'000;

VectorClock vc(const char* json)
{
    return VectorClock::parse(QString::fromLatin1(json));
}

QDateTime ms(qint64 value)
{
    return QDateTime::fromMSecsSinceEpoch(value, Qt::UTC);
}

class ConversationSightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(time);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("sight.db"))));
        conversations = await(SqliteConversationStore::open(db, &log));
        messages = await(SqliteMessageStore::open(db, &log, QStringLiteral("dev-here")));
        memories = await(SqliteImportantMemoryStore::open(db, QStringLiteral("dev-here")));
        views = await(SqliteCompactionViewStore::open(db));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // Conversation `id` with one row of every kind, as stamped and versioned here.
    struct Owned {
        const char* message = R"({"x":3})";
        const char* memory = R"({"x":4})";
        const char* summary = R"({"x":6})";
        std::optional<qint64> settingsAt = 200;
        qint64 viewAt = 250;
        std::optional<qint64> titleAt = 300;
        std::optional<qint64> pinnedAt = 100;
        std::optional<qint64> membersAt = std::nullopt;
    };
    void store(const QString& id, const Owned& o)
    {
        Conversation::Fields f = Conversation::create(id, QStringLiteral("标题")).fields();
        f.titleEditedAt = o.titleAt ? std::optional<QDateTime>(ms(*o.titleAt)) : std::nullopt;
        f.pinnedEditedAt = o.pinnedAt ? std::optional<QDateTime>(ms(*o.pinnedAt)) : std::nullopt;
        f.membersEditedAt = o.membersAt ? std::optional<QDateTime>(ms(*o.membersAt)) : std::nullopt;
        await(conversations->upsert(Conversation(std::move(f))));
        const ChatMessage message = ChatMessage::create(QStringLiteral("你好"), id, QStringLiteral("x"),
            MessageRole::user, { .id = id + QStringLiteral("-m") });
        await(db->insert(
            QStringLiteral("chat_messages"), message.copyWith({ .versionVector = vc(o.message) }).toRow()));
        ImportantMemory::Fields memory
            = ImportantMemory::create(id, QStringLiteral("x"), QStringLiteral("记忆"), {}, 0.5).fields();
        memory.id = id + QStringLiteral("-p");
        memory.versionVector = vc(o.memory);
        memory.editVector = memory.versionVector;
        await(db->insert(QStringLiteral("important_memories"), ImportantMemory(std::move(memory)).toRow()));
        await(db->insert(QStringLiteral("session_summaries"),
            SessionSummary::create(id, QStringLiteral("x"), 1, QStringLiteral("摘要"))
                .copyWith({ .versionVector = vc(o.summary) })
                .toRow()));
        ConversationSettings::Fields settings = ConversationSettings::forNew(id).fields();
        // Something of its own: a row that says only what no row says keeps nothing.
        settings.systemPrompt = QStringLiteral("提示");
        settings.updatedAt = o.settingsAt ? std::optional<QDateTime>(ms(*o.settingsAt)) : std::nullopt;
        await(db->insert(
            QStringLiteral("conversation_settings"), ConversationSettings(std::move(settings)).toRow()));
        CompactionView::Fields view = CompactionView::create(id, QStringLiteral("x"), {},
            { id + QStringLiteral("-m") }, CompressionLevel::light, QStringLiteral("压缩"))
                                          .fields();
        view.updatedAt = ms(o.viewAt);
        await(db->insert(QStringLiteral("compaction_views"), CompactionView(std::move(view)).toRow()));
    }

    // The sight of a deletion that saw exactly `o` (and the message vector it names).
    static SeenWrites sightOf(const Owned& o)
    {
        SeenWrites::Holdings held;
        held.titleAt = o.titleAt;
        held.pinnedAt = o.pinnedAt;
        held.membersAt = o.membersAt;
        held.memories = vc(o.memory);
        held.summary = vc(o.summary);
        held.settingsAt = o.settingsAt.value_or(0);
        held.viewAt = o.viewAt;
        return SeenWrites(vc(o.message), held);
    }

    int rows(const char* table, const QString& id)
    {
        return int(await(
            db->rawQuery(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE conversation_id = ?").arg(QLatin1String(table)),
                { id }))
                       .first()
                       .first()
                       .toLongLong());
    }
    int live(const char* table, const QString& id)
    {
        return int(await(
            db->rawQuery(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE conversation_id = ? AND deleted = 0")
                             .arg(QLatin1String(table)),
                { id }))
                       .first()
                       .first()
                       .toLongLong());
    }

    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(kNow);
    KillerFileStore log;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteImportantMemoryStore> memories;
    std::shared_ptr<SqliteCompactionViewStore> views;
};

const char* const kOwnedTables[] = { "chat_messages", "important_memories", "memory_conflicts",
    "session_summaries", "conversation_settings", "compaction_views", "conflict_records" };

TEST_F(ConversationSightTest, TheUsersDeletionSeesEveryRowItRemoves)
{
    Owned o;
    store(QStringLiteral("c"), o);
    // A deleted message and a deleted memory point were seen too, and both versions of a
    // message in conflict.
    const ChatMessage gone = ChatMessage::create(QStringLiteral("删了"), QStringLiteral("c"),
        QStringLiteral("y"), MessageRole::user, { .id = QStringLiteral("gone") });
    await(db->insert(QStringLiteral("chat_messages"),
        gone.copyWith({ .deleted = true, .versionVector = vc(R"({"x":5,"y":1})") }).toRow()));
    const ChatMessage kept = await(messages->readAll(QStringLiteral("c"))).first();
    await(db->insert(QStringLiteral("conflict_records"),
        ConflictRecord(kept.id(), QStringLiteral("c"), kept,
            kept.copyWith({ .content = QStringLiteral("另一版"), .versionVector = vc(R"({"z":2})") }),
            ms(kNow), std::nullopt, std::nullopt, ConflictStatus::pending)
            .toRow()));
    ImportantMemory::Fields deletedMemory
        = ImportantMemory::create(QStringLiteral("c"), QStringLiteral("y"), QStringLiteral("忘了"), {}, 0.5)
              .fields();
    deletedMemory.deleted = true;
    deletedMemory.versionVector = vc(R"({"y":7})");
    await(
        db->insert(QStringLiteral("important_memories"), ImportantMemory(std::move(deletedMemory)).toRow()));
    await(db->execute(QStringLiteral("INSERT INTO memory_conflicts VALUES ('c-p', 'c', '{}', '{}', 0, 0)")));

    await(conversations->deleteConversation(QStringLiteral("c")));

    const KillerRecord& tombstone = log.current().records().back();
    ASSERT_TRUE(tombstone.seen());
    SeenWrites::Holdings expected;
    expected.titleAt = 300;
    expected.pinnedAt = 100;
    expected.memories = vc(R"({"x":4,"y":7})");
    expected.summary = vc(R"({"x":6})");
    expected.settingsAt = 200;
    expected.viewAt = 250;
    EXPECT_EQ(*tombstone.seen(), SeenWrites(vc(R"({"x":5,"y":1,"z":2})"), expected));
    EXPECT_EQ(tombstone.seen()->editedAtMs(), 300);
    for (const char* table : kOwnedTables)
        EXPECT_EQ(rows(table, QStringLiteral("c")), 0) << table;

    // Settings an early build wrote without a stamp were seen as the oldest there can be; a
    // conversation without summary, settings or view saw none of them.
    Owned unstamped;
    unstamped.settingsAt = std::nullopt;
    store(QStringLiteral("u"), unstamped);
    await(conversations->deleteConversation(QStringLiteral("u")));
    EXPECT_EQ(log.current().records().back().seen()->settingsAt(), (SeenWrites::Stamp { true, 0 }));
    await(conversations->upsert(Conversation::create(QStringLiteral("bare"), QStringLiteral("空"))));
    await(conversations->deleteConversation(QStringLiteral("bare")));
    EXPECT_EQ(*log.current().records().back().seen(), SeenWrites(VectorClock(), SeenWrites::Holdings {}));
}

// Each kind of row, seen as stored or written since, judged by a sight of this build and by one
// of an earlier build (messages and the one edit stamp only).
TEST_F(ConversationSightTest, TheReplayTakesTheWholeOnlyWhenItCoversEveryRow)
{
    struct Case {
        const char* name;
        std::function<void(Owned&)> writtenSince;
        // The tables still holding a row of c after the replay of a full sight, when c stays.
        QList<const char*> staying;
        // Whether a sight of an earlier build takes c whole (rows it does not judge go with it).
        bool earlierTakesWhole;
    };
    const Case cases[] = {
        { "nothing written since", [](Owned&) {}, {}, true },
        { "a message", [](Owned& o) { o.message = R"({"x":3,"w":1})"; }, { "chat_messages" }, false },
        { "a memory point", [](Owned& o) { o.memory = R"({"x":9})"; }, { "important_memories" }, true },
        { "the summary", [](Owned& o) { o.summary = R"({"x":6,"w":1})"; }, { "session_summaries" }, true },
        { "the settings", [](Owned& o) { o.settingsAt = 201; }, { "conversation_settings" }, true },
        { "the view", [](Owned& o) { o.viewAt = 251; }, { "compaction_views" }, true },
        { "the title", [](Owned& o) { o.titleAt = 301; }, {}, false },
        // Below the latest field's stamp: only a stamp of its own tells it was written since.
        { "the pin, on a slow clock", [](Owned& o) { o.pinnedAt = 150; }, {}, true },
        { "the members, never set before", [](Owned& o) { o.membersAt = 20; }, {}, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool earlier : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", a sight of an earlier build" : ""));
            const QString id = QStringLiteral("c%1").arg(n++);
            const Owned seen;
            Owned now;
            c.writtenSince(now);
            store(id, now);
            const SeenWrites sight = earlier ? SeenWrites(vc(seen.message), 300) : sightOf(seen);
            const bool whole = earlier ? c.earlierTakesWhole : std::string(c.name) == "nothing written since";
            EXPECT_EQ(
                await(conversations->deleteAsSeen(KillerRecord::conversation(id, sight).withDeletedAt(1))),
                whole);
            EXPECT_EQ(await(conversations->get(id)).has_value(), !whole);
            if (whole) {
                for (const char* table : kOwnedTables)
                    EXPECT_EQ(rows(table, id), 0) << table;
                continue;
            }
            // Here the summary, settings and view go when covered; messages and memory points are
            // their stores' to mark deleted.
            EXPECT_EQ(await(messages->deleteCovered(id, sight, QStringLiteral("dev-here"))),
                c.staying.contains("chat_messages") ? 0 : 1);
            EXPECT_EQ(await(memories->deleteCovered(id, sight)),
                earlier || c.staying.contains("important_memories") ? 0 : 1);
            for (const char* table : { "session_summaries", "conversation_settings", "compaction_views" })
                EXPECT_EQ(rows(table, id), earlier || c.staying.contains(table) ? 1 : 0) << table;
            EXPECT_EQ(live("chat_messages", id), c.staying.contains("chat_messages") ? 1 : 0);
            EXPECT_EQ(
                live("important_memories", id), earlier || c.staying.contains("important_memories") ? 1 : 0);
        }
    }
}

// A memory point deleted here after the deletion's sight: the conversation goes, and the memory
// point's deletion stays, so that it still takes the version it deleted when a device that held
// that version sends it again.
TEST_F(ConversationSightTest, AnUnseenDeletionOfAMemoryPointOutlivesItsConversation)
{
    const Owned seen;
    Owned now;
    now.memory = R"({"x":4,"here":2})";
    store(QStringLiteral("c"), now);
    await(db->execute(QStringLiteral("UPDATE important_memories SET deleted = 1 WHERE id = 'c-p'")));
    EXPECT_TRUE(
        await(conversations->deleteAsSeen(KillerRecord::conversation(QStringLiteral("c"), sightOf(seen)))));
    EXPECT_FALSE(await(conversations->get(QStringLiteral("c"))).has_value());
    EXPECT_EQ(rows("important_memories", QStringLiteral("c")), 1);

    // The version it deleted, as the other device still holds it.
    ImportantMemory::Fields edited
        = ImportantMemory::create(QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("改过"), {}, 0.5)
              .fields();
    edited.id = QStringLiteral("c-p");
    edited.versionVector = vc(R"({"x":4,"here":1})");
    edited.editVector = edited.versionVector;
    await(memories->insertOrMerge(ImportantMemory(std::move(edited))));
    EXPECT_EQ(live("important_memories", QStringLiteral("c")), 0);

    // One the sight had seen goes with its conversation, as before.
    store(QStringLiteral("d"), seen);
    await(db->execute(QStringLiteral("UPDATE important_memories SET deleted = 1 WHERE id = 'd-p'")));
    EXPECT_TRUE(
        await(conversations->deleteAsSeen(KillerRecord::conversation(QStringLiteral("d"), sightOf(seen)))));
    EXPECT_EQ(rows("important_memories", QStringLiteral("d")), 0);
}

// A conversation a restore or an import brought back carries the mark of it: a deletion that had
// not seen that mark does not take it, whatever it saw else.
TEST_F(ConversationSightTest, ABroughtBackConversationIsTakenOnlyByADeletionThatSawItsMark)
{
    const Owned o;
    const auto broughtBack = [&](const QString& id, qint64 mark) {
        store(id, o);
        await(db->execute(
            QStringLiteral("UPDATE conversations SET restored_at = ? WHERE id = ?"), { mark, id }));
    };
    broughtBack(QStringLiteral("seen"), 500);
    await(conversations->deleteConversation(QStringLiteral("seen")));
    const SeenWrites withMark = *log.current().records().back().seen();
    EXPECT_EQ(withMark.restoredAt(), 500);

    struct Case {
        const char* name;
        KillerRecord tombstone;
        bool taken;
    };
    const std::vector<Case> cases = {
        { "a sight without the mark", KillerRecord::conversation(QStringLiteral("r1"), sightOf(o)), false },
        { "a sight that saw the mark", KillerRecord::conversation(QStringLiteral("r2"), withMark), true },
        { "no sight, deleted before the mark",
            KillerRecord(QStringLiteral("conversation"), QStringLiteral("r3"), std::nullopt, 400), false },
        { "no sight, deleted after the mark",
            KillerRecord(QStringLiteral("conversation"), QStringLiteral("r4"), std::nullopt, 600), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created long before anything here: only the mark can spare it.
        broughtBack(c.tombstone.conversationId(), 500);
        await(db->execute(QStringLiteral("UPDATE conversations SET created_at = 1 WHERE id = ?"),
            { c.tombstone.conversationId() }));
        EXPECT_EQ(await(conversations->deleteAsSeen(c.tombstone)), c.taken);
    }
}

// Leaving a chat that holds nothing deletes it only if it still holds no message in the
// deletion's own job; its tombstone saw no message and everything else as it stood.
TEST_F(ConversationSightTest, LeavingAnEmptyChatTakesOnlyTheEmptyChatItSaw)
{
    await(conversations->upsert(Conversation::create(QStringLiteral("e"), QStringLiteral("新对话"))));
    ConversationSettings::Fields settings = ConversationSettings::forNew(QStringLiteral("e")).fields();
    settings.updatedAt = ms(kNow - 5);
    await(db->insert(
        QStringLiteral("conversation_settings"), ConversationSettings(std::move(settings)).toRow()));
    const ChatMessage message = ChatMessage::create(QStringLiteral("你好"), QStringLiteral("e"),
        QStringLiteral("x"), MessageRole::user, { .id = QStringLiteral("e-m") });
    await(messages->insertOrMerge(message));
    EXPECT_FALSE(await(conversations->deleteWhenEmpty(QStringLiteral("e"))));
    EXPECT_TRUE(await(conversations->get(QStringLiteral("e"))));
    EXPECT_TRUE(log.current().isEmpty());

    await(messages->deleteSingle(QStringLiteral("e"), QStringLiteral("e-m"), QStringLiteral("dev-here")));
    EXPECT_TRUE(await(conversations->deleteWhenEmpty(QStringLiteral("e"))));
    EXPECT_FALSE(await(conversations->get(QStringLiteral("e"))));
    const KillerRecord& tombstone = log.current().records().back();
    ASSERT_TRUE(tombstone.isConversation());
    EXPECT_EQ(tombstone.seen()->vector(), VectorClock());
    EXPECT_EQ(tombstone.seen()->settingsAt(), (SeenWrites::Stamp { true, kNow - 5 }));
    EXPECT_FALSE(await(conversations->deleteWhenEmpty(QStringLiteral("never"))));
}

// An edit made here comes after the version it edits, even when this device's clock is behind
// the one that stamped that version.
TEST_F(ConversationSightTest, AnEditHereIsStampedPastTheVersionItEdits)
{
    const qint64 ahead = kNow + 60'000;
    const Owned o { .settingsAt = ahead, .viewAt = ahead, .titleAt = ahead };
    store(QStringLiteral("c"), o);
    await(conversations->saveSettings(await(conversations->getSettings(QStringLiteral("c")))
                                          .copyWith({ .systemPrompt = QStringLiteral("新提示") })));
    EXPECT_EQ(await(conversations->getSettings(QStringLiteral("c"))).updatedAt(), ms(ahead + 1));
    await(views->save(CompactionView::create(QStringLiteral("c"), QStringLiteral("dev-here"), {},
        { QStringLiteral("m") }, CompressionLevel::heavy, QStringLiteral("新"))));
    EXPECT_EQ(await(views->get(QStringLiteral("c")))->updatedAt(), ms(ahead + 1));
    await(conversations->edit(
        QStringLiteral("c"), [](const Conversation&) { return Conversation::Changes { .pinned = true }; }));
    EXPECT_EQ(await(conversations->get(QStringLiteral("c")))->pinnedEditedAt(), ms(ahead + 1));

    // On a clock ahead of the stored stamp, an edit takes the time it was made.
    time->setMs(ahead + 10'000);
    await(conversations->saveSettings(await(conversations->getSettings(QStringLiteral("c")))));
    EXPECT_EQ(await(conversations->getSettings(QStringLiteral("c"))).updatedAt(), ms(ahead + 10'000));
    // Settings and views that arrive from elsewhere keep their own stamps.
    ConversationSettings arrived = await(conversations->getSettings(QStringLiteral("c")));
    arrived = arrived.copyWith({ .updatedAt = ms(5) });
    await(conversations->saveArrivedSettings(arrived));
    EXPECT_EQ(await(conversations->getSettings(QStringLiteral("c"))).updatedAt(), ms(5));
}

// A sync's replay hands the store every conversation tombstone at once: each is judged alone by
// what its own conversation holds, and one whose removal fails leaves its conversation whole
// while the others go on; only the ones that went are recorded again.
TEST_F(ConversationSightTest, ABatchOfTombstonesIsJudgedOneByOne)
{
    const Owned seen;
    Owned newer;
    newer.message = R"({"x":3,"w":1})";
    for (const char* id : { "whole", "stays", "fails", "after" })
        store(QString::fromLatin1(id), std::string(id) == "stays" ? newer : seen);
    // The last table a removal reaches refuses for one conversation, after the others of it went.
    await(db->execute(
        QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON compaction_views "
                       "WHEN old.conversation_id = 'fails' BEGIN SELECT RAISE(ABORT, '拒绝'); END")));
    QList<KillerRecord> tombstones;
    for (const char* id : { "whole", "stays", "fails", "unknown", "after" })
        tombstones.append(
            KillerRecord::conversation(QString::fromLatin1(id), sightOf(seen)).withDeletedAt(1));

    const QList<ConversationStore::Taking> taking = await(conversations->deleteEachAsSeen(tombstones));

    using T = ConversationStore::Taking;
    EXPECT_EQ(taking, (QList<T> { T::went, T::stayed, T::failed, T::absent, T::went }));
    for (const char* id : { "whole", "after" }) {
        EXPECT_FALSE(await(conversations->get(QString::fromLatin1(id)))) << id;
        for (const char* table : kOwnedTables)
            EXPECT_EQ(rows(table, QString::fromLatin1(id)), 0) << id << " " << table;
    }
    // The one with a newer message keeps it and what the sight did not judge on its own; its
    // covered summary, settings and view went.
    EXPECT_TRUE(await(conversations->get(QStringLiteral("stays"))));
    EXPECT_EQ(live("chat_messages", QStringLiteral("stays")), 1);
    for (const char* table : { "session_summaries", "conversation_settings", "compaction_views" })
        EXPECT_EQ(rows(table, QStringLiteral("stays")), 0) << table;
    // The failed one is as it was, every row of it.
    EXPECT_TRUE(await(conversations->get(QStringLiteral("fails"))));
    for (const char* table : { "chat_messages", "important_memories", "session_summaries",
             "conversation_settings", "compaction_views" })
        EXPECT_EQ(rows(table, QStringLiteral("fails")), 1) << table;
    QStringList recorded;
    for (const KillerRecord& record : log.current().records())
        recorded << record.conversationId();
    EXPECT_EQ(recorded, (QStringList { QStringLiteral("whole"), QStringLiteral("after") }));
}

// The user's batch delete: each conversation goes as a delete of it alone takes it, its
// tombstone seeing exactly what that delete would see; one whose removal fails stays whole while
// the others go; and the whole batch is one announcement, one save of the log and one write of
// it into the preferences.
TEST_F(ConversationSightTest, ABatchDeleteSeesEachAsItsOwnDeleteAndSavesTheLogOnce)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    await(log.attach(prefs));
    Owned plain;
    Owned edited;
    edited.message = R"({"x":3,"w":1})";
    edited.titleAt = 400;
    edited.settingsAt = std::nullopt;
    // What a delete of each alone sees, from a twin of it.
    const auto seenAlone = [&](const char* twin, const Owned& o) {
        store(QString::fromLatin1(twin), o);
        await(conversations->deleteConversation(QString::fromLatin1(twin)));
        return *log.current().records().back().seen();
    };
    const SeenWrites plainSight = seenAlone("twin-plain", plain);
    const SeenWrites editedSight = seenAlone("twin-edited", edited);
    const int before = log.current().size();
    store(QStringLiteral("one"), plain);
    store(QStringLiteral("fails"), plain);
    store(QStringLiteral("two"), edited);
    // The last table a removal reaches refuses for one conversation, after the others of it went.
    await(db->execute(
        QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON compaction_views "
                       "WHEN old.conversation_id = 'fails' BEGIN SELECT RAISE(ABORT, '拒绝'); END")));
    QSignalSpy announced(conversations.get(), &ConversationStore::changed);
    QSignalSpy logged(&log, &KillerFileStore::changes);
    QSignalSpy written(prefs.get(), &SharedPreferences::changed);

    const ConversationStore::BatchDeletion deletion = await(conversations->deleteConversations(
        { QStringLiteral("one"), QStringLiteral("fails"), QStringLiteral("two") }));

    EXPECT_EQ(deletion.deleted, (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
    EXPECT_EQ(deletion.failed, QStringList { QStringLiteral("fails") });
    EXPECT_TRUE(deletion.firstError.contains(QStringLiteral("拒绝"))) << deletion.firstError.toStdString();
    for (const char* id : { "one", "two" }) {
        EXPECT_FALSE(await(conversations->get(QString::fromLatin1(id)))) << id;
        for (const char* table : kOwnedTables)
            EXPECT_EQ(rows(table, QString::fromLatin1(id)), 0) << id << " " << table;
    }
    EXPECT_TRUE(await(conversations->get(QStringLiteral("fails"))));
    for (const char* table : { "chat_messages", "important_memories", "session_summaries",
             "conversation_settings", "compaction_views" })
        EXPECT_EQ(rows(table, QStringLiteral("fails")), 1) << table;

    ASSERT_EQ(log.current().size(), before + 2);
    const KillerRecord& one = log.current().records()[size_t(before)];
    const KillerRecord& two = log.current().records()[size_t(before) + 1];
    EXPECT_EQ(one.conversationId(), QStringLiteral("one"));
    EXPECT_EQ(one.seen(), std::optional<SeenWrites>(plainSight));
    EXPECT_EQ(two.conversationId(), QStringLiteral("two"));
    EXPECT_EQ(two.seen(), std::optional<SeenWrites>(editedSight));
    EXPECT_EQ(one.deletedAt(), kNow);

    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(logged.count(), 1);
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.first().first().toString(), QString::fromLatin1(KillerFile::kPreferenceKey));
    // The log as saved is whole: every tombstone, the earlier ones too.
    EXPECT_EQ(prefs->getString(QString::fromLatin1(KillerFile::kPreferenceKey)), log.current().toJsonText());
}

} // namespace
