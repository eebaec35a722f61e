// A restore from the backup sheet or a full-data package is a write of this device only where it
// changes something, row by row and field by field: what it brings back stands through every
// later sync in either order, what it leaves as it was keeps its stamps, and what another device
// wrote that this device never saw stays.

#include "base/clock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "platform/aes_gcm_secret_protector.h"
#include "support/qt_printers.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/full_data_transfer_service.h"
#include "sync/killer_replay_service.h"
#include "sync/package_archive_reader.h"
#include "sync/package_archive_writer.h"
#include "sync/sync_device.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// Named, not anonymous: the suite's files are compiled in batches of eight.
namespace restored_rows_test {

constexpr qint64 kStart = 1'700'000'000'000;

// How A's user brings its data back: the backup sheet's restore, or a full-data package.
enum class Writer { restore, package };

// The sync that runs after it: which device takes the other's data first.
enum class Order { aFirst, bFirst };

QCoro::Task<bool> keepOwnSettings(std::shared_ptr<int> asked, int)
{
    ++*asked;
    co_return false;
}

struct Device {
    std::unique_ptr<SyncDevice> data;
    std::shared_ptr<BackupService> backups;
    std::shared_ptr<SecretStore> secrets;
};

// What A's user saved before: a backup file, or a package.
struct Saved {
    QString path;
    QByteArray package;
};

// The cases of the table below act on it from outside: everything is public.
class RestoredRowsFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        Clock::setInstance(clock);
        const QDir home(TestHomeListener::home());
        a = open(QStringLiteral("dev-a"), home.filePath(QStringLiteral("a")));
        b = open(QStringLiteral("dev-b"), home.filePath(QStringLiteral("b")));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    Device open(const QString& id, const QString& root)
    {
        Device device;
        const std::shared_ptr<int> asked = settingsAsked;
        device.data = SyncDevice::open(id, root, [asked](int n) { return keepOwnSettings(asked, n); });
        device.backups = std::make_shared<BackupService>(device.data->db, device.data->prefs, id,
            device.data->lock, std::make_shared<PlatformDbSnapshotAdapter>(), device.data->log.get(), id);
        device.secrets = std::make_shared<PrefsSecretStore>(
            device.data->prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
        return device;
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

    void syncBoth(Order order)
    {
        if (order == Order::aFirst) {
            sync(a, b);
            sync(b, a);
        } else {
            sync(b, a);
            sync(a, b);
        }
    }

    static Saved save(Device& device, Writer writer)
    {
        if (writer == Writer::restore)
            return { await(device.backups->backup(QStringLiteral("manual"), true))->path, {} };
        return { {},
            await(FullDataTransferService::exportAll(device.backups, device.data->lock, device.data->prefs,
                      std::make_shared<PlatformDbSnapshotAdapter>()))
                .bytes };
    }

    // The user brings `saved` back on `device`, as the backup sheet or the package import does.
    static void bringBack(Device& device, Writer writer, const Saved& saved)
    {
        if (writer == Writer::restore)
            await(device.backups->restore(saved.path, true, RestoredDeletionLog::keepLocal(), true));
        else
            await(FullDataTransferService::importAll(
                device.backups, saved.package, device.data->prefs, device.secrets));
    }

    void at(qint64 secondsAfterStart) { clock->setMs(kStart + secondsAfterStart * 1000); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::shared_ptr<int> settingsAsked = std::make_shared<int>(0);
    Device a;
    Device b;
};

// What a conversation holds before the backup, all of it written on A.
enum Part { summaryPart = 1, settingsPart = 2, viewPart = 4, everything = 7 };

void makeConversation(SyncDevice& device, const QString& c, int parts = everything)
{
    const QDateTime now = Clock::instance().nowUtc();
    await(device.conversations->upsert(Conversation::create(c, QStringLiteral("原标题"))));
    await(device.messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("你好"), c, device.id, MessageRole::user, { .id = c + QStringLiteral("/m") })));
    ImportantMemory::Fields memory
        = ImportantMemory::create(c, device.id, QStringLiteral("记住这个"), {}, 0.5).fields();
    memory.id = c + QStringLiteral("/p");
    await(device.memories->insertOrMerge(ImportantMemory(std::move(memory))));
    if (parts & summaryPart)
        await(device.conversations->saveSummary(
            SessionSummary::create(c, device.id, 1, QStringLiteral("原摘要"))));
    if (parts & settingsPart)
        await(device.conversations->saveSettings(ConversationSettings::forNew(c).copyWith(
            { .systemPrompt = QStringLiteral("原提示"), .updatedAt = now })));
    if (parts & viewPart)
        await(device.views->save(CompactionView::create(c, device.id, {}, { c + QStringLiteral("/m") },
            CompressionLevel::medium, QStringLiteral("原压缩"))));
}

// The user's rename, pin or member change, as the conversation list makes it.
void editConversation(SyncDevice& device, const QString& c, Conversation::Changes changes)
{
    ASSERT_TRUE(await(device.conversations->edit(c, [changes](const Conversation&) { return changes; })));
}

std::optional<ChatMessage> messageOf(SyncDevice& device, const QString& c, const QString& id)
{
    for (const ChatMessage& m : await(device.messages->readAll(c, true)))
        if (m.id() == id)
            return m;
    return std::nullopt;
}

// A message's pin, changed as the user changes it.
void pinMessage(SyncDevice& device, const QString& c, const QString& id)
{
    const std::optional<ChatMessage> stored = messageOf(device, c, id);
    ASSERT_TRUE(stored);
    await(device.messages->insertOrMerge(stored->touch(device.id, std::nullopt, true)));
}

void editMemory(SyncDevice& device, const QString& c, const QString& text)
{
    const QList<ImportantMemory> live = await(device.memories->readAll(c));
    ASSERT_EQ(live.size(), 1);
    await(device.memories->insertOrMerge(live.first().edit(device.id, { .newSummary = text })));
}

void saveSettings(SyncDevice& device, const QString& c, const QString& prompt)
{
    await(device.conversations->saveSettings(ConversationSettings::forNew(c).copyWith(
        { .systemPrompt = prompt, .updatedAt = Clock::instance().nowUtc() })));
}

void saveView(SyncDevice& device, const QString& c, const QString& summary)
{
    await(device.views->save(CompactionView::create(
        c, device.id, {}, { c + QStringLiteral("/m") }, CompressionLevel::heavy, summary)));
}

// The other device changes the conversation (`changes`, when any) and this device takes that.
void seenHere(RestoredRowsFixture& f, const QString& c, const Conversation::Changes& changes)
{
    if (changes.title || changes.pinned || changes.memberIds)
        editConversation(*f.b.data, c, changes);
    RestoredRowsFixture::sync(f.a, f.b);
}

// Then this device's user deletes the conversation; the other device has not synced since.
void deletedHere(RestoredRowsFixture& f, const QString& c)
{
    await(f.a.data->conversations->deleteConversation(c));
}

// What the user sees of one part of a conversation, "∅" for nothing.
using Reader = std::function<QString(SyncDevice&, const QString&)>;

std::optional<Conversation> conversationOf(SyncDevice& device, const QString& c)
{
    return await(device.conversations->get(c));
}

const Reader title = [](SyncDevice& d, const QString& c) {
    const auto found = conversationOf(d, c);
    return found ? found->title() : QStringLiteral("∅");
};
const Reader pin = [](SyncDevice& d, const QString& c) {
    const auto found = conversationOf(d, c);
    return found ? (found->pinned() ? QStringLiteral("置顶") : QStringLiteral("不置顶"))
                 : QStringLiteral("∅");
};
const Reader members = [](SyncDevice& d, const QString& c) {
    const auto found = conversationOf(d, c);
    return found ? QStringLiteral("[") + found->memberIds().join(QLatin1Char(',')) + QLatin1Char(']')
                 : QStringLiteral("∅");
};
const Reader conversation = [](SyncDevice& d, const QString& c) {
    if (!conversationOf(d, c))
        return QStringLiteral("∅");
    return QStringLiteral("%1 条消息、%2 个记忆点")
        .arg(await(d.messages->readAll(c)).size())
        .arg(await(d.memories->readAll(c)).size());
};
Reader message(const char* suffix)
{
    return [suffix](SyncDevice& d, const QString& c) {
        const std::optional<ChatMessage> m = messageOf(d, c, c + QLatin1String(suffix));
        if (!m)
            return QStringLiteral("∅");
        return m->content() + (m->pinned() ? QStringLiteral("·置顶") : QString())
            + (m->deleted() ? QStringLiteral("·已删") : QString());
    };
}
const Reader memories = [](SyncDevice& d, const QString& c) {
    QStringList shown;
    for (const SqlRow& row : await(d.db->rawQuery(
             QStringLiteral("SELECT summary, deleted FROM important_memories WHERE conversation_id = ?"),
             { c })))
        shown << row.value(QStringLiteral("summary")).toString()
                + (row.value(QStringLiteral("deleted")).toInt() ? QStringLiteral("·已删") : QString());
    std::sort(shown.begin(), shown.end());
    return shown.isEmpty() ? QStringLiteral("∅") : shown.join(QLatin1Char('|'));
};
const Reader summary = [](SyncDevice& d, const QString& c) {
    const std::optional<SessionSummary> found = await(d.conversations->getSummary(c));
    return found && (!found->summaryText().isEmpty() || found->userEdited()) ? found->summaryText()
                                                                             : QStringLiteral("∅");
};
const Reader settings = [](SyncDevice& d, const QString& c) {
    return await(d.conversations->getSettings(c)).systemPrompt().value_or(QStringLiteral("∅"));
};
const Reader view = [](SyncDevice& d, const QString& c) {
    const std::optional<CompactionView> found = await(d.views->get(c));
    return found && !found->isEmpty() ? found->summary() : QStringLiteral("∅");
};
const Reader conflicts = [](SyncDevice& d, const QString& c) {
    int open = 0;
    for (const ConflictRecord& record : await(d.messages->readConflicts()))
        open += record.conversationId() == c ? 1 : 0;
    return QString::number(open);
};

class RestoredRowsTest : public RestoredRowsFixture,
                         public ::testing::WithParamInterface<std::tuple<Writer, Order>> { };

// One row of the table: one part of one conversation, and what happens to it after A's backup.
struct Case {
    const char* name;
    Reader read;
    // Before the backup: what the conversation holds (none: it is made after), then anything
    // else A's user does before saving (the devices have synced before and sync after it).
    std::optional<int> parts = everything;
    std::function<void(RestoredRowsFixture&, const QString&)> beforeBackup = {};
    // After the backup, on A (B then takes A's data), and then on B alone, which A never sees
    // before it brings its data back.
    std::function<void(RestoredRowsFixture&, const QString&)> onA = {};
    std::function<void(RestoredRowsFixture&, const QString&)> onB = {};
    // What A shows right after; what each shows after they sync, in either order.
    const char* afterRestore;
    const char* afterSyncOnA;
    const char* afterSyncOnB = nullptr;
};

using F = RestoredRowsFixture;

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        // The conversation row, each field on its own.
        { "title equal", title, everything, {}, {}, {}, "原标题", "原标题" },
        { "title renamed here since", title, everything, {},
            [](F& f, const QString& c) {
                editConversation(*f.a.data, c, { .title = QStringLiteral("A改名") });
            },
            {}, "原标题", "原标题" },
        { "title renamed on the other device, never seen here", title, everything, {}, {},
            [](F& f, const QString& c) {
                editConversation(*f.b.data, c, { .title = QStringLiteral("B改名") });
            },
            "原标题", "B改名" },
        { "pin equal", pin, everything, {}, {}, {}, "不置顶", "不置顶" },
        { "pinned here since", pin, everything, {},
            [](F& f, const QString& c) { editConversation(*f.a.data, c, { .pinned = true }); }, {}, "不置顶",
            "不置顶" },
        { "pinned on the other device, never seen here", pin, everything, {}, {},
            [](F& f, const QString& c) { editConversation(*f.b.data, c, { .pinned = true }); }, "不置顶",
            "置顶" },
        { "members equal", members, everything, {}, {}, {}, "[]", "[]" },
        { "members changed here since", members, everything, {},
            [](F& f, const QString& c) {
                editConversation(*f.a.data, c, { .memberIds = QStringList { QStringLiteral("x") } });
            },
            {}, "[]", "[]" },
        { "members changed on the other device, never seen here", members, everything, {}, {},
            [](F& f, const QString& c) {
                editConversation(*f.b.data, c, { .memberIds = QStringList { QStringLiteral("y") } });
            },
            "[]", "[y]" },
        // The conversation as a whole.
        { "conversation deleted here since", conversation, everything, {},
            [](F& f, const QString& c) { await(f.a.data->conversations->deleteConversation(c)); }, {},
            "1 条消息、1 个记忆点", "1 条消息、1 个记忆点" },
        { "conversation made here since", conversation, std::nullopt, {},
            [](F& f, const QString& c) { makeConversation(*f.a.data, c); }, {}, "∅", "∅" },
        { "conversation made on the other device, never seen here", conversation, std::nullopt, {}, {},
            [](F& f, const QString& c) { makeConversation(*f.b.data, c); }, "∅", "1 条消息、1 个记忆点" },
        // The restore deletes what it made since as its user would: what the other device wrote
        // there without seeing that deletion stays, and the conversation with it.
        { "conversation made here since, a memory point added on the other device", memories, std::nullopt,
            {}, [](F& f, const QString& c) { makeConversation(*f.a.data, c); },
            [](F& f, const QString& c) {
                await(f.b.data->memories->insertOrMerge(
                    ImportantMemory::create(c, f.b.data->id, QStringLiteral("B的记忆"), {}, 0.5)));
            },
            "∅", "B的记忆|记住这个·已删" },
        { "conversation made here since, its summary generated again on the other device", summary,
            std::nullopt, {}, [](F& f, const QString& c) { makeConversation(*f.a.data, c); },
            [](F& f, const QString& c) {
                await(f.b.data->conversations->saveSummary(
                    SessionSummary::create(c, f.b.data->id, 2, QStringLiteral("B的摘要"))));
            },
            "∅", "B的摘要" },
        // Messages.
        { "message equal", message("/m"), everything, {}, {}, {}, "你好", "你好" },
        { "message pinned here since", message("/m"), everything, {},
            [](F& f, const QString& c) { pinMessage(*f.a.data, c, c + QStringLiteral("/m")); }, {}, "你好",
            "你好" },
        { "message deleted here since", message("/m"), everything, {},
            [](F& f, const QString& c) {
                ASSERT_TRUE(
                    await(f.a.data->messages->deleteSingle(c, c + QStringLiteral("/m"), f.a.data->id)));
            },
            {}, "你好", "你好" },
        { "message written here since", message("/m2"), everything, {},
            [](F& f, const QString& c) {
                await(f.a.data->messages->insertOrMerge(ChatMessage::create(QStringLiteral("新消息"), c,
                    f.a.data->id, MessageRole::user, { .id = c + QStringLiteral("/m2") })));
            },
            {}, "新消息·已删", "新消息·已删" },
        { "message pinned on the other device, never seen here", message("/m"), everything, {}, {},
            [](F& f, const QString& c) { pinMessage(*f.b.data, c, c + QStringLiteral("/m")); }, "你好",
            "你好·置顶" },
        // Memory points.
        { "memory point equal", memories, everything, {}, {}, {}, "记住这个", "记住这个" },
        { "memory point edited here since (the issue's story)", memories, everything, {},
            [](F& f, const QString& c) { editMemory(*f.a.data, c, QStringLiteral("A改的记忆")); }, {},
            "记住这个", "记住这个" },
        { "memory point deleted here since", memories, everything, {},
            [](F& f, const QString& c) { await(f.a.data->memories->deleteMemory(c + QStringLiteral("/p"))); },
            {}, "记住这个", "记住这个" },
        { "memory point added here since", memories, everything, {},
            [](F& f, const QString& c) {
                await(f.a.data->memories->insertOrMerge(
                    ImportantMemory::create(c, f.a.data->id, QStringLiteral("新记忆"), {}, 0.5)));
            },
            {}, "新记忆·已删|记住这个", "新记忆·已删|记住这个" },
        { "memory point edited on the other device, never seen here", memories, everything, {}, {},
            [](F& f, const QString& c) { editMemory(*f.b.data, c, QStringLiteral("B改的记忆")); }, "记住这个",
            "B改的记忆" },
        // Summaries.
        { "summary equal", summary, everything, {}, {}, {}, "原摘要", "原摘要" },
        { "summary generated again here since", summary, everything, {},
            [](F& f, const QString& c) {
                await(f.a.data->conversations->saveSummary(
                    SessionSummary::create(c, f.a.data->id, 2, QStringLiteral("A的摘要"))));
            },
            {}, "原摘要", "原摘要" },
        { "summary made here since", summary, everything & ~summaryPart, {},
            [](F& f, const QString& c) {
                await(f.a.data->conversations->saveSummary(
                    SessionSummary::create(c, f.a.data->id, 1, QStringLiteral("A的摘要"))));
            },
            {}, "∅", "∅" },
        { "summary generated again on the other device, never seen here", summary, everything, {}, {},
            [](F& f, const QString& c) {
                await(f.b.data->conversations->saveSummary(
                    SessionSummary::create(c, f.b.data->id, 2, QStringLiteral("B的摘要"))));
            },
            "原摘要", "B的摘要" },
        // Settings: two devices whose settings differ are asked which to keep (here each keeps
        // its own, so B never took A's change); the restore decides what this device holds.
        { "settings equal", settings, everything, {}, {}, {}, "原提示", "原提示" },
        { "settings changed here since", settings, everything, {},
            [](F& f, const QString& c) { saveSettings(*f.a.data, c, QStringLiteral("A的提示")); }, {},
            "原提示", "原提示" },
        { "settings made here since", settings, everything & ~settingsPart, {},
            [](F& f, const QString& c) { saveSettings(*f.a.data, c, QStringLiteral("A的提示")); }, {}, "∅",
            "∅", "A的提示" },
        { "settings changed on the other device, never seen here", settings, everything, {}, {},
            [](F& f, const QString& c) { saveSettings(*f.b.data, c, QStringLiteral("B的提示")); }, "原提示",
            "原提示", "B的提示" },
        // Compaction views.
        { "view equal", view, everything, {}, {}, {}, "原压缩", "原压缩" },
        { "compressed again here since", view, everything, {},
            [](F& f, const QString& c) { saveView(*f.a.data, c, QStringLiteral("A的压缩")); }, {}, "原压缩",
            "原压缩" },
        { "compression undone here since", view, everything, {},
            [](F& f, const QString& c) { await(f.a.data->views->clearView(c, f.a.data->id)); }, {}, "原压缩",
            "原压缩" },
        { "compressed here since", view, everything & ~viewPart, {},
            [](F& f, const QString& c) { saveView(*f.a.data, c, QStringLiteral("A的压缩")); }, {}, "∅", "∅" },
        { "compressed again on the other device, never seen here", view, everything, {}, {},
            [](F& f, const QString& c) { saveView(*f.b.data, c, QStringLiteral("B的压缩")); }, "原压缩",
            "B的压缩" },
        // A conversation deleted since, here or on the other device and synced here, comes back
        // whole: no deletion this device had seen takes its settings or its view again.
        { "settings of a conversation deleted here since", settings, everything, {},
            [](F& f, const QString& c) { await(f.a.data->conversations->deleteConversation(c)); }, {},
            "原提示", "原提示" },
        { "view of a conversation deleted here since", view, everything, {},
            [](F& f, const QString& c) { await(f.a.data->conversations->deleteConversation(c)); }, {},
            "原压缩", "原压缩" },
        { "summary of a conversation deleted here since", summary, everything, {},
            [](F& f, const QString& c) { await(f.a.data->conversations->deleteConversation(c)); }, {},
            "原摘要", "原摘要" },
        { "settings of a conversation deleted on the other device, synced here since", settings, everything,
            {},
            [](F& f, const QString& c) {
                await(f.b.data->conversations->deleteConversation(c));
                F::sync(f.a, f.b);
            },
            {}, "原提示", "原提示" },
        { "view of a conversation deleted on the other device, synced here since", view, everything, {},
            [](F& f, const QString& c) {
                await(f.b.data->conversations->deleteConversation(c));
                F::sync(f.a, f.b);
            },
            {}, "原压缩", "原压缩" },
        // Conflicts follow their message.
        { "conflict open in the backup, its message deleted here since", conflicts, everything,
            [](F& f, const QString& c) {
                const QString m = c + QStringLiteral("/m");
                ASSERT_TRUE(await(f.b.data->messages->deleteSingle(c, m, f.b.data->id)));
                pinMessage(*f.a.data, c, m);
                F::sync(f.a, f.b);
                ASSERT_EQ(conflicts(*f.a.data, c), QStringLiteral("1"));
            },
            [](F& f, const QString& c) {
                ASSERT_TRUE(
                    await(f.a.data->messages->deleteSingle(c, c + QStringLiteral("/m"), f.a.data->id)));
            },
            {}, "1", "1", "0" },
        { "conflict filed since on a message written here since", conflicts, everything, {},
            [](F& f, const QString& c) {
                const QString m = c + QStringLiteral("/m2");
                await(f.a.data->messages->insertOrMerge(ChatMessage::create(
                    QStringLiteral("新消息"), c, f.a.data->id, MessageRole::user, { .id = m })));
                F::sync(f.b, f.a);
                ASSERT_TRUE(await(f.b.data->messages->deleteSingle(c, m, f.b.data->id)));
                pinMessage(*f.a.data, c, m);
                F::sync(f.a, f.b);
                ASSERT_EQ(conflicts(*f.a.data, c), QStringLiteral("1"));
            },
            {}, "0", "0" },
        // A conversation deleted here after this device had seen the other's edits: the restore
        // counts what the deletion had seen as what it held, and what it brings back outranks
        // those edits on both devices, with no conflict.
        { "title renamed on the other device, seen here, then deleted here", title, everything, {},
            [](F& f, const QString& c) { seenHere(f, c, { .title = QStringLiteral("B改名") }); }, deletedHere,
            "原标题", "原标题" },
        { "pinned on the other device, seen here, then deleted here", pin, everything, {},
            [](F& f, const QString& c) { seenHere(f, c, { .pinned = true }); }, deletedHere, "不置顶",
            "不置顶" },
        { "message pinned on the other device, seen here, then deleted here", message("/m"), everything, {},
            [](F& f, const QString& c) {
                pinMessage(*f.b.data, c, c + QStringLiteral("/m"));
                seenHere(f, c, {});
            },
            deletedHere, "你好", "你好" },
        { "message pinned on the other device, seen here, then deleted here: no conflict", conflicts,
            everything, {},
            [](F& f, const QString& c) {
                pinMessage(*f.b.data, c, c + QStringLiteral("/m"));
                seenHere(f, c, {});
            },
            deletedHere, "0", "0" },
        { "memory point edited on the other device, seen here, then deleted here", memories, everything, {},
            [](F& f, const QString& c) {
                editMemory(*f.b.data, c, QStringLiteral("B改的记忆"));
                seenHere(f, c, {});
            },
            deletedHere, "记住这个", "记住这个" },
        { "summary generated again on the other device, seen here, then deleted here", summary, everything,
            {},
            [](F& f, const QString& c) {
                await(f.b.data->conversations->saveSummary(
                    SessionSummary::create(c, f.b.data->id, 2, QStringLiteral("B的摘要"))));
                seenHere(f, c, {});
            },
            deletedHere, "原摘要", "原摘要" },
        // The rows a restore leaves where the file has none (an empty summary, the settings row
        // that says "none", a view that folds nothing) keep no conversation that the other device
        // deleted without seeing the restore.
        { "summary made here since, the conversation deleted on the other device", conversation,
            everything & ~summaryPart, {},
            [](F& f, const QString& c) {
                await(f.a.data->conversations->saveSummary(
                    SessionSummary::create(c, f.a.data->id, 1, QStringLiteral("A的摘要"))));
            },
            [](F& f, const QString& c) { await(f.b.data->conversations->deleteConversation(c)); },
            "1 条消息、1 个记忆点", "∅" },
        { "settings made here since, the conversation deleted on the other device", conversation,
            everything & ~settingsPart, {},
            [](F& f, const QString& c) { saveSettings(*f.a.data, c, QStringLiteral("A的提示")); },
            [](F& f, const QString& c) { await(f.b.data->conversations->deleteConversation(c)); },
            "1 条消息、1 个记忆点", "∅" },
        { "compressed here since, the conversation deleted on the other device", conversation,
            everything & ~viewPart, {},
            [](F& f, const QString& c) { saveView(*f.a.data, c, QStringLiteral("A的压缩")); },
            [](F& f, const QString& c) { await(f.b.data->conversations->deleteConversation(c)); },
            "1 条消息、1 个记忆点", "∅" },
    };
    return all;
}

