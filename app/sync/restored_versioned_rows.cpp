#include "core/sql_executor.h"
#include "data/models/record_format_error.h"
#include "data/models/vector_clock.h"
#include "sync/incoming_table.h"
#include "sync/restored_row_steps.h"

// The versioned tables: a row written by the restore takes a vector past everything this device
// had seen of it, so it outranks this device's own later versions (and what it had synced) in
// every later merge, and stands beside a version written elsewhere that this device never saw.

namespace {

QString quoted(const QString& name)
{
    return SqlExecutor::quoteIdentifier(name);
}

const QString kVector = QStringLiteral("version_vector");
const QString kHeldVector = QStringLiteral("m.version_vector");
const QString kIncomingVector = QStringLiteral("k.version_vector");

struct Versioned {
    QString key;
    // Columns that say who wrote a version, when, or how it was used since: no part of what it
    // says, so never compared; a later version in the file brings them as they stand.
    QStringList stamps;
    // Columns this device holds as its own, no part of what a version says either: a row the
    // file writes keeps this device's value.
    QStringList kept;
    // Where a written row names its writer, and where the time it was written goes.
    QString deviceColumn;
    QString timeColumn;
    // A column every written row leaves empty, for its readers to fill from the writer.
    QString clearedColumn;
    // Where a written row that differs takes the stamp temp.restore_written holds for it.
    QString stampColumn;
    std::function<QVariant(const QVariantMap&)> stamp;
    // What `stamp` reads of the live row "m" and the file's "k".
    QStringList read;
    // What a live row the file lacks must be to be taken, and what taking it writes.
    QString live;
    // What a row must be to say anything ("%1" stands for the table's alias and its dot): one
    // written from the file brings its conversation back only then, a deletion brings nothing.
    QString says;
    QString taken;
    // The conflicts that follow the rows, by their key.
    QString conflicts;
    QString conflictKey;
    // What a conversation's deletion had seen of this kind of row (none: it does not judge it).
    std::function<std::optional<VectorClock>(const SeenWrites&)> seen;
    // Where a written row into a conversation this device had deleted is dated no earlier than
    // the restore (a row judged by that date).
    QString datedColumn;
};

// What every write of the restore sets beside the vector: this device as the writer, the
// restore's time.
QList<RestoreStep::Setting> writer(const RestoreStep& step, const Versioned& kind, QVariantList& args)
{
    QList<RestoreStep::Setting> settings;
    if (!kind.deviceColumn.isEmpty()) {
        settings << RestoreStep::Setting { kind.deviceColumn, QStringLiteral("?") };
        args << step.deviceId;
    }
    if (!kind.timeColumn.isEmpty()) {
        settings << RestoreStep::Setting { kind.timeColumn, QStringLiteral("?") };
        args << step.atMs;
    }
    if (!kind.clearedColumn.isEmpty())
        settings << RestoreStep::Setting { kind.clearedColumn, QStringLiteral("NULL") };
    return settings;
}

// The largest counter of this device over the vectors `vector` of the rows `from` selects.
qint64 largestCounter(RestoreStep& step, const QString& vector, const QString& from, const QVariantList& args)
{
    const std::optional<QString> path = step.memberPath();
    if (!path)
        return 0;
    QVariantList all { *path };
    all << args;
    const SqlRows rows
        = step.sql.rawQuery(QStringLiteral("SELECT max(%1) FROM %2").arg(step.counterOf(vector), from), all);
    return rows.isEmpty() ? 0 : rows.first().first().toLongLong();
}

// A conflict filed against a version the row no longer holds goes with it (`written`, and
// `dropped` when given, select the keys of the rows the restore wrote and deleted); the file's
// conflicts come with the rows written from it.
void followedBy(RestoreStep& step, const IncomingTable* conflicts, const Versioned& kind,
    const QString& written, const QString& dropped)
{
    if (kind.conflicts.isEmpty())
        return;
    SqlExecutor& sql = step.sql;
    const QString conflictKey = quoted(kind.conflictKey);
    sql.execute(QStringLiteral("DELETE FROM main.%1 WHERE %2 IN (%3)")
                    .arg(quoted(kind.conflicts), conflictKey,
                        dropped.isEmpty() ? written : written + QStringLiteral(" UNION ALL ") + dropped));
    if (!conflicts || !conflicts->present())
        return;
    QStringList columns;
    for (const QString& column : conflicts->written())
        columns << quoted(column);
    QStringList values;
    for (const QString& column : std::as_const(columns))
        values << QStringLiteral("k.") + column;
    sql.execute(
        QStringLiteral("INSERT OR ROLLBACK INTO %1 (%2) SELECT %3 FROM %4 WHERE k.%5 IN (%6)")
            .arg(conflicts->live(), columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")),
                conflicts->from(QStringLiteral("k")), conflictKey, written),
        conflicts->args());
}

// The rows written into conversations this device had deleted (`keys` selects their keys; every
// row of the table when empty) count what the deletion had seen as held: each vector is merged
// with the sight's, which the restore's tick of this device already passes, so that the row
// outranks every version this device had seen before it deleted, on every device. Where the
// kind is judged by a date, the row is dated no earlier than the restore.
void countSights(RestoreStep& step, const IncomingTable& rows, const Versioned& kind, const QString& keys)
{
    if (!kind.seen || !step.sights || step.sights->isEmpty())
        return;
    SqlExecutor& sql = step.sql;
    const QString key = quoted(kind.key);
    QString select = QStringLiteral(
        "SELECT %1 AS restore_key, conversation_id AS restore_conversation, version_vector%2 FROM %3 WHERE "
        "conversation_id IN (SELECT id FROM temp.restore_sighted)")
                         .arg(key,
                             kind.datedColumn.isEmpty() ? QString()
                                                        : QStringLiteral(", ") + quoted(kind.datedColumn),
                             rows.live());
    if (!keys.isEmpty())
        select += QStringLiteral(" AND %1 IN (%2)").arg(key, keys);
    for (const SqlRow& row : sql.rawQuery(select)) {
        const auto sight
            = step.sights->constFind(row.value(QStringLiteral("restore_conversation")).toString());
        if (sight == step.sights->cend())
            continue;
        QStringList assignments;
        QVariantList args;
        if (const std::optional<VectorClock> seen = kind.seen(*sight)) {
            try {
                const VectorClock held = VectorClock::parse(row.value(kVector).toString());
                const VectorClock merged = held.merge(*seen);
                if (!(merged == held)) {
                    assignments << kVector + QStringLiteral(" = ?");
                    args << merged.serialize();
                }
            } catch (const RecordFormatError&) {
                // Left as it is, as readers pass it by.
            }
        }
        if (!kind.datedColumn.isEmpty()) {
            const QVariant dated = row.value(kind.datedColumn);
            bool number = false;
            const qint64 ms = dated.toLongLong(&number);
            if (dated.isNull() || !number || ms < step.atMs) {
                assignments << quoted(kind.datedColumn) + QStringLiteral(" = ?");
                args << step.atMs;
            }
        }
        if (assignments.isEmpty())
            continue;
        args << row.value(QStringLiteral("restore_key"));
        sql.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                        .arg(rows.live(), assignments.join(QStringLiteral(", ")), key),
            args);
    }
}

