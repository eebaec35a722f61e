// Measures backups and full-data transfer on a database of 100,000 messages: one backup, one
// restore of it (safety backup included) as a peer's overwrite restores, the same restore as the
// backup sheet makes it (this device's write where it changes something) with nothing changed,
// with 1,000 messages changed and into an empty database, and a full-data package exported and
// imported again with the memory it takes at its peak, relative to the database's size, and the
// longest time the importing thread's event loop did not turn (what a window would freeze for).

#include "core/database.h"
#include "core/db_lock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/shared_preferences.h"
#include "sync/backup_service.h"
#include "sync/full_data_transfer_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Spread evenly over the conversations, 100,000 messages in 200 conversations make 500 in each.
constexpr int kMessages = 100000;
constexpr int kConversations = 200;
// Not a row count handed to a query: it becomes the divisor kMessages / kChanged in the UPDATE
// below. That is an integer division, so this has to divide kMessages evenly for the reported
// number of changed messages to hold.
constexpr int kChanged = 1000;
const QString kDevice = QStringLiteral("dev-bench");

// Filled phase by phase in run and printed by main. Times are in milliseconds and sizes in bytes;
// peakRatio is a plain factor of dbBytes.
struct Figures {
    double backupMs = 0;
    double restoreMs = 0;
    double ownRestoreEqualMs = 0;
    double ownRestoreChangedMs = 0;
    double ownRestoreEmptyMs = 0;
    double exportMs = 0;
    double importMs = 0;
    double importStallMs = 0;
    qint64 dbBytes = 0;
    qint64 packageBytes = 0;
    double peakRatio = 0;
};