TEST_P(RestoredRowsTest, EachPartKeepsWhatTheRuleSaysThroughTheRestoreAndTheNextSync)
{
    const auto [writer, order] = GetParam();
    const std::vector<Case>& table = cases();
    const auto id = [](size_t i) { return QStringLiteral("c%1").arg(i); };

    at(0);
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].parts)
            makeConversation(*a.data, id(i), *table[i].parts);
    }
    sync(b, a);
    at(10);
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].beforeBackup)
            table[i].beforeBackup(*this, id(i));
    }
    sync(b, a);
    at(20);
    const Saved saved = save(a, writer);

    at(30);
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].onA)
            table[i].onA(*this, id(i));
    }
    sync(b, a);
    at(40);
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].onB)
            table[i].onB(*this, id(i));
    }

    at(50);
    bringBack(a, writer, saved);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(table[i].read(*a.data, id(i)), QString::fromUtf8(table[i].afterRestore))
            << "after the restore";
    }

    at(60);
    syncBoth(order);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const Case& c = table[i];
        EXPECT_EQ(c.read(*a.data, id(i)), QString::fromUtf8(c.afterSyncOnA)) << "on A after the sync";
        EXPECT_EQ(c.read(*b.data, id(i)), QString::fromUtf8(c.afterSyncOnB ? c.afterSyncOnB : c.afterSyncOnA))
            << "on B after the sync";
    }
}

