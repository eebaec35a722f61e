#include "data/store/outside_stamps.h"

#include "base/clock.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file.h"

#include <limits>

namespace OutsideStamps {

namespace {

void hold(QDateTime& stamp, qint64 latestMs)
{
    if (stamp.isValid() && stamp.toMSecsSinceEpoch() > latestMs)
        stamp = QDateTime::fromMSecsSinceEpoch(latestMs, Qt::UTC);
}

void hold(std::optional<QDateTime>& stamp, qint64 latestMs)
{
    if (stamp)
        hold(*stamp, latestMs);
}

} // namespace

qint64 latestMs()
{
    return boundAfter(Clock::instance().nowMs());
}

qint64 boundAfter(qint64 nowMs)
{
    return nowMs > std::numeric_limits<qint64>::max() - KillerFile::kClockSkewMs
        ? std::numeric_limits<qint64>::max()
        : nowMs + KillerFile::kClockSkewMs;
}

Conversation held(const Conversation& row, qint64 latestMs)
{
    Conversation::Fields f = row.fields();
    hold(f.createdAt, latestMs);
    hold(f.updatedAt, latestMs);
    hold(f.titleEditedAt, latestMs);
    hold(f.pinnedEditedAt, latestMs);
    hold(f.membersEditedAt, latestMs);
    hold(f.restoredAt, latestMs);
    return Conversation(std::move(f));
}

ImportantMemory held(const ImportantMemory& row, qint64 latestMs)
{
    ImportantMemory::Fields f = row.fields();
    hold(f.createdAt, latestMs);
    hold(f.lastUsedAt, latestMs);
    return ImportantMemory(std::move(f));
}

SessionSummary held(const SessionSummary& row, qint64 latestMs)
{
    SessionSummary::Fields f = row.fields();
    hold(f.generatedAt, latestMs);
    hold(f.updatedAt, latestMs);
    return SessionSummary(std::move(f));
}

CompactionView held(const CompactionView& row, qint64 latestMs)
{
    CompactionView::Fields f = row.fields();
    hold(f.createdAt, latestMs);
    hold(f.updatedAt, latestMs);
    return CompactionView(std::move(f));
}

ConversationSettings held(const ConversationSettings& row, qint64 latestMs)
{
    ConversationSettings::Fields f = row.fields();
    hold(f.updatedAt, latestMs);
    return ConversationSettings(std::move(f));
}

void holdTables(SqlExecutor& sql, qint64 latestMs)
{
    // The columns the records above hold, as stored.
    struct Column {
        const char* table;
        const char* name;
    };
    static const Column columns[] = {
        { "conversations", "created_at" },
        { "conversations", "updated_at" },
        { "conversations", "edited_at" },
        { "conversations", "title_edited_at" },
        { "conversations", "pinned_edited_at" },
        { "conversations", "members_edited_at" },
        { "conversations", "restored_at" },
        { "important_memories", "created_at" },
        { "important_memories", "last_used_at" },
        { "session_summaries", "generated_at" },
        { "session_summaries", "updated_at" },
        { "compaction_views", "created_at" },
        { "compaction_views", "updated_at" },
        { "conversation_settings", "updated_at" },
    };
    QString table;
    QStringList present;
    for (const Column& column : columns) {
        if (table != QLatin1String(column.table)) {
            table = QLatin1String(column.table);
            present.clear();
            for (const SqlRow& info : sql.tableInfo(table))
                present << info.value(QStringLiteral("name")).toString();
        }
        const QString name = QLatin1String(column.name);
        if (!present.contains(name))
            continue;
        // Only numbers past the bound: text or null in a damaged row is the readers' to judge.
        sql.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE typeof(%2) IN ('integer', 'real') AND %2 > ?")
                        .arg(SqlExecutor::quoteIdentifier(table), SqlExecutor::quoteIdentifier(name)),
            { latestMs, latestMs });
    }
}

} // namespace OutsideStamps
