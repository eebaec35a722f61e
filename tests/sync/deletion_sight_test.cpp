#include "base/clock.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "support/test_home.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <gtest/gtest.h>

// A conversation's deletion takes exactly what its device had seen of everything the
// conversation owns, and keeps whatever another device wrote there after the deletion or without
// seeing it, with the conversation itself. Two devices, each acting on its own in turn: A and B
// share c1 (a group chat with a message, a memory point, a summary, settings, a compaction view,
// and a title, pin and members set); B's user deletes c1; A writes one kind of row of c1, either
// after that deletion or before it, unseen by B; then the two sync, in both orders. Each sync is
// what both paths do: the other's snapshot merged, its deletion log joined to ours, the log
// replayed.
namespace {

const QString kC1 = QStringLiteral("c1");

class DeletionSightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(time);
        time->setMs(kStart);
        // Two fresh devices each time, also when a case starts them again.
        const QDir home(TestHomeListener::home());
        ++round;
        a = SyncDevice::open(QStringLiteral("dev-sight-a"), home.filePath(QStringLiteral("a%1").arg(round)));
        b = SyncDevice::open(QStringLiteral("dev-sight-b"), home.filePath(QStringLiteral("b%1").arg(round)));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // `into` takes `from`'s data and deletion log, and replays the log, as a sync does.
    static void sync(SyncDevice& from, SyncDevice& into)
    {
        const MergeReport report = await(into.merger->mergeFromSnapshot(from.writeSnapshot()));
        ASSERT_FALSE(report.error) << report.error->toStdString();
        KillerFile merged(into.log->current().records());
        merged.merge(from.log->current());
        await(into.log->replaceWith(merged));
        const KillerFile tombstones = into.log->current();
        KillerReplayService replay(into.conversations, into.messages, into.memories);
        await(replay.replay(&tombstones, into.id));
    }

    // c1 with one row of every kind, written on A and synced to B.
    void share()
    {
        Conversation::Fields f
            = Conversation::create(kC1, QStringLiteral("初始"), true, { QStringLiteral("m1") }).fields();
        await(a->conversations->upsert(Conversation(std::move(f))));
        at(kStart + 100);
        await(a->conversations->edit(kC1, [](const Conversation&) {
            return Conversation::Changes {
                .title = QStringLiteral("共享"), .pinned = true, .memberIds = QStringList { "m1", "m2" }
            };
        }));
        await(a->messages->insertOrMerge(said(*a, "msg-1", QStringLiteral("你好"))));
        await(a->memories->insertOrMerge(memory(*a, QStringLiteral("mem-1"), QStringLiteral("喜欢猫"))));
        await(a->conversations->saveSummary(summary(*a, QStringLiteral("摘要一"))));
        await(a->conversations->saveSettings(
            ConversationSettings::forNew(kC1).copyWith({ .systemPrompt = QStringLiteral("提示一") })));
        await(a->views->save(view(*a, QStringLiteral("view-1"))));
        sync(*a, *b);
        sync(*b, *a);
    }

    void at(qint64 ms) { time->setMs(ms); }

    // `base` written again by `device`: one past everything the device has written.
    VectorClock tick(SyncDevice& device, const VectorClock& base = {})
    {
        qint64& counter = written[device.id];
        counter = std::max({ counter, base.counter(device.id), qint64(1000) }) + 1;
        Json entry = Json::object();
        entry[device.id.toStdString()] = counter;
        return base.merge(VectorClock::fromJson(entry));
    }
    ChatMessage said(SyncDevice& device, const char* id, const QString& text)
    {
        return ChatMessage::create(text, kC1, device.id, MessageRole::user, { .id = QString::fromLatin1(id) })
            .copyWith({ .versionVector = tick(device) });
    }

