#include "data/store/outside_stamps.h"

#include "base/clock.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file.h"
#include "data/store/message_times.h"

#include <algorithm>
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

// A time from elsewhere past the bound is held there, and the time as its writer stamped it is
// kept beside it: the same write arriving again is then known for it and moves nothing, and the
// held time tells seenMs() it is no time this device wrote. One the sending device held already
// keeps its held time where that is lower: held again at this device's bound, an old write from a
// clock far ahead would look as if made just now, and outrank every later write here. One within
// the bound is taken as written.
void holdAsWritten(QDateTime& stamp, std::optional<qint64>& asWritten, qint64 latestMs)
{
    const qint64 written = asWritten.value_or(stamp.toMSecsSinceEpoch());
    if (written > latestMs) {
        stamp = QDateTime::fromMSecsSinceEpoch(std::min(stamp.toMSecsSinceEpoch(), latestMs), Qt::UTC);
        asWritten = written;
    } else {
        stamp = QDateTime::fromMSecsSinceEpoch(written, Qt::UTC);
        asWritten.reset();
    }
}

} // namespace

qint64 latestMs()
{
    return boundAfter(Clock::instance().nowMs());
}

qint64 latestMs(qint64 knownMs)
{
    return boundAfter(std::max(Clock::instance().nowMs(), knownMs));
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
    if (f.createdAt.isValid())
        holdAsWritten(f.createdAt, f.createdAsWritten, latestMs);
    if (f.updatedAt.isValid())
        holdAsWritten(f.updatedAt, f.updatedAsWritten, latestMs);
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
    return CompactionView(std::move(f));
}

ConversationSettings held(const ConversationSettings& row, qint64)
{
    // Its one stamp is a version, taken as written.
    return row;
}

namespace {

// The last millisecond of the year 9999, as far as a record's time reaches.
constexpr qint64 kLatestRecordMs = 253402300799999;

// The columns the records above hold, as stored. The edit stamps (a conversation's fields' and
// its restore mark, a settings row's, a compaction view's) are versions rather than times: every
// writer stamps past the one it replaces, and every device holds them as written, so that a
// deletion's sight of them reads alike everywhere. They are neither held nor read here.
struct Column {
    const char* table;
    const char* name;
    // Read by knownMs().
    bool known;
    // Where the time as written is kept beside a held one; null for none.
    const char* asWritten = nullptr;
};

// clang-format off
const Column kColumns[] = {
    { "conversations", "created_at", true, "created_as_written" },
    { "conversations", "updated_at", true, "updated_as_written" },
    { "important_memories", "created_at", false },
    { "important_memories", "last_used_at", false },
    { "session_summaries", "generated_at", true },
    { "session_summaries", "updated_at", true },
    { "compaction_views", "created_at", true },
    // Creation times are held by MessageTimes::holdStored, which keeps their order; a message's
    // times are not read by knownMs(), which stays as cheap as the list of conversations.
    { "chat_messages", "updated_at", false },
};
// clang-format on

// The columns of kColumns the live table holds, by table, in kColumns' order.
template <typename Each> void eachPresent(SqlExecutor& sql, Each each)
{
    QString table;
    QStringList present;
    for (const Column& column : kColumns) {
        if (table != QLatin1String(column.table)) {
            table = QLatin1String(column.table);
            present.clear();
            for (const SqlRow& info : sql.tableInfo(table))
                present << info.value(QStringLiteral("name")).toString();
        }
        const QString name = QLatin1String(column.name);
        if (present.contains(name))
            each(column, table, name, column.asWritten && present.contains(QLatin1String(column.asWritten)));
    }
}

} // namespace

qint64 knownMs(SqlExecutor& sql)
{
    qint64 known = 0;
    eachPresent(sql,
        [&sql, &known](const Column& column, const QString& table, const QString& name, bool keepsAsWritten) {
            if (!column.known)
                return;
            // Numbers only, and none past the last day a record may carry: a damaged row is no time
            // this device knew. Nor is a time held to a bound: counted, it would move the next bound on.
            const QString unheld = keepsAsWritten
                ? QStringLiteral(" AND %1 IS NULL")
                      .arg(SqlExecutor::quoteIdentifier(QLatin1String(column.asWritten)))
                : QString();
            const SqlRows rows = sql.rawQuery(
                QStringLiteral("SELECT max(%2) FROM %1 WHERE typeof(%2) IN ('integer', 'real') AND %2 <= ?%3")
                    .arg(SqlExecutor::quoteIdentifier(table), SqlExecutor::quoteIdentifier(name), unheld),
                { kLatestRecordMs });
            if (!rows.isEmpty() && !rows.first().first().isNull())
                known = std::max(known, rows.first().first().toLongLong());
        });
    return known;
}

qint64 seenMs(SqlExecutor& sql)
{
    qint64 seen = 0;
    // A message store opened on its own (before the conversations' tables) has seen nothing.
    const SqlRows info = sql.tableInfo(QStringLiteral("conversations"));
    if (info.isEmpty())
        return seen;
    QStringList present;
    for (const SqlRow& column : info)
        present << column.value(QStringLiteral("name")).toString();
    for (const char* column : { "created_at", "updated_at" }) {
        const QString name = QString::fromLatin1(column);
        // A time held to this device's bound is no time it wrote or saw as written: counted, each
        // merge from a device whose clock runs ahead would move the bound on by the allowed skew.
        const QString asWritten = name.section(QLatin1Char('_'), 0, 0) + QStringLiteral("_as_written");
        const QString unheld
            = present.contains(asWritten) ? QStringLiteral(" AND %1 IS NULL").arg(asWritten) : QString();
        const SqlRows rows = sql.rawQuery(
            QStringLiteral(
                "SELECT max(%1) FROM conversations WHERE typeof(%1) IN ('integer', 'real') AND %1 <= ?%2")
                .arg(name, unheld),
            { kLatestRecordMs });
        if (!rows.isEmpty() && !rows.first().first().isNull())
            seen = std::max(seen, rows.first().first().toLongLong());
    }
    return seen;
}

