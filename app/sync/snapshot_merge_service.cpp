#include "sync/snapshot_merge_service.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/run_in_background.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/database_error.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "data/models/arriving_counters.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/device_counter.h"
#include "data/models/important_memory.h"
#include "data/models/record_format_error.h"
#include "data/models/session_summary.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/incoming_columns.h"
#include "data/store/message_store.h"
#include "data/store/outside_stamps.h"
#include "data/store/row_reading.h"
#include "data/store/sqlite_message_store.h"
#include "providers/store_providers.h"
#include "sync/conversation_merge.h"
#include "sync/database_file_check.h"
#include "sync/settings_comparator.h"
#include "sync/sync_policy_gate.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kAlias = QStringLiteral("snap_merge");

// A table, summary, view or settings step that failed; the merge goes on without it.
class StepFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of an error for "合并失败：".
// The report of a merge that failed part-way: no counts, as for any failure, but it still tells
// whether rows were written before, so that the caller replays the deletion log over them.
MergeReport failedAfter(const MergeReport& progress, std::exception_ptr failure)
{
    MergeReport report = MergeReport::failed(QStringLiteral("合并失败：") + errorText(failure));
    report.wroteData = progress.wroteData;
    return report;
}

// Reads one snapshot row as a record; nothing, with a warning, for a row the record rejects.
// Every table takes the same rule: such a row is left out and counted, the rest merge as usual,
// so one bad row cannot hold back everything after it nor the deletion log's replay.
template <class T>
std::optional<T> readRow(const SqlRow& row, const char* table, const char* keyColumn, MergeReport* report)
{
    std::optional<T> record = RowReading::convertRow<T>(row, &T::fromRow, table, keyColumn);
    if (!record)
        ++report->unreadable;
    return record;
}

} // namespace

SnapshotMergeService::SnapshotMergeService(std::shared_ptr<Database> db, Stores stores,
    std::shared_ptr<DbLock> lock, std::shared_ptr<const DbSnapshotAdapter> snapshots,
    SettingsQuestion onSettingsConflict)
    : db_(std::move(db))
    , stores_(std::move(stores))
    , lock_(std::move(lock))
    , snapshots_(std::move(snapshots))
    , onSettingsConflict_(std::move(onSettingsConflict))
{
}

QCoro::Task<MergeReport> SnapshotMergeService::mergeFromSnapshot(QString path, SettingsNotice beforeAsking)
{
    if (!QFileInfo(path).isFile())
        co_return MergeReport::failed(QStringLiteral("快照文件不存在"));
    auto locked = lock_->run([this, path, beforeAsking]() {
        return snapshots_->withDatabaseSnapshot(
            path, [this, beforeAsking](QString file) { return mergeAttached(file, beforeAsking); });
    });
    MergeReport report = co_await std::move(locked);
    co_return report;
}