// Into a table that holds nothing yet (a device restoring its data after a new installation),
// every row of the file is one only the file holds: copied as stored, pages rather than rows, then
// stamped in place, as one write of this device. False, with nothing done, for any other table.
bool copyIntoEmpty(RestoreStep& step, const IncomingTable& rows, const Versioned& kind)
{
    SqlExecutor& sql = step.sql;
    if (!rows.asStored()
        || !sql.rawQuery(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(rows.live())).isEmpty())
        return false;
    sql.execute(QStringLiteral("INSERT OR ROLLBACK INTO %1 SELECT * FROM %2.%3")
                    .arg(rows.live(), step.alias, quoted(rows.table())));
    if (sql.changes() == 0)
        return true;
    if (rows.has(QStringLiteral("conversation_id"))) {
        for (const SqlRow& row :
            sql.rawQuery(QStringLiteral("SELECT DISTINCT conversation_id FROM %1 WHERE %2")
                             .arg(rows.live(), kind.says.arg(QString()))))
            step.broughtBack.insert(row.first().toString());
    }
    const qint64 counter = step.nextCounter(largestCounter(step, kVector, rows.live(), {}));
    QVariantList args;
    QStringList settings { kVector + QStringLiteral(" = ") + step.stampedVector(kVector, counter, args) };
    for (const RestoreStep::Setting& setting : writer(step, kind, args))
        settings << quoted(setting.first) + QStringLiteral(" = ") + setting.second;
    sql.execute(
        QStringLiteral("UPDATE OR ROLLBACK %1 SET %2").arg(rows.live(), settings.join(QStringLiteral(", "))),
        args);
    step.tickLeftovers(rows.table(), kind.key, {});
    countSights(step, rows, kind, {});
    return true;
}

