#include "core/app_database.h"

#include "base/di/provider_container.h"
#include "core/db_lock.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

constexpr int kSchemaVersion = 1;

// Open connections by absolute path. The app only ever opens one file, which therefore stays
// open for the life of the process; when another data root is used (each test has its own),
// the previous file is released to whoever still holds it.
struct Registry {
    QHash<QString, std::weak_ptr<Database>> open;
    std::shared_ptr<Database> current;
    // Serialises opening so two first reads cannot open one file twice.
    DbLock opening;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The kept connection must close while the application object still exists.
void releaseAtExit()
{
    registry().current.reset();
}

QCoro::Task<std::shared_ptr<Database>> openOnce(QString path)
{
    Registry& r = registry();
    if (auto existing = r.open.value(path).lock()) {
        r.current = existing;
        co_return existing;
    }
    auto opening = Database::open(path);
    std::shared_ptr<Database> db = co_await std::move(opening);
    co_await db->run([](SqlExecutor& executor) {
        if (executor.userVersion() == kSchemaVersion)
            return;
        executor.execute(QStringLiteral("BEGIN EXCLUSIVE"));
        try {
            // Nothing is created here for a new file, and nothing is migrated for a file of
            // another version: the stores create and extend their own tables.
            executor.setUserVersion(kSchemaVersion);
            executor.execute(QStringLiteral("COMMIT"));
        } catch (...) {
            if (executor.inTransaction())
                executor.execute(QStringLiteral("ROLLBACK"));
            throw;
        }
    });
    r.open.insert(path, db);
    if (!r.current)
        qAddPostRoutine(releaseAtExit);
    r.current = db;
    co_return db;
}

} // namespace

QCoro::Task<QString> appDatabasePath()
{
    const QString path = QDir(AppPaths::databasesDir()).filePath(QStringLiteral("morrowick.db"));
    co_return QFileInfo(path).absoluteFilePath();
}

QCoro::Task<std::shared_ptr<Database>> AppDatabase::open()
{
    const QString path = co_await appDatabasePath();
    // Tasks are made before they are awaited: GCC 12 may destroy temporaries with destructors
    // (copied arguments, capturing lambdas) twice when they sit inside a co_await expression.
    auto job = [path]() -> QCoro::Task<std::shared_ptr<Database>> { return openOnce(path); };
    auto opening = registry().opening.run(job);
    std::shared_ptr<Database> db = co_await std::move(opening);
    co_return db;
}

const di::AsyncProvider<std::shared_ptr<Database>> databaseProvider("databaseProvider",
    [](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> { return AppDatabase::open(); });