    // A memory point as a device writes it: its vector ticks the device's one counter.
    ImportantMemory memory(SyncDevice& device, const QString& id, const QString& text)
    {
        ImportantMemory::Fields f
            = ImportantMemory::create(kC1, device.id, text, { QStringLiteral("标签") }, 0.6).fields();
        f.id = id;
        f.versionVector = tick(device);
        f.editVector = f.versionVector;
        return ImportantMemory(std::move(f));
    }
    SessionSummary summary(SyncDevice& device, const QString& text)
    {
        return SessionSummary::create(kC1, device.id, 1, text).copyWith({ .versionVector = tick(device) });
    }
    CompactionView view(SyncDevice& device, const QString& id)
    {
        CompactionView::Fields f = CompactionView::create(
            kC1, device.id, {}, { QStringLiteral("msg-1") }, CompressionLevel::medium, QStringLiteral("压缩"))
                                       .fields();
        f.viewId = id;
        return CompactionView(std::move(f));
    }

    int count(SyncDevice& device, const QString& sql) { return device.count(sql); }
    int rowsOf(SyncDevice& device, const char* table, const char* where = "1")
    {
        return device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE conversation_id = 'c1' AND %2")
                                .arg(QLatin1String(table), QLatin1String(where)));
    }
    bool liveMessage(SyncDevice& device, const char* id)
    {
        return device.count(
                   QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE id = '%1' AND deleted = 0")
                       .arg(QLatin1String(id)))
            == 1;
    }
    bool liveMemory(SyncDevice& device, const char* id)
    {
        return device.count(
                   QStringLiteral("SELECT COUNT(*) FROM important_memories WHERE id = '%1' AND deleted = 0")
                       .arg(QLatin1String(id)))
            == 1;
    }

    static constexpr qint64 kStart = 1'800'000'000'000;
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(kStart);
    int round = 0;
    // The one counter each device's writes tick, whatever the table (messages, memory points,
    // summaries), as the app keeps it; far above the per-row counters of the stores' own ticks.
    QHash<QString, qint64> written;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

// The kinds of row A writes in c1, each with what must be found afterwards where c1 stays.
enum class Kind { message, newMemory, editedMemory, summary, settings, view, title, pin, members };

struct Row {
    const char* name;
    Kind kind;
};

const Row kRows[] = {
    { "a message", Kind::message },
    { "a new memory point", Kind::newMemory },
    { "the memory point edited", Kind::editedMemory },
    { "a new summary", Kind::summary },
    { "a memory setting", Kind::settings },
    { "a new compaction view", Kind::view },
    { "a rename", Kind::title },
    { "an unpin", Kind::pin },
    { "a member removed", Kind::members },
};