INSTANTIATE_TEST_SUITE_P(WritersAndOrders, RestoredRowsTest,
    ::testing::Combine(
        ::testing::Values(Writer::restore, Writer::package), ::testing::Values(Order::aFirst, Order::bFirst)),
    [](const ::testing::TestParamInfo<std::tuple<Writer, Order>>& info) {
        return std::string(std::get<0>(info.param) == Writer::restore ? "BackupSheet" : "Package")
            + (std::get<1>(info.param) == Order::aFirst ? "_RestoringDeviceTakesFirst"
                                                        : "_OtherDeviceTakesFirst");
    });

// Every row of every table a conversation owns, as stored, column by column.
QStringList everyRow(SyncDevice& device)
{
    QStringList rows;
    for (const char* table : { "conversations", "conversation_settings", "session_summaries", "chat_messages",
             "conflict_records", "important_memories", "memory_conflicts", "compaction_views" }) {
        for (const SqlRow& row : await(device.db->rawQuery(
                 QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table))))) {
            QStringList fields;
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                fields << it.key() + QLatin1Char('=')
                        + (it->isNull() ? QStringLiteral("NULL") : it->toString());
            rows << QLatin1String(table) + QLatin1Char(':') + fields.join(QLatin1Char(','));
        }
    }
    return rows;
}