void settle(
    RestoreStep& step, const IncomingTable& rows, const IncomingTable* conflicts, const Versioned& kind)
{
    SqlExecutor& sql = step.sql;
    step.clearMarks();
    const QString key = quoted(kind.key);
    if (copyIntoEmpty(step, rows, kind)) {
        followedBy(step, conflicts, kind, QStringLiteral("SELECT %1 FROM %2").arg(key, rows.live()), {});
        return;
    }

    // Rows both hold whose content differs: the file's, past both versions.
    const QSet<QString> changed = step.markDiffering(rows, kind.key, kind.stamps + kind.kept,
        QStringList { kHeldVector, kIncomingVector } + kind.read, [&step, &kind](const QVariantMap& row) {
            return RestoreStep::Marked { step.tickedMerge(row.value(kHeldVector), row.value(kIncomingVector)),
                kind.stamp ? kind.stamp(row) : QVariant() };
        });
    if (!changed.isEmpty()) {
        QVariantList args;
        QList<RestoreStep::Setting> settings = writer(step, kind, args);
        settings.prepend({ kVector, QStringLiteral("w.vector") });
        if (!kind.stampColumn.isEmpty())
            settings << RestoreStep::Setting { kind.stampColumn, QStringLiteral("w.stamp") };
        for (const QString& column : kind.kept)
            settings << RestoreStep::Setting { column, QStringLiteral("m.") + quoted(column) };
        step.writeDiffering(rows, kind.key, settings, args);
        if (rows.has(QStringLiteral("conversation_id"))) {
            for (const SqlRow& row : sql.rawQuery(
                     QStringLiteral("SELECT DISTINCT k.conversation_id FROM %1 WHERE k.%2 IN (SELECT id FROM "
                                    "temp.restore_written) AND %3")
                         .arg(rows.from(QStringLiteral("k")), key, kind.says.arg(QStringLiteral("k."))),
                     rows.args()))
                step.broughtBack.insert(row.first().toString());
        }
    }

    // Rows both hold that say the same, where the file's version comes after the one held here:
    // the file's version as it stands, no write of this device, as a merge takes a later version.
    // A cloud "local wins" settles this device's own data so over the bucket's older copy: kept
    // at the older version, a row the restore had brought back past this device's deletion of
    // its conversation would be taken by that deletion at the next replay.
    if (step.markNewer(rows, kind.key) > 0) {
        QStringList assignments;
        for (const QString& column : kind.stamps)
            if (rows.has(column))
                assignments << QStringLiteral("%1 = k.%1").arg(quoted(column));
        sql.execute(QStringLiteral("UPDATE OR ROLLBACK %1 AS m SET %2 FROM %3 WHERE m.%4 = k.%4 AND k.%4 IN "
                                   "(SELECT id FROM temp.restore_newer)")
                        .arg(rows.live(), assignments.join(QStringLiteral(", ")),
                            rows.from(QStringLiteral("k")), key),
            rows.args());
        followedBy(step, conflicts, kind, QStringLiteral("SELECT id FROM temp.restore_newer"), {});
    }

    // Rows only the file holds: the file's, each with one tick of this device, all of them the
    // same one, as one write.
    if (step.markIncoming(rows, kind.key) > 0) {
        const QString marked = QStringLiteral("%1 WHERE k.%2 IN (SELECT id FROM temp.restore_incoming)")
                                   .arg(rows.from(QStringLiteral("k")), key);
        const qint64 counter = step.nextCounter(largestCounter(step, kIncomingVector, marked, rows.args()));
        if (rows.has(QStringLiteral("conversation_id"))) {
            for (const SqlRow& row :
                sql.rawQuery(QStringLiteral("SELECT DISTINCT k.conversation_id FROM %1 AND %2")
                                 .arg(marked, kind.says.arg(QStringLiteral("k."))),
                    rows.args()))
                step.broughtBack.insert(row.first().toString());
        }
        QVariantList args;
        QList<RestoreStep::Setting> settings { { kVector,
            step.stampedVector(kIncomingVector, counter, args) } };
        settings << writer(step, kind, args);
        step.insertIncoming(rows, kind.key, settings, args);
        step.tickLeftovers(rows.table(), kind.key, QStringLiteral("restore_incoming"));
    }

    countSights(step, rows, kind,
        QStringLiteral("SELECT id FROM temp.restore_written UNION ALL SELECT id FROM temp.restore_incoming"));

    // Live rows the file lacks: taken as this device takes them, with one tick of its own.
    sql.execute(
        QStringLiteral("INSERT OR IGNORE INTO temp.restore_dropped (id) SELECT m.%1 FROM %2 AS m WHERE "
                       "%3 AND NOT %4")
            .arg(key, rows.live(), kind.live, rows.holds(kind.key, QStringLiteral("m.") + key)));
    if (sql.changes() > 0) {
        const QString marked
            = QStringLiteral("%1 WHERE %2 IN (SELECT id FROM temp.restore_dropped)").arg(rows.live(), key);
        const qint64 counter = step.nextCounter(largestCounter(step, kVector, marked, {}));
        QVariantList args;
        QStringList settings { kind.taken,
            kVector + QStringLiteral(" = ") + step.stampedVector(kVector, counter, args) };
        for (const RestoreStep::Setting& setting : writer(step, kind, args))
            settings << quoted(setting.first) + QStringLiteral(" = ") + setting.second;
        sql.execute(
            QStringLiteral("UPDATE OR ROLLBACK %1 SET %2 WHERE %3 IN (SELECT id FROM temp.restore_dropped)")
                .arg(rows.live(), settings.join(QStringLiteral(", ")), key),
            args);
        step.tickLeftovers(rows.table(), kind.key, QStringLiteral("restore_dropped"));
    }

    followedBy(step, conflicts, kind,
        QStringLiteral("SELECT id FROM temp.restore_written UNION ALL SELECT id FROM temp.restore_incoming"),
        QStringLiteral("SELECT id FROM temp.restore_dropped"));
}

} // namespace

