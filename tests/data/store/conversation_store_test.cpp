/*
 * Runs SqliteConversationStore against a real database file and checks its listing order, watches,
 * edits, batch settling, settings, summaries and deletion. The fixture installs a manual clock,
 * opens a database under the test home and hands the store a deletion log, so a test can choose
 * the time a write is stamped with and look at the tombstones afterwards. Calls are awaited one
 * after another, while signal spies on the store or on a watch count the announcements. Where a
 * test needs a row the store would not write itself, it goes through the database handle and then
 * checks how the store copes with it.
 */
#include "base/clock.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/store/sqlite_conversation_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Epoch milliseconds at which the manual clock starts. Tests add small offsets to it, so stamps
// and order can be compared exactly instead of within a tolerance.
constexpr qint64 kT0 = 1700000000000LL;

// Gives each test its own clock, deletion log, database handle and store. Tests that need another
// table or a damaged row use db directly, on the same file the store has open.
class ConversationStoreTest : public ::testing::Test {
protected:
    // The process-wide clock is replaced before the database and the store are opened, so any time
    // read while opening is already the manual one.
    void SetUp() override
    {
        clock = std::make_shared<ManualClock>(kT0);
        Clock::setInstance(clock);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("conv.db"))));
        // The store is given the address of the fixture's log, not a copy, which is how a test can
        // read the tombstones from deletionLog after a delete.
        store = await(SqliteConversationStore::open(db, &deletionLog));
    }

    // Builds a conversation whose creation time is kT0 whatever updatedMs is, so tests about order
    // vary just the update time and the pin. The title is derived from the id.
    Conversation conversation(const QString& id, qint64 updatedMs, bool pinned = false)
    {
        return Conversation(Conversation::Fields {
            .id = id,
            .title = QStringLiteral("title ") + id,
            .createdAt = QDateTime::fromMSecsSinceEpoch(kT0, Qt::UTC),
            .updatedAt = QDateTime::fromMSecsSinceEpoch(updatedMs, Qt::UTC),
            .pinned = pinned,
        });
    }

    // Reduces a list to its ids, so that one comparison checks both which conversations are listed
    // and in what order.
    static QStringList ids(const QList<Conversation>& list)
    {
        QStringList out;
        for (const Conversation& c : list)
            out.append(c.id());
        return out;
    }

    // Counts rows with plain SQL, past the stores' own filters, so soft-deleted rows count too.
    // The table name is joined into the text because SQL cannot bind an identifier; the
    // conversation id is bound.
    qint64 count(const QString& table, const QString& conversationId)
    {
        const SqlRows rows = await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table
                + QStringLiteral(" WHERE conversation_id = ?"),
            { conversationId }));
        // COUNT(*) gives one row even when nothing matches, so first() has a row to read and an
        // empty table yields 0.
        return rows.first().value(QStringLiteral("n")).toLongLong();
    }

    std::shared_ptr<ManualClock> clock;
    // Declared before store on purpose: members are destroyed in reverse order, so the fixture
    // lets go of the store before the log its pointer refers to goes away.
    KillerFileStore deletionLog;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> store;
};

// The insertion order differs from the expected one, and "new" at kT0 + 5 is later than both
// pinned rows at + 2 and + 3. It must still come third, which shows that the pin outranks the
// update time.
TEST_F(ConversationStoreTest, ListsPinnedFirstThenMostRecentlyUpdated)
{
    await(store->upsert(conversation(QStringLiteral("old"), kT0 + 1)));
    await(store->upsert(conversation(QStringLiteral("new"), kT0 + 5)));
    await(store->upsert(conversation(QStringLiteral("pinned-old"), kT0 + 2, true)));
    await(store->upsert(conversation(QStringLiteral("pinned-new"), kT0 + 3, true)));

    EXPECT_EQ(
        ids(await(store->watchAllStreamSource())), QStringList({ "pinned-new", "pinned-old", "new", "old" }));
}