class KeptRowsTest : public RestoredRowsFixture, public ::testing::WithParamInterface<Writer> { };

// Bringing back what this device holds already changes nothing: no vector ticked, no stamp
// raised, not one column of one row.
TEST_P(KeptRowsTest, WhatTheRestoreLeavesAsItWasKeepsItsStampsAndVectors)
{
    for (const char* c : { "c1", "c2", "c3" })
        makeConversation(*a.data, QString::fromLatin1(c));
    at(5);
    editConversation(*a.data, QStringLiteral("c1"), { .title = QStringLiteral("改过"), .pinned = true });
    editMemory(*a.data, QStringLiteral("c2"), QStringLiteral("改过的记忆"));
    at(10);
    const Saved saved = save(a, GetParam());
    const QStringList before = everyRow(*a.data);
    at(20);
    bringBack(a, GetParam(), saved);
    EXPECT_EQ(everyRow(*a.data), before);
}

INSTANTIATE_TEST_SUITE_P(Writers, KeptRowsTest, ::testing::Values(Writer::restore, Writer::package),
    [](const ::testing::TestParamInfo<Writer>& info) {
        return std::string(info.param == Writer::restore ? "BackupSheet" : "Package");
    });

// A peer's overwrite, either way and on both paths, is the sender's rows as they are: nothing of
// this device is stamped on them.
TEST_F(RestoredRowsFixture, AnOverwriteCopiesTheSendersRowsAsTheyAre)
{
    makeConversation(*a.data, QStringLiteral("c1"));
    const Saved saved = save(a, Writer::restore);
    const QStringList sent = everyRow(*a.data);
    at(10);
    editConversation(*a.data, QStringLiteral("c1"), { .title = QStringLiteral("改过") });
    editMemory(*a.data, QStringLiteral("c1"), QStringLiteral("改过的记忆"));
    makeConversation(*a.data, QStringLiteral("c2"));
    await(a.backups->restore(saved.path, true, RestoredDeletionLog::keepLocal()));
    EXPECT_EQ(everyRow(*a.data), sent);
}

