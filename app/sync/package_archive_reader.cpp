/*
 * Checks a whole ZIP archive in the constructor, then inflates single entries on demand. The
 * constructor opens the bytes through libzip, walks every entry and lists the files; one refused
 * entry fails the whole archive. read() and extractTo() both go through stream(), which enforces
 * the size limits and hands out chunks, so they differ only in where the bytes land. Entries
 * handed to them must come from this reader's own list, since the stored index is what finds the
 * data.
 */
#include "sync/package_archive_reader.h"

#include "sync/backup_error.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <zip.h>

namespace {

constexpr qint64 kChunk = 1 << 20;

[[noreturn]] void failNotPackage()
{
    throw BackupError(
        QStringLiteral("无法解析文件，请选择导出的 Morrowick 全量数据压缩包（.zip）或数据库备份（.db）。"));
}

[[noreturn]] void failUnsafe(const QString& name)
{
    throw BackupError(QStringLiteral("压缩包内含有不安全的文件路径（") + name
        + QStringLiteral("），已拒绝导入，当前数据未改动。"));
}

[[noreturn]] void failTooLarge(const QString& name)
{
    throw BackupError(QStringLiteral("压缩包内的文件过大或大小不符（") + name
        + QStringLiteral("），已拒绝导入，当前数据未改动。"));
}

[[noreturn]] void failDamaged(const QString& name)
{
    throw BackupError(QStringLiteral("压缩包已损坏，无法读取「") + name
        + QStringLiteral("」，已拒绝导入，当前数据未改动。"));
}

} // namespace

bool PackageArchiveReader::isSafeEntryName(const QString& name)
{
    // Catches "C:" with or without a slash after it, as "C:x" also leaves the target folder on
    // Windows.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || drive.match(name).hasMatch() || name.contains(QChar(0)))
        return false;
    // Both slashes separate, whatever the platform. Only a whole part counts: "a/../b" splits into
    // "a", "..", "b" and is refused, while "a..b" passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    for (const QString& part : name.split(separators)) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

PackageArchiveReader::PackageArchiveReader(const QByteArray& bytes)
    : bytes_(bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // libzip reads from the reader's own (shared) copy, which lives as long as the archive.
    zip_source_t* source
        = zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        failNotPackage();
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive_) {
        // libzip takes over the source only when opening succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        failNotPackage();
    }
    // A constructor that throws never gets its destructor run, so the archive has to be closed
    // here.
    try {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive_, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
                failNotPackage();
            const QString name = QString::fromUtf8(stat.name);
            if (!isSafeEntryName(name))
                failUnsafe(name);
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 shifted
            // gives octal 120777, whose type bits 120000 mean a symbolic link.
            if (zip_file_get_external_attributes(archive_, zip_uint64_t(i), 0, &system, &attributes) == 0
                && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
                failUnsafe(name);
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                throw BackupError(QStringLiteral("压缩包已加密，无法导入。"));
            // Folders are skipped only after the checks above, so a bad folder name still refuses
            // the archive.
            if (name.endsWith(QLatin1Char('/')))
                continue;
            Entry entry;
            entry.index = i;
            entry.path = name;
            // Cut at both separators in turn: "x/y\z.db" gives "y\z.db", then "z.db".
            entry.baseName = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
            // An undeclared size becomes -1, which stream() refuses; the entry is still listed.
            entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : -1;
            entries_.append(entry);
        }
    } catch (...) {
        zip_discard(archive_);
        archive_ = nullptr;
        throw;
    }
}

PackageArchiveReader::~PackageArchiveReader()
{
    if (archive_)
        zip_discard(archive_);
}

void PackageArchiveReader::stream(
    const Entry& entry, qint64 cap, const std::function<void(const QByteArray&)>& sink) const
{
    // Judged on the declared size, before anything is inflated; the loop below then holds the data
    // to that size.
    if (entry.size < 0 || entry.size > cap)
        failTooLarge(entry.path);
    zip_file_t* file = zip_fopen_index(archive_, zip_uint64_t(entry.index), 0);
    if (!file)
        failDamaged(entry.path);
    // Closes the entry on every way out, including a throw from the sink.
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer { file };
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        const zip_int64_t got = zip_fread(file, chunk.data(), zip_uint64_t(chunk.size()));
        if (got < 0)
            failDamaged(entry.path);
        if (got == 0)
            break;
        total += got;
        // More data than the header promised is a forged header (or a bomb): stop at once.
        if (total > entry.size)
            failTooLarge(entry.path);
        // A short read is trimmed, so the uninitialized rest of the buffer never reaches the sink.
        sink(got == chunk.size() ? chunk : chunk.left(got));
    }
    // Too much data was caught in the loop, so a difference here means the entry ended early.
    if (total != entry.size)
        failDamaged(entry.path);
}

QByteArray PackageArchiveReader::read(const Entry& entry, qint64 cap) const
{
    QByteArray out;
    stream(entry, cap, [&out](const QByteArray& chunk) { out += chunk; });
    return out;
}

void PackageArchiveReader::extractTo(const Entry& entry, const QString& targetPath, qint64 cap,
    const std::function<void(const QByteArray&, qint64)>& inspect) const
{
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw BackupError(QStringLiteral("无法写入临时文件：") + targetPath);
    qint64 offset = 0;
    // The offset counts the bytes before this chunk: 0 for the first, 1048576 for the second if
    // the first was full.
    stream(entry, cap, [&](const QByteArray& chunk) {
        if (inspect)
            inspect(chunk, offset);
        if (target.write(chunk) != chunk.size())
            throw BackupError(QStringLiteral("无法写入临时文件，磁盘空间可能不足。"));
        offset += chunk.size();
    });
    // Pushes out what QFile still buffers, so a full disk is reported here and not lost when the
    // file closes.
    if (!target.flush())
        throw BackupError(QStringLiteral("无法写入临时文件，磁盘空间可能不足。"));
}