TEST_F(ConversationStoreTest, WatchEmitsTheListAtOnceAndAfterEveryChange)
{
    auto watch = store->watchAll();
    // The spy is attached after watchAll() has returned, so the test relies on the first emission
    // coming later, from the event loop. One sent inside watchAll() would be missed and the wait
    // below would fail.
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_TRUE(watch->value().isEmpty());

    await(store->upsert(conversation(QStringLiteral("a"), kT0)));
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; }));
    EXPECT_EQ(ids(watch->value()), QStringList({ "a" }));

    // Each announcement is read on its own, in order: no coalescing here.
    await(store->upsert(conversation(QStringLiteral("b"), kT0 + 1)));
    // No wait stands between this write and the one before it, yet the count has to go from 2 to
    // 4: one emission for each of the two.
    await(store->upsert(conversation(QStringLiteral("c"), kT0 + 2)));
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 4; }));
    EXPECT_EQ(ids(watch->value()), QStringList({ "c", "b", "a" }));

    QSignalSpy finished(watch.get(), &StoreWatch::finished);
    // Checked without waiting: the watch must have sent finished() by the time dispose() returns.
    store->dispose();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(ConversationStoreTest, TouchUpdatesAKnownConversationOnly)
{
    await(store->upsert(conversation(QStringLiteral("a"), kT0)));
    QSignalSpy spy(store.get(), &ConversationStore::changed);
    // The clock moves between the insert and the touch, so the new update time, kT0 + 9000, can be
    // told from the stored kT0.
    clock->setMs(kT0 + 9000);

    await(store->touch(QStringLiteral("unknown")));
    // Touching an unknown id must neither announce anything nor create a row as a side effect,
    // hence the read that follows.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(await(store->get(QStringLiteral("unknown"))).has_value());

    await(store->touch(QStringLiteral("a")));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(await(store->get(QStringLiteral("a")))->updatedAt().toMSecsSinceEpoch(), kT0 + 9000);
}

// The user's edit is read and written in one job: it stamps the fields it changes, from the
// row as stored, and writes and announces nothing for an unknown id.
TEST_F(ConversationStoreTest, AnEditStampsWhatItChangesFromTheStoredRow)
{
    await(store->upsert(conversation(QStringLiteral("a"), kT0)));
    QSignalSpy spy(store.get(), &ConversationStore::changed);
    clock->setMs(kT0 + 5000);
    // The change is computed from the row it is handed, not from a value the caller read earlier.
    // Run twice on "a" it gives false to true, then true to false, so the second result proves
    // that the store passed in the row left by the first edit.
    const auto flipPin
        = [](const Conversation& stored) { return Conversation::Changes { .pinned = !stored.pinned() }; };

    EXPECT_FALSE(await(store->edit(QStringLiteral("unknown"), flipPin)).has_value());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(await(store->get(QStringLiteral("unknown"))).has_value());

    const std::optional<Conversation> pinned = await(store->edit(QStringLiteral("a"), flipPin));
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(spy.count(), 1);
    const Conversation stored = *await(store->get(QStringLiteral("a")));
    EXPECT_TRUE(stored.pinned());
    EXPECT_EQ(stored.pinnedEditedAt(), QDateTime::fromMSecsSinceEpoch(kT0 + 5000, Qt::UTC));
    // Only the pin was changed, so only the pin carries an edit time; the title's stays unset.
    EXPECT_EQ(stored.titleEditedAt(), std::nullopt);
    EXPECT_EQ(stored.updatedAt().toMSecsSinceEpoch(), kT0) << "an edit leaves the list's order";
    EXPECT_FALSE(await(store->edit(QStringLiteral("a"), flipPin))->pinned()) << "flipped from the stored row";
}

