/*
 * Derives what the backup list shows from a file's name, time and size, and makes device names fit
 * for file names. Nothing here opens a file: kind and reason are read from the name alone, so a
 * renamed file changes both.
 */
#include "sync/backup_entry.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList& reasonWords()
{
    // "manual" last: it is also what a name without any of the others reads as.
    static const QStringList words { QStringLiteral("sync"), QStringLiteral("import"),
        QStringLiteral("restore"), QStringLiteral("post_merge"), QStringLiteral("clear_memories"),
        QStringLiteral("manual") };
    return words;
}

} // namespace

QString BackupEntry::timeLabel() const
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString BackupEntry::sizeLabelOf(qint64 bytes)
{
    // 1536 bytes give "2 KB", 1048575 still give "1024 KB", and 1572864 give "1.5 MB".
    constexpr qint64 mebibyte = 1048576;
    if (bytes < mebibyte)
        return QString::number(qRound64(double(bytes) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(double(bytes) / double(mebibyte), 'f', 1) + QStringLiteral(" MB");
}

QString BackupEntry::kindOf(const QString& fileName)
{
    // The match is case-sensitive and expects a bare file name; a full path would come out as
    // "local".
    if (fileName.startsWith(QLatin1String("cloud-")))
        return QStringLiteral("cloud");
    if (fileName.startsWith(QLatin1String("shared_")))
        return QStringLiteral("p2p");
    return QStringLiteral("local");
}

QString BackupEntry::reasonOf(const QString& fileName)
{
    QString stem = fileName;
    if (stem.endsWith(QLatin1String(".db")))
        stem.chop(3);
    // The ending is tried first because a device name may contain a reason word:
    // "20240501-101500-my-import-manual.db" is "manual", not "import". The optional number covers
    // names such as "...-sync-2.db".
    for (const QString& word : reasonWords()) {
        const QRegularExpression ending(
            QStringLiteral("-") + QRegularExpression::escape(word) + QStringLiteral("(-[0-9]+)?$"));
        if (ending.match(stem).hasMatch())
            return word;
    }
    // "manual" is the fallback anyway, so only the others are looked for inside the name.
    for (const QString& word : reasonWords().mid(0, reasonWords().size() - 1)) {
        // Here the order of the list decides, not the position in the name: with both "-import"
        // and "-sync" inside, "sync" wins.
        if (stem.contains(QLatin1Char('-') + word))
            return word;
    }
    return QStringLiteral("manual");
}

QString BackupEntry::deviceTag(const QString& deviceName)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\r\\n\\t]"));
    static const QRegularExpression spaces(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString tag = deviceName;
    // Unsafe characters are replaced one by one, then each run of whitespace becomes a single
    // underscore: "Lab PC: 2" turns into "Lab_PC__2".
    tag.replace(unsafe, QStringLiteral("_"));
    tag.replace(spaces, QStringLiteral("_"));
    if (tag.isEmpty())
        return QStringLiteral("device");
    // Counts UTF-16 units, so a pair cut at the limit leaves a tag of 23.
    if (tag.size() > 24) {
        tag.truncate(24);
        // Never leave half of a surrogate pair at the end of a file name.
        if (tag.back().isHighSurrogate())
            tag.chop(1);
    }
    return tag;
}
