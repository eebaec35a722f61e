#include "base/clock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/log_merge.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "data/store/outside_stamps.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

// Every time that arrives with a row from elsewhere and decides an order here is held as a
// tombstone's time is: none past this device's now plus the allowed clock skew. A message's times
// decide its place in its conversation and where this device's next message goes. The edit
// stamps a deletion judges by (a conversation's fields' and restore mark, a settings row's, a
// view's) are versions, held alike on every device as written: every writer stamps past the one
// it replaces. Rows arrive by a snapshot merge (peer to peer and cloud alike) or by a copy of a
// whole file (a restore, a package import, an overwrite by a peer or the bucket).
namespace {

class OutsideStampsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(time);
        // Two fresh devices each time, also when a case starts them again.
        const QDir home(TestHomeListener::home());
        ++round;
        from = SyncDevice::open(
            QStringLiteral("dev-stamp-from"), home.filePath(QStringLiteral("from%1").arg(round)));
        into = SyncDevice::open(
            QStringLiteral("dev-stamp-into"), home.filePath(QStringLiteral("into%1").arg(round)));
        // One row of every kind on the sending device.
        await(from->conversations->upsert(Conversation::create(
            QStringLiteral("c1"), QStringLiteral("标题"), true, { QStringLiteral("m1") })));
        ImportantMemory::Fields memory
            = ImportantMemory::create(QStringLiteral("c1"), from->id, QStringLiteral("记忆"), {}, 0.5)
                  .fields();
        memory.id = QStringLiteral("mem-1");
        memory.lastUsedAt = memory.createdAt;
        await(from->memories->insertOrMerge(ImportantMemory(std::move(memory))));
        await(from->conversations->saveSummary(
            SessionSummary::create(QStringLiteral("c1"), from->id, 1, QStringLiteral("摘要"))));
        await(from->conversations->saveSettings(ConversationSettings::forNew(QStringLiteral("c1"))));
        await(from->views->save(CompactionView::create(QStringLiteral("c1"), from->id, {},
            { QStringLiteral("x") }, CompressionLevel::light, QStringLiteral("压缩"))));
        await(from->messages->insertOrMerge(
            ChatMessage::create(QStringLiteral("问"), QStringLiteral("c1"), from->id, MessageRole::user)));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    static constexpr qint64 kNow = 1'800'000'000'000;
    static constexpr qint64 kBound = kNow + KillerFile::kClockSkewMs;
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(kNow);
    int round = 0;
    std::unique_ptr<SyncDevice> from;
    std::unique_ptr<SyncDevice> into;
};

