// A restored or imported row differs from the one stored here only in what its writer wrote as
// content. The times this device holds to its bound as it takes a row in (a memory point's
// creation and last use, a view's creation, a summary's times, a message's, a conversation's) are
// no content: the file keeps its writer's, so a device that took the row from a clock far ahead of
// its own, or with its own clock far behind, holds them otherwise. Were they compared, bringing the
// other device's data in would rewrite its rows as this device's writes, and a deletion the other
// device made after saving that data would no longer take them.

#include "base/clock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "platform/aes_gcm_secret_protector.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/full_data_transfer_service.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"
#include "sync/winning_overwrite.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace restore_held_times_test {

constexpr qint64 kStart = 1'800'000'000'000;
// A dual-boot machine keeping local time, with a quarter of an hour more.
constexpr qint64 kAheadMs = 8 * 3'600'000 + 15 * 60'000;
constexpr qint64 kDayMs = 24 * 3'600'000;

// How the other device's data reaches this one: a full-data package, a backup file restored from
// the backup sheet, or the cloud's "local wins", which settles this device's data against the
// bucket's copy of the other's.
enum class Carrier { package, backup, overwrite };

// Whose clock is off: the other device's runs far ahead, or this device's runs far behind.
enum class ClockOff { otherAhead, hereBehind };

QCoro::Task<bool> keepOwnSettings(int)
{
    co_return false;
}

struct Device {
    std::unique_ptr<SyncDevice> data;
    std::shared_ptr<BackupService> backups;
    std::shared_ptr<SecretStore> secrets;
};

// What A shows of one part of a conversation, "∅" for nothing.
using Reader = std::function<QString(SyncDevice&, const QString&)>;

std::optional<Conversation> conversationOf(SyncDevice& device, const QString& c)
{
    return await(device.conversations->get(c));
}

const Reader conversation = [](SyncDevice& d, const QString& c) {
    const std::optional<Conversation> found = conversationOf(d, c);
    return found ? found->title() : QStringLiteral("∅");
};
const Reader message = [](SyncDevice& d, const QString& c) {
    for (const ChatMessage& m : await(d.messages->readAll(c)))
        if (m.id() == c + QStringLiteral("/m2"))
            return m.content();
    return QStringLiteral("∅");
};
const Reader memories = [](SyncDevice& d, const QString& c) {
    QStringList live;
    for (const ImportantMemory& m : await(d.memories->readAll(c)))
        live << m.summary();
    live.sort();
    return live.isEmpty() ? QStringLiteral("∅") : live.join(QLatin1Char('|'));
};
const Reader summary = [](SyncDevice& d, const QString& c) {
    const std::optional<SessionSummary> found = await(d.conversations->getSummary(c));
    return found && !found->summaryText().isEmpty() ? found->summaryText() : QStringLiteral("∅");
};
const Reader view = [](SyncDevice& d, const QString& c) {
    const std::optional<CompactionView> found = await(d.views->get(c));
    return found && !found->isEmpty() ? found->summary() : QStringLiteral("∅");
};

// Every row of every table the conversation owns, as stored, column by column.
QStringList rowsOf(SyncDevice& device, const QString& c)
{
    QStringList rows;
    for (const auto& [table, key] :
        { std::pair { "conversations", "id" }, { "conversation_settings", "conversation_id" },
            { "session_summaries", "conversation_id" }, { "chat_messages", "conversation_id" },
            { "conflict_records", "conversation_id" }, { "important_memories", "conversation_id" },
            { "memory_conflicts", "conversation_id" }, { "compaction_views", "conversation_id" } }) {
        for (const SqlRow& row : await(device.db->rawQuery(
                 QStringLiteral("SELECT * FROM %1 WHERE %2 = ? ORDER BY rowid").arg(table, key), { c }))) {
            QStringList fields;
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                fields << it.key() + QLatin1Char('=')
                        + (it->isNull() ? QStringLiteral("NULL") : it->toString());
            rows << QLatin1String(table) + QLatin1Char(':') + fields.join(QLatin1Char(','));
        }
    }
    return rows;
}

using Act = std::function<void(SyncDevice&, const QString&)>;

void addMessage(SyncDevice& d, const QString& c)
{
    await(d.messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("乙的消息"), c, d.id, MessageRole::user, { .id = c + QStringLiteral("/m2") })));
}

void notePoint(SyncDevice& d, const QString& c)
{
    ImportantMemory::Fields point
        = ImportantMemory::create(c, d.id, QStringLiteral("乙喜欢绿茶"), {}, 0.5).fields();
    point.id = c + QStringLiteral("/p");
    await(d.memories->insertOrMerge(ImportantMemory(std::move(point))));
}

const Act rename = [](SyncDevice& d, const QString& c) {
    ASSERT_TRUE(await(d.conversations->edit(c, [](const Conversation&) {
        return Conversation::Changes { .title = QStringLiteral("乙改的标题") };
    })));
};
const Act deleteConversation
    = [](SyncDevice& d, const QString& c) { await(d.conversations->deleteConversation(c)); };