// Into a database that holds nothing (a new installation brings its data back), every row of the
// file is brought back as one write of this device: its content as the file holds it, its vector
// one tick of this device past the file's, each conversation marked as brought back.
TEST_F(RestoredRowsFixture, IntoAnEmptyDatabaseEveryRowComesBackAsOneWriteOfThisDevice)
{
    for (const char* c : { "c1", "c2" })
        makeConversation(*a.data, QString::fromLatin1(c));
    at(10);
    const Saved saved = save(a, Writer::restore);
    at(20);
    bringBack(b, Writer::restore, saved);
    for (const char* c : { "c1", "c2" }) {
        const QString id = QString::fromLatin1(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(conversation(*b.data, id), QStringLiteral("1 条消息、1 个记忆点"));
        EXPECT_EQ(summary(*b.data, id), QStringLiteral("原摘要"));
        EXPECT_EQ(settings(*b.data, id), QStringLiteral("原提示"));
        EXPECT_EQ(view(*b.data, id), QStringLiteral("原压缩"));
        EXPECT_EQ(conversationOf(*b.data, id)->restoredAt(), Clock::instance().nowUtc());
        const ChatMessage m = *messageOf(*b.data, id, id + QStringLiteral("/m"));
        EXPECT_EQ(
            m.versionVector().compare(messageOf(*a.data, id, id + QStringLiteral("/m"))->versionVector()),
            ClockRelation::after);
        EXPECT_TRUE(m.versionVector().contains(b.data->id));
        EXPECT_EQ(m.deviceId(), b.data->id);
        const ImportantMemory memory = await(b.data->memories->readAll(id)).first();
        EXPECT_TRUE(memory.versionVector().contains(b.data->id));
        EXPECT_TRUE(await(b.data->conversations->getSummary(id))->versionVector().contains(b.data->id));
    }
}

class PackageStoryTest : public RestoredRowsFixture,
                         public ::testing::WithParamInterface<std::tuple<bool, Order>> { };

// B imports a package A exported before renaming and pinning c1: A's rename and pin stay on both,
// whether B had c1 before or the package brought it.
TEST_P(PackageStoryTest, APackageMadeBeforeARenameAndAPinTakesNeitherBack)
{
    const auto [bHadIt, order] = GetParam();
    makeConversation(*a.data, QStringLiteral("c1"));
    if (bHadIt)
        sync(b, a);
    at(10);
    const Saved package = save(a, Writer::package);
    at(20);
    editConversation(*a.data, QStringLiteral("c1"), { .title = QStringLiteral("A改名"), .pinned = true });
    at(30);
    bringBack(b, Writer::package, package);
    at(40);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(title(*device->data, QStringLiteral("c1")), QStringLiteral("A改名"));
        EXPECT_EQ(pin(*device->data, QStringLiteral("c1")), QStringLiteral("置顶"));
        EXPECT_EQ(conversation(*device->data, QStringLiteral("c1")), QStringLiteral("1 条消息、1 个记忆点"));
    }
}

