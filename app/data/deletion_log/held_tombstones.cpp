#include "data/deletion_log/held_tombstones.h"

#include "base/json.h"
#include "core/sql_executor.h"

#include <QByteArray>
#include <QDebug>
#include <QVariant>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

const QString kTable = QStringLiteral("held_tombstones");
// Far past the text of any one deletion's set: a batch of conversations is refused long before
// its tombstones take the log's whole bound, and a recall of a million and a half messages
// still fits. A row claiming more is damaged and is not unpacked.
constexpr qint64 kMaxSetBytes = 256 * 1024 * 1024;

bool tableExists(SqlExecutor& sql)
{
    return !sql.rawQuery(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?"),
                   { kTable })
                .isEmpty();
}

// What one row holds: a deletion's set, compressed (a blob), or the text of one tombstone (rows
// written one per tombstone). Unreadable tombstones of a set are passed by with a warning.
std::vector<KillerRecord> readRow(const QVariant& stored)
{
    QByteArray text;
    if (stored.typeId() == QMetaType::QByteArray) {
        const QByteArray packed = stored.toByteArray();
        // qCompress starts with the size it unpacks to, big-endian; nothing the deletion log could
        // ever hold is past the bound, and a size past it is refused before anything is made.
        if (packed.size() < 4)
            throw std::runtime_error("too short");
        const quint32 size = (quint32(uchar(packed[0])) << 24) | (quint32(uchar(packed[1])) << 16)
            | (quint32(uchar(packed[2])) << 8) | quint32(uchar(packed[3]));
        if (qint64(size) > kMaxSetBytes)
            throw std::runtime_error("larger than any set of tombstones");
        text = qUncompress(packed);
        if (text.isEmpty())
            throw std::runtime_error("not compressed data");
    } else {
        text = stored.toString().toUtf8();
    }
    const Json value = jsonParse(text);
    std::vector<const Json*> elements;
    if (value.is_array()) {
        for (const Json& element : value)
            elements.push_back(&element);
    } else {
        elements.push_back(&value);
    }
    std::vector<KillerRecord> records;
    records.reserve(elements.size());
    for (const Json* element : elements) {
        try {
            KillerRecord record = KillerRecord::fromJson(*element);
            if (record.isValid())
                records.push_back(std::move(record));
        } catch (const std::exception& e) {
            qWarning() << "A held tombstone cannot be read:" << e.what();
        }
    }
    return records;
}

} // namespace

QString HeldTombstones::table()
{
    return kTable;
}

void HeldTombstones::ensureTable(SqlExecutor& sql)
{
    sql.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS main.%1 (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "record TEXT NOT NULL)")
                    .arg(kTable));
}

std::vector<HeldTombstones::Held> HeldTombstones::hold(SqlExecutor& sql, std::vector<KillerRecord> records)
{
    std::vector<Held> held;
    if (records.empty())
        return held;
    ensureTable(sql);
    // The whole set is one row: one statement holds a recall of thousands of messages, and one
    // lets it go. Its tombstones are one JSON array, compressed: they repeat one another nearly
    // word for word, and the few kilobytes left cost the deletion's commit next to nothing where
    // the text itself would double what it writes.
    std::string text;
    text.reserve(records.size() * 160 + 2);
    text += '[';
    for (const KillerRecord& record : records) {
        if (text.size() > 1)
            text += ',';
        record.appendJson(text);
    }
    text += ']';
    // What could not be read back would hold nothing: such a deletion is not made at all.
    if (qint64(text.size()) > kMaxSetBytes)
        throw std::runtime_error("The tombstones are too many to be held.");
    const QByteArray packed
        = qCompress(reinterpret_cast<const uchar*>(text.data()), qsizetype(text.size()), 1);
    if (packed.isEmpty())
        throw std::runtime_error("The tombstones could not be packed.");
    sql.execute(QStringLiteral("INSERT INTO main.%1 (record) VALUES (?)").arg(kTable), { packed });
    if (sql.changes() != 1)
        throw std::runtime_error("The tombstones could not be held.");
    held.push_back({ sql.lastInsertRowId(), std::move(records) });
    return held;
}

std::vector<HeldTombstones::Held> HeldTombstones::readAll(SqlExecutor& sql)
{
    std::vector<Held> held;
    if (!tableExists(sql))
        return held;
    for (const SqlRow& row :
        sql.rawQuery(QStringLiteral("SELECT id, record FROM main.%1 ORDER BY id").arg(kTable))) {
        Held entry { row.value(QStringLiteral("id")).toLongLong(), {} };
        try {
            entry.records = readRow(row.value(QStringLiteral("record")));
        } catch (const std::exception& e) {
            qWarning() << "A row of held tombstones cannot be read:" << e.what();
        }
        held.push_back(std::move(entry));
    }
    return held;
}

void HeldTombstones::release(SqlExecutor& sql, const QList<qint64>& ids)
{
    if (ids.isEmpty() || !tableExists(sql))
        return;
    // Any number of ids in one bound parameter, as a JSON array; the tombstones of one row name
    // it once each.
    QList<qint64> rows = ids;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList numbers;
    numbers.reserve(rows.size());
    for (const qint64 id : rows)
        numbers << QString::number(id);
    sql.execute(
        QStringLiteral("DELETE FROM main.%1 WHERE id IN (SELECT value FROM json_each(?))").arg(kTable),
        { QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']') });
}

void HeldTombstones::releaseAll(SqlExecutor& sql)
{
    if (tableExists(sql))
        sql.execute(QStringLiteral("DELETE FROM main.%1").arg(kTable));
}
