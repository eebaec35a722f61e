/*
 * Runs a single data operation in a process of its own, chosen by environment variables, so that
 * the process can be killed while it works. The one test pins the clock, picks the operation by
 * name and passes it the data root and the inputs. Each operation opens what it needs through App,
 * prints the go line, and only then starts the work under test. Failures travel as exceptions to
 * the test, which prints the fail line; otherwise the done line comes last.
 */
#include "crash_safety/crash_run.h"

#include "base/clock.h"
#include "core/database.h"
#include "core/db_lock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "import/deepseek_zip_import.h"
#include "import/import_orchestrator.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "sync/backup_service.h"
#include "sync/snapshot_merge_service.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>

// The child side of the crash tests: one operation on the data root it is given, announced
// before it starts and after it ends. Skipped when this program runs as the test suite.

namespace {

using namespace crash;

void say(const char* line, const QString& detail = {})
{
    std::fputs(line, stdout);
    if (!detail.isEmpty())
        std::fputs((QStringLiteral(" ") + detail).toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    // Output to a pipe is buffered, and a killed process loses its buffer, so each line has to be
    // pushed out at once.
    std::fflush(stdout);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// The app's pieces over one data root, wired as the app wires them.
struct App {
    std::shared_ptr<Database> db;
    std::shared_ptr<SharedPreferences> prefs;
    // The stores and the backup service get its address, so the App has to outlive them.
    KillerFileStore log;
    // One lock for the whole App: the backup service and the merge are given the same object.
    std::shared_ptr<DbLock> lock = std::make_shared<DbLock>();
    std::shared_ptr<PlatformDbSnapshotAdapter> snapshots = std::make_shared<PlatformDbSnapshotAdapter>();
    std::shared_ptr<BackupService> backups;

    // The order matters: the log attaches to the preferences, so they are opened first, and the
    // backup service comes last because it takes all the others.
    explicit App(const Root& root)
    {
        db = await(Database::open(root.database()));
        prefs = SharedPreferences::open(root.preferences());
        await(log.attach(prefs));
        backups = std::make_shared<BackupService>(db, prefs, QStringLiteral("PC"), lock, snapshots, &log);
    }
};

void runMerge(const Root& root, const Inputs& inputs)
{
    App app(root);
    SnapshotMergeService::Stores stores;
    stores.conversations = await(SqliteConversationStore::open(app.db, &app.log));
    stores.messages = await(SqliteMessageStore::open(app.db, &app.log, kDeviceId));
    stores.memories = await(SqliteImportantMemoryStore::open(app.db, kDeviceId));
    stores.views = await(SqliteCompactionViewStore::open(app.db));
    SnapshotMergeService merger(
        app.db, stores, app.lock, app.snapshots, [](int) -> QCoro::Task<bool> { co_return true; });
    // The database and the stores are open by now, so a kill timed from this line falls into the
    // merge and not the setup.
    say(kGoLine);
    const MergeReport report = await(merger.mergeFromSnapshot(inputs.snapshot()));
    // The merge can report failure in its result without throwing, so it is turned into an
    // exception here to reach the fail line.
    if (report.error)
        throw std::runtime_error(report.error->toStdString());
}

// As the import sheet commits: the safety backup, the conversation when missing, then the
// messages through the store's merge.
void runImport(const Root& root, const Inputs& inputs)
{
    App app(root);
    auto conversations = await(SqliteConversationStore::open(app.db, &app.log));
    auto messages = await(SqliteMessageStore::open(app.db, &app.log, kDeviceId));
    const ImportOrchestrator orchestrator(messages, kDeviceId);
    const ParseResult parsed
        = orchestrator.parseBytes(readAll(inputs.chatExport()), QStringLiteral("chat.json"));
    if (!parsed.jsonResult)
        throw std::runtime_error("the export did not read as JSON");
    const DeepSeekImportResult& result = *parsed.jsonResult;
    say(kGoLine);
    await(app.backups->backupBeforeImport());
    // Only a missing conversation is created, so a second run after a kill leaves an existing one
    // as it is.
    if (!await(conversations->get(result.conversationId)))
        await(conversations->upsert(
            Conversation::create(result.conversationId, result.title.value_or(QStringLiteral("导入会话")))));
    await(orchestrator.commitMessages(result.messages));
}

void runBackup(const Root& root)
{
    App app(root);
    say(kGoLine);
    await(app.backups->backup(QStringLiteral("manual"), true));
}

void runRestore(const Root& root, const Inputs& inputs)
{
    // The restore therefore works on a root whose database and preferences are already open.
    App app(root);
    say(kGoLine);
    await(app.backups->restore(inputs.restoreFrom(), true));
}

// As the wizard imports one chosen session: the safety backup, then the session.
void runWizardSession(const Root& root, const Inputs& inputs)
{
    App app(root);
    const DeepSeekZipImport archive = await(DeepSeekZipImport::open(readAll(inputs.archive())));
    // first() may not be called on an empty list.
    if (archive.sessions().isEmpty())
        throw std::runtime_error("the archive holds no session");
    const DeepSeekZipSession session = archive.sessions().first();
    // Run again after a kill that came once the import had committed, the session is there
    // already and is rightly skipped; only a fresh root must import it.
    auto conversations = await(SqliteConversationStore::open(app.db, &app.log));
    // Has to be asked before the import, which would itself make the answer true.
    const bool present
        = await(conversations->get(DeepSeekZipImport::conversationIdFor(session.sourceId))).has_value();
    say(kGoLine);
    await(app.backups->backupBeforeImport());
    const auto outcome = await(archive.importSession(app.db, session, root.attachments()));
    // Skipped with the session already present is fine; skipped with it absent is the failure.
    if (!outcome.imported && !present)
        throw std::runtime_error("the session was not imported");
}

} // namespace

TEST(CrashChild, RunsOneOperation)
{
    const QString op = qEnvironmentVariable(kOpVariable);
    if (op.isEmpty())
        GTEST_SKIP() << "runs only as the child of the crash-safety tests";
    // Set before any operation runs, so times taken through Clock are the same on every run.
    Clock::setInstance(std::make_shared<ManualClock>(kNowMs));
    const Root root { qEnvironmentVariable(kRootVariable) };
    const Inputs inputs { qEnvironmentVariable(kInputsVariable) };
    try {
        if (op == QLatin1String("merge"))
            runMerge(root, inputs);
        else if (op == QLatin1String("import"))
            runImport(root, inputs);
        else if (op == QLatin1String("backup"))
            runBackup(root);
        else if (op == QLatin1String("restore"))
            runRestore(root, inputs);
        else if (op == QLatin1String("wizard"))
            runWizardSession(root, inputs);
        else
            throw std::runtime_error("unknown operation " + op.toStdString());
    } catch (const std::exception& error) {
        // Reports the failure twice: as a line on stdout and as a failed test, which gives a
        // non-zero exit code. FAIL() also returns, so the done line is never printed after an
        // error.
        say(kFailLine, QString::fromUtf8(error.what()));
        FAIL() << error.what();
    }
    say(kDoneLine);
}
