#include "core/sql_executor.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"
#include "data/models/new_ids.h"
#include "data/models/record_format_error.h"
#include "data/store/placeholder_rows.h"
#include "sync/incoming_table.h"
#include "sync/restored_row_steps.h"

// The tables stamped by their update time alone, one row per conversation: a conversation's
// settings and its compaction view. A row the restore writes is dated one past the one held here
// (the file's own date when that is later), and a row held here that the file lacks gives way to
// the row that says "none" so dated: a device still holding the row this device had takes it
// over its own, and one written there since, which this device never saw, is later and stays.
// As with every kind of row, only a written row that says something (no placeholder:
// PlaceholderRows) brings its conversation back.

namespace {

const QString kKey = QStringLiteral("conversation_id");
const QString kStamp = QStringLiteral("updated_at");

QString quoted(const QString& name)
{
    return SqlExecutor::quoteIdentifier(name);
}

// Whether a stored row of the table holds nothing (PlaceholderRows), given its conversation.
using Placeholder = bool (*)(const SqlRow& row, const QString& conversationId);

// The conversations of the rows just written (the keys of `mark`) whose row says something.
void bringBackWhereSaid(
    RestoreStep& step, const IncomingTable& rows, const QString& mark, Placeholder placeholder)
{
    for (const SqlRow& row :
        step.sql.rawQuery(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (SELECT id FROM temp.%3)")
                              .arg(rows.live(), quoted(kKey), mark))) {
        const QString conversationId = row.value(kKey).toString();
        if (!placeholder(row, conversationId))
            step.broughtBack.insert(conversationId);
    }
}

// Writes the file's rows over the differing live ones, and adds the ones only the file holds,
// each dated past what a deletion this device knows of had seen of it (the column `seen` of
// temp.restore_seen): the restore brings it back, and no such deletion takes it again. Two rows
// differ only in what their writer wrote as content: never in `stamps` (who wrote it and when,
// taken from a later row in the file as they stand) nor in `held` (times this device holds to its
// bound as it takes a row in, while the file keeps its writer's; the live ones stay). Yields the
// live rows the file lacks.
SqlRows settleFromFile(RestoreStep& step, const IncomingTable& rows, const QStringList& stamps,
    const QStringList& held, const QString& seen, Placeholder placeholder)
{
    step.clearMarks();
    const QSet<QString> changed = step.markDiffering(rows, kKey, stamps + held,
        { QStringLiteral("m.updated_at"), QStringLiteral("k.updated_at") }, [](const QVariantMap& row) {
            return RestoreStep::Marked { QVariant(),
                RestoreStep::stampPast(
                    row.value(QStringLiteral("m.updated_at")), row.value(QStringLiteral("k.updated_at"))) };
        });
    if (!changed.isEmpty()) {
        step.writeDiffering(rows, kKey, { { kStamp, QStringLiteral("w.stamp") } }, {});
        bringBackWhereSaid(step, rows, QStringLiteral("restore_written"), placeholder);
    }
    // Rows both hold that say the same, dated later in the file: the file's date (and writer) as
    // they stand, no write of this device. A cloud "local wins" settles this device's own data so
    // over the bucket's older copy: kept at the older date, a row the restore had dated past this
    // device's deletion of its conversation would be taken by that deletion at the next replay.
    QStringList assignments;
    for (const QString& column : stamps)
        if (rows.has(column))
            assignments << QStringLiteral("%1 = k.%1").arg(quoted(column));
    if (rows.has(kStamp))
        step.sql.execute(
            QStringLiteral("UPDATE OR ROLLBACK %1 AS m SET %2 FROM %3 WHERE m.%4 = k.%4 AND NOT EXISTS "
                           "(SELECT 1 FROM temp.restore_written AS w WHERE w.id = k.%4) AND "
                           "typeof(k.%5) IN ('integer', 'real') AND (typeof(m.%5) NOT IN ('integer', "
                           "'real') OR k.%5 > m.%5)")
                .arg(rows.live(), assignments.join(QStringLiteral(", ")), rows.from(QStringLiteral("k")),
                    quoted(kKey), quoted(kStamp)),
            rows.args());
    if (step.markIncoming(rows, kKey) > 0) {
        // max() of SQL is null when either is: a row without a stamp, or one no deletion saw.
        const QString past = QStringLiteral("(SELECT s.%1 + 1 FROM temp.restore_seen AS s WHERE s.id = k.%2)")
                                 .arg(seen, quoted(kKey));
        const QString stamp = QStringLiteral("coalesce(max(k.%1, %2), k.%1, %2)").arg(quoted(kStamp), past);
        step.insertIncoming(rows, kKey, { { kStamp, stamp } }, {});
        bringBackWhereSaid(step, rows, QStringLiteral("restore_incoming"), placeholder);
    }
    return step.sql.rawQuery(QStringLiteral("SELECT * FROM %1 AS m WHERE NOT %2")
                                 .arg(rows.live(), rows.holds(kKey, QStringLiteral("m.") + quoted(kKey))));
}

std::optional<qint64> stampOf(const SqlRow& row)
{
    const QVariant value = row.value(kStamp);
    bool read = false;
    const qint64 ms = value.toLongLong(&read);
    if (value.isNull() || !read)
        return std::nullopt;
    return ms;
}

QDateTime pastStamp(const SqlRow& row)
{
    return QDateTime::fromMSecsSinceEpoch(stampOf(row).value_or(0) + 1, Qt::UTC);
}

void replaceRow(RestoreStep& step, const QString& table, const QString& conversationId, const SqlRow& row)
{
    step.sql.remove(table, quoted(kKey) + QStringLiteral(" = ?"), { conversationId });
    step.sql.insert(table, row);
}

} // namespace