void RestoredRowSteps::messages(RestoreStep& step, const IncomingTable& rows, const IncomingTable& conflicts)
{
    Versioned kind;
    kind.key = QStringLiteral("id");
    kind.stamps = { kVector, QStringLiteral("updated_at"), QStringLiteral("device_id") };
    // A message's time here is its place in this device's list, which this device may have held
    // below its own bound since the file was written (a message dated past what its clock
    // allows, moved to make room for one written after it); every merge keeps it too.
    kind.kept = { QStringLiteral("created_at") };
    kind.deviceColumn = QStringLiteral("device_id");
    kind.timeColumn = QStringLiteral("updated_at");
    kind.live = QStringLiteral("m.deleted = 0");
    kind.says = QStringLiteral("%1deleted = 0");
    kind.taken = QStringLiteral("deleted = 1");
    kind.conflicts = QStringLiteral("conflict_records");
    kind.conflictKey = QStringLiteral("message_id");
    kind.seen = [](const SeenWrites& sight) { return std::optional<VectorClock>(sight.vector()); };
    settle(step, rows, &conflicts, kind);
}

void RestoredRowSteps::memories(RestoreStep& step, const IncomingTable& rows, const IncomingTable& conflicts)
{
    Versioned kind;
    kind.key = QStringLiteral("id");
    // A use (the point found again, marked as used) is a version but says nothing: its count and
    // time are no content, and a file that differs only there has nothing to write. The last use
    // is also a time this device holds to its bound as it takes the point in, while the file
    // keeps its writer's.
    kind.stamps = { kVector, QStringLiteral("device_id"), QStringLiteral("edit_vector"),
        QStringLiteral("last_used_at"), QStringLiteral("reextract_count") };
    // When the point was made never changes with a version; this device holds it to its bound as
    // it takes the point in (the file keeps its writer's time), so its own is kept.
    kind.kept = { QStringLiteral("created_at") };
    kind.deviceColumn = QStringLiteral("device_id");
    // What the restore writes is this device's edit: read back from the writer's counter.
    kind.clearedColumn = QStringLiteral("edit_vector");
    kind.live = QStringLiteral("m.deleted = 0");
    kind.says = QStringLiteral("%1deleted = 0");
    kind.taken = QStringLiteral("deleted = 1");
    kind.conflicts = QStringLiteral("memory_conflicts");
    kind.conflictKey = QStringLiteral("memory_id");
    kind.seen = [](const SeenWrites& sight) {
        return sight.memories().judged ? sight.memories().vector : std::nullopt;
    };
    settle(step, rows, &conflicts, kind);
}

