// Reads any bytes as a full-data package or backup archive: lists it and reads every entry
// under a cap. Refusing it with the backup's own error is fine; anything else (a crash, another
// exception, a hang, memory beyond the cap) is a fault.
#include "sync/backup_error.h"
#include "sync/package_archive_reader.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::unique_ptr<PackageArchiveReader> reader;
    try {
        reader = std::make_unique<PackageArchiveReader>(bytes);
    } catch (const BackupError&) {
        return 0;
    }
    for (const PackageArchiveReader::Entry& entry : reader->entries()) {
        try {
            const QByteArray read = reader->read(entry, 16 * 1024 * 1024);
            if (read.size() != entry.size)
                __builtin_trap();
        } catch (const BackupError&) {
        }
    }
    return 0;
}