const Act deleteMessage = [](SyncDevice& d, const QString& c) {
    ASSERT_TRUE(await(d.messages->deleteSingle(c, c + QStringLiteral("/m2"), d.id)));
};
const Act deletePoint
    = [](SyncDevice& d, const QString& c) { await(d.memories->deleteMemory(c + QStringLiteral("/p"))); };
// Noted, then marked as used: a use, dated by the clock of that device.
const Act notePointAndUseIt = [](SyncDevice& d, const QString& c) {
    notePoint(d, c);
    const QList<ImportantMemory> live = await(d.memories->readAll(c));
    ASSERT_EQ(live.size(), 1);
    await(d.memories->insertOrMerge(live.first().markUsed(d.id)));
};
const Act writeSummary = [](SyncDevice& d, const QString& c) {
    await(d.conversations->saveSummary(SessionSummary::create(c, d.id, 1, QStringLiteral("乙的摘要"))));
};
const Act emptySummary = [](SyncDevice& d, const QString& c) {
    const std::optional<SessionSummary> held = await(d.conversations->getSummary(c));
    ASSERT_TRUE(held);
    await(d.conversations->saveSummary(held->edit(d.id, QString())));
};
const Act writeSettings = [](SyncDevice& d, const QString& c) {
    await(d.conversations->saveSettings(ConversationSettings::forNew(c).copyWith({ .memorySync = true,
        .memoryCode = QStringLiteral("AB12"),
        .updatedAt = Clock::instance().nowUtc() })));
};
const Act compress = [](SyncDevice& d, const QString& c) {
    await(d.views->save(CompactionView::create(
        c, d.id, {}, { c + QStringLiteral("/m") }, CompressionLevel::medium, QStringLiteral("乙的压缩"))));
};
const Act undoCompression = [](SyncDevice& d, const QString& c) { await(d.views->clearView(c, d.id)); };

// One row: what the other device writes into a conversation it made, and how it takes that away
// again after saving its data, unseen here before this device brings that data in.
struct Case {
    const char* name;
    Act write;
    Act takeAway;
    Reader read;
};

// Every step of the restore, each with its row deleted (or emptied, undone) and with its whole
// conversation deleted. Settings have no deletion of their own that travels: two devices whose
// memory settings differ each keep sharing on, and other settings that differ are a question to
// the user.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "conversation: deleted", rename, deleteConversation, conversation },
        { "message: deleted", addMessage, deleteMessage, message },
        { "message: its conversation deleted", addMessage, deleteConversation, conversation },
        { "memory point: deleted", notePoint, deletePoint, memories },
        { "memory point: its conversation deleted", notePoint, deleteConversation, conversation },
        { "memory point used since it was noted: deleted", notePointAndUseIt, deletePoint, memories },
        { "memory point used since it was noted: its conversation deleted", notePointAndUseIt,
            deleteConversation, conversation },
        { "summary: emptied", writeSummary, emptySummary, summary },
        { "summary: its conversation deleted", writeSummary, deleteConversation, conversation },
        { "settings: its conversation deleted", writeSettings, deleteConversation, conversation },
        { "compaction view: undone", compress, undoCompression, view },
        { "compaction view: its conversation deleted", compress, deleteConversation, conversation },
    };
    return all;
}