void RestoredRowSteps::summaries(RestoreStep& step, const IncomingTable& rows)
{
    // One summary per conversation. Merges keep the one generated later, so the time it was
    // generated is its stamp as well: a summary written by the restore is dated one past the
    // one held here, and one held here that the file lacks gives way to an empty one so dated,
    // which a device still holding it takes over it (one generated there since stays).
    Versioned kind;
    kind.key = QStringLiteral("conversation_id");
    kind.stamps
        = { kVector, QStringLiteral("id"), QStringLiteral("generated_at"), QStringLiteral("updated_at") };
    kind.stampColumn = QStringLiteral("generated_at");
    kind.stamp = [](const QVariantMap& row) {
        return RestoreStep::stampPast(
            row.value(QStringLiteral("m.generated_at")), row.value(QStringLiteral("k.generated_at")));
    };
    kind.live = QStringLiteral("m.summary_text <> ''");
    kind.says = QStringLiteral("%1summary_text <> ''");
    kind.taken
        = QStringLiteral("summary_text = '', user_edited = 0, source_message_count = 0, generated_at = "
                         "generated_at + 1");
    kind.read = { QStringLiteral("m.generated_at"), QStringLiteral("k.generated_at") };
    // Into a conversation this device had deleted, the restore's summary is a summary written
    // now: dated as the file's, it would lose every merge to the one this device had seen
    // there and then deleted, and that deletion would take the other device's copy.
    kind.seen = [](const SeenWrites& sight) {
        return sight.summary().judged ? sight.summary().vector : std::nullopt;
    };
    kind.datedColumn = QStringLiteral("generated_at");
    settle(step, rows, nullptr, kind);
}
