/*
 * Opens a ZIP archive through libzip, from memory or from a file, and hands out the contents of
 * its entries. Both ways of opening run the same steps: a minimum size, libzip's consistency
 * check, a scan that vets the entries and fills the list and the name index, and a search of the
 * raw directory for NUL bytes. The list and index do not change afterwards, so lookups need no
 * lock, while reading goes through the shared libzip handle under a mutex. A refusal during
 * opening throws, and the half-built object then releases the handle.
 */
#include "import/import_zip_archive.h"

#include "import/import_format_error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <zip.h>

namespace {

[[noreturn]] void failNotZip()
{
    throw ImportFormatError(QStringLiteral("文件不是有效的 ZIP 压缩包，或者已经损坏、不完整。"));
}

[[noreturn]] void failUnsafe(const QString& name)
{
    throw ImportFormatError(
        QStringLiteral("压缩包内含有不安全的文件路径（") + name + QStringLiteral("），已拒绝导入。"));
}

[[noreturn]] void failTooLarge(const QString& name)
{
    throw ImportFormatError(
        QStringLiteral("压缩包内的文件过大或大小与记录不符（") + name + QStringLiteral("），已拒绝导入。"));
}

[[noreturn]] void failDamaged(const QString& name)
{
    throw ImportFormatError(QStringLiteral("压缩包已损坏，无法读取「") + name + QStringLiteral("」。"));
}

// libzip hands names out as C strings and quietly turns a NUL inside one into a space, so a
// name that smuggles a NUL past a check is only visible in the central directory itself.
// `readAt(offset, length)` reads from the archive.
bool centralDirectoryHasNulInName(qint64 total, const std::function<QByteArray(qint64, qint64)>& readAt)
{
    // The end record has 22 fixed bytes and may be followed by a comment of up to 65535, so it
    // starts within this tail. The last signature found is taken.
    const qint64 tailLength = qMin<qint64>(total, 22 + 0xFFFF);
    const QByteArray tail = readAt(total - tailLength, tailLength);
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const uchar* eocd = reinterpret_cast<const uchar*>(tail.constData()) + end;
    // Fields of the end record: the entry count at 10, the directory's size at 12 and its offset
    // at 16.
    const quint16 count = qFromLittleEndian<quint16>(eocd + 10);
    const quint32 size = qFromLittleEndian<quint32>(eocd + 12);
    const quint32 offset = qFromLittleEndian<quint32>(eocd + 16);
    if (offset == 0xFFFFFFFFu || size == 0xFFFFFFFFu || count == 0xFFFF || qint64(offset) + size > total)
        return false; // ZIP64: libzip's own checks have to do
    const QByteArray directory = readAt(offset, size);
    const uchar* base = reinterpret_cast<const uchar*>(directory.constData());
    qsizetype pos = 0;
    for (quint16 i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a directory header, before the name. A short read by
        // readAt also ends the walk here, since the bounds use the bytes that arrived.
        if (pos + 46 > directory.size() || qFromLittleEndian<quint32>(base + pos) != 0x02014b50u)
            return false;
        const quint16 nameLength = qFromLittleEndian<quint16>(base + pos + 28);
        const quint16 extraLength = qFromLittleEndian<quint16>(base + pos + 30);
        const quint16 commentLength = qFromLittleEndian<quint16>(base + pos + 32);
        if (pos + 46 + nameLength > directory.size())
            return false;
        if (std::memchr(base + pos + 46, 0, nameLength))
            return true;
        // May step past the end; the check at the top of the loop catches that before anything is
        // read.
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return false;
}

} // namespace

bool ImportZipArchive::isSafeEntryName(const QString& name)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || drive.match(name).hasMatch() || name.contains(QChar(0)))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Splitting on both separators catches "a\..\b" too. Only a whole part of ".." is refused, so
    // "notes..txt" passes.
    for (const QString& part : name.split(separators)) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Neither open nor openFile calls this, so the caller has to do it first. A missing file has size
// 0 here and passes; openFile then reports it.
void ImportZipArchive::checkArchiveFileSize(const QString& path)
{
    const qint64 size = QFileInfo(path).size();
    if (size > kMaxArchiveBytes)
        throw ImportFormatError(QStringLiteral("压缩包太大（%1 MB），超过了 %2 MB 的导入上限。")
                                    .arg(double(size) / (1024.0 * 1024.0), 0, 'f', 1)
                                    .arg(kMaxArchiveBytes / (1024 * 1024)));
}

ImportZipArchive::ImportZipArchive(QByteArray bytes)
    : bytes_(std::move(bytes))
{
}

