#pragma once

#include <QString>

#include <memory>

class Database;
class KillerFileStore;
namespace di {
class ProviderContainer;
}

// Opens `db` in the test's data root and makes `container` use it, with `deviceId` as this
// device and `deletionLog` as the deletion log. Both must outlive the container's use of them.
void useTestDatabase(di::ProviderContainer& container, std::shared_ptr<Database>& db,
    KillerFileStore& deletionLog, const QString& deviceId);