qint64 mergeBound(SqlExecutor& sql, qint64 nowMs)
{
    return boundAfter(std::max(nowMs, seenMs(sql)));
}

void holdTables(SqlExecutor& sql, qint64 latestMs)
{
    eachPresent(sql,
        [&sql, latestMs](
            const Column& column, const QString& table, const QString& name, bool keepsAsWritten) {
            // Only numbers past the bound: text or null in a damaged row is the readers' to judge. The
            // time as written stays beside a held one (the one the row already kept, if any).
            const QString keep = keepsAsWritten
                ? QStringLiteral("%1 = coalesce(%1, %2), ")
                      .arg(SqlExecutor::quoteIdentifier(QLatin1String(column.asWritten)),
                          SqlExecutor::quoteIdentifier(name))
                : QString();
            sql.execute(
                QStringLiteral("UPDATE %1 SET %3%2 = ? WHERE typeof(%2) IN ('integer', 'real') AND %2 > ?")
                    .arg(SqlExecutor::quoteIdentifier(table), SqlExecutor::quoteIdentifier(name), keep),
                { latestMs, latestMs });
        });
    bool messagesCreated = false;
    for (const SqlRow& info : sql.tableInfo(QStringLiteral("chat_messages")))
        messagesCreated
            = messagesCreated || info.value(QStringLiteral("name")).toString() == QLatin1String("created_at");
    if (messagesCreated)
        MessageTimes::holdStored(sql, latestMs);
}

namespace {

QStringList columnsOf(SqlExecutor& sql, const QString& table)
{
    QStringList names;
    for (const SqlRow& info : sql.tableInfo(table))
        names << info.value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

void holdOwnPast(SqlExecutor& sql, qint64 nowMs)
{
    const qint64 latest = boundAfter(nowMs);
    const QStringList conversations = columnsOf(sql, QStringLiteral("conversations"));
    for (const char* column : { "created_at", "updated_at", "created_as_written", "updated_as_written" })
        if (!conversations.contains(QLatin1String(column)))
            return;
    // Every write of this device in a conversation moves the conversation's update time: where
    // none lies past the bound, no message of it does either, and nothing more is read.
    const QString number = QStringLiteral("typeof(%1) IN ('integer', 'real')");
    const QString past = QStringLiteral("(%1 AND %2 > ?)");
    const QString createdPast
        = past.arg(number.arg(QStringLiteral("created_at")), QStringLiteral("created_at"));
    const QString updatedPast
        = past.arg(number.arg(QStringLiteral("updated_at")), QStringLiteral("updated_at"));
    if (sql.rawQuery(QStringLiteral("SELECT 1 FROM conversations WHERE %1 OR %2 LIMIT 1")
                         .arg(createdPast, updatedPast),
               { latest, latest })
            .isEmpty())
        return;
    // Such a write was made before now, when is not known: it goes just after the latest time
    // within the bound stored here (now when there is none), where any later write, here or
    // elsewhere, passes it. Held to now plus the skew, it would still outrank a write another
    // device made meanwhile.
    const SqlRows within = sql.rawQuery(
        QStringLiteral("SELECT max(t) FROM (SELECT created_at AS t FROM conversations WHERE NOT %1 AND %2 "
                       "UNION ALL SELECT updated_at FROM conversations WHERE NOT %3 AND %4)")
            .arg(createdPast, number.arg(QStringLiteral("created_at")), updatedPast,
                number.arg(QStringLiteral("updated_at"))),
        { latest, latest });
    const qint64 top
        = within.isEmpty() || within.first().first().isNull() ? nowMs : within.first().first().toLongLong();
    for (const char* column : { "created_at", "updated_at" }) {
        const QString name = QString::fromLatin1(column);
        const QString asWritten = name.section(QLatin1Char('_'), 0, 0) + QStringLiteral("_as_written");
        sql.execute(QStringLiteral("UPDATE conversations SET %1 = coalesce(%1, %2), %2 = ? WHERE %3")
                        .arg(asWritten, name, past.arg(number.arg(name), name)),
            { top, latest });
    }
    // The messages written then, in their order, at or just below the same time.
    const QStringList messages = columnsOf(sql, QStringLiteral("chat_messages"));
    if (messages.contains(QStringLiteral("created_at"))
        && messages.contains(QStringLiteral("conversation_id"))) {
        const SqlRows held = sql.rawQuery(
            QStringLiteral("SELECT DISTINCT conversation_id FROM chat_messages WHERE %1")
                .arg(past.arg(number.arg(QStringLiteral("created_at")), QStringLiteral("created_at"))),
            { latest });
        for (const SqlRow& row : held)
            MessageTimes::holdStored(sql, top, row.first().toString());
    }
    if (messages.contains(QStringLiteral("updated_at")))
        sql.execute(
            QStringLiteral("UPDATE chat_messages SET updated_at = ? WHERE %1")
                .arg(past.arg(number.arg(QStringLiteral("updated_at")), QStringLiteral("updated_at"))),
            { top, latest });
}

} // namespace OutsideStamps