// Rows from elsewhere are settled against the stored ones by the caller's rule, in one job: what
// the rule gives is written, nothing else; one announcement for a batch that wrote anything. A
// stored row that cannot be read counts as none.
TEST_F(ConversationStoreTest, SettleAllWritesWhatTheRuleGivesAndAnnouncesOnce)
{
    await(store->upsert(conversation(QStringLiteral("kept"), kT0)));
    await(store->upsert(conversation(QStringLiteral("replaced"), kT0)));
    // Planted past the store: SQLite takes the text as given, and the store then finds a creation
    // time it cannot read.
    await(db->execute(QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at) "
                                     "VALUES ('bad', 't', 'yesterday', 5)")));
    QSignalSpy spy(store.get(), &ConversationStore::changed);
    QStringList seenStored;
    // Notes which stored row the rule was handed for each incoming one, with "-" for none, and
    // then declines "kept" and accepts the rest. That makes both the input and the effect of the
    // rule visible to the checks.
    const ConversationSettle rule = [&seenStored](const std::optional<Conversation>& stored,
                                        const Conversation& incoming) -> std::optional<Conversation> {
        seenStored << (stored ? stored->id() : QStringLiteral("-"));
        if (incoming.id() == QLatin1String("kept"))
            return std::nullopt;
        return incoming;
    };
    const QList<Conversation> incoming { conversation(QStringLiteral("kept"), kT0 + 1),
        conversation(QStringLiteral("replaced"), kT0 + 2), conversation(QStringLiteral("bad"), kT0 + 3),
        conversation(QStringLiteral("new"), kT0 + 4) };
    // Three of the four are written: "replaced", "bad" and "new". For "kept" the rule gives
    // nothing, so it is not counted and its row stays at kT0.
    EXPECT_EQ(await(store->settleAll(incoming, rule)), 3);
    // The rule is asked once per incoming conversation, in the order of the batch. "bad" shows as
    // "-" because its row is unreadable, "new" because it has none.
    EXPECT_EQ(seenStored, QStringList({ "kept", "replaced", "-", "-" }));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(await(store->get(QStringLiteral("kept")))->updatedAt().toMSecsSinceEpoch(), kT0);
    for (const char* id : { "replaced", "bad", "new" })
        EXPECT_TRUE(await(store->get(QLatin1String(id))).has_value()) << id;

    EXPECT_EQ(await(store->settleAll({ conversation(QStringLiteral("kept"), kT0 + 9) }, rule)), 0);
    EXPECT_EQ(spy.count(), 1) << "nothing written, nothing announced";
}