QCoro::Task<MergeReport> SnapshotMergeService::mergeAttached(QString path, SettingsNotice beforeAsking)
{
    if (!DatabaseFileCheck::hasSqliteHeader(path))
        throw SnapshotMergeError(QStringLiteral("快照文件不是有效的数据库，未合并任何数据。"));
    // The path is bound, never pasted into the statement: quotes and spaces are just text.
    auto attaching = db_->run([path](SqlExecutor& sql) { sql.attachDatabase(path, kAlias); });
    try {
        co_await std::move(attaching);
    } catch (const DatabaseError& e) {
        throw SnapshotMergeError(
            QStringLiteral("快照文件无法打开（") + e.message() + QStringLiteral("），未合并任何数据。"));
    }

    std::exception_ptr failure;
    MergeReport report;
    try {
        // Checked on a connection of its own, beside the live database's worker. A cut-off
        // transfer, and an index that misses rows of its table (the merge walks the messages
        // by id), are both refused here.
        auto checking = runInBackground<bool>(
            [path] { return DatabaseFileCheck::check(path) == DatabaseFileVerdict::intact; });
        const bool intact = co_await std::move(checking);
        // Refused before any row is written.
        if (!intact) {
            report = MergeReport::failed(QStringLiteral("合并失败：快照文件已损坏或不完整，未合并任何数据"));
        } else {
            auto merging = mergeTables(std::move(beforeAsking));
            report = co_await std::move(merging);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto detaching = db_->run([](SqlExecutor& sql) { sql.detachDatabase(kAlias); });
    co_await std::move(detaching);
    if (failure)
        std::rethrow_exception(failure);
    co_return report;
}

QCoro::Task<bool> SnapshotMergeService::snapshotHas(QString table)
{
    auto asking = db_->rawQuery(
        QStringLiteral("SELECT name FROM snap_merge.sqlite_master WHERE type='table' AND name=?"), { table });
    const SqlRows rows = co_await std::move(asking);
    co_return !rows.isEmpty();
}

QCoro::Task<SqlRows> SnapshotMergeService::readSnapshotTable(QString table)
{
    // Read in the live table's shape, as a restore of the same file would store the rows: an
    // older device's rows then read without failing and keep their own times. The name is one
    // of the six fixed tables, quoted as an identifier all the same.
    auto reading = db_->run([table](SqlExecutor& sql) {
        const QString from = QStringLiteral(" FROM snap_merge.") + SqlExecutor::quoteIdentifier(table);
        const IncomingColumns::Plan plan = IncomingColumns::plan(sql, kAlias, table);
        if (plan.columns.isEmpty())
            return sql.rawQuery(QStringLiteral("SELECT *") + from);
        return sql.rawQuery(QStringLiteral("SELECT ") + IncomingColumns::selectList(plan) + from, plan.args);
    });
    SqlRows rows = co_await std::move(reading);
    co_return rows;
}

QCoro::Task<MergeReport> SnapshotMergeService::mergeTables(SettingsNotice beforeAsking)
{
    MergeReport report;
    try {
        // This device's own times from a clock that ran far ahead are held first, as the rows
        // that arrive are: otherwise they would outrank every later write the other device brings.
        auto holding = db_->run(
            [now = Clock::instance().nowMs()](SqlExecutor& sql) { OutsideStamps::holdOwnPast(sql, now); });
        co_await std::move(holding);
        auto messages = mergeMessages(&report);
        co_await std::move(messages);
        auto conversations = mergeConversations(&report);
        co_await std::move(conversations);
        auto memories = mergeMemories(&report);
        co_await std::move(memories);
    } catch (...) {
        co_return failedAfter(report, std::current_exception());
    }

    // The last three tables are each on their own: one that fails leaves the others merged.
    // Only looking a table up counts as a failure of the whole merge.
    const QString steps[] = { QStringLiteral("session_summaries"), QStringLiteral("compaction_views"),
        QStringLiteral("conversation_settings") };
    for (const QString& table : steps) {
        bool present = false;
        try {
            auto asking = snapshotHas(table);
            present = co_await std::move(asking);
        } catch (...) {
            co_return failedAfter(report, std::current_exception());
        }
        if (!present)
            continue;
        try {
            if (table == steps[0]) {
                auto step = mergeSummaries(&report);
                co_await std::move(step);
            } else if (table == steps[1]) {
                auto step = mergeViews(&report);
                co_await std::move(step);
            } else {
                auto step = mergeSettings(&report, beforeAsking);
                co_await std::move(step);
            }
        } catch (...) {
            qWarning().noquote() << "Snapshot merge skipped the rest of" << table << ":"
                                 << errorText(std::current_exception());
        }
    }
    co_return report;
}

QCoro::Task<void> SnapshotMergeService::mergeMessages(MergeReport* report)
{
    auto asking = snapshotHas(QStringLiteral("chat_messages"));
    if (!co_await std::move(asking))
        co_return;
    // The database's own store reads a table of the usual shape itself, joined to the live rows
    // on its worker; any other store is handed the messages read here.
    if (const std::shared_ptr<SqliteMessageStore> sqlite
        = std::dynamic_pointer_cast<SqliteMessageStore>(stores_.messages)) {
        SqliteMessageStore::TableMerge total;
        bool merged = false;
        std::exception_ptr failure;
        try {
            auto mergingAttached = sqlite->mergeAttachedTable(kAlias, &total);
            merged = co_await std::move(mergingAttached);
        } catch (...) {
            // Passed on below, once what the slices before it wrote is in the report.
            failure = std::current_exception();
        }
        report->messagesMerged += total.merged;
        report->duplicates += total.duplicates;
        report->conflicts += total.conflicts;
        report->unreadable += total.unreadable;
        report->wroteData = report->wroteData || total.wrote;
        if (failure)
            std::rethrow_exception(failure);
        if (merged)
            co_return;
    }
    auto reading = readSnapshotTable(QStringLiteral("chat_messages"));
    const SqlRows rows = co_await std::move(reading);

    // Rows become messages here on the UI thread while the store merges the slice before on
    // its worker, so the two halves of the work overlap.
    qsizetype next = 0;
    const auto convertSlice = [&rows, &next, report]() {
        QList<ChatMessage> slice;
        slice.reserve(kMessageSlice);
        while (next < rows.size() && slice.size() < kMessageSlice) {
            if (std::optional<ChatMessage> message
                = readRow<ChatMessage>(rows[next], "chat_messages", "id", report))
                slice.append(std::move(*message));
            ++next;
        }
        return slice;
    };
    QList<ChatMessage> slice = convertSlice();
    while (!slice.isEmpty()) {
        auto merging = stores_.messages->insertOrMergeAll(slice);
        QList<ChatMessage> following = convertSlice();
        const QList<MergeResult> results = co_await std::move(merging);
        for (const MergeResult& result : results) {
            if (!result.skipped())
                report->wroteData = true;
            if (!result.conflicts().isEmpty())
                report->conflicts += int(result.conflicts().size());
            else if (result.inserted() || result.updated())
                ++report->messagesMerged;
            else
                ++report->duplicates;
        }
        slice = std::move(following);
    }
}

namespace {

// What stamps from elsewhere are held to: the skew past the later of now and the latest time a
// conversation here was made or written in as the step begins, so that a clock set back here
// holds nothing below what this device had seen.
QCoro::Task<qint64> heldBound(std::shared_ptr<Database> db)
{
    auto knowing = db->run([](SqlExecutor& sql) { return OutsideStamps::seenMs(sql); });
    const qint64 known = co_await std::move(knowing);
    co_return OutsideStamps::latestMs(known);
}

} // namespace

QCoro::Task<void> SnapshotMergeService::mergeConversations(MergeReport* report)
{
    auto asking = snapshotHas(QStringLiteral("conversations"));
    if (!co_await std::move(asking))
        co_return;
    auto reading = readSnapshotTable(QStringLiteral("conversations"));
    const SqlRows rows = co_await std::move(reading);
    QList<Conversation> incoming;
    incoming.reserve(rows.size());
    // Stamps from elsewhere are held to this device's bound before they decide anything.
    auto bounding = heldBound(db_);
    const qint64 latest = co_await std::move(bounding);
    for (const SqlRow& row : rows) {
        std::optional<Conversation> read = readRow<Conversation>(row, "conversations", "id", report);
        if (!read)
            continue;
        if (read->id().isEmpty()) {
            ++report->unreadable;
            continue;
        }
        incoming.append(OutsideStamps::held(*read, latest));
    }
    // Each row is read, settled and written back in one job of the store's: a rename or a pin
    // the user makes while the merge runs lands before or after that job, never between the
    // read and the write, where it would be written over.
    for (qsizetype next = 0; next < incoming.size(); next += kConversationSlice) {
        auto settling = stores_.conversations->settleAll(
            incoming.mid(next, kConversationSlice), &ConversationMerge::settle);
        const int written = co_await std::move(settling);
        if (written > 0)
            report->wroteData = true;
        report->conversationsUpserted += written;
    }
}

QCoro::Task<void> SnapshotMergeService::mergeMemories(MergeReport* report)
{
    auto asking = snapshotHas(QStringLiteral("important_memories"));
    if (!co_await std::move(asking))
        co_return;
    auto reading = readSnapshotTable(QStringLiteral("important_memories"));
    const SqlRows rows = co_await std::move(reading);
    auto bounding = heldBound(db_);
    const qint64 latest = co_await std::move(bounding);
    for (const SqlRow& row : rows) {
        std::optional<ImportantMemory> memory
            = readRow<ImportantMemory>(row, "important_memories", "id", report);
        if (!memory)
            continue;
        auto merging = stores_.memories->insertOrMerge(OutsideStamps::held(*memory, latest));
        const MergeResult result = co_await std::move(merging);
        // Concurrent versions write a conflict and the converged row without either flag.
        if (!result.skipped())
            report->wroteData = true;
        if (result.inserted() || result.updated())
            ++report->memoriesMerged;
    }
}

QCoro::Task<void> SnapshotMergeService::mergeSummaries(MergeReport* report)
{
    auto reading = readSnapshotTable(QStringLiteral("session_summaries"));
    const SqlRows rows = co_await std::move(reading);
    // This device's counter, past what the summaries hold of it before any of them is stored.
    ArrivingCounters arriving(DeviceCounter::instance().deviceOf(db_->path()).value_or(QString()));
    QList<SessionSummary> summaries;
    auto bounding = heldBound(db_);
    const qint64 latest = co_await std::move(bounding);
    for (const SqlRow& row : rows) {
        std::optional<SessionSummary> read
            = readRow<SessionSummary>(row, "session_summaries", "conversation_id", report);
        if (!read)
            continue;
        read = OutsideStamps::held(*read, latest);
        if (std::optional<VectorClock> held = arriving.held(read->versionVector()))
            read = read->copyWith({ .versionVector = std::move(*held) });
        summaries.append(std::move(*read));
    }
    arriving.raise();
    for (const SessionSummary& summary : std::as_const(summaries)) {
        auto saving = stores_.conversations->saveArrivedSummary(summary);
        if (!co_await std::move(saving))
            continue;
        report->wroteData = true;
        ++report->summariesSaved;
    }
}

QCoro::Task<void> SnapshotMergeService::mergeViews(MergeReport* report)
{
    auto reading = readSnapshotTable(QStringLiteral("compaction_views"));
    const SqlRows rows = co_await std::move(reading);
    auto bounding = heldBound(db_);
    const qint64 latest = co_await std::move(bounding);
    for (const SqlRow& row : rows) {
        const std::optional<CompactionView> read
            = readRow<CompactionView>(row, "compaction_views", "conversation_id", report);
        if (!read)
            continue;
        const CompactionView view = OutsideStamps::held(*read, latest);
        auto finding = stores_.views->get(view.conversationId());
        const std::optional<CompactionView> stored = co_await std::move(finding);
        // The same view id is the same compression: never replaced, whatever its time.
        if (stored && (stored->viewId() == view.viewId() || stored->updatedAt() >= view.updatedAt()))
            continue;
        auto saving = stores_.views->saveArrived(view);
        co_await std::move(saving);
        report->wroteData = true;
    }
}

QCoro::Task<void> SnapshotMergeService::mergeSettings(MergeReport* report, SettingsNotice beforeAsking)
{
    auto reading = readSnapshotTable(QStringLiteral("conversation_settings"));
    const SqlRows rows = co_await std::move(reading);
    QList<ConversationSettings> incoming;
    incoming.reserve(rows.size());
    auto bounding = heldBound(db_);
    const qint64 latest = co_await std::move(bounding);
    for (const SqlRow& row : rows) {
        if (std::optional<ConversationSettings> settings
            = readRow<ConversationSettings>(row, "conversation_settings", "conversation_id", report))
            incoming.append(OutsideStamps::held(*settings, latest));
    }
    auto readingLocal = stores_.conversations->readAllSettings();
    const QList<ConversationSettings> local = co_await std::move(readingLocal);

    const SettingsMergePlan plan = SettingsComparator::plan(local, incoming);
    auto applying
        = SettingsComparator::apply(SettingsMergePlan { plan.autoApply, {} }, stores_.conversations, false);
    co_await std::move(applying);
    if (!plan.autoApply.isEmpty())
        report->wroteData = true;
    if (plan.conflicts.isEmpty())
        co_return;
    if (!onSettingsConflict_)
        throw StepFailed("no settings question installed; the conflicting settings stay local");
    if (beforeAsking)
        beforeAsking();
    auto asking = onSettingsConflict_(int(plan.conflicts.size()));
    const bool incomingWins = co_await std::move(asking);
    auto applyingConflicts = SettingsComparator::apply(
        SettingsMergePlan { {}, plan.conflicts }, stores_.conversations, incomingWins);
    co_await std::move(applyingConflicts);
    if (incomingWins)
        report->wroteData = true;
}

QCoro::Task<bool> askSettingsConflict(std::shared_ptr<SyncPolicyGate> gate, int conflicting)
{
    // Whichever path merges, the question names the cloud path; the dialog does not show the
    // method of a conflict question anyway.
    try {
        auto asking = gate->askConflict(QStringLiteral("同步 · 会话设置"),
            QStringLiteral("快照里有 %1 "
                           "个会话的角色提示词/上下文上限/"
                           "模型等设置与本机不同。请选择以哪一端为准（记忆点仍会自动合并）。")
                .arg(conflicting),
            SyncMethod::cos);
        const SyncPolicy answer = co_await std::move(asking);
        co_return answer == SyncPolicy::remoteWins;
    } catch (...) {
        co_return false;
    }
}

const di::AsyncProvider<std::shared_ptr<SnapshotMergeService>> snapshotMergeServiceProvider(
    "snapshotMergeServiceProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<SnapshotMergeService>> {
        auto database = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(database);
        SnapshotMergeService::Stores stores;
        auto messages = ref.watchAsync(messageStoreProvider);
        stores.messages = co_await std::move(messages);
        auto memories = ref.watchAsync(memoryStoreProvider);
        stores.memories = co_await std::move(memories);
        auto conversations = ref.watchAsync(conversationStoreProvider);
        stores.conversations = co_await std::move(conversations);
        auto views = ref.watchAsync(compactionViewStoreProvider);
        stores.views = co_await std::move(views);
        std::shared_ptr<DbLock> lock = ref.watch(dbLockProvider);
        std::shared_ptr<const DbSnapshotAdapter> snapshots = ref.watch(dbSnapshotAdapterProvider);
        std::shared_ptr<SyncPolicyGate> gate = ref.container().read(syncPolicyGateProvider);
        auto service = std::make_shared<SnapshotMergeService>(db, std::move(stores), lock, snapshots,
            [gate](int conflicting) { return askSettingsConflict(gate, conflicting); });
        co_return service;
    });
