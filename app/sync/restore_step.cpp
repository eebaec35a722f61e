/*
 * Moves rows from an incoming table into the live one with set-wise SQL, sorting keys into
 * temporary mark tables first and writing from those marks afterwards. For each table the marks
 * are cleared, then filled by comparing both sides, then read by the update and the insert.
 * Version vectors are advanced for this device either in SQL, through the expression stampedVector
 * builds, or one by one in tickLeftovers for those the expression passed over. The marks live on
 * the connection behind `sql`, so all the steps must run on that one.
 */
#include "sync/restore_step.h"

#include "core/sql_executor.h"
#include "data/models/record_format_error.h"
#include "data/models/vector_clock.h"
#include "sync/incoming_table.h"

#include <algorithm>

namespace {

QString quoted(const QString& name)
{
    return SqlExecutor::quoteIdentifier(name);
}

// Null and malformed text both come back as no vector, so one bad row does not end the restore
// with an exception.
std::optional<VectorClock> readVector(const QVariant& text)
{
    if (text.isNull())
        return std::nullopt;
    try {
        return VectorClock::parse(text.toString());
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

// `condition` on vectors that are JSON objects, false on any other: nested, so that no JSON
// function ever reads a malformed vector (it would fail the whole statement).
QString onObjectVectors(const QString& vector, const QString& condition)
{
    return QStringLiteral("(CASE WHEN json_valid(%1) THEN (CASE WHEN json_type(%1) = 'object' THEN (%2) "
                          "ELSE 0 END) ELSE 0 END)")
        .arg(vector, condition);
}

} // namespace

// The tables outlast one round on the same connection, hence the DELETE: a key left from the
// previous table could otherwise match a row of the next.
void RestoreStep::clearMarks()
{
    sql.execute(QStringLiteral(
        "CREATE TEMP TABLE IF NOT EXISTS restore_written (id TEXT PRIMARY KEY, vector TEXT, stamp INTEGER)"));
    sql.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS restore_incoming (id TEXT PRIMARY KEY)"));
    sql.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS restore_dropped (id TEXT PRIMARY KEY)"));
    sql.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS restore_newer (id TEXT PRIMARY KEY)"));
    for (const char* mark : { "restore_written", "restore_incoming", "restore_dropped", "restore_newer" })
        sql.execute(QStringLiteral("DELETE FROM temp.") + QLatin1String(mark));
}

// With this device as A, held {A:3, B:1} and incoming {A:2, B:4} merge to {A:3, B:4}, and the tick
// then raises A, so the result comes after both.
QString RestoreStep::tickedMerge(const QVariant& held, const QVariant& incoming) const
{
    const std::optional<VectorClock> live = readVector(held);
    const std::optional<VectorClock> file = readVector(incoming);
    if (!live && !file)
        return incoming.toString();
    const VectorClock both = live && file ? live->merge(*file) : (live ? *live : *file);
    return both.tick(deviceId).serialize();
}

// Held 1000 with incoming 900 gives 1001, with incoming 5000 gives 5000, and with no readable
// incoming gives 1001. With no readable held stamp the incoming one is taken unchanged.
QVariant RestoreStep::stampPast(const QVariant& held, const QVariant& incoming)
{
    bool heldRead = false;
    bool incomingRead = false;
    const qint64 heldMs = held.toLongLong(&heldRead);
    const qint64 incomingMs = incoming.toLongLong(&incomingRead);
    // A null variant can still convert to 0 successfully, so null is ruled out separately.
    heldRead = heldRead && !held.isNull();
    incomingRead = incomingRead && !incoming.isNull();
    if (!heldRead)
        return incomingRead ? QVariant(incomingMs) : QVariant();
    const qint64 past = heldMs + 1;
    return incomingRead ? std::max(past, incomingMs) : past;
}

// Ticks a one-entry vector instead of adding one here, so that SQL-stamped rows follow the same
// rule as VectorClock, also at the limit. The clamp brings a negative or oversized counter read
// from a row into range first.
qint64 RestoreStep::nextCounter(qint64 largest) const
{
    Json entry = Json::object();
    entry[deviceId.toStdString()] = std::clamp(largest, qint64(0), VectorClock::kMaxCounter);
    return VectorClock::fromJson(entry).tick(deviceId).counter(deviceId);
}

// The quotes keep an id such as "a.b" one member name rather than two path steps; an id holding a
// quote or a backslash would break out of them.
std::optional<QString> RestoreStep::memberPath() const
{
    if (deviceId.isEmpty() || deviceId.contains(QLatin1Char('"')) || deviceId.contains(QLatin1Char('\\')))
        return std::nullopt;
    return QStringLiteral("$.\"") + deviceId + QLatin1Char('"');
}

// `vector` is pasted into the text three times, so it must be a column or expression without
// placeholders of its own. The missing ELSE branches are what yield null.
QString RestoreStep::counterOf(const QString& vector) const
{
    return QStringLiteral("(CASE WHEN json_valid(%1) THEN (CASE WHEN json_type(%1) = 'object' THEN "
                          "CAST(json_extract(%1, ?) AS INTEGER) END) END)")
        .arg(vector);
}

QString RestoreStep::stampedVector(const QString& vector, qint64 counter, QVariantList& args) const
{
    const std::optional<QString> path = memberPath();
    if (!path)
        return vector;
    const QString fits = onObjectVectors(vector,
        QStringLiteral("json_type(%1, ?) IS NOT NULL OR (SELECT count(*) FROM json_each(%1)) < ?")
            .arg(vector));
    // In the order of the placeholders in the finished text: path and device limit in the test,
    // path and counter in json_set. The caller must keep `args` in step with where it places this
    // expression; without a path nothing is appended.
    args << *path << qint64(VectorClock::kMaxDevices) << *path << counter;
    return QStringLiteral("(CASE WHEN %1 THEN json_set(%2, ?, ?) ELSE %2 END)").arg(fits, vector);
}

// Run after the set-wise stamping: a row stamped there already has this device's member, so the
// filter skips it and it is not ticked twice. Without a path that filter cannot be built, and each
// row the mark selects is ticked here.
void RestoreStep::tickLeftovers(const QString& table, const QString& key, const QString& mark)
{
    const std::optional<QString> path = memberPath();
    QString select = QStringLiteral("SELECT %2 AS restore_key, version_vector FROM main.%1")
                         .arg(quoted(table), quoted(key));
    QStringList conditions;
    if (!mark.isEmpty())
        conditions << QStringLiteral("%1 IN (SELECT id FROM temp.%2)").arg(quoted(key), mark);
    if (path)
        conditions << onObjectVectors(
            QStringLiteral("version_vector"), QStringLiteral("json_type(version_vector, ?) IS NULL"));
    if (!conditions.isEmpty())
        select += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const SqlRows rows = path ? sql.rawQuery(select, { *path }) : sql.rawQuery(select);
    for (const SqlRow& row : rows) {
        const std::optional<VectorClock> vector = readVector(row.value(QStringLiteral("version_vector")));
        // Left as it is, as readers pass it by.
        if (!vector)
            continue;
        sql.execute(QStringLiteral("UPDATE main.%1 SET version_vector = ? WHERE %2 = ?")
                        .arg(quoted(table), quoted(key)),
            { vector->tick(deviceId).serialize(), row.value(QStringLiteral("restore_key")) });
    }
}

// Compares in SQL, then lets `settle` decide the vector and stamp of each differing row. Only the
// values of rows.args() are bound, so the `read` expressions may not contain placeholders.
QSet<QString> RestoreStep::markDiffering(const IncomingTable& rows, const QString& key,
    const QStringList& except, const QStringList& read,
    const std::function<Marked(const QVariantMap&)>& settle)
{
    QStringList excepted = except;
    excepted << key;
    QStringList columns { QStringLiteral("k.%1 AS restore_key").arg(quoted(key)) };
    // The alias is the expression itself: "m.version_vector" is found in the row under exactly
    // that name.
    for (const QString& column : read)
        columns << column + QStringLiteral(" AS ") + quoted(column);
    if (rows.has(QStringLiteral("conversation_id")))
        columns << QStringLiteral("k.conversation_id AS restore_conversation");
    const SqlRows differing = sql.rawQuery(
        QStringLiteral("SELECT %1 FROM %2 JOIN %3 AS m ON m.%4 = k.%4 WHERE %5")
            .arg(columns.join(QStringLiteral(", ")), rows.from(QStringLiteral("k")), rows.live(), quoted(key),
                rows.differs(QStringLiteral("m"), QStringLiteral("k"), excepted)),
        rows.args());
    QSet<QString> conversations;
    for (const SqlRow& row : differing) {
        const Marked marked = settle(row);
        sql.execute(QStringLiteral(
                        "INSERT OR REPLACE INTO temp.restore_written (id, vector, stamp) VALUES (?, ?, ?)"),
            { row.value(QStringLiteral("restore_key")), marked.vector, marked.stamp });
        // Present only for tables with a conversation_id column; for others the returned set stays
        // empty.
        if (row.contains(QStringLiteral("restore_conversation")))
            conversations.insert(row.value(QStringLiteral("restore_conversation")).toString());
    }
    return conversations;
}

// Must follow markDiffering, whose marks it excludes. IS NOT also compares nulls, so a vector on
// one side only is still fetched, then dropped below as unreadable.
int RestoreStep::markNewer(const IncomingTable& rows, const QString& key)
{
    const SqlRows pairs = sql.rawQuery(
        QStringLiteral("SELECT k.%1 AS restore_key, m.version_vector AS held, k.version_vector AS incoming "
                       "FROM %2 JOIN %3 AS m ON m.%1 = k.%1 WHERE m.version_vector IS NOT k.version_vector "
                       "AND NOT EXISTS (SELECT 1 FROM temp.restore_written AS w WHERE w.id = k.%1)")
            .arg(quoted(key), rows.from(QStringLiteral("k")), rows.live()),
        rows.args());
    int marked = 0;
    for (const SqlRow& row : pairs) {
        const std::optional<VectorClock> held = readVector(row.value(QStringLiteral("held")));
        const std::optional<VectorClock> incoming = readVector(row.value(QStringLiteral("incoming")));
        // Strictly after: against held {A:2}, {A:3} is marked, while the concurrent {A:1, B:1} is
        // not.
        if (!held || !incoming || incoming->compare(*held) != ClockRelation::after)
            continue;
        sql.execute(QStringLiteral("INSERT OR IGNORE INTO temp.restore_newer (id) VALUES (?)"),
            { row.value(QStringLiteral("restore_key")) });
        ++marked;
    }
    return marked;
}

// Must run before insertIncoming, since afterwards these keys would be found in the live table.
// The count is read straight after the INSERT, before another write replaces it.
int RestoreStep::markIncoming(const IncomingTable& rows, const QString& key)
{
    sql.execute(
        QStringLiteral("INSERT OR IGNORE INTO temp.restore_incoming (id) SELECT k.%1 FROM %2 WHERE NOT "
                       "EXISTS (SELECT 1 FROM %3 AS m WHERE m.%1 = k.%1)")
            .arg(quoted(key), rows.from(QStringLiteral("k")), rows.live()),
        rows.args());
    return sql.changes();
}

void RestoreStep::writeDiffering(
    const IncomingTable& rows, const QString& key, const QList<Setting>& settings, const QVariantList& args)
{
    QStringList assignments;
    QStringList set;
    for (const Setting& setting : settings)
        set << setting.first;
    for (const QString& column : rows.written()) {
        // The key is what the rows are joined on and stays untouched; columns named in `settings`
        // are left to the loop below, so each is assigned once.
        if (column != key && !set.contains(column))
            assignments << QStringLiteral("%1 = k.%1").arg(quoted(column));
    }
    for (const Setting& setting : settings)
        assignments << quoted(setting.first) + QStringLiteral(" = ") + setting.second;
    // OR ROLLBACK: a broken constraint ends the whole copy at once, which a failed write ends
    // anyway, and the statement keeps no journal of its own.
    QVariantList all = args;
    // The settings' placeholders stand in SET, ahead of those in FROM, so their values go first.
    all << rows.args();
    sql.execute(QStringLiteral("UPDATE OR ROLLBACK %1 AS m SET %2 FROM %3, temp.restore_written AS w WHERE "
                               "m.%4 = k.%4 AND w.id = k.%4")
                    .arg(rows.live(), assignments.join(QStringLiteral(", ")), rows.from(QStringLiteral("k")),
                        quoted(key)),
        all);
}

// Unlike the update, this copies the key too. The statement does not join temp.restore_written, so
// `settings` may refer to "k" here but not to "w".
void RestoreStep::insertIncoming(
    const IncomingTable& rows, const QString& key, const QList<Setting>& settings, const QVariantList& args)
{
    QStringList columns;
    QStringList values;
    QStringList set;
    for (const Setting& setting : settings)
        set << setting.first;
    for (const QString& column : rows.written()) {
        if (set.contains(column))
            continue;
        columns << quoted(column);
        values << QStringLiteral("k.") + quoted(column);
    }
    // Added even when the file's table has no such column.
    for (const Setting& setting : settings) {
        columns << quoted(setting.first);
        values << setting.second;
    }
    // The same order as in the update: the select list comes before FROM.
    QVariantList all = args;
    all << rows.args();
    sql.execute(
        QStringLiteral("INSERT OR ROLLBACK INTO %1 (%2) SELECT %3 FROM %4 WHERE k.%5 IN (SELECT id FROM "
                       "temp.restore_incoming)")
            .arg(rows.live(), columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")),
                rows.from(QStringLiteral("k")), quoted(key)),
        all);
}
