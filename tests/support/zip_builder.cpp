/*
 * Builds an archive with libzip through a temporary file in the test's home folder and returns its
 * bytes. The forge functions then patch such bytes in place, through one shared walk that finds
 * headers by signature and hands each visitor the offsets to write at.
 */
#include "support/zip_builder.h"

#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>
#include <zip.h>

namespace {

// Calls `visit(headerOffset, nameOffset, nameLength, isCentral)` for every local and central
// header of the archive.
template <class F> void eachHeader(QByteArray& zip, F visit)
{
    // Taken once for the whole walk, so a visitor may overwrite bytes but must not change the
    // array's length.
    const uchar* base = reinterpret_cast<const uchar*>(zip.constData());
    for (qsizetype pos = 0; pos + 46 <= zip.size(); ++pos) {
        const quint32 signature = qFromLittleEndian<quint32>(base + pos);
        // The name follows the fixed part: 30 bytes in a local header, with the length at offset
        // 26, and 46 bytes in a central one, with the length at 28.
        if (signature == 0x04034b50u)
            visit(pos, pos + 30, qsizetype(qFromLittleEndian<quint16>(base + pos + 26)), false);
        else if (signature == 0x02014b50u)
            visit(pos, pos + 46, qsizetype(qFromLittleEndian<quint16>(base + pos + 28)), true);
    }
}

} // namespace

QByteArray buildZip(const QList<ZipItem>& items)
{
    const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("fixture-build.zip"));
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const ZipItem& item : items) {
        // The last argument 0 leaves the buffer with the caller: libzip reads it only in
        // zip_close, so `items` must stay unchanged until then.
        zip_source_t* source
            = zip_source_buffer(archive, item.data.constData(), zip_uint64_t(item.data.size()), 0);
        const zip_int64_t index
            = zip_file_add(archive, item.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // The upper 16 bits hold the Unix mode: 0120777 is 0xA1FF, stored as 0xA1FF0000. The
        // item's data is then the link's target.
        if (item.symlink)
            zip_file_set_external_attributes(
                archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    zip_close(archive);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

void forgeDeclaredSize(QByteArray& zip, const QByteArray& entryName, quint32 size)
{
    eachHeader(zip, [&](qsizetype header, qsizetype name, qsizetype length, bool central) {
        if (zip.mid(name, length) != entryName)
            return;
        // Only the declared size changes; the compressed data and checksum stay as they were, so
        // the header no longer agrees with its content.
        qToLittleEndian<quint32>(size, zip.data() + header + (central ? 24 : 22));
    });
}

void forgeEncrypted(QByteArray& zip)
{
    eachHeader(zip, [&](qsizetype header, qsizetype, qsizetype, bool central) {
        zip.data()[header + (central ? 8 : 6)] |= 1;
    });
}

void forgeNameBytes(QByteArray& zip, const QByteArray& from, const QByteArray& to)
{
    eachHeader(zip, [&](qsizetype, qsizetype name, qsizetype length, bool) {
        const qsizetype at = zip.mid(name, length).indexOf(from);
        // Overwrites as many bytes as `to` has, so later offsets still hold. Only the first match
        // in a name changes.
        if (at >= 0)
            zip.replace(name + at, to.size(), to);
    });
}