TEST_F(OutsideStampsTest, EveryTimeOfAnArrivingRowIsHeldToNowPlusTheSkewAndEveryVersionKeptAsWritten)
{
    struct Stamp {
        const char* table;
        const char* column;
        // Set on the sending device besides the stamp (null: nothing).
        const char* alongside;
        // Read back here after the merge.
        const char* read;
        // A message's creation time past the bound, merged, is no stamp shared by every such
        // message: the message takes a time of its own after the latest its conversation holds
        // (here none: now), so that what this device holds in order reaches another in order.
        bool placed = false;
        // An edit stamp: kept as written, whatever its distance.
        bool version = false;
        // Where a held time keeps its time as written (null: nowhere).
        const char* asWritten = nullptr;
    };
    const Stamp stamps[] = {
        { "conversations", "title_edited_at", nullptr, "title_edited_at", false, true },
        { "conversations", "pinned_edited_at", nullptr, "pinned_edited_at", false, true },
        { "conversations", "members_edited_at", nullptr, "members_edited_at", false, true },
        // A row of an earlier build: its one stamp counts for each field.
        { "conversations", "edited_at",
            "title_edited_at = NULL, pinned_edited_at = NULL, members_edited_at = NULL", "edited_at", false,
            true },
        { "conversations", "created_at", nullptr, "created_at", false, false, "created_as_written" },
        { "conversations", "updated_at", nullptr, "updated_at", false, false, "updated_as_written" },
        // The mark of a restore or an import that brought it back.
        { "conversations", "restored_at", nullptr, "restored_at", false, true },
        { "important_memories", "created_at", "last_used_at = NULL", "created_at" },
        { "important_memories", "last_used_at", nullptr, "last_used_at" },
        { "session_summaries", "generated_at", nullptr, "generated_at" },
        { "session_summaries", "updated_at", nullptr, "updated_at" },
        { "compaction_views", "updated_at", nullptr, "updated_at", false, true },
        { "compaction_views", "created_at", nullptr, "created_at" },
        { "conversation_settings", "updated_at", nullptr, "updated_at", false, true },
        // A message's times: its place in the conversation, and where this device's next
        // message goes.
        { "chat_messages", "created_at", nullptr, "created_at", true },
        { "chat_messages", "updated_at", nullptr, "updated_at" },
    };
    struct Sent {
        const char* name;
        qint64 sent;
        qint64 kept;
    };
    const Sent sent[] = {
        { "year 9999", 253402300799999, kBound },
        { "one past the skew", kBound + 1, kBound },
        { "now plus the skew", kBound, kBound },
        { "now", kNow, kNow },
    };
    for (const Stamp& stamp : stamps) {
        for (const Sent& s : sent) {
            for (const bool copied : { false, true }) {
                SCOPED_TRACE(std::string(stamp.table) + "." + stamp.column + ", " + s.name
                    + (copied ? ", the whole file copied" : ", merged"));
                TearDown();
                SetUp();
                const QString alongside
                    = stamp.alongside ? QStringLiteral(", ") + QLatin1String(stamp.alongside) : QString();
                await(from->db->execute(
                    QStringLiteral("UPDATE %1 SET %2 = ?%3")
                        .arg(QLatin1String(stamp.table), QLatin1String(stamp.column), alongside),
                    { s.sent }));
                if (copied) {
                    BackupService backups(into->db, into->prefs, QStringLiteral("PC"), into->lock,
                        std::make_shared<PlatformDbSnapshotAdapter>(), into->log.get());
                    await(backups.restore(
                        from->writeSnapshot(), false, RestoredDeletionLog::keepLocal(), false));
                } else {
                    const MergeReport report = await(into->merger->mergeFromSnapshot(from->writeSnapshot()));
                    ASSERT_FALSE(report.error);
                }
                const SqlRows rows = await(
                    into->db->rawQuery(QStringLiteral("SELECT %1 FROM %2")
                                           .arg(QLatin1String(stamp.read), QLatin1String(stamp.table))));
                ASSERT_EQ(rows.size(), 1);
                const bool placed = stamp.placed && !copied && s.sent > kBound;
                EXPECT_EQ(rows.first().first().toLongLong(), placed ? kNow : stamp.version ? s.sent : s.kept);
                if (stamp.asWritten) {
                    const SqlRows written = await(into->db->rawQuery(
                        QStringLiteral("SELECT %1 FROM %2")
                            .arg(QLatin1String(stamp.asWritten), QLatin1String(stamp.table))));
                    ASSERT_EQ(written.size(), 1);
                    if (s.sent > s.kept)
                        EXPECT_EQ(written.first().first().toLongLong(), s.sent);
                    else
                        EXPECT_TRUE(written.first().first().isNull());
                }
            }
        }
    }
}