TEST_F(DeletionSightTest, EveryOwnedRowWrittenUnseenStaysAndEverythingSeenGoes)
{
    enum class When { covered, afterTheDeletion, withoutSeeingIt };
    for (const Row& row : kRows) {
        for (const When when : { When::covered, When::afterTheDeletion, When::withoutSeeingIt }) {
            for (const bool deleterSyncsFirst : { true, false }) {
                if (when == When::covered && row.kind != Kind::message)
                    continue; // one row says it: with nothing new, everything goes
                const char* whenName = when == When::covered ? "nothing written since"
                    : when == When::afterTheDeletion         ? "written after the deletion"
                                                             : "written without seeing it";
                SCOPED_TRACE(std::string(row.name) + ", " + whenName
                    + (deleterSyncsFirst ? ", B syncs first" : ", A syncs first"));
                TearDown();
                SetUp();
                share();
                // A's clock runs behind B's: whenever A writes, its stamps are earlier than the
                // rename B makes just before deleting.
                const qint64 clockA = kStart + 10'000;
                const qint64 clockB = kStart + 20'000;

                const auto aWrites = [&] {
                    at(clockA);
                    switch (row.kind) {
                    case Kind::message:
                        await(a->messages->insertOrMerge(said(*a, "msg-2", QStringLiteral("又一条"))));
                        break;
                    case Kind::newMemory:
                        await(a->memories->insertOrMerge(
                            memory(*a, QStringLiteral("mem-2"), QStringLiteral("喜欢狗"))));
                        break;
                    case Kind::editedMemory: {
                        const ImportantMemory stored = await(a->memories->readAll(kC1)).first();
                        const VectorClock next = tick(*a, stored.versionVector());
                        await(a->memories->insertOrMerge(
                            stored.copyWith({ .summary = QStringLiteral("更喜欢猫"),
                                .versionVector = next,
                                .editVector = next })));
                        break;
                    }
                    case Kind::summary:
                        await(a->conversations->saveSummary(summary(*a, QStringLiteral("摘要二"))));
                        break;
                    case Kind::settings: {
                        const ConversationSettings stored = await(a->conversations->getSettings(kC1));
                        await(a->conversations->saveSettings(stored.copyWith({ .memorySync = true })));
                        break;
                    }
                    case Kind::view:
                        await(a->views->save(view(*a, QStringLiteral("view-2"))));
                        break;
                    case Kind::title:
                        await(a->conversations->edit(kC1, [](const Conversation&) {
                            return Conversation::Changes { .title = QStringLiteral("改名") };
                        }));
                        break;
                    case Kind::pin:
                        await(a->conversations->edit(kC1,
                            [](const Conversation&) { return Conversation::Changes { .pinned = false }; }));
                        break;
                    case Kind::members:
                        await(a->conversations->edit(kC1, [](const Conversation&) {
                            return Conversation::Changes { .memberIds = QStringList { "m1" } };
                        }));
                        break;
                    }
                };
                const auto bDeletes = [&] {
                    at(clockB);
                    // B's user first renames c1 on a clock ahead of A's, then deletes it: the
                    // deletion saw a title stamp later than anything A writes while it runs slow.
                    if (row.kind != Kind::title)
                        await(b->conversations->edit(kC1, [](const Conversation&) {
                            return Conversation::Changes { .title = QStringLiteral("B 改过") };
                        }));
                    time->advanceMs(1);
                    await(b->conversations->deleteConversation(kC1));
                    // The user's deletion takes everything c1 owns on B.
                    EXPECT_FALSE(await(b->conversations->get(kC1)));
                    for (const char* table :
                        { "chat_messages", "important_memories", "session_summaries", "conversation_settings",
                            "compaction_views", "conflict_records", "memory_conflicts" })
                        EXPECT_EQ(rowsOf(*b, table), 0) << table;
                };
                if (when == When::withoutSeeingIt) {
                    aWrites();
                    bDeletes();
                } else {
                    bDeletes();
                    if (when == When::afterTheDeletion)
                        aWrites();
                }
                at(kStart + 30'000);
                if (deleterSyncsFirst) {
                    sync(*b, *a);
                    sync(*a, *b);
                } else {
                    sync(*a, *b);
                    sync(*b, *a);
                }

                for (SyncDevice* device : { a.get(), b.get() }) {
                    SCOPED_TRACE(device->id.toStdString());
                    const std::optional<Conversation> c1 = await(device->conversations->get(kC1));
                    if (when == When::covered) {
                        EXPECT_FALSE(c1);
                        for (const char* table : { "chat_messages", "important_memories", "session_summaries",
                                 "conversation_settings", "compaction_views" })
                            EXPECT_EQ(rowsOf(*device, table), 0) << table;
                        continue;
                    }
                    EXPECT_TRUE(c1) << "the conversation stays with what was written unseen";
                    if (!c1)
                        continue;
                    const Kind k = row.kind;
                    // What A wrote stays; what B had seen and A did not write again goes.
                    EXPECT_EQ(liveMessage(*device, "msg-2"), k == Kind::message);
                    EXPECT_FALSE(liveMessage(*device, "msg-1"));
                    EXPECT_EQ(liveMemory(*device, "mem-2"), k == Kind::newMemory);
                    EXPECT_EQ(liveMemory(*device, "mem-1"), k == Kind::editedMemory);
                    if (k == Kind::editedMemory)
                        EXPECT_EQ(await(device->memories->readAll(kC1)).first().summary(),
                            QStringLiteral("更喜欢猫"));
                    const std::optional<SessionSummary> kept = await(device->conversations->getSummary(kC1));
                    EXPECT_EQ(kept ? kept->summaryText() : QString(),
                        k == Kind::summary ? QStringLiteral("摘要二") : QString());
                    EXPECT_EQ(rowsOf(*device, "conversation_settings"), k == Kind::settings ? 1 : 0);
                    if (k == Kind::settings)
                        EXPECT_TRUE(await(device->conversations->getSettings(kC1)).memorySync());
                    const std::optional<CompactionView> compacted = await(device->views->get(kC1));
                    EXPECT_EQ(compacted ? compacted->viewId() : QString(),
                        k == Kind::view ? QStringLiteral("view-2") : QString());
                    if (k == Kind::title)
                        EXPECT_EQ(c1->title(), QStringLiteral("改名"));
                    if (k == Kind::pin)
                        EXPECT_FALSE(c1->pinned());
                    if (k == Kind::members)
                        EXPECT_EQ(c1->memberIds(), QStringList { "m1" });
                }
            }
        }
    }
}

// The issue's own story, the other way round: A chatted in c1 while B deleted it, so c1 stays;
// the memory point B had seen goes with the deletion all the same, on both devices, and the
// memory point A added stays.
TEST_F(DeletionSightTest, WhereTheConversationStaysTheMemoryPointTheDeletionSawStillGoes)
{
    share();
    at(kStart + 10'000);
    await(a->messages->insertOrMerge(said(*a, "msg-2", QStringLiteral("又一条"))));
    await(a->memories->insertOrMerge(memory(*a, QStringLiteral("mem-2"), QStringLiteral("喜欢狗"))));
    at(kStart + 20'000);
    await(b->conversations->deleteConversation(kC1));
    at(kStart + 30'000);
    sync(*b, *a);
    sync(*a, *b);
    for (SyncDevice* device : { a.get(), b.get() }) {
        SCOPED_TRACE(device->id.toStdString());
        ASSERT_TRUE(await(device->conversations->get(kC1)));
        EXPECT_TRUE(liveMessage(*device, "msg-2"));
        EXPECT_FALSE(liveMessage(*device, "msg-1"));
        EXPECT_FALSE(liveMemory(*device, "mem-1"));
        EXPECT_TRUE(liveMemory(*device, "mem-2"));
    }
}

// A message in an open conflict goes only when the deletion had seen both its versions, and its
// conflict with it; a version the deletion never saw keeps the message, the conflict and c1.
TEST_F(DeletionSightTest, AMessageInConflictGoesWithItsConflictOnlyWhenBothVersionsWereSeen)
{
    const auto editMessage = [this](SyncDevice& device, const QString& text) {
        const ChatMessage stored = await(device.messages->readAll(kC1)).first();
        await(device.messages->insertOrMerge(
            stored.copyWith({ .content = text, .versionVector = tick(device, stored.versionVector()) })));
    };
    const auto conflicts = [](SyncDevice& device) {
        return device.count(QStringLiteral("SELECT COUNT(*) FROM conflict_records"));
    };

    // Both edit msg-1 unseen by the other: after a sync each way, both hold the conflict. B deletes
    // c1 having seen both versions; A chats on in c1 after that.
    share();
    at(kStart + 1'000);
    editMessage(*a, QStringLiteral("A 的版本"));
    editMessage(*b, QStringLiteral("B 的版本"));
    sync(*a, *b);
    sync(*b, *a);
    ASSERT_EQ(conflicts(*a), 1);
    at(kStart + 2'000);
    await(b->conversations->deleteConversation(kC1));
    await(a->messages->insertOrMerge(said(*a, "msg-2", QStringLiteral("又一条"))));
    sync(*b, *a);
    ASSERT_TRUE(await(a->conversations->get(kC1)));
    EXPECT_FALSE(liveMessage(*a, "msg-1"));
    EXPECT_EQ(conflicts(*a), 0);
    EXPECT_TRUE(liveMessage(*a, "msg-2"));

    // B deletes c1 having seen msg-1 as shared; a third device's concurrent version of it then
    // reaches A, which files the conflict. That version was never seen: all of it stays.
    TearDown();
    SetUp();
    share();
    at(kStart + 2'000);
    await(b->conversations->deleteConversation(kC1));
    const ChatMessage shared = await(a->messages->readAll(kC1)).first();
    await(a->messages->insertOrMerge(shared.copyWith({ .content = QStringLiteral("第三台的版本"),
        .versionVector = VectorClock::parse(QStringLiteral(R"({"dev-sight-c":1})")) })));
    ASSERT_EQ(conflicts(*a), 1);
    sync(*b, *a);
    ASSERT_TRUE(await(a->conversations->get(kC1)));
    EXPECT_TRUE(liveMessage(*a, "msg-1"));
    EXPECT_EQ(conflicts(*a), 1);
}

} // namespace