INSTANTIATE_TEST_SUITE_P(Stories, PackageStoryTest,
    ::testing::Combine(::testing::Bool(), ::testing::Values(Order::aFirst, Order::bFirst)),
    [](const ::testing::TestParamInfo<std::tuple<bool, Order>>& info) {
        return std::string(std::get<0>(info.param) ? "BHadIt" : "BNeverHadIt")
            + (std::get<1>(info.param) == Order::aFirst ? "_ATakesFirst" : "_BTakesFirst");
    });

class TimeRuleTest : public RestoredRowsFixture, public ::testing::WithParamInterface<Writer> {
protected:
    // A deletion an earlier build recorded at `atSeconds`, without a record of what it had seen,
    // as it arrives with a sync.
    ReplayResult replayOlderDeletion(const KillerRecord& tombstone)
    {
        KillerFile log;
        log.merge(KillerFile({ tombstone }));
        KillerReplayService replay(a.data->conversations, a.data->messages);
        return await(replay.replay(&log, a.data->id));
    }
    static qint64 secondsMs(qint64 seconds) { return kStart + seconds * 1000; }
};

// A deletion recorded by an earlier build judges by time alone: what a restore brought back after
// it (a conversation, or a message of one) is a write it never knew of, whatever the times the
// rows themselves carry; what no restore touched it still takes.
TEST_P(TimeRuleTest, ADeletionWithoutSightTakesNothingBroughtBackAfterIt)
{
    for (const char* c : { "whole", "message", "untouched" })
        makeConversation(*a.data, QString::fromLatin1(c));
    at(10);
    const Saved saved = save(a, GetParam());
    at(20);
    await(a.data->conversations->deleteConversation(QStringLiteral("whole")));
    ASSERT_TRUE(await(
        a.data->messages->deleteSingle(QStringLiteral("message"), QStringLiteral("message/m"), a.data->id)));
    at(30);
    bringBack(a, GetParam(), saved);
    at(40);
    const qint64 deletedAt = secondsMs(25);
    for (const char* c : { "whole", "untouched" })
        replayOlderDeletion(
            KillerRecord(QStringLiteral("conversation"), QString::fromLatin1(c), std::nullopt, deletedAt));
    replayOlderDeletion(KillerRecord(
        QStringLiteral("message"), QStringLiteral("message"), QStringLiteral("message/m"), deletedAt));
    EXPECT_EQ(conversation(*a.data, QStringLiteral("whole")), QStringLiteral("1 条消息、1 个记忆点"));
    EXPECT_EQ(message("/m")(*a.data, QStringLiteral("message")), QStringLiteral("你好"));
    EXPECT_EQ(conversation(*a.data, QStringLiteral("untouched")), QStringLiteral("∅"))
        << "the time rule still takes what no restore brought back";
}

