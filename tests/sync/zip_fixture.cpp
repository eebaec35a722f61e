/*
 * Builds ZIP archives by having libzip write them to a file under the test home and reading the
 * bytes back, and can then change the size those bytes declare. The file name is fixed, so two
 * calls must not overlap.
 */
#include "zip_fixture.h"

#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>
#include <zip.h>

QByteArray makeZip(const QList<ZipItem>& items)
{
    const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("fixture.zip"));
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const ZipItem& item : items) {
        // With 0 as the last argument libzip neither copies nor frees the data, so `items` has to
        // stay alive until zip_close.
        zip_source_t* source
            = zip_source_buffer(archive, item.data.constData(), zip_uint64_t(item.data.size()), 0);
        const zip_int64_t index
            = zip_file_add(archive, item.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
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

void forgeDeclaredSize(QByteArray& zip, quint32 size)
{
    const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    // The inflated size sits 22 bytes into the local header and 24 bytes into the central one.
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (local >= 0)
        qToLittleEndian<quint32>(size, zip.data() + local + 22);
    if (central >= 0)
        qToLittleEndian<quint32>(size, zip.data() + central + 24);
}
