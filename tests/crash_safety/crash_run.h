#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The operations a child copy of this test program runs on a database, to be killed part-way.
namespace crash {

// The environment that turns a started copy into a child: the operation, the folder of its
// data root and the folder of the inputs every run shares.
inline constexpr const char* kOpVariable = "MORROWICK_CRASH_OP";
inline constexpr const char* kRootVariable = "MORROWICK_CRASH_ROOT";
inline constexpr const char* kInputsVariable = "MORROWICK_CRASH_INPUTS";
// Replays a failed run: the base seed it printed.
inline constexpr const char* kSeedVariable = "MORROWICK_CRASH_SEED";

// Lines the child prints: the operation starts now, it ended, it failed (with the reason).
inline constexpr const char* kGoLine = "@@crash-go";
inline constexpr const char* kDoneLine = "@@crash-done";
inline constexpr const char* kFailLine = "@@crash-fail";

// Every run and every reference run shares one frozen "now", so rows carrying a time are
// equal between them (2026-01-01T00:00:00Z).
inline constexpr qint64 kNowMs = 1767225600000;
inline const QString kDeviceId = QStringLiteral("dev-local");

// One data root: the live database, its backups folder beside it, the preferences and the
// folder imported attachments go to.
struct Root {
    QString path;
    QString database() const { return path + QStringLiteral("/databases/morrowick.db"); }
    QString backups() const { return path + QStringLiteral("/databases/backups"); }
    QString preferences() const { return path + QStringLiteral("/preferences.json"); }
    QString attachments() const { return path + QStringLiteral("/documents/deepseek_imports"); }
};

// Inputs shared by the runs of one operation.
struct Inputs {
    QString path;
    QString snapshot() const { return path + QStringLiteral("/snapshot.db"); }
    QString chatExport() const { return path + QStringLiteral("/chat.json"); }
    QString restoreFrom() const { return path + QStringLiteral("/restore.db"); }
    QString archive() const { return path + QStringLiteral("/export.zip"); }
};

// The content of the app's tables: table -> primary key -> the whole row as text.
using TableRows = QMap<QString, QString>;
using DbState = QMap<QString, TableRows>;

// The tables compared and the primary key column of each.
const QMap<QString, QString>& appTableKeys();

// Opens the database file as the app would after a crash (recovering its log) and returns
// PRAGMA integrity_check's answer, joined.
QString integrityOf(const QString& path);
// Every row of the app's tables; a missing table reads as empty. Rows name stored files by
// absolute path, so `root` (the data root the file belongs to) is written as "<root>" to
// compare data roots with one another.
DbState readState(const QString& path, const QString& root);

// How the rows of a state after a crash relate to the states before and after the operation.
struct RowMix {
    int oldRows = 0; // equal to the row before (or still absent)
    int newRows = 0; // equal to the row after (and not equal to the one before)
    QStringList torn; // "table/key" of rows that are neither (first few only)
    int tornCount = 0;
};
RowMix compareRows(const DbState& actual, const DbState& before, const DbState& after);

// Copies a folder tree.
void copyTree(const QString& from, const QString& to);

// One child run.
struct ChildRun {
    bool reachedGo = false;
    bool finished = false; // printed the done line (before any kill)
    bool failed = false; // printed the fail line
    bool killed = false;
    std::chrono::microseconds startToGo { 0 }; // the child's own start-up
    std::chrono::microseconds goToDone { 0 }; // measured on uncut runs
    QByteArray output;
};

// Starts a child copy of this program for `op` over `root`. With `killAfter`, kills it with
// SIGKILL that long after it announced the start; without, waits for it to end.
ChildRun runChild(const QString& op, const Root& root, const Inputs& inputs,
    std::optional<std::chrono::microseconds> killAfter);

// The base seed: the replay variable's value, else a fresh random one.
quint64 baseSeed();
// The share of the measured duration (0..1) at which kill `index` of `op` comes for `seed`.
double killFraction(quint64 seed, const QString& op, int index);

} // namespace crash