INSTANTIATE_TEST_SUITE_P(Writers, TimeRuleTest, ::testing::Values(Writer::restore, Writer::package),
    [](const ::testing::TestParamInfo<Writer>& info) {
        return std::string(info.param == Writer::restore ? "BackupSheet" : "Package");
    });

class DeletionsKeptTest : public RestoredRowsFixture,
                          public ::testing::WithParamInterface<std::tuple<Writer, Order>> { };

// What neither side holds stays gone: a conversation this device deleted after the backup, which
// the backup or the package lacks too, does not come back from the other device, which never saw
// the deletion.
TEST_P(DeletionsKeptTest, AConversationDeletedHereSinceThatTheFileLacksStaysDeleted)
{
    const auto [writer, order] = GetParam();
    makeConversation(*a.data, QStringLiteral("kept"));
    makeConversation(*a.data, QStringLiteral("gone-before"));
    sync(b, a);
    // The file's data comes with a log of its own.
    await(a.data->conversations->deleteConversation(QStringLiteral("gone-before")));
    at(10);
    const Saved saved = save(a, writer);
    at(20);
    makeConversation(*a.data, QStringLiteral("gone"));
    sync(b, a);
    at(30);
    await(a.data->conversations->deleteConversation(QStringLiteral("gone")));
    at(40);
    bringBack(a, writer, saved);
    at(50);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(
            conversation(*device->data, QStringLiteral("kept")), QStringLiteral("1 条消息、1 个记忆点"));
        EXPECT_EQ(conversation(*device->data, QStringLiteral("gone")), QStringLiteral("∅"));
        EXPECT_EQ(conversation(*device->data, QStringLiteral("gone-before")), QStringLiteral("∅"));
    }
}

// A file that differs from what this device holds only by a deletion brings nothing back: the
// conversation it writes that deletion into is not marked as brought back, so the other
// device's later deletion of it, which had seen everything it holds, still takes it whole.
TEST_P(DeletionsKeptTest, AFileThatOnlyDeletesBringsNothingBack)
{
    const auto [writer, order] = GetParam();
    makeConversation(*b.data, QStringLiteral("c"));
    sync(a, b);
    at(10);
    await(b.data->memories->deleteMemory(QStringLiteral("c/p")));
    const Saved saved = save(b, writer);
    at(20);
    bringBack(a, writer, saved);
    EXPECT_FALSE(conversationOf(*a.data, QStringLiteral("c"))->restoredAt());
    at(30);
    await(b.data->conversations->deleteConversation(QStringLiteral("c")));
    at(40);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(conversation(*device->data, QStringLiteral("c")), QStringLiteral("∅"));
    }
}

// A file that differs from what this device holds only by a placeholder (a view that folds
// nothing, the settings row that says "none", an empty summary) brings nothing back either, one
// rule over every kind of row: the placeholder is written, its conversation is not marked as
// brought back, and the other device's later deletion, which had seen everything the
// conversation holds, still takes it whole.
TEST_P(DeletionsKeptTest, AFileThatOnlyHoldsAPlaceholderBringsNothingBack)
{
    const auto [writer, order] = GetParam();
    struct Case {
        QString conversation;
        std::function<void(SyncDevice&, const QString&)> emptied;
    };
    const QList<Case> cases {
        { QStringLiteral("view-undone"),
            [](SyncDevice& d, const QString& c) { await(d.views->clearView(c, d.id)); } },
        { QStringLiteral("settings-reset"),
            [](SyncDevice& d, const QString& c) {
                await(d.conversations->saveSettings(
                    ConversationSettings::forNew(c).copyWith({ .updatedAt = Clock::instance().nowUtc() })));
            } },
        { QStringLiteral("summary-emptied"),
            [](SyncDevice& d, const QString& c) {
                const std::optional<SessionSummary> held = await(d.conversations->getSummary(c));
                ASSERT_TRUE(held);
                await(d.conversations->saveSummary(held->edit(d.id, QString())));
            } },
    };
    for (const Case& c : cases)
        makeConversation(*b.data, c.conversation);
    sync(a, b);
    at(10);
    for (const Case& c : cases)
        c.emptied(*b.data, c.conversation);
    const Saved saved = save(b, writer);
    at(20);
    bringBack(a, writer, saved);
    for (const Case& c : cases)
        EXPECT_FALSE(conversationOf(*a.data, c.conversation)->restoredAt()) << c.conversation.toStdString();
    at(30);
    for (const Case& c : cases)
        await(b.data->conversations->deleteConversation(c.conversation));
    at(40);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        for (const Case& c : cases)
            EXPECT_EQ(conversation(*device->data, c.conversation), QStringLiteral("∅"))
                << device->data->id.toStdString() << " " << c.conversation.toStdString();
    }
}

