/*
 * Collects entries, then has libzip pack them into a private temporary file and reads that file
 * back whole. Adding only records a name with its bytes or path; files are read in finish(), so
 * they must stay in place until then.
 */
#include "sync/package_archive_writer.h"

#include "platform/private_temp_folder.h"
#include "sync/backup_error.h"

#include <QFile>

#include <stdexcept>

#include <zip.h>

namespace {

[[noreturn]] void failPacking()
{
    throw BackupError(QStringLiteral("打包导出数据失败"));
}

} // namespace

void PackageArchiveWriter::addBytes(const QString& name, const QByteArray& data)
{
    // The empty path is what marks an entry as held in memory.
    entries_.append({ name, data, {} });
}

void PackageArchiveWriter::addFile(const QString& name, const QString& path)
{
    entries_.append({ name, {}, path });
}

QByteArray PackageArchiveWriter::finish() const
{
    // Made first, readable by this user alone, in the private folder: libzip writes its own
    // temporary file beside the target and gives it the target's mode.
    QString target;
    try {
        target = PrivateTempFolder::createFile(QStringLiteral(".export-tmp-"), QStringLiteral(".zip"));
    } catch (const std::runtime_error&) {
        failPacking();
    }
    // Declared before the QFile below, so that one is destroyed, and closed, before the removal.
    struct Cleanup {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup { target };

    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        failPacking();
    for (const Entry& entry : entries_) {
        zip_source_t* source = nullptr;
        if (entry.path.isEmpty()) {
            // The bytes stay owned by this object until zip_close has read them.
            source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        } else {
            // Start 0 and length -1 take the file from its beginning to its end.
            source = zip_source_file(archive, QFile::encodeName(entry.path).constData(), 0, -1);
        }
        if (!source) {
            zip_discard(archive);
            failPacking();
        }
        // The archive owns the source only once this succeeds; until then a failure must free it
        // separately.
        if (zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            failPacking();
        }
    }
    // The packing happens here, so an unreadable source file or a full disk shows up now. A failed
    // close leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        failPacking();
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        failPacking();
    QByteArray bytes = file.readAll();
    // readAll() also returns nothing on a read error.
    if (bytes.isEmpty())
        failPacking();
    return bytes;
}