// Resident memory in KiB from /proc/self/status ("VmRSS" now, "VmHWM" the peak since reset).
qint64 statusKiB(const char* field)
{
    // Linux only. Where the file cannot be opened both memory readings are 0, and the peak ratio
    // then comes out as 0 rather than as an error.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so the content is read to its end in one go instead of
    // by size. A matching line looks like "VmRSS:", a tab, padding, "204800 kB": the field name
    // and the tab are cut off, the padding is trimmed and the first word, 204800, is the value.
    // The caller's field has to include the colon.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Lets VmHWM start again from the current resident size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // When this cannot be opened the peak is not reset, and the ratio then also reflects whatever
    // the earlier phases needed.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Everything goes into one transaction, so the 100,200 rows share a single commit. The schema is
// created first in that transaction because the inserts need its tables.
QCoro::Task<void> seed(std::shared_ptr<Database> db)
{
    auto filling = db->transaction([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        const QString body = QString::fromUtf8("这是一条用于测量的消息，内容长度接近普通的聊天回复。The "
                                               "quick brown fox jumps over the lazy dog, "
                                               "and then explains at some length why it did so. ");
        for (int c = 0; c < kConversations; ++c)
            sql.insert(QStringLiteral("conversations"),
                Conversation::create(QStringLiteral("conv-%1").arg(c), QStringLiteral("会话 %1").arg(c))
                    .toRow());
        // Messages go round the conversations in turn: 3, 203 and 403 all land in conv-3. The
        // number appended to the body keeps every content distinct.
        for (int i = 0; i < kMessages; ++i) {
            const ChatMessage m = ChatMessage::create(body + QStringLiteral("#%1").arg(i),
                QStringLiteral("conv-%1").arg(i % kConversations), QStringLiteral("dev-bench"),
                i % 2 ? MessageRole::assistant : MessageRole::user);
            sql.insert(QStringLiteral("chat_messages"), m.toRow());
        }
    });
    co_await std::move(filling);
}

// The phases are a chain and cannot be reordered freely: each restore relies on the state the step
// before it left, and the last one refills the database that the export then packs. The path is
// taken by value so that the coroutine owns it across its suspensions.
QCoro::Task<Figures> run(QString root)
{
    Figures figures;
    auto opening = Database::open(QDir(root).filePath(QStringLiteral("databases/morrowick.db")));
    std::shared_ptr<Database> db = co_await std::move(opening);
    auto seeding = seed(db);
    co_await std::move(seeding);
    auto prefs = SharedPreferences::open(QDir(root).filePath(QStringLiteral("preferences.json")));
    auto writing = prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("dark"));
    co_await std::move(writing);
    auto lock = std::make_shared<DbLock>();
    auto adapter = std::make_shared<PlatformDbSnapshotAdapter>();
    auto service = std::make_shared<BackupService>(
        db, prefs, QStringLiteral("Bench"), lock, adapter, nullptr, kDevice);
    // The product starts from a qint64 because 16 GiB (17,179,869,184 bytes) does not fit an int.
    auto limiting = service->setLimitBytes(qint64(16) * 1024 * 1024 * 1024);
    co_await std::move(limiting);
    // Needed by the import alone; the export is given no secret store.
    auto secrets = std::make_shared<PrefsSecretStore>(
        prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));

    QElapsedTimer timer;
    timer.start();
    auto backingUp = service->backup(QStringLiteral("manual"), true);
    const std::optional<BackupEntry> entry = co_await std::move(backingUp);
    figures.backupMs = double(timer.nsecsElapsed()) / 1e6;
    // The size of the backup serves as the database's size, both in the printed figure and as the
    // divisor of the peak ratio.
    figures.dbBytes = entry->size;

    timer.restart();
    // Besides being timed, this leaves the database equal to the backup, which the "none changed"
    // restore after it depends on.
    auto restoring = service->restore(entry->path, true);
    co_await std::move(restoring);
    figures.restoreMs = double(timer.nsecsElapsed()) / 1e6;

    // As the backup sheet restores: the rows it leaves as they are keep their versions.
    timer.restart();
    auto restoringOwn = service->restore(entry->path, true, RestoredDeletionLog::keepLocal(), true);
    co_await std::move(restoringOwn);
    figures.ownRestoreEqualMs = double(timer.nsecsElapsed()) / 1e6;

    // 100,000 / 1,000 gives rowid % 100 = 0, so with rowids from 1 to 100,000 the rows 100, 200
    // and so on up to 100,000 are edited, 1,000 in all. The edit finishes before the timer
    // restarts and is not part of the figure.
    auto changing = db->execute(
        QStringLiteral("UPDATE chat_messages SET content = content || ' (edited)' WHERE rowid % %1 = 0")
            .arg(kMessages / kChanged));
    co_await std::move(changing);
    timer.restart();
    auto restoringChanged = service->restore(entry->path, true, RestoredDeletionLog::keepLocal(), true);
    co_await std::move(restoringChanged);
    figures.ownRestoreChangedMs = double(timer.nsecsElapsed()) / 1e6;

    // Empties just the two tables that seed filled; the same backup is then restored over them.
    auto emptying = db->transaction([](SqlExecutor& sql) {
        for (const char* table : { "chat_messages", "conversations" })
            sql.remove(QString::fromLatin1(table));
    });
    co_await std::move(emptying);
    timer.restart();
    auto restoringEmpty = service->restore(entry->path, true, RestoredDeletionLog::keepLocal(), true);
    co_await std::move(restoringEmpty);
    figures.ownRestoreEmptyMs = double(timer.nsecsElapsed()) / 1e6;

    // The peak is reset before the baseline is read, so it cannot start below it. It is read again
    // only after the import, which makes the ratio cover export and import together.
    resetPeak();
    const qint64 baseKiB = statusKiB("VmRSS:");
    timer.restart();
    auto exporting = FullDataTransferService::exportAll(service, lock, prefs, adapter);
    // Not const, since the bytes are released below while the import runs.
    FullDataExportResult exported = co_await std::move(exporting);
    figures.exportMs = double(timer.nsecsElapsed()) / 1e6;
    figures.packageBytes = exported.bytes.size();
    timer.restart();
    // A timer that fires at every turn of the event loop: the longest gap between two turns.
    QTimer turns;
    turns.setInterval(0);
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    double longestGapMs = 0;
    // The ticks come from the event loop that QCoro::waitFor runs in main while this coroutine is
    // suspended. Work that blocks this thread delays the next tick and shows up as a long gap.
    QObject::connect(&turns, &QTimer::timeout, [&sinceTurn, &longestGapMs] {
        longestGapMs = std::max(longestGapMs, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
    });
    turns.start();
    auto importing = FullDataTransferService::importAll(service, exported.bytes, prefs, secrets);
    // Gives up this coroutine's hold on the package, which would otherwise last until run returns
    // and could raise the measured peak. The package size was noted above because it reads 0 from
    // here on.
    exported.bytes.clear();
    co_await std::move(importing);
    turns.stop();
    // The stretch between the last tick and the end of the import has no tick to close it, so it
    // is compared here. Without this a stall right at the end would go unreported.
    longestGapMs = std::max(longestGapMs, double(sinceTurn.nsecsElapsed()) / 1e6);
    figures.importMs = double(timer.nsecsElapsed()) / 1e6;
    figures.importStallMs = longestGapMs;
    const qint64 peakKiB = statusKiB("VmHWM:");
    // The readings are in KiB and dbBytes in bytes, hence the 1024. For a database of 104,857,600
    // bytes and a growth of 153,600 KiB the ratio is 1.5.
    figures.peakRatio = double(peakKiB - baseKiB) * 1024.0 / double(figures.dbBytes);
    co_return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    // Set before any application code runs, and pointing at the same temporary folder that run
    // receives; QTemporaryDir removes it when main returns.
    qputenv("MORROWICK_HOME", root.path().toUtf8());
    Figures figures;
    std::exception_ptr error;
    // Keeps a failure inside the coroutine and hands it to main as an exception_ptr. The lambda
    // captures nothing: its arguments are stored in the coroutine frame, and the two pointers stay
    // valid because waitFor does not return before the task has ended.
    auto task = [](QString path, Figures* out, std::exception_ptr* failure) -> QCoro::Task<void> {
        try {
            auto running = run(path);
            *out = co_await std::move(running);
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    QCoro::waitFor(task(root.path(), &figures, &error));
    if (error) {
        // Rethrown only to get at the message. No figures are printed after a failure, since the
        // later ones would be zeros.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "backup bench failed: %s\n", e.what());
        }
        return 1;
    }
    std::printf("database size: %.1f MB\n", double(figures.dbBytes) / 1048576.0);
    std::printf("backup %d messages: %.0f ms\n", kMessages, figures.backupMs);
    std::printf("restore %d messages: %.0f ms\n", kMessages, figures.restoreMs);
    std::printf(
        "restore as own write %d messages, none changed: %.0f ms\n", kMessages, figures.ownRestoreEqualMs);
    std::printf("restore as own write %d messages, %d changed: %.0f ms\n", kMessages, kChanged,
        figures.ownRestoreChangedMs);
    std::printf("restore as own write %d messages into an empty database: %.0f ms\n", kMessages,
        figures.ownRestoreEmptyMs);
    std::printf("package export %d messages: %.0f ms\n", kMessages, figures.exportMs);
    std::printf("package import %d messages: %.0f ms\n", kMessages, figures.importMs);
    std::printf("package import longest stall: %.0f ms\n", figures.importStallMs);
    std::printf("package size: %.1f MB\n", double(figures.packageBytes) / 1048576.0);
    std::printf("package peak memory ratio: %.2f\n", figures.peakRatio);
    return 0;
}
