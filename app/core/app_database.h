#pragma once

#include "base/di/provider.h"
#include "core/database.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

// Opens the app's one database file, "morrowick.db" in the databases folder of the data root.
class AppDatabase {
public:
    // Opens the file, or yields the connection already open on that path (one connection per
    // file for the whole process, never closed by the app). A file whose user version is not 1
    // is stamped with 1 in one exclusive transaction; its tables are left as they are — each
    // store creates and extends its own. Fails with DatabaseError; a failure during the version
    // step closes the file again.
    static QCoro::Task<std::shared_ptr<Database>> open();
};

// Full path of "morrowick.db" in the data root's databases folder.
QCoro::Task<QString> appDatabasePath();

// The open app database. Re-reading it after an invalidation yields the same connection, so
// stores rebuilt on it share it with everything else.
extern const di::AsyncProvider<std::shared_ptr<Database>> databaseProvider;
