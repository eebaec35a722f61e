/*
 * Runs the shared chat providers against a SQLite database, from the opening of the stores to the
 * live entries that give out their rows. The fixture replaces the database, identity and deletion
 * log providers and counts how often the database is asked for. Stores open on that one
 * connection, entries follow their store, and invalidating the database closes both, so that the
 * next read builds new ones. Entries load and refresh asynchronously; after a write the tests
 * therefore wait through valueOf, eventually or waitUntil, and look directly just where an
 * immediate effect is the point.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/store_schema.h"
#include "data/store/table_follow.h"
#include "providers/live_binding.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const QString kDevice = QStringLiteral("dev-test");

class SharedChatProvidersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests expect exact row counts, so this file has to start without rows from an
        // earlier test.
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
        container = std::make_unique<di::ProviderContainer>();
        // Like the app's provider: the same connection on every read, also after an invalidation.
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                // Counts runs of the provider, not queries, and comes before the failure check, so
                // a failed attempt counts too.
                ++databaseReads;
                // Thrown inside the coroutine, so the error travels in the returned task to
                // whoever awaits it.
                if (failDatabase)
                    throw std::runtime_error("disk unavailable");
                // The fixture keeps its own reference, so the connection outlives the container's
                // hold on it when the provider is invalidated.
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            co_return LocalIdentity { kDevice, QStringLiteral("Test") };
        });
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
    }

    // Waits for the entry's answer and returns it. If the entry is stale after a write, the wait
    // lasts until the new read is in, so a test may call this straight after a write. If the entry
    // failed, its error is thrown here.
    template <class T> static T valueOf(const std::shared_ptr<LiveValue<T>>& live)
    {
        return await(firstValue(live));
    }

    // Waits until the entry's value satisfies `pred`.
    template <class T, class P> static bool eventually(const std::shared_ptr<LiveValue<T>>& live, P pred)
    {
        // An entry without a value counts as not ready, so the predicate does not run on one. The
        // result is false when the time runs out, so the caller has to check it.
        return waitUntil([&] { return live->hasValue() && pred(live->value()); });
    }

    ImportantMemory memory(const QString& conversationId, const QString& summary)
    {
        return ImportantMemory::create(conversationId, kDevice, summary, {}, 0.5);
    }

    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    // Declared after the connection and the deletion log and therefore destroyed before them. The
    // override gives out a plain pointer to the log, which must outlive what the container built
    // with it.
    std::unique_ptr<di::ProviderContainer> container;
    int databaseReads = 0;
    bool failDatabase = false;
};

// Four stores are opened and two of them read again, yet the database provider may run just once.
// The comparisons are between shared pointers, so equal means the same object.
TEST_F(SharedChatProvidersTest, StoresOpenOnceOnTheOneConnection)
{
    auto memories = await(container->readAsync(memoryStoreProvider));
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto messages = await(container->readAsync(messageStoreProvider));
    auto views = await(container->readAsync(compactionViewStoreProvider));
    EXPECT_EQ(await(container->readAsync(memoryStoreProvider)), memories);
    EXPECT_EQ(await(container->readAsync(messageStoreProvider)), messages);
    EXPECT_EQ(databaseReads, 1);
    // The test creates no tables itself, so the columns show that the schema is set up on the way
    // to an open store. Adding a column to either table means changing its number here.
    EXPECT_EQ(await(db->tableInfo(QStringLiteral("compaction_views"))).size(), 9);
    EXPECT_EQ(await(db->tableInfo(QStringLiteral("important_memories"))).size(), 15);
    EXPECT_TRUE(conversations && views);
}

TEST_F(SharedChatProvidersTest, TheFirstMessageListReadPrunesIdenticalConflicts)
{
    const QString conv = QStringLiteral("conv-1");
    // The schema is made by hand because the rows must be in place before the message store first
    // opens. With the usual order, the store would open on empty tables and find nothing to prune.
    await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
    const ChatMessage same = ChatMessage::create(QStringLiteral("same"), conv, kDevice, MessageRole::user);
    await(db->insert(QStringLiteral("chat_messages"), same.toRow()));
    // Both sides are the same message, the second one merely touched by another device, so there
    // is nothing for a user to decide and the record can go.
    const ConflictRecord identical(same.id(), conv, same, same.touch(QStringLiteral("dev-other")),
        same.createdAt(), std::nullopt, std::nullopt, ConflictStatus::pending);
    await(db->insert(QStringLiteral("conflict_records"), identical.toRow()));

    EXPECT_EQ(valueOf(container->get(messagesProvider, conv)).size(), 1);
    EXPECT_TRUE(await(db->query(QStringLiteral("conflict_records"))).isEmpty());
    // Later reads of any conversation reuse the open store.
    auto store = await(container->readAsync(messageStoreProvider));
    EXPECT_TRUE(valueOf(container->get(messagesProvider, QStringLiteral("conv-2"))).isEmpty());
    EXPECT_EQ(await(container->readAsync(messageStoreProvider)), store);
    EXPECT_EQ(databaseReads, 1);
}

TEST_F(SharedChatProvidersTest, InvalidatingTheDatabaseRebuildsStoresAndTheirEntries)
{
    const QString conv = QStringLiteral("conv-1");
    auto store = await(container->readAsync(memoryStoreProvider));
    auto entry = container->get(memoriesProvider, conv);
    // The empty list is read first, so the entry is already following the store when the row is
    // written and has to pick it up by itself.
    EXPECT_TRUE(valueOf(entry).isEmpty());
    await(store->insertOrMerge(memory(conv, QStringLiteral("before"))));
    ASSERT_TRUE(eventually(entry, [](const auto& list) { return list.size() == 1; }));

    QStringList invalidated;
    container->onInvalidated(
        memoriesProvider, container.get(), [&](const QString& key) { invalidated << key; });
    bool oldStoreClosed = false;
    // The test still holds the old store, so the store cannot be destroyed yet. The signal
    // therefore shows that the invalidation closes it explicitly.
    QObject::connect(store.get(), &ImportantMemoryStore::closed, [&] { oldStoreClosed = true; });

    // A restored backup: rows written behind the stores' backs, then the database invalidated.
    await(db->insert(QStringLiteral("important_memories"), memory(conv, QStringLiteral("restored")).toRow()));
    container->invalidate(databaseProvider);

    // Nothing is awaited between the invalidation and these checks: closing the store and the
    // entry and reporting the key must happen within the call.
    EXPECT_TRUE(oldStoreClosed);
    EXPECT_EQ(invalidated, QStringList { conv });
    EXPECT_TRUE(entry->isClosed());
    auto rebuilt = container->get(memoriesProvider, conv);
    // The old entry is still held here, so its address cannot be reused and a different pointer
    // does mean a new object.
    EXPECT_NE(rebuilt, entry);
    // The two rows are "before", written through the old store, and "restored", inserted directly.
    EXPECT_EQ(valueOf(rebuilt).size(), 2);
    auto newStore = await(container->readAsync(memoryStoreProvider));
    EXPECT_NE(newStore, store);
    // A new store on the old connection: the override returns the same database on both reads.
    EXPECT_EQ(std::static_pointer_cast<SqliteImportantMemoryStore>(newStore)->database(), db);

    // The new entry follows the new store.
    await(newStore->insertOrMerge(memory(conv, QStringLiteral("after"))));
    EXPECT_TRUE(eventually(rebuilt, [](const auto& list) { return list.size() == 3; }));
}

TEST_F(SharedChatProvidersTest, ARestoredDatabaseReachesTheMessageAndConversationLists)
{
    const QString conv = QStringLiteral("conv-1");
    auto messages = container->get(messagesProvider, conv);
    auto conversations = container->read(conversationsProvider);
    auto conflicts = container->read(conflictsProvider);
    // The three lists are read while empty, so the rows added below can reach the new entries only
    // by a fresh read after the invalidation.
    EXPECT_TRUE(valueOf(messages).isEmpty());
    EXPECT_TRUE(valueOf(conversations).isEmpty());
    EXPECT_TRUE(valueOf(conflicts).isEmpty());

    await(db->insert(
        QStringLiteral("conversations"), Conversation::create(conv, QStringLiteral("restored")).toRow()));
    await(db->insert(QStringLiteral("chat_messages"),
        ChatMessage::create(QStringLiteral("restored"), conv, kDevice, MessageRole::user).toRow()));
    container->invalidate(databaseProvider);

    EXPECT_TRUE(messages->isClosed());
    EXPECT_TRUE(conversations->isClosed());
    EXPECT_EQ(valueOf(container->get(messagesProvider, conv)).size(), 1);
    EXPECT_EQ(valueOf(container->read(conversationsProvider)).size(), 1);
    EXPECT_TRUE(valueOf(container->read(conflictsProvider)).isEmpty());
    // One read for the stores opened before the invalidation and one for those opened after it.
    // The three lists share them instead of adding their own.
    EXPECT_EQ(databaseReads, 2);
}

// Gives up the outside reference to an entry and looks whether the container still keeps it.
// Entries that belong to a conversation must survive, because the state or the loaded rows are
// wanted again on return, while a search entry must go with its last holder.
TEST_F(SharedChatProvidersTest, ConversationDataEntriesStayWhileSearchEntriesGoWithTheirHolders)
{
    struct Case {
        const char* name;
        // Returning the common QObject base lets entries with different value types share one
        // table.
        std::function<std::shared_ptr<QObject>(di::ProviderContainer&)> get;
        bool kept;
    };
    const QString conv = QStringLiteral("conv-1");
    const Case cases[] = {
        { "messages", [&](di::ProviderContainer& c) { return c.get(messagesProvider, conv); }, true },
        { "memories", [&](di::ProviderContainer& c) { return c.get(memoriesProvider, conv); }, true },
        { "settings", [&](di::ProviderContainer& c) { return c.get(settingsProvider, conv); }, true },
        { "summary", [&](di::ProviderContainer& c) { return c.get(summaryProvider, conv); }, true },
        { "compaction view", [&](di::ProviderContainer& c) { return c.get(compactionViewProvider, conv); },
            true },
        { "sending flag", [&](di::ProviderContainer& c) { return c.get(sendingInProgressProvider, conv); },
            true },
        { "drafts", [&](di::ProviderContainer& c) { return c.get(draftAttachmentsProvider, conv); }, true },
        { "search",
            [&](di::ProviderContainer& c) { return c.get(messageSearchProvider, QStringLiteral("hi")); },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QObject> first = c.get(*container);
        QObject* address = first.get();
        // Watches without owning: the pointer turns null once the object is destroyed. A shared
        // pointer here would keep the entry alive and spoil the check.
        QPointer<QObject> watched(address);
        first.reset();
        // Gives a deletion that was queued on the event loop the chance to run.
        pumpEvents(std::chrono::milliseconds(10));
        EXPECT_EQ(!watched.isNull(), c.kept);
        // The address is compared just for kept entries. After a destruction a new entry could
        // land on the same address, so the comparison would prove nothing.
        if (c.kept) {
            EXPECT_EQ(c.get(*container).get(), address);
        }
    }
}

TEST_F(SharedChatProvidersTest, ValueEntriesFollowEveryWriteToTheirRowWhoeverMakesIt)
{
    const QString conv = QStringLiteral("conv-1");
    auto settings = container->get(settingsProvider, conv);
    auto summary = container->get(summaryProvider, conv);
    auto view = container->get(compactionViewProvider, conv);
    // Without a stored row the settings still read as a value for this conversation, whereas the
    // view and the summary read as nullopt. Callers have to handle the two cases differently.
    const ConversationSettings defaults = valueOf(settings);
    EXPECT_EQ(defaults.conversationId(), conv);
    EXPECT_FALSE(valueOf(view).has_value());
    EXPECT_FALSE(valueOf(summary).has_value());

    auto store = await(container->readAsync(conversationStoreProvider));
    auto views = await(container->readAsync(compactionViewStoreProvider));
    // The store's own writes: the entry is stale from the write on, and a read made after the
    // write finds what it wrote; nobody invalidates anything. Whether the entry's own re-read has
    // already landed when the write's await returns depends on how fast the worker ran; until it
    // has, the last value stays shown.
    await(store->saveSettings(defaults.copyWith({ .systemPrompt = QStringLiteral("be brief") })));
    // Both outcomes are accepted, but not an entry that counts as current and still holds the old
    // prompt; the else branch catches that one.
    if (settings->isStale())
        EXPECT_EQ(settings->value().systemPrompt(), defaults.systemPrompt()) << "the last value stays shown";
    else
        EXPECT_EQ(settings->value().systemPrompt(), QStringLiteral("be brief"));
    EXPECT_EQ(valueOf(settings).systemPrompt(), QStringLiteral("be brief"));
    await(store->saveSummary(SessionSummary::create(conv, kDevice, 3, QStringLiteral("first words"))));
    EXPECT_EQ(valueOf(summary)->summaryText(), QStringLiteral("first words"));
    await(views->save(CompactionView::create(
        conv, kDevice, {}, { QStringLiteral("m1") }, CompressionLevel::light, QStringLiteral("folded"))));
    // One folded message id, "m1", gives a count of 1.
    EXPECT_EQ(valueOf(view)->foldedCount(), 1);

    // Rows written behind the stores' backs, as a restore's or a merge's own SQL writes them.
    await(db->execute(QStringLiteral("UPDATE conversation_settings SET system_prompt = 'restored'")));
    // The statements name no conversation and pass by the stores, yet the entries must notice
    // them. The deletion has to turn the view back into nullopt, not leave the last value.
    await(db->execute(QStringLiteral("UPDATE session_summaries SET summary_text = 'theirs'")));
    await(db->execute(QStringLiteral("DELETE FROM compaction_views")));
    EXPECT_EQ(valueOf(settings).systemPrompt(), QStringLiteral("restored"));
    EXPECT_EQ(valueOf(summary)->summaryText(), QStringLiteral("theirs"));
    EXPECT_FALSE(valueOf(view).has_value());
    EXPECT_EQ(container->get(settingsProvider, conv), settings) << "the same entry, read again";
}

// Holds entries of two conversations, writes to one of them and counts the change signals of both.
// A changed signal stands for a finished read, so a count of 0 for the quiet conversation means
// that the writes caused no new result there.
TEST_F(SharedChatProvidersTest, AWriteIsReadAgainOnlyByTheEntriesOfItsConversation)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LiveValueBase>(const QString&)> entry;
    };
    const Case cases[] = {
        { "messages", [&](const QString& id) { return container->get(messagesProvider, id); } },
        { "memories", [&](const QString& id) { return container->get(memoriesProvider, id); } },
        { "settings", [&](const QString& id) { return container->get(settingsProvider, id); } },
        { "summary", [&](const QString& id) { return container->get(summaryProvider, id); } },
        { "compaction view", [&](const QString& id) { return container->get(compactionViewProvider, id); } },
    };
    const QString quiet = QStringLiteral("conv-quiet");
    const QString busy = QStringLiteral("conv-busy");
    // Both maps are declared before the context object of the connections that fill them. That
    // object is destroyed first and cuts the connections, so no signal can reach a map that is
    // gone.
    std::map<std::string, int> quietReads;
    std::map<std::string, int> busyReads;
    std::vector<std::shared_ptr<LiveValueBase>> held;
    // Each case adds two entries, quiet and then busy. The counting loop below works out from the
    // index whose entry it has, so this order must stay.
    for (const Case& c : cases) {
        for (const QString& id : { quiet, busy })
            held.push_back(c.entry(id));
    }
    // Their first reads, each awaited (a busy machine may take longer than any fixed pause).
    std::vector<int> firstReads(held.size(), 0);
    {
        // The context object for these connections. It goes at the end of the block and takes them
        // with it, so later signals no longer touch the first counts.
        QObject first;
        for (size_t i = 0; i < held.size(); ++i)
            QObject::connect(
                held[i].get(), &LiveValueBase::changed, &first, [&firstReads, i] { ++firstReads[i]; });
        ASSERT_TRUE(waitUntil(
            [&] { return std::all_of(firstReads.begin(), firstReads.end(), [](int n) { return n > 0; }); },
            std::chrono::seconds(20)));
        // Lets a late repeat of the first reads arrive here, before the real counting starts.
        pumpEvents(std::chrono::milliseconds(100));
    }
    // The counts go with this test; the entries stay with the container, which closes them later.
    QObject counting;
    for (size_t i = 0; i < held.size(); ++i) {
        // Even indexes are quiet and odd ones busy. Index 5, for example, is odd and so busy, and
        // 5 / 2 = 2 picks "settings".
        std::map<std::string, int>& reads = i % 2 ? busyReads : quietReads;
        QObject::connect(held[i].get(), &LiveValueBase::changed, &counting,
            [&reads, name = cases[i / 2].name] { ++reads[name]; });
    }

    // A reply streamed and stored in the busy conversation, with its memory point, a summary and a
    // compression: the quiet conversation's screens read nothing.
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto messages = await(container->readAsync(messageStoreProvider));
    auto memories = await(container->readAsync(memoryStoreProvider));
    auto views = await(container->readAsync(compactionViewStoreProvider));
    for (int i = 0; i < 5; ++i)
        await(messages->insertOrMerge(
            ChatMessage::create(QStringLiteral("part %1").arg(i), busy, kDevice, MessageRole::assistant)));
    await(memories->insertOrMerge(memory(busy, QStringLiteral("busy point"))));
    await(conversations->saveSettings(ConversationSettings::forNew(busy)));
    await(conversations->saveSummary(SessionSummary::create(busy, kDevice, 5, QStringLiteral("busy"))));
    await(views->save(
        CompactionView::create(busy, kDevice, {}, { QStringLiteral("x") }, CompressionLevel::light, {})));
    // Waits for the busy side first, so the quiet side is judged after the writes are known to
    // have reached the entries. Looking up a name that has not been counted yet inserts a 0, so
    // the comparison is valid from the start.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(
                std::begin(cases), std::end(cases), [&](const Case& c) { return busyReads[c.name] > 0; });
        },
        std::chrono::seconds(20)));
    // Time for any read the quiet conversation would make.
    pumpEvents(std::chrono::milliseconds(400));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quietReads[c.name], 0);
        EXPECT_GE(busyReads[c.name], 1);
    }
    // The five messages, written one after the other, are read once after they went quiet.
    EXPECT_EQ(busyReads["messages"], 1);
}

TEST_F(SharedChatProvidersTest, AStoreThatCannotOpenFailsItsEntries)
{
    // Set before the first get, since a database that was already provided would be reused and the
    // failure would not occur.
    failDatabase = true;
    auto entry = container->get(memoriesProvider, QStringLiteral("conv-1"));
    ASSERT_TRUE(waitUntil([&] { return entry->hasError(); }));
    // The exception's text has to arrive unchanged, through the store provider and into the entry.
    EXPECT_EQ(entry->errorText(), QStringLiteral("disk unavailable"));
    // The settings come from a different store than the memories, so this shows the failure on a
    // second path, here as an exception from the wait.
    EXPECT_THROW(valueOf(container->get(settingsProvider, QStringLiteral("conv-1"))), std::runtime_error);
}

TEST_F(SharedChatProvidersTest, ConversationAndGroupMemoryListsFollowTheirStores)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto memories = await(container->readAsync(memoryStoreProvider));
    const Conversation a = Conversation::create(QStringLiteral("conv-a"), QStringLiteral("A"));
    const Conversation b = Conversation::create(QStringLiteral("conv-b"), QStringLiteral("B"));
    // conv-a is listed twice, but the lists expected below hold "a1" once: a repeated member must
    // not repeat its memories.
    const Conversation group = Conversation::create(QStringLiteral("conv-g"), QStringLiteral("G"), true,
        { QStringLiteral("conv-a"), QStringLiteral("conv-b"), QStringLiteral("conv-a") });
    for (const Conversation& c : { a, b, group })
        await(conversations->upsert(c));
    await(memories->insertOrMerge(memory(group.id(), QStringLiteral("g1"))));
    await(memories->insertOrMerge(memory(b.id(), QStringLiteral("b1"))));

    auto list = container->read(conversationsProvider);
    EXPECT_EQ(valueOf(list).size(), 3);

    auto joined = container->get(groupMemoriesProvider, group.id());
    // Keeps the order of the list, because the comparisons check it too. The group's own memories
    // come first and then those of its members in member order: "a1" is written after "b1" and
    // still stands before it.
    const auto summaries = [](const QList<ImportantMemory>& l) {
        QStringList out;
        for (const ImportantMemory& m : l)
            out << m.summary();
        return out;
    };
    EXPECT_EQ(summaries(valueOf(joined)), (QStringList { QStringLiteral("g1"), QStringLiteral("b1") }));
    await(memories->insertOrMerge(memory(a.id(), QStringLiteral("a1"))));
    EXPECT_TRUE(eventually(joined, [&](const auto& l) {
        return summaries(l)
            == QStringList { QStringLiteral("g1"), QStringLiteral("a1"), QStringLiteral("b1") };
    }));

    await(conversations->upsert(Conversation::create(QStringLiteral("conv-c"), QStringLiteral("C"))));
    EXPECT_TRUE(eventually(list, [](const auto& l) { return l.size() == 4; }));

    // A member added to the group (here or by a sync) brings its memories into the group's list.
    await(memories->insertOrMerge(memory(QStringLiteral("conv-c"), QStringLiteral("c1"))));
    // "c1" is already stored when conv-c joins, so no memory write follows and the change of
    // members alone must bring it in. The new member list is built from the stored one, which
    // keeps the members already there.
    await(conversations->edit(group.id(), [](const Conversation& stored) {
        return Conversation::Changes { .memberIds
            = stored.memberIds() + QStringList { QStringLiteral("conv-c") } };
    }));
    EXPECT_TRUE(eventually(joined, [&](const auto& l) {
        return summaries(l)
            == QStringList { QStringLiteral("g1"), QStringLiteral("a1"), QStringLiteral("b1"),
                   QStringLiteral("c1") };
    }));
}

TEST_F(SharedChatProvidersTest, AReadIssuedBeforeAWriteNeverEndsTheWaitForIt)
{
    // A value read in two jobs, as the search reads its hits and then the conversations: a
    // write queued between them is half in what that read yields.
    await(db->execute(QStringLiteral("CREATE TABLE tally (n INTEGER)")));
    using Pair = QPair<int, int>;
    // Holds the write that starts inside the reader, so that the test can await its end later.
    std::optional<QCoro::Task<void>> between;
    bool writeBetween = false;
    // A coroutine lambda reaches its captures through the lambda object, which must outlive the
    // running task. This one is a named local, and the reader carries its own copy of it.
    auto count = [db = db]() -> QCoro::Task<int> {
        // The query is issued as soon as count() is called, before the first suspension. That
        // fixes its place ahead of a write issued right after the call.
        auto reading = db->rawQuery(QStringLiteral("SELECT count(*) FROM tally"));
        const SqlRows rows = co_await std::move(reading);
        co_return rows.first().first().toInt();
    };
    auto reader = [&, count]() -> QCoro::Task<Pair> {
        auto first = count();
        // The exchange clears the flag as it reads it, so one run of the reader gets a write
        // between its two counts. That run counts 1, then row 2 goes in, then it counts 2 and
        // yields (1, 2). The read after it yields (2, 2).
        if (std::exchange(writeBetween, false))
            between.emplace(db->execute(QStringLiteral("INSERT INTO tally VALUES (2)")));
        const int before = co_await std::move(first);
        auto second = count();
        const int after = co_await std::move(second);
        co_return Pair(before, after);
    };
    auto live = std::make_shared<LiveValue<Pair>>();
    auto watch = std::make_shared<StoreValueWatch<Pair>>(reader, -1);
    TableFollow::follow(*db, watch.get(), { QStringLiteral("tally") });
    // Connected before start, so the first value cannot come out while the entry is not yet
    // listening.
    LiveBinding::connectWatch(watch.get(), live.get());
    watch->start();
    live->holdSource(watch);
    EXPECT_EQ(valueOf(live), Pair(0, 0));

    QList<Pair> published;
    QObject::connect(live.get(), &LiveValueBase::changed, [&] {
        // Stale values are left out: an entry may go on showing its last value while it reads
        // again. What matters is what it presents as current.
        if (live->hasValue() && !live->isStale())
            published << live->value();
    });
    writeBetween = true;
    await(db->execute(QStringLiteral("INSERT INTO tally VALUES (1)")));
    // Asked after the first write: the answer holds it, and the second as soon as it is heard.
    EXPECT_EQ(valueOf(live), Pair(2, 2));
    ASSERT_TRUE(between.has_value());
    await(std::move(*between));
    // Exactly one element: the half-read (1, 2) must not have been published as current on the way
    // to (2, 2).
    EXPECT_EQ(published, QList<Pair> { Pair(2, 2) }) << "nothing half-read is given out as current";

    // A group's list joins the memories of its members: one write reaching two of them is given
    // out once both have read it.
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto memories = await(container->readAsync(memoryStoreProvider));
    const Conversation group = Conversation::create(QStringLiteral("conv-g"), QStringLiteral("G"), true,
        { QStringLiteral("conv-a"), QStringLiteral("conv-b") });
    await(conversations->upsert(group));
    await(memories->insertOrMerge(memory(QStringLiteral("conv-a"), QStringLiteral("a"))));
    await(memories->insertOrMerge(memory(QStringLiteral("conv-b"), QStringLiteral("b"))));
    auto joined = container->get(groupMemoriesProvider, group.id());
    EXPECT_EQ(valueOf(joined).size(), 2);
    // One statement adds "!" to the rows of both members. A list of "a!" and "b" would mix the
    // states before and after it.
    await(db->execute(QStringLiteral("UPDATE important_memories SET summary = summary || '!'")));
    QStringList summaries;
    for (const ImportantMemory& m : valueOf(joined))
        summaries << m.summary();
    EXPECT_EQ(summaries, (QStringList { QStringLiteral("a!"), QStringLiteral("b!") }));
}

TEST_F(SharedChatProvidersTest, SearchTrimsTheQueryAndSkipsTheStoresForBlanks)
{
    auto blank = container->get(messageSearchProvider, QStringLiteral("  "));
    // Looked at without waiting: a blank query must have its empty answer as soon as the entry is
    // made.
    ASSERT_TRUE(blank->hasValue());
    EXPECT_TRUE(blank->value().isEmpty());
    // Asks whether the store was built without building it, and the count of 0 confirms that the
    // database was not touched either.
    EXPECT_FALSE(container->hasValue(messageStoreProvider));
    EXPECT_EQ(databaseReads, 0);

    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto messages = await(container->readAsync(messageStoreProvider));
    await(conversations->upsert(Conversation::create(QStringLiteral("conv-1"), QStringLiteral("猫咪日记"))));
    await(conversations->upsert(Conversation::create(QStringLiteral("conv-2"), QStringLiteral("other"))));
    await(messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("I like cats"), QStringLiteral("conv-2"), kDevice, MessageRole::user)));

    auto spaced = container->get(messageSearchProvider, QStringLiteral(" cats "));
    auto plain = container->get(messageSearchProvider, QStringLiteral("cats"));
    // The query as typed is the key, so " cats " and "cats" are two entries. Trimming comes after
    // that, and both find the same message.
    EXPECT_NE(spaced, plain);
    const QList<SearchGroup> groups = valueOf(spaced);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().conversationId, QStringLiteral("conv-2"));
    EXPECT_EQ(groups.first().hits.first().snippet, QStringLiteral("I like cats"));
    EXPECT_EQ(valueOf(plain).size(), 1);

    const QList<SearchGroup> byTitle = valueOf(container->get(messageSearchProvider, QStringLiteral("猫咪")));
    ASSERT_EQ(byTitle.size(), 1);
    // A match in the title is enough for a group, which then has no message hits. Code that shows
    // a group must not rely on a first hit.
    EXPECT_TRUE(byTitle.first().hits.isEmpty());

    // An open search finds what is written while it is open.
    await(messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("more cats"), QStringLiteral("conv-1"), kDevice, MessageRole::user)));
    // Hits are grouped by conversation: the new message lies in conv-1 and the earlier one in
    // conv-2, so one group becomes two.
    EXPECT_TRUE(eventually(plain, [](const QList<SearchGroup>& g) { return g.size() == 2; }));
}

TEST_F(SharedChatProvidersTest, InterfaceStateStartsEmptyAndKeepsWhatWasSet)
{
    EXPECT_EQ(container->read(currentConversationIdProvider), QString());
    const QString conv = QStringLiteral("conv-1");
    // Read without waiting: these entries hold plain state and have a value from the start.
    EXPECT_FALSE(container->get(sendingInProgressProvider, conv)->value());
    EXPECT_TRUE(container->get(draftAttachmentsProvider, conv)->value().isEmpty());

    const DraftAttachment a { QStringLiteral("/tmp/a.png"), QStringLiteral("a.png") };
    const DraftAttachment renamed { QStringLiteral("/tmp/a.png"), QStringLiteral("b.png") };
    // Equality covers the name as well as the path, so the same file under another name is a
    // different draft.
    EXPECT_FALSE(a == renamed);
    EXPECT_TRUE(a == (DraftAttachment { QStringLiteral("/tmp/a.png"), QStringLiteral("a.png") }));
    container->get(sendingInProgressProvider, conv)->publish(true);
    // The list is kept as given. The repeated draft and the renamed one both stay, which makes the
    // three counted below.
    container->get(draftAttachmentsProvider, conv)->publish({ a, a, renamed });

    // Another conversation has its own state; switching back finds it unchanged.
    EXPECT_FALSE(container->get(sendingInProgressProvider, QStringLiteral("conv-2"))->value());
    // The test kept no reference after publishing, so the value is still there because the
    // container holds on to the entry.
    EXPECT_TRUE(container->get(sendingInProgressProvider, conv)->value());
    EXPECT_EQ(container->get(draftAttachmentsProvider, conv)->value().size(), 3);
}

} // namespace
