#pragma once

#include <QString>

#include <functional>
#include <memory>

class Database;
class KillerFileStore;
class QTemporaryDir;
class SqlExecutor;
namespace di {
class ProviderContainer;
}

// What the benchmarks over a filled database share: a throw-away home, a database seeded in one
// transaction, and a provider container over it as after start-up.
namespace bench {

// The start time of seeded records (2026-01-01 UTC); record i is placed relative to it.
constexpr qint64 seedBaseMs = 1767225600000LL;
constexpr const char* deviceId = "dev-bench";

// The offscreen platform unless one is chosen, and MORROWICK_HOME in `home`. Call before the
// QApplication is made.
void useTemporaryHome(const QTemporaryDir& home);

// Runs the event loop in slices of `sliceMs` until `done` or a minute has passed.
void pump(const std::function<bool()>& done, int sliceMs);

// Opens the database file `path` with every store's tables and runs `seed` in one transaction.
std::shared_ptr<Database> openSeededDatabase(const QString& path, std::function<void(SqlExecutor&)> seed);

// Inserts `count` conversations "conv-0" …, conversation i updated i × 10 minutes before the
// seed base, titled `titleFormat` with %1 for i; every `pinEvery`-th is pinned (0: none).
void insertConversations(SqlExecutor& sql, int count, const QString& titleFormat, int pinEvery = 0);

// A provider container over `db`, this device being the bench device and `log` its deletion log.
std::unique_ptr<di::ProviderContainer> makeContainer(std::shared_ptr<Database> db, KillerFileStore* log);

} // namespace bench
