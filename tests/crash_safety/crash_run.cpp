/*
 * Runs one database operation in a child copy of this program, optionally kills it part-way, and
 * reads back what is left in a comparable form. runChild follows the marker lines the child prints
 * to learn when the operation starts and ends. readState turns the tables into rows of text, and
 * compareRows counts which of them match the state before, the state after or neither. baseSeed
 * and killFraction supply repeatable kill points as fractions, which the caller scales by a
 * duration measured on an uncut run.
 */
#include "crash_safety/crash_run.h"

#include "core/database.h"
#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <random>
#include <thread>

namespace crash {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Long enough for a sanitizer build on a busy machine; a child that never announces is a fault.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// Applied twice in an uncut run, first to the wait for a closing marker and then to the child's
// exit, so a hung child can take up to 240 seconds after its start line.
constexpr auto kRunTimeout = std::chrono::seconds(120);

// The type name keeps values apart that print alike: the text 1 becomes "QString:1" and a 64-bit
// integer 1 "qlonglong:1". Blobs are written as hex so that no byte is lost in conversion to text.
QString cellText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("blob:") + QString::fromLatin1(value.toByteArray().toHex());
    return QString::fromLatin1(value.typeName()) + QLatin1Char(':') + value.toString();
}

QString rowText(const QVariantMap& row)
{
    QString text;
    // The map iterates in key order, so the text does not depend on the order of the table's
    // columns.
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        text += it.key() + QLatin1Char('=') + cellText(it.value()) + QLatin1Char('\x1f');
    return text;
}

// Reads more of the child's output, up to `deadline`; false when nothing more can come.
bool readMore(QProcess& child, QByteArray& output, SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0)
        return false;
    // A false result means either a quiet 200 ms or an ended child, and the state tells them
    // apart. A quiet child yields true, so the caller checks its markers and calls again; an ended
    // one is drained first, since its last lines may still be unread.
    if (!child.waitForReadyRead(int(std::min<qint64>(left.count(), 200)))) {
        if (child.state() == QProcess::NotRunning) {
            output += child.readAll();
            return false;
        }
        return true;
    }
    output += child.readAll();
    return true;
}

bool hasLine(const QByteArray& output, const char* line)
{
    // The newline is part of the match, so a marker that has only partly arrived does not count.
    return output.contains(QByteArray(line) + '\n');
}

} // namespace

const QMap<QString, QString>& appTableKeys()
{
    // A table missing from this list is neither read nor compared. The key column has to be unique
    // per row, because readState keeps one row per key.
    static const QMap<QString, QString> keys {
        { QStringLiteral("conversations"), QStringLiteral("id") },
        { QStringLiteral("conversation_settings"), QStringLiteral("conversation_id") },
        { QStringLiteral("session_summaries"), QStringLiteral("id") },
        { QStringLiteral("chat_messages"), QStringLiteral("id") },
        { QStringLiteral("conflict_records"), QStringLiteral("message_id") },
        { QStringLiteral("important_memories"), QStringLiteral("id") },
        { QStringLiteral("memory_conflicts"), QStringLiteral("memory_id") },
        { QStringLiteral("compaction_views"), QStringLiteral("conversation_id") },
    };
    return keys;
}

QString integrityOf(const QString& path)
{
    // Opening a missing path creates a new database, as writeDatabase relies on, and that empty
    // file would pass the check.
    if (!QFileInfo::exists(path))
        return QStringLiteral("(no file)");
    auto db = await(Database::open(path));
    QStringList lines;
    for (const SqlRow& row : await(db->rawQuery(QStringLiteral("PRAGMA integrity_check"))))
        lines << row.first().toString();
    return lines.join(QLatin1Char('\n'));
}