class RestoreHeldTimesTest : public ::testing::TestWithParam<std::tuple<Carrier, ClockOff>> {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        const QDir home(TestHomeListener::home());
        a = open(QStringLiteral("dev-a"), home.filePath(QStringLiteral("a")));
        b = open(QStringLiteral("dev-b"), home.filePath(QStringLiteral("b")));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    static Device open(const QString& id, const QString& root)
    {
        Device device;
        device.data = SyncDevice::open(id, root, &keepOwnSettings);
        device.backups = std::make_shared<BackupService>(device.data->db, device.data->prefs, id,
            device.data->lock, std::make_shared<PlatformDbSnapshotAdapter>(), device.data->log.get(), id);
        device.secrets = std::make_shared<PrefsSecretStore>(
            device.data->prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
        return device;
    }

    // Each device acts by its own clock, `seconds` into the story.
    void onA(qint64 seconds)
    {
        clock->setMs(
            kStart + seconds * 1000 - (std::get<1>(GetParam()) == ClockOff::hereBehind ? kDayMs : 0));
    }
    void onB(qint64 seconds)
    {
        clock->setMs(
            kStart + seconds * 1000 + (std::get<1>(GetParam()) == ClockOff::otherAhead ? kAheadMs : 0));
    }

    // `into` takes `from`'s deletion log and data, then replays the log, as a sync does.
    static void sync(Device& into, Device& from)
    {
        KillerFile merged = into.data->log->current();
        merged.merge(from.data->log->current());
        merged.trimToLimit();
        await(into.data->log->replaceWith(merged));
        const MergeReport report = await(into.data->merger->mergeFromSnapshot(from.data->writeSnapshot()));
        ASSERT_FALSE(report.error) << report.error->toStdString();
        KillerReplayService replay(into.data->conversations, into.data->messages, into.data->memories);
        await(replay.replay(&into.data->log->current(), into.data->id));
    }

    // What B saves of its data, as its carrier takes it.
    struct Saved {
        QString path;
        QByteArray package;
        KillerFile log;
    };

    Saved save()
    {
        switch (std::get<0>(GetParam())) {
        case Carrier::package:
            return { {},
                await(FullDataTransferService::exportAll(b.backups, b.data->lock, b.data->prefs,
                          std::make_shared<PlatformDbSnapshotAdapter>()))
                    .bytes,
                {} };
        case Carrier::backup:
            return { await(b.backups->backup(QStringLiteral("manual"), true))->path, {}, {} };
        case Carrier::overwrite:
            return { b.data->writeSnapshot(), {}, b.data->log->current() };
        }
        return {};
    }

    // A brings B's saved data in.
    void bringIn(const Saved& saved)
    {
        switch (std::get<0>(GetParam())) {
        case Carrier::package:
            await(FullDataTransferService::importAll(a.backups, saved.package, a.data->prefs, a.secrets));
            return;
        case Carrier::backup:
            await(a.backups->restore(saved.path, true, RestoredDeletionLog::keepLocal(), true));
            return;
        case Carrier::overwrite: {
            WinningOverwrite::Inputs in;
            in.heldPath = saved.path;
            in.heldLog = saved.log;
            in.ownLog = a.data->log->current();
            in.ownCopyPath = QDir(TestHomeListener::home()).filePath(QStringLiteral("own-copy.db"));
            in.deviceId = a.data->id;
            in.atMs = Clock::instance().nowMs();
            std::vector<HeldTombstones::Held> departing = await(
                a.data->db->run([in](SqlExecutor& sql) { return WinningOverwrite::settle(sql, in); }));
            await(a.data->log->recordHeld(std::move(departing)));
            return;
        }
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    Device a;
    Device b;
};

// B writes each row and A takes it; B saves its data, then takes each row away again; A brings
// B's saved data in and the two sync both ways. Every row stays taken away on both: A's copy,
// which differs from the file only in the times A held, was no write of A's.
TEST_P(RestoreHeldTimesTest, WhatTheOtherDeviceTookAwayAfterSavingStaysAwayOnBoth)
{
    const std::vector<Case>& table = cases();
    const auto id = [](size_t i) { return QStringLiteral("c%1").arg(i); };

    onB(0);
    for (size_t i = 0; i < table.size(); ++i) {
        await(b.data->conversations->upsert(Conversation::create(id(i), QStringLiteral("原标题"))));
        await(b.data->messages->insertOrMerge(ChatMessage::create(QStringLiteral("你好"), id(i), b.data->id,
            MessageRole::user, { .id = id(i) + QStringLiteral("/m") })));
        onB(1);
        table[i].write(*b.data, id(i));
    }
    onA(10);
    sync(a, b);
    onB(20);
    const Saved saved = save();
    onB(30);
    for (size_t i = 0; i < table.size(); ++i)
        table[i].takeAway(*b.data, id(i));

    onA(40);
    QList<QStringList> before;
    for (size_t i = 0; i < table.size(); ++i)
        before << rowsOf(*a.data, id(i));
    bringIn(saved);
    // A package or a backup holds what A holds, as B wrote it: nothing of it changes here. (The
    // overwrite puts the bucket's rows in place, and settles A's against them.)
    if (std::get<0>(GetParam()) != Carrier::overwrite) {
        for (size_t i = 0; i < table.size(); ++i)
            EXPECT_EQ(rowsOf(*a.data, id(i)), before[qsizetype(i)]) << table[i].name;
    }

    onA(50);
    sync(a, b);
    onB(60);
    sync(b, a);
    onA(70);
    sync(a, b);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(table[i].read(*a.data, id(i)), QStringLiteral("∅")) << "on A";
        EXPECT_EQ(table[i].read(*b.data, id(i)), QStringLiteral("∅")) << "on B";
    }
}

INSTANTIATE_TEST_SUITE_P(CarriersAndClocks, RestoreHeldTimesTest,
    ::testing::Combine(::testing::Values(Carrier::package, Carrier::backup, Carrier::overwrite),
        ::testing::Values(ClockOff::otherAhead, ClockOff::hereBehind)),
    [](const ::testing::TestParamInfo<std::tuple<Carrier, ClockOff>>& info) {
        const Carrier carrier = std::get<0>(info.param);
        return std::string(carrier == Carrier::package ? "Package"
                       : carrier == Carrier::backup    ? "BackupSheet"
                                                       : "LocalWins")
            + (std::get<1>(info.param) == ClockOff::otherAhead ? "_OtherClockAhead" : "_ClockHereBehind");
    });

} // namespace restore_held_times_test