std::shared_ptr<ImportZipArchive> ImportZipArchive::open(QByteArray bytes)
{
    std::shared_ptr<ImportZipArchive> self(new ImportZipArchive(std::move(bytes)));
    // libzip reads from this buffer without copying or freeing it, so bytes_ must stay unchanged
    // until the handle is discarded.
    const QByteArray& data = self->bytes_;
    // The end record alone takes 22 bytes, so nothing shorter can be a ZIP.
    if (data.size() < 22)
        failNotZip();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        failNotZip();
    }
    self->archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!self->archive_) {
        // A successful open takes over the source; after a failed one it is still ours to free.
        zip_source_free(source);
        failNotZip();
    }
    self->scan(data.size());
    if (centralDirectoryHasNulInName(
            data.size(), [&data](qint64 offset, qint64 length) { return data.mid(offset, length); }))
        failUnsafe(QStringLiteral("文件名含有空字符"));
    return self;
}

std::shared_ptr<ImportZipArchive> ImportZipArchive::openFile(const QString& path)
{
    std::shared_ptr<ImportZipArchive> self(new ImportZipArchive(QByteArray()));
    // Opened beside libzip's own handle, for a readable error text and for the raw look at the
    // directory.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportFormatError(
            QStringLiteral("无法读取 ") + path + QStringLiteral("：") + file.errorString());
    const qint64 size = file.size();
    if (size < 22)
        failNotZip();
    int error = 0;
    self->archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!self->archive_)
        failNotZip();
    self->scan(size);
    if (centralDirectoryHasNulInName(size, [&file](qint64 offset, qint64 length) {
            return file.seek(offset) ? file.read(length) : QByteArray();
        }))
        failUnsafe(QStringLiteral("文件名含有空字符"));
    return self;
}

void ImportZipArchive::scan(qint64 size)
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0)
        failNotZip();
    // For an archive of 100 MiB the cap is 4 GiB; for one of 1 GiB it is 8 GiB.
    const qint64 totalCap = qMax(kMaxTotalBytes, 8 * size);
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            failNotZip();
        const QString name = QString::fromUtf8(stat.name);
        if (!isSafeEntryName(name))
            failUnsafe(name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Unix tools keep the file mode in the upper 16 bits of the external attributes, so the
        // link test applies only to entries marked as made on Unix.
        if (zip_file_get_external_attributes(archive_, zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            failUnsafe(name);
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            throw ImportFormatError(QStringLiteral("压缩包已加密，无法导入。请导出未加密的数据包。"));
        // Folders are left out only after the name, link and encryption checks, so they are held
        // to those as well.
        if (name.endsWith(QLatin1Char('/')))
            continue;
        // Compared unsigned before the cast, so a huge declared size cannot turn negative and slip
        // under the cap.
        if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > zip_uint64_t(kMaxEntryBytes))
            failTooLarge(name);
        total += qint64(stat.size);
        if (total > totalCap)
            failTooLarge(name);
        // A name stored twice: the first one counts, as a lookup by name finds it.
        if (!byName_.contains(name))
            byName_.insert(name, entries_.size());
        // index is libzip's number, not the place in entries_: a folder at 0 and a file at 1 give
        // entries_[0] with index 1.
        entries_.append(Entry { .index = i, .name = name, .size = qint64(stat.size) });
    }
}

ImportZipArchive::~ImportZipArchive()
{
    // Null when opening failed. Discarding closes the archive without writing, and runs before
    // bytes_ is destroyed.
    if (archive_)
        zip_discard(archive_);
}

// The pointer leads into entries_ and is valid as long as the archive object lives.
const ImportZipArchive::Entry* ImportZipArchive::find(const QString& name) const
{
    const auto it = byName_.constFind(name);
    return it == byName_.constEnd() ? nullptr : &entries_[*it];
}

// The entry must come from this archive, since only its index selects what is read.
QByteArray ImportZipArchive::read(const Entry& entry)
{
    const std::lock_guard lock(reading_);
    zip_file_t* file = zip_fopen_index(archive_, zip_uint64_t(entry.index), 0);
    if (!file)
        failDamaged(entry.name);
    // Closes the entry on each way out, including the throws below, and does so before the lock is
    // released, as locals are destroyed in reverse order.
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer { file };
    // One byte more than declared tells a forged size from an honest one. The buffer grows as
    // bytes arrive, so a tiny archive that declares a huge entry cannot make us reserve it.
    const qint64 wanted = entry.size + 1;
    constexpr qint64 kFirstChunk = 16 * 1024 * 1024;
    // An entry of 40 MiB starts with 16 MiB, grows to 32 MiB and then to 40 MiB plus one byte. An
    // empty entry asks for one byte and gets none.
    QByteArray out(qMin(wanted, kFirstChunk), Qt::Uninitialized);
    qint64 total = 0;
    while (total < wanted) {
        if (total == out.size())
            out.resize(qMin(wanted, out.size() * 2));
        const zip_int64_t got = zip_fread(file, out.data() + total, zip_uint64_t(out.size() - total));
        if (got < 0)
            failDamaged(entry.name);
        if (got == 0)
            break;
        total += got;
    }
    // The extra byte arrived, so the entry inflates to more than it declared; fewer bytes than
    // declared mean damage instead.
    if (total > entry.size)
        failTooLarge(entry.name);
    if (total != entry.size)
        failDamaged(entry.name);
    out.truncate(total);
    return out;
}