DbState readState(const QString& path, const QString& root)
{
    DbState state;
    auto db = await(Database::open(path));
    const auto& keys = appTableKeys();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // A table name cannot be a bound parameter in FROM, so the query below joins it in; it
        // comes from the fixed list above.
        const SqlRows present = await(db->rawQuery(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?"), { it.key() }));
        TableRows rows;
        if (!present.isEmpty()) {
            for (const SqlRow& row : await(db->rawQuery(QStringLiteral("SELECT * FROM ") + it.key())))
                rows.insert(
                    row.value(it.value()).toString(), rowText(row).replace(root, QStringLiteral("<root>")));
        }
        // Stored even when the table is missing, so a state without the table equals one where it
        // is empty.
        state.insert(it.key(), rows);
    }
    return state;
}

RowMix compareRows(const DbState& actual, const DbState& before, const DbState& after)
{
    RowMix mix;
    for (const QString& table : appTableKeys().keys()) {
        const TableRows& now = actual.value(table);
        const TableRows& old = before.value(table);
        const TableRows& fresh = after.value(table);
        // The union of the three key sets also catches rows that vanished and rows that belong to
        // neither state.
        QStringList keys = now.keys() + old.keys() + fresh.keys();
        keys.removeDuplicates();
        for (const QString& key : std::as_const(keys)) {
            // An absent row is a state of its own: not yet inserted, or not yet deleted.
            const std::optional<QString> row
                = now.contains(key) ? std::optional<QString>(now.value(key)) : std::nullopt;
            const std::optional<QString> oldRow
                = old.contains(key) ? std::optional<QString>(old.value(key)) : std::nullopt;
            const std::optional<QString> newRow
                = fresh.contains(key) ? std::optional<QString>(fresh.value(key)) : std::nullopt;
            // The old state is tested first, so a row the operation does not change counts as old
            // even after a complete run. With "a" before and "b" after, finding "b" counts as new
            // and "c" as torn.
            if (row == oldRow) {
                ++mix.oldRows;
            } else if (row == newRow) {
                ++mix.newRows;
            } else {
                // The list stops at five to keep failure messages short, while tornCount goes on
                // counting.
                if (mix.torn.size() < 5)
                    mix.torn << table + QLatin1Char('/') + key + QStringLiteral(": ")
                            + row.value_or("(absent)");
                ++mix.tornCount;
            }
        }
    }
    return mix;
}

void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    // Files are what is listed, so empty folders are not recreated in the target.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy does not overwrite, so an existing target has to go first.
        QFile::remove(target);
        QFile::copy(file, target);
    }
}

ChildRun runChild(const QString& op, const Root& root, const Inputs& inputs,
    std::optional<std::chrono::microseconds> killAfter)
{
    ChildRun run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOpVariable), op);
    env.insert(QString::fromLatin1(kRootVariable), root.path);
    env.insert(QString::fromLatin1(kInputsVariable), inputs.path);
    child.setProcessEnvironment(env);
    // Merging puts the child's error output into run.output too, where failure messages can show
    // it.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=CrashChild.*") });
    if (!child.waitForStarted()) {
        run.output = "could not start the child";
        return run;
    }

    const auto started = SteadyClock::now();
    const auto startDeadline = started + kStartTimeout;
    while (!hasLine(run.output, kGoLine) && readMore(child, run.output, startDeadline)) { }
    // Taken when the parent sees the start line. Both the kill delay and goToDone count from this
    // point, so a delay scaled from a measured duration fits.
    const auto go = SteadyClock::now();
    run.startToGo = std::chrono::duration_cast<std::chrono::microseconds>(go - started);
    run.reachedGo = hasLine(run.output, kGoLine);
    if (!run.reachedGo) {
        child.kill();
        child.waitForFinished();
        run.output += child.readAll();
        return run;
    }

    if (killAfter) {
        // The only wait of the test: the random point at which the child dies.
        std::this_thread::sleep_until(go + *killAfter);
        child.kill();
        // Set even if the child ended before the kill; finished tells whether the done line got
        // out.
        run.killed = true;
        child.waitForFinished();
        run.output += child.readAll();
    } else {
        const auto runDeadline = SteadyClock::now() + kRunTimeout;
        while (!hasLine(run.output, kDoneLine) && !hasLine(run.output, kFailLine)
            && readMore(child, run.output, runDeadline)) { }
        // Taken before waiting for the exit, so the child's shutdown does not lengthen the
        // measured duration.
        run.goToDone = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - go);
        // This also returns false when the child has already exited, in which case the kill does
        // nothing.
        if (!child.waitForFinished(int(std::chrono::milliseconds(kRunTimeout).count()))) {
            child.kill();
            child.waitForFinished();
        }
        run.output += child.readAll();
    }
    // Read from the full output after the last drain, so a done line printed just before the kill
    // still counts.
    run.finished = hasLine(run.output, kDoneLine);
    run.failed = hasLine(run.output, kFailLine);
    return run;
}

quint64 baseSeed()
{
    bool ok = false;
    // An unset or non-numeric variable leaves ok false and leads to a random seed.
    const quint64 given = qEnvironmentVariable(kSeedVariable).toULongLong(&ok);
    if (ok)
        return given;
    std::random_device device;
    // Each draw gives 32 bits, so two are joined to fill the 64-bit seed.
    return (quint64(device()) << 32) ^ device();
}

double killFraction(quint64 seed, const QString& op, int index)
{
    // FNV-1a of the name: Qt's own string hash is seeded per process.
    quint32 name = 2166136261u;
    for (const char c : op.toUtf8())
        name = (name ^ quint8(c)) * 16777619u;
    // seed_seq works on 32-bit values, hence the split seed. Every kill gets its own engine from
    // seed, operation and index, so kill 3 lands on the same fraction however many kills are run.
    std::seed_seq sequence { quint32(seed), quint32(seed >> 32), name, quint32(index) };
    std::mt19937_64 engine(sequence);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

} // namespace crash