TEST_F(ConversationStoreTest, SettingsDefaultWithoutARowAndSummariesReplaceEachOther)
{
    const ConversationSettings defaults = await(store->getSettings(QStringLiteral("a")));
    EXPECT_EQ(defaults.toJson(), ConversationSettings::forNew(QStringLiteral("a")).toJson());
    // Asking for settings that were not saved hands out defaults without storing them, so the
    // table is still empty here.
    EXPECT_TRUE(await(store->readAllSettings()).isEmpty());

    await(store->saveSettings(defaults.copyWith({ .temperature = 0.3 })));
    EXPECT_DOUBLE_EQ(await(store->getSettings(QStringLiteral("a"))).temperature(), 0.3);

    const SessionSummary first = SessionSummary::create(QStringLiteral("a"), QStringLiteral("dev"), 3, "one");
    // Belongs to the same conversation as the first summary. Saving it must replace that one, so
    // the count stays 1 and the id and text read back are those of this summary.
    const SessionSummary second
        = SessionSummary::create(QStringLiteral("a"), QStringLiteral("dev"), 5, "two");
    await(store->saveSummary(first));
    await(store->saveSummary(second));
    EXPECT_EQ(count(QStringLiteral("session_summaries"), QStringLiteral("a")), 1);
    const auto stored = await(store->getSummary(QStringLiteral("a")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id(), second.id());
    EXPECT_EQ(stored->summaryText(), QStringLiteral("two"));
}

TEST_F(ConversationStoreTest, DeleteRemovesWhatBelongsToTheConversationAndRecordsATombstone)
{
    const QString id = QStringLiteral("gone");
    await(store->upsert(conversation(id, kT0)));
    await(store->upsert(conversation(QStringLiteral("kept"), kT0)));
    await(store->saveSettings(ConversationSettings::forNew(id)));
    await(store->saveSummary(SessionSummary::create(id, QStringLiteral("dev"), 1, "s")));
    // One live and one soft-deleted message. They are inserted through the database, as no message
    // store is open in this test, and both have to be gone afterwards, since count() sees deleted
    // rows as well.
    const ChatMessage live = ChatMessage::create("hi", id, "dev", MessageRole::user);
    const ChatMessage deleted = ChatMessage::create("bye", id, "dev", MessageRole::user).touch("dev", true);
    await(db->insert(QStringLiteral("chat_messages"), live.toRow()));
    await(db->insert(QStringLiteral("chat_messages"), deleted.toRow()));
    // The following statements put one row into each remaining table that refers to the
    // conversation, so that the loop after the delete cannot pass just because a table was empty
    // from the start.
    await(db->execute(QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                                     "importance, created_at, version_vector, device_id) "
                                     "VALUES ('m1', ?, 's', '[]', 0.5, 0, '{}', 'dev')"),
        { id }));
    await(db->execute(QStringLiteral("INSERT INTO conflict_records (message_id, conversation_id, version_a, "
                                     "version_b, detected_at) VALUES (?, ?, '{}', '{}', 0)"),
        { live.id(), id }));
    await(db->execute(QStringLiteral("INSERT INTO compaction_views (conversation_id, view_id, summary, "
                                     "folded_ids, excerpts, created_at, updated_at, device_id) "
                                     "VALUES (?, 'v', 's', '[]', '{}', 0, 0, 'dev')"),
        { id }));
    await(db->execute(QStringLiteral("INSERT INTO memory_conflicts (memory_id, conversation_id, version_a, "
                                     "version_b, detected_at) VALUES ('m1', ?, '{}', '{}', 0)"),
        { id }));

    // Attached after the setup writes, so the single announcement counted is the one for the
    // delete, however many tables it touches.
    QSignalSpy spy(store.get(), &ConversationStore::changed);
    await(store->deleteConversation(id));
    EXPECT_EQ(spy.count(), 1);

    EXPECT_FALSE(await(store->get(id)).has_value());
    // Everything it owned goes with it, its compaction view and memory conflicts included: left
    // behind they could never be reached again, nor judged by a later deletion.
    for (const char* table : { "conversation_settings", "session_summaries", "chat_messages",
             "important_memories", "conflict_records", "compaction_views", "memory_conflicts" })
        EXPECT_EQ(count(QLatin1String(table), id), 0) << table;
    EXPECT_TRUE(await(store->get(QStringLiteral("kept"))).has_value());

    // One tombstone stands for the whole conversation: although two messages went with it, none is
    // recorded for them.
    ASSERT_EQ(deletionLog.current().size(), 1);
    const KillerRecord& tombstone = deletionLog.current().records().front();
    EXPECT_TRUE(tombstone.isConversation());
    EXPECT_EQ(tombstone.conversationId(), id);
}

TEST_F(ConversationStoreTest, DeleteWorksOnAFileWhereNoOtherStoreWasEverOpened)
{
    // A fresh file: only the conversation store opened it, yet the delete reaches every table.
    await(store->deleteConversation(QStringLiteral("unknown")));
    // A tombstone is recorded even though no conversation of that id was stored here.
    EXPECT_EQ(deletionLog.current().size(), 1);
}