void RestoredRowSteps::settings(RestoreStep& step, const IncomingTable& rows)
{
    for (const SqlRow& held : settleFromFile(
             step, rows, { kStamp }, {}, QStringLiteral("settings_at"), &PlaceholderRows::settings)) {
        const QString conversationId = held.value(kKey).toString();
        // A row that says what no row says already stays as it is; an unreadable one gives way
        // to what the file says (no settings) all the same.
        if (PlaceholderRows::settings(held, conversationId))
            continue;
        replaceRow(step, QStringLiteral("conversation_settings"), conversationId,
            ConversationSettings::forNew(conversationId).copyWith({ .updatedAt = pastStamp(held) }).toRow());
    }
}

void RestoredRowSteps::views(RestoreStep& step, const IncomingTable& rows)
{
    const Placeholder foldsNothing
        = [](const SqlRow& row, const QString&) { return PlaceholderRows::view(row); };
    // A view's creation never changes with its id; it is a time held to this device's bound.
    for (const SqlRow& held : settleFromFile(step, rows, { kStamp, QStringLiteral("device_id") },
             { QStringLiteral("created_at") }, QStringLiteral("view_at"), foldsNothing)) {
        const QString conversationId = held.value(kKey).toString();
        CompactionView::Fields none;
        none.conversationId = conversationId;
        try {
            const CompactionView stored = CompactionView::fromRow(held);
            if (stored.isEmpty())
                continue;
            none.level = stored.level();
            none.createdAt = stored.createdAt();
        } catch (const RecordFormatError&) {
            none.createdAt = QDateTime::fromMSecsSinceEpoch(step.atMs, Qt::UTC);
        }
        // A view that folds nothing is what no view is; under an id of its own, so that a device
        // holding the earlier view takes it (the same id would be the same compression there).
        none.viewId = newUuid();
        none.updatedAt = pastStamp(held);
        none.deviceId = step.deviceId;
        replaceRow(step, QStringLiteral("compaction_views"), conversationId,
            CompactionView(std::move(none)).toRow());
    }
}
