#pragma once

#include "data/deletion_log/seen_writes.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

class IncomingTable;
class SqlExecutor;

// What the steps of RestoredRows::apply share: the restore itself, what it has brought back so
// far, and the three marks of the table being settled, keyed by its key column:
// "temp.restore_written" the keys both sides hold that differ (with the vector and the stamp each
// takes), "temp.restore_incoming" the keys only the file holds, "temp.restore_dropped" the live
// keys the file lacks that the step takes as deleted.
struct RestoreStep {
    SqlExecutor& sql;
    QString alias;
    QString deviceId;
    qint64 atMs = 0;
    // Conversations into which the restore wrote something other than a deletion.
    QSet<QString> broughtBack;
    // What this device had seen of the conversations it deleted (RestoredRows::OwnWrite::sights);
    // their ids are in temp.restore_sighted as well.
    const QHash<QString, SeenWrites>* sights = nullptr;

    // A column set to an SQL expression where a row is written ("?" for a bound value, "w.vector"
    // and "w.stamp" for what temp.restore_written holds for the row).
    using Setting = QPair<QString, QString>;

    // Makes the marks, or empties them for the next table.
    void clearMarks();

    // merge(held, incoming) ticked for this device, as text. A vector that cannot be read counts
    // as none; when neither can be read, the incoming text stays as it is (readers pass such a
    // row by).
    QString tickedMerge(const QVariant& held, const QVariant& incoming) const;
    // One past `held` and at least `incoming`, for a stamp in milliseconds; either may be null
    // (null when both are).
    static QVariant stampPast(const QVariant& held, const QVariant& incoming);
    // The counter a tick of this device takes over rows whose largest counter of it is `largest`.
    qint64 nextCounter(qint64 largest) const;
    // A JSON path naming this device's member in a vector, or none when its id cannot stand in
    // one (then every vector is ticked one by one).
    std::optional<QString> memberPath() const;
    // SQL reading this device's counter from the vector column `vector` (null for a vector that is
    // no JSON object); binds memberPath() once.
    QString counterOf(const QString& vector) const;
    // SQL yielding `vector` with this device's member set to `counter` wherever a tick would set it
    // in place or add it; the vectors it leaves (no path, a vector that is no JSON object or holds
    // the most devices a vector may) are for tickLeftovers. Appends its bound values to `args`.
    QString stampedVector(const QString& vector, qint64 counter, QVariantList& args) const;
    // Ticks, one by one, the vectors of `table` whose key is in the mark `mark` (every row when it
    // is empty) that still lack this device's member.
    void tickLeftovers(const QString& table, const QString& key, const QString& mark);

    // Marks in temp.restore_written each key both sides hold whose columns differ (`except` and
    // the key aside), with what `settle` gives it from the row (holding the key as "restore_key", and
    // `read` columns of the live row "m" and the file's "k" under their SQL names); yields the
    // conversation ids of the rows marked.
    struct Marked {
        QVariant vector;
        QVariant stamp;
    };
    QSet<QString> markDiffering(const IncomingTable& rows, const QString& key, const QStringList& except,
        const QStringList& read, const std::function<Marked(const QVariantMap&)>& settle);
    // Marks in temp.restore_newer each key both sides hold, not marked as differing, whose
    // version in the file comes after the one held here; how many.
    int markNewer(const IncomingTable& rows, const QString& key);
    // Marks in temp.restore_incoming each key only the file holds; how many.
    int markIncoming(const IncomingTable& rows, const QString& key);

    // Writes the file's columns over the live row of every key in temp.restore_written, `settings`
    // last (their bound values `args`).
    void writeDiffering(const IncomingTable& rows, const QString& key, const QList<Setting>& settings,
        const QVariantList& args);
    // Inserts the file's row of every key in temp.restore_incoming, with `settings` in place of the
    // file's columns of those names (their bound values `args`).
    void insertIncoming(const IncomingTable& rows, const QString& key, const QList<Setting>& settings,
        const QVariantList& args);
};