TEST_F(ConversationStoreTest, HostileIdsAreOnlyData)
{
    // Were this id pasted into a statement, its quote would end the literal and the rest would run
    // as SQL: the condition would match every row and "victim" would go too. Bound as a value it
    // is one odd id that can be stored, found and deleted.
    const QString hostile = QStringLiteral("x' OR '1'='1'; DROP TABLE conversations; --");
    await(store->upsert(conversation(QStringLiteral("victim"), kT0)));
    await(store->upsert(conversation(hostile, kT0 + 1)));
    EXPECT_EQ(await(store->get(hostile))->id(), hostile);
    await(store->deleteConversation(hostile));
    EXPECT_EQ(ids(await(store->watchAllStreamSource())), QStringList({ "victim" }));
}

TEST_F(ConversationStoreTest, AnUnreadableRowIsSkippedAndTheRestIsListed)
{
    await(store->upsert(conversation(QStringLiteral("good"), kT0)));
    // created_at holds text where a number belongs.
    await(db->execute(QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at) "
                                     "VALUES ('bad', 't', 'yesterday', 5)")));
    auto watch = store->watchAll();
    QSignalSpy spy(watch.get(), &StoreWatch::changed);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(ids(watch->value()), QStringList({ "good" }));
    // Reading the damaged row by its id gives no conversation instead of throwing, in line with
    // its absence from the list.
    EXPECT_FALSE(await(store->get(QStringLiteral("bad"))).has_value());
}

TEST_F(ConversationStoreTest, AnUnreadableSettingsRowKeepsItsReadableFieldsThroughASave)
{
    // These are the values a later read is compared with. A reader that gave up on the whole row
    // and returned defaults would lose them, and the next save would then make that loss
    // permanent.
    const ConversationSettings chosen = ConversationSettings::forNew(QStringLiteral("c"))
                                            .copyWith({ .title = QStringLiteral("我的标题"),
                                                .systemPrompt = QStringLiteral("你是一位诗人"),
                                                .temperature = 0.3,
                                                .model = QStringLiteral("deepseek-pro"),
                                                .groupRounds = 5 });
    await(store->saveSettings(chosen));
    // One column to damage and the text to put there. The expectations are the same for all cases:
    // the fields not named here must survive.
    struct Case {
        const char* column;
        const char* value;
    };
    // The first two values are not numbers at all; the third can be parsed as one but is far
    // beyond the range of a 64-bit integer.
    const Case cases[] = {
        { "keep_recent_count", "many" },
        { "updated_at", "yesterday" },
        { "thinking_effort", "1e300" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Saved again on each pass so that the column damaged by the previous case is whole, and a
        // failure can be put down to the current column alone.
        await(store->saveSettings(chosen));
        // The column name is filled in with arg() because identifiers cannot be bound. No WHERE is
        // needed: "c" is the one conversation this test saves settings for.
        await(db->execute(
            QStringLiteral("UPDATE conversation_settings SET %1 = ?").arg(QLatin1String(c.column)),
            { QString::fromUtf8(c.value) }));

        const ConversationSettings read = await(store->getSettings(QStringLiteral("c")));
        EXPECT_EQ(read.conversationId(), QStringLiteral("c"));
        EXPECT_EQ(read.title(), QStringLiteral("我的标题"));
        EXPECT_EQ(read.systemPrompt(), QStringLiteral("你是一位诗人"));
        EXPECT_DOUBLE_EQ(read.temperature(), 0.3);
        EXPECT_EQ(read.model(), QStringLiteral("deepseek-pro"));
        EXPECT_EQ(read.groupRounds(), 5);

        // A change of another field saved over it keeps them all.
        await(store->saveSettings(read.copyWith({ .autoMemory = false })));
        // Reads the row back after a save that started from the damaged read. Had that read
        // dropped a field, the save would have written the loss into the row and it would show
        // here.
        const ConversationSettings again = await(store->getSettings(QStringLiteral("c")));
        EXPECT_EQ(again.systemPrompt(), QStringLiteral("你是一位诗人"));
        EXPECT_EQ(again.model(), QStringLiteral("deepseek-pro"));
        EXPECT_FALSE(again.autoMemory());
    }
}

} // namespace