// A time this device held is its own place for a message, no change of it: another device's
// message dated past what this device's clock allows is moved below that when this device writes
// after it. A file holding the time the message had before brings nothing back, and the other
// device's later deletion, which saw the message, still takes it.
TEST_P(DeletionsKeptTest, AMessageTimeHeldHereIsNoChangeTheFileBringsBack)
{
    const auto [writer, order] = GetParam();
    constexpr qint64 day = 24 * 60 * 60;
    makeConversation(*b.data, QStringLiteral("c"));
    at(10);
    sync(a, b);
    const Saved saved = save(a, writer);
    // A's clock is set back a day: the question its user writes next is placed after B's
    // message, which is held below A's bound to make room for it.
    at(20 - day);
    await(a.data->messages->insertOrMerge(ChatMessage::create(QStringLiteral("后来的问题"),
        QStringLiteral("c"), a.data->id, MessageRole::user, { .id = QStringLiteral("c/a") })));
    ASSERT_LT(messageOf(*a.data, QStringLiteral("c"), QStringLiteral("c/m"))->createdAt(),
        messageOf(*b.data, QStringLiteral("c"), QStringLiteral("c/m"))->createdAt());
    at(30);
    await(b.data->conversations->deleteConversation(QStringLiteral("c")));
    at(40 - day);
    bringBack(a, writer, saved);
    EXPECT_FALSE(conversationOf(*a.data, QStringLiteral("c"))->restoredAt());
    at(50);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(conversation(*device->data, QStringLiteral("c")), QStringLiteral("∅"));
    }
}

// A file holding later versions of rows that say what this device's say (B pinned a message and
// unpinned it again, renamed the conversation and named it back) brings those versions as they
// stand, with no write of this device and nothing marked as brought back: this device's later
// deletion saw them, and takes B's copy too.
TEST_P(DeletionsKeptTest, LaterVersionsOfWhatSaysTheSameComeAsTheyStand)
{
    const auto [writer, order] = GetParam();
    makeConversation(*b.data, QStringLiteral("c"));
    sync(a, b);
    at(10);
    pinMessage(*b.data, QStringLiteral("c"), QStringLiteral("c/m"));
    const std::optional<ChatMessage> pinned = messageOf(*b.data, QStringLiteral("c"), QStringLiteral("c/m"));
    ASSERT_TRUE(pinned);
    await(b.data->messages->insertOrMerge(pinned->touch(b.data->id, std::nullopt, false)));
    const ChatMessage later = *messageOf(*b.data, QStringLiteral("c"), QStringLiteral("c/m"));
    // And renamed it and back: the title says the same, stamped later there.
    editConversation(*b.data, QStringLiteral("c"), { .title = QStringLiteral("改过") });
    editConversation(*b.data, QStringLiteral("c"), { .title = QStringLiteral("原标题") });
    const Saved saved = save(b, writer);
    at(20);
    bringBack(a, writer, saved);
    const ChatMessage here = *messageOf(*a.data, QStringLiteral("c"), QStringLiteral("c/m"));
    EXPECT_EQ(here.versionVector().compare(later.versionVector()), ClockRelation::equal);
    EXPECT_FALSE(here.versionVector().contains(a.data->id));
    EXPECT_FALSE(conversationOf(*a.data, QStringLiteral("c"))->restoredAt());
    at(30);
    await(a.data->conversations->deleteConversation(QStringLiteral("c")));
    at(40);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(conversation(*device->data, QStringLiteral("c")), QStringLiteral("∅"));
    }
}

// A package made by an earlier build carries its device's deletion log: importing it keeps this
// device's own deletions beside the package's.
TEST_P(DeletionsKeptTest, APackageCarryingALogKeepsThisDevicesDeletionsToo)
{
    const auto [writer, order] = GetParam();
    if (writer != Writer::package)
        GTEST_SKIP() << "only a package carries a log";
    makeConversation(*a.data, QStringLiteral("kept"));
    makeConversation(*a.data, QStringLiteral("gone-there"));
    sync(b, a);
    await(a.data->conversations->deleteConversation(QStringLiteral("gone-there")));
    at(10);
    const Saved saved = save(a, writer);
    // The package as an earlier build wrote it: its device's log among its settings, and no
    // entry of its own.
    const PackageArchiveReader archive(saved.package);
    PackageArchiveWriter older;
    for (const PackageArchiveReader::Entry& entry : archive.entries()) {
        if (entry.path == QLatin1String(FullDataTransferService::kDeletionLogEntry))
            continue;
        QByteArray bytes = archive.read(entry, 1 << 30);
        if (entry.path == QLatin1String("prefs.json")) {
            Json settings = jsonParse(bytes);
            settings[KillerFile::kPreferenceKey] = Json { { "type", "string" },
                { "value", a.data->log->current().toJsonText().toStdString() } };
            bytes = QByteArray::fromStdString(settings.dump());
        }
        older.addBytes(entry.path, bytes);
    }
    const Saved carried { {}, older.finish() };
    at(20);
    makeConversation(*a.data, QStringLiteral("gone-here"));
    sync(b, a);
    at(30);
    await(a.data->conversations->deleteConversation(QStringLiteral("gone-here")));
    // B never saw this deletion: it still holds the conversation.
    ASSERT_EQ(conversation(*b.data, QStringLiteral("gone-here")), QStringLiteral("1 条消息、1 个记忆点"));
    at(40);
    bringBack(a, writer, carried);
    at(50);
    syncBoth(order);
    for (Device* device : { &a, &b }) {
        SCOPED_TRACE(device->data->id.toStdString());
        EXPECT_EQ(
            conversation(*device->data, QStringLiteral("kept")), QStringLiteral("1 条消息、1 个记忆点"));
        EXPECT_EQ(conversation(*device->data, QStringLiteral("gone-here")), QStringLiteral("∅"));
    }
}

INSTANTIATE_TEST_SUITE_P(WritersAndOrders, DeletionsKeptTest,
    ::testing::Combine(
        ::testing::Values(Writer::restore, Writer::package), ::testing::Values(Order::aFirst, Order::bFirst)),
    [](const ::testing::TestParamInfo<std::tuple<Writer, Order>>& info) {
        return std::string(std::get<0>(info.param) == Writer::restore ? "BackupSheet" : "Package")
            + (std::get<1>(info.param) == Order::aFirst ? "_RestoringDeviceTakesFirst"
                                                        : "_OtherDeviceTakesFirst");
    });

} // namespace restored_rows_test