// A peer whose clock is eight hours ahead asks and answers; this device takes both, by a merge or
// by a copy of the whole file. They arrive held to this device's bound, in their order whatever
// their ids, and the next message written here is dated no later than now plus the skew, after
// them; its recall takes it alone.
TEST_F(OutsideStampsTest, APeerEightHoursAheadMovesNoMessageOfThisDevice)
{
    const qint64 hours8 = 8 * 3'600'000;
    for (const bool copied : { false, true }) {
        SCOPED_TRACE(copied ? "the whole file copied" : "merged");
        TearDown();
        SetUp();
        const auto write = [this](const char* id, const char* content, MessageRole role, qint64 atMs) {
            time->setMs(atMs);
            ChatMessage::CreateOptions options;
            options.id = QLatin1String(id);
            await(from->messages->insertOrMerge(ChatMessage::create(
                QString::fromUtf8(content), QStringLiteral("c1"), from->id, role, options)));
        };
        // The answer's id sorts first.
        write("b-question", "那边的问题", MessageRole::user, kNow + hours8);
        write("a-answer", "那边的回答", MessageRole::assistant, kNow + hours8 + 30'000);
        time->setMs(kNow);
        if (copied) {
            BackupService backups(into->db, into->prefs, QStringLiteral("PC"), into->lock,
                std::make_shared<PlatformDbSnapshotAdapter>(), into->log.get());
            await(backups.restore(from->writeSnapshot(), false, RestoredDeletionLog::keepLocal(), false));
        } else {
            ASSERT_FALSE(await(into->merger->mergeFromSnapshot(from->writeSnapshot())).error);
        }

        const auto contents = [this] {
            QStringList all;
            for (const ChatMessage& m : await(into->messages->readAll(QStringLiteral("c1")))) {
                all << m.content();
                EXPECT_LE(m.createdAt().toMSecsSinceEpoch(), kBound);
                EXPECT_LE(m.updatedAt().toMSecsSinceEpoch(), kBound);
            }
            return all;
        };
        const QStringList arrived { QStringLiteral("问"), QStringLiteral("那边的问题"),
            QStringLiteral("那边的回答") };
        EXPECT_EQ(contents(), arrived);

        const ChatMessage here = ChatMessage::create(
            QStringLiteral("这里的问题"), QStringLiteral("c1"), into->id, MessageRole::user);
        await(into->messages->insertOrMerge(here));
        EXPECT_EQ(contents(), arrived + QStringList { QStringLiteral("这里的问题") });
        EXPECT_EQ(await(into->messages->retractFrom(QStringLiteral("c1"), here.id(), into->id)), 1);
        EXPECT_EQ(contents(), arrived);
    }
}

// An edit made here after a far-stamped version arrived is stamped past it: it stays through the
// next merge of that same version, and wins on the device that wrote the far one.
TEST_F(OutsideStampsTest, AnEditMadeHereAfterAFarStampedVersionStays)
{
    struct Case {
        const char* name;
        qint64 far;
    };
    const Case cases[] = {
        { "8 h 15 min ahead", kNow + 8 * 3'600'000 + 15 * 60'000 },
        { "twenty years ahead", kNow + 20 * 365 * 86'400'000LL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        await(from->db->execute(
            QStringLiteral("UPDATE conversations SET title_edited_at = ?, edited_at = ?"), { c.far, c.far }));
        await(from->db->execute(QStringLiteral("UPDATE compaction_views SET updated_at = ?"), { c.far }));
        const QString snapshot = from->writeSnapshot();
        ASSERT_FALSE(await(into->merger->mergeFromSnapshot(snapshot)).error);

        await(into->conversations->edit(QStringLiteral("c1"), [](const Conversation&) {
            return Conversation::Changes { .title = QStringLiteral("这里改的") };
        }));
        await(into->views->save(CompactionView::create(QStringLiteral("c1"), into->id, {},
            { QStringLiteral("y") }, CompressionLevel::heavy, QStringLiteral("这里压缩"))));

        ASSERT_FALSE(await(into->merger->mergeFromSnapshot(snapshot)).error);
        EXPECT_EQ(await(into->conversations->get(QStringLiteral("c1")))->title(), QStringLiteral("这里改的"));
        EXPECT_EQ(await(into->views->get(QStringLiteral("c1")))->summary(), QStringLiteral("这里压缩"));
        ASSERT_FALSE(await(from->merger->mergeFromSnapshot(into->writeSnapshot())).error);
        EXPECT_EQ(await(from->conversations->get(QStringLiteral("c1")))->title(), QStringLiteral("这里改的"));
        EXPECT_EQ(await(from->views->get(QStringLiteral("c1")))->summary(), QStringLiteral("这里压缩"));
    }
}

// A clock set back a day (a dual-boot clock, a reset battery) on the device that takes the
// rows: the hold is past the latest stamp it stores, never below it.
constexpr qint64 kDayMs = 24 * 3'600'000;

// `here` takes `there`'s deletion log and data, then replays the log, as a sync does.
void takeFrom(SyncDevice& here, SyncDevice& there)
{
    const qint64 known = await(here.db->run([](SqlExecutor& sql) { return OutsideStamps::knownMs(sql); }));
    const KillerFile merged = LogMerge::merged(here.log->current(), there.log->current(), known);
    await(here.log->replaceWith(merged));
    const MergeReport report = await(here.merger->mergeFromSnapshot(there.writeSnapshot()));
    ASSERT_FALSE(report.error);
    KillerReplayService replay(here.conversations, here.messages, here.memories);
    await(replay.replay(&here.log->current(), here.id));
}

QString titleOf(SyncDevice& device)
{
    const std::optional<Conversation> found = await(device.conversations->get(QStringLiteral("c1")));
    return found ? found->title() : QStringLiteral("∅");
}

// The other device renames a moment after this one last synced; this device, its clock a day
// behind, takes the rename and renames after it: its rename is the later one on both.
TEST_F(OutsideStampsTest, UnderAClockSetBackARenameMadeHereAfterTheOthersStands)
{
    ASSERT_FALSE(await(into->merger->mergeFromSnapshot(from->writeSnapshot())).error);
    time->setMs(kNow + 5000);
    await(from->conversations->edit(QStringLiteral("c1"),
        [](const Conversation&) { return Conversation::Changes { .title = QStringLiteral("那边改的") }; }));

    time->setMs(kNow - kDayMs);
    ASSERT_FALSE(await(into->merger->mergeFromSnapshot(from->writeSnapshot())).error);
    EXPECT_EQ(titleOf(*into), QStringLiteral("那边改的"));
    await(into->conversations->edit(QStringLiteral("c1"),
        [](const Conversation&) { return Conversation::Changes { .title = QStringLiteral("这里后改的") }; }));

    time->setMs(kNow + 10'000);
    ASSERT_FALSE(await(from->merger->mergeFromSnapshot(into->writeSnapshot())).error);
    EXPECT_EQ(titleOf(*from), QStringLiteral("这里后改的"));
}

// A restore of this device's own backup under a clock set back writes nothing and lowers
// nothing: every row it leaves keeps its stamps.
TEST_F(OutsideStampsTest, UnderAClockSetBackARestoreLowersNoRowItLeaves)
{
    ASSERT_FALSE(await(into->merger->mergeFromSnapshot(from->writeSnapshot())).error);
    BackupService backups(into->db, into->prefs, into->id, into->lock,
        std::make_shared<PlatformDbSnapshotAdapter>(), into->log.get(), into->id);
    const QString saved = await(backups.backup(QStringLiteral("manual"), true))->path;
    const auto rows = [this] {
        QStringList all;
        for (const char* table : { "conversations", "important_memories", "session_summaries",
                 "compaction_views", "conversation_settings", "chat_messages" })
            for (const SqlRow& row :
                await(into->db->rawQuery(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)))))
                for (auto it = row.cbegin(); it != row.cend(); ++it)
                    all << QLatin1String(table) + QLatin1Char('.') + it.key() + QLatin1Char('=')
                            + it->toString();
        return all;
    };
    const QStringList before = rows();

    time->setMs(kNow - kDayMs);
    await(backups.restore(saved, true, RestoredDeletionLog::keepLocal(), true));
    EXPECT_EQ(rows(), before);
}

// This device deletes the conversation with its clock a day behind, after a rename made while
// it was right; it takes the other device's data first. The deletion takes the conversation on
// both, and no later sync brings it back.
TEST_F(OutsideStampsTest, UnderAClockSetBackADeletionTakesTheConversationOnBoth)
{
    await(from->conversations->edit(QStringLiteral("c1"),
        [](const Conversation&) { return Conversation::Changes { .title = QStringLiteral("改过") }; }));
    ASSERT_FALSE(await(into->merger->mergeFromSnapshot(from->writeSnapshot())).error);

    time->setMs(kNow - kDayMs);
    await(into->conversations->deleteConversation(QStringLiteral("c1")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        time->setMs(kNow - kDayMs + 1000 * (round + 1));
        takeFrom(*into, *from);
        time->setMs(kNow + 1000 * (round + 1));
        takeFrom(*from, *into);
        EXPECT_EQ(titleOf(*into), QStringLiteral("∅"));
        EXPECT_EQ(titleOf(*from), QStringLiteral("∅"));
    }
}

// The other device's clock runs 8 h 15 min ahead. What it writes of a conversation, taken here
// and merged again and again, moves nothing stored here from merge to merge: the edit stamps
// stay as that device wrote them, the held creation and update times stay where they were first
// held, and no held time moves the bound this device holds the next arrivals to.
constexpr qint64 kAheadMs = 8 * 3'600'000 + 15 * 60'000;

// The rows of c1 this device stores, every column.
QStringList storedOf(SyncDevice& device)
{
    QStringList all;
    for (const char* table : { "conversations", "conversation_settings", "compaction_views" })
        for (const SqlRow& row : await(device.db->rawQuery(
                 QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)))))
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                all << QLatin1String(table) + QLatin1Char('.') + it.key() + QLatin1Char('=') + it->toString();
    return all;
}

TEST_F(OutsideStampsTest, RowsOfADeviceFarAheadMoveNothingFromMergeToMerge)
{
    time->setMs(kNow + kAheadMs);
    await(from->conversations->edit(QStringLiteral("c1"), [](const Conversation&) {
        return Conversation::Changes { .title = QStringLiteral("那边改的"), .pinned = true };
    }));
    ConversationSettings::Fields settings
        = await(from->conversations->getSettings(QStringLiteral("c1"))).fields();
    settings.systemPrompt = QStringLiteral("那边的提示词");
    await(from->conversations->saveSettings(ConversationSettings(std::move(settings))));
    await(from->views->save(CompactionView::create(QStringLiteral("c1"), from->id, {},
        { QStringLiteral("z") }, CompressionLevel::heavy, QStringLiteral("那边压缩"))));
    await(from->conversations->touch(QStringLiteral("c1")));
    const QString snapshot = from->writeSnapshot();

    time->setMs(kNow);
    ASSERT_FALSE(await(into->merger->mergeFromSnapshot(snapshot)).error);
    const QStringList first = storedOf(*into);
    const auto stampsOf = [](SyncDevice& device) {
        return await(device.db->rawQuery(QStringLiteral(
            "SELECT c.title_edited_at, c.pinned_edited_at, c.members_edited_at, c.restored_at, s.updated_at, "
            "v.updated_at FROM conversations c LEFT JOIN conversation_settings s ON s.conversation_id = c.id "
            "LEFT JOIN compaction_views v ON v.conversation_id = c.id")));
    };
    // The edit stamps are the writer's own, alike on both.
    EXPECT_EQ(stampsOf(*into), stampsOf(*from));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        time->setMs(kNow + round * 60'000);
        ASSERT_FALSE(await(into->merger->mergeFromSnapshot(snapshot)).error);
        EXPECT_EQ(storedOf(*into), first);
        // Only c1's creation, as written, is a time this device saw; the held update is none.
        EXPECT_EQ(await(into->db->run([](SqlExecutor& sql) { return OutsideStamps::seenMs(sql); })), kNow);
    }
}

// The other device, 8 h 15 min ahead, edits c1 in one way; this device takes that, then one of
// the two deletes c1, each side in turn. After the syncs c1 is gone from both: what the deletion
// saw of the far-stamped edit is that same edit on both devices.
TEST_F(OutsideStampsTest, AnEditFromAClockFarAheadGoesWithTheDeletionOnBoth)
{
    struct Case {
        const char* name;
        std::function<void(SyncDevice&)> edit;
    };
    const Case cases[] = {
        { "renamed",
            [](SyncDevice& d) {
                await(d.conversations->edit(QStringLiteral("c1"), [](const Conversation&) {
                    return Conversation::Changes { .title = QStringLiteral("那边改的") };
                }));
            } },
        { "pinned",
            [](SyncDevice& d) {
                await(d.conversations->edit(QStringLiteral("c1"),
                    [](const Conversation&) { return Conversation::Changes { .pinned = true }; }));
            } },
        { "members changed",
            [](SyncDevice& d) {
                await(d.conversations->edit(QStringLiteral("c1"), [](const Conversation&) {
                    return Conversation::Changes { .memberIds = QStringList { QStringLiteral("m2") } };
                }));
            } },
        // A change both sides take without a question: the memory-sharing code.
        { "settings changed",
            [](SyncDevice& d) {
                ConversationSettings::Fields f
                    = await(d.conversations->getSettings(QStringLiteral("c1"))).fields();
                f.memorySync = true;
                f.memoryCode = QStringLiteral("AB12");
                await(d.conversations->saveSettings(ConversationSettings(std::move(f))));
            } },
        { "compressed",
            [](SyncDevice& d) {
                await(d.views->save(CompactionView::create(QStringLiteral("c1"), d.id, {},
                    { QStringLiteral("z") }, CompressionLevel::heavy, QStringLiteral("那边压缩"))));
            } },
        { "brought back by a restore",
            [this](SyncDevice& d) {
                await(d.db->execute(
                    QStringLiteral("UPDATE conversations SET restored_at = ?"), { time->nowMs() }));
            } },
    };
    for (const Case& c : cases) {
        for (const bool fastDeletes : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (fastDeletes ? ", deleted there" : ", deleted here"));
            TearDown();
            SetUp();
            // Both hold c1 as it was made.
            takeFrom(*into, *from);
            time->setMs(kNow + kAheadMs + 1000);
            c.edit(*from);
            time->setMs(kNow + 2000);
            takeFrom(*into, *from);
            if (fastDeletes) {
                time->setMs(kNow + kAheadMs + 3000);
                await(from->conversations->deleteConversation(QStringLiteral("c1")));
            } else {
                await(into->conversations->deleteConversation(QStringLiteral("c1")));
            }
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(round);
                time->setMs(kNow + kAheadMs + 10'000 * (round + 1));
                takeFrom(*from, *into);
                time->setMs(kNow + 10'000 * (round + 1) + 5000);
                takeFrom(*into, *from);
                EXPECT_EQ(titleOf(*into), QStringLiteral("∅"));
                EXPECT_EQ(titleOf(*from), QStringLiteral("∅"));
            }
        }
    }
}

} // namespace
