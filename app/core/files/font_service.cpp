#include "core/files/font_service.h"

#include "base/clock.h"
#include "core/files/file_system_error.h"
#include "core/files/font_format_error.h"
#include "core/files/safe_paths.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

#include <utility>

namespace {

struct Registration {
    QString path;
    QString qtFamily;
};

QHash<QString, Registration>& registrations()
{
    static QHash<QString, Registration> map;
    return map;
}

QString baseName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

QString extension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : fileName.mid(dot);
}

quint32 bigEndian32(const QByteArray& data, qint64 at)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData()) + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// One font's table directory: every table it lists lies inside the file.
bool tablesFit(const QByteArray& data, qint64 at)
{
    const qint64 size = data.size();
    if (at < 0 || at + 12 > size)
        return false;
    const quint32 version = bigEndian32(data, at);
    if (version != 0x00010000u && version != 0x4F54544Fu /* OTTO */ && version != 0x74727565u /* true */)
        return false;
    const qint64 tables = (bigEndian32(data, at + 4) >> 16) & 0xFFFF;
    if (tables == 0 || at + 12 + tables * 16 > size)
        return false;
    for (qint64 i = 0; i < tables; ++i) {
        const qint64 record = at + 12 + i * 16;
        const qint64 offset = bigEndian32(data, record + 8);
        const qint64 length = bigEndian32(data, record + 12);
        if (offset + length > size)
            return false;
    }
    return true;
}

// Qt's font loader accepts some files that end early and then draws nothing with them, so a
// file is only taken when its header and every table it lists are all there.
bool looksLikeCompleteFont(const QByteArray& data)
{
    if (data.size() < 12)
        return false;
    if (bigEndian32(data, 0) != 0x74746366u /* ttcf */)
        return tablesFit(data, 0);
    const qint64 fonts = bigEndian32(data, 8);
    if (fonts == 0 || 12 + fonts * 4 > data.size())
        return false;
    for (qint64 i = 0; i < fonts; ++i) {
        if (!tablesFit(data, bigEndian32(data, 12 + i * 4)))
            return false;
    }
    return true;
}

} // namespace

QString FontService::fontsDir()
{
    return AppPaths::ensureDir(AppPaths::documentsDir() + QStringLiteral("/fonts"));
}

QString FontService::cleanName(const QString& name)
{
    QString cleaned = name;
    for (QChar& c : cleaned) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '-' || (u >= 0x4E00 && u <= 0x9FFF);
        if (!keep)
            c = QLatin1Char('_');
    }
    return cleaned;
}

QString FontService::resolveFamily(const QString& family)
{
    auto it = registrations().constFind(family);
    return it == registrations().constEnd() ? family : it->qtFamily;
}

QString FontService::displayName(const FontRecord& record)
{
    auto it = registrations().constFind(record.family);
    return it == registrations().constEnd() || it->qtFamily.isEmpty() ? record.label : it->qtFamily;
}

QString FontService::familyInFile(const QString& path)
{
    for (const Registration& registration : std::as_const(registrations())) {
        if (registration.path == path)
            return registration.qtFamily;
    }
    // Paths in the fonts folder carry a time stamp and are never rewritten, so a name read
    // once stays right.
    static QHash<QString, QString> read;
    auto known = read.constFind(path);
    if (known != read.constEnd())
        return *known;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSavedFontBytes)
        return QString();
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    if (id < 0)
        return QString();
    const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
    QFontDatabase::removeApplicationFont(id);
    read.insert(path, family);
    return family;
}

void FontService::registerFont(const QString& family, const QString& path)
{
    auto& map = registrations();
    auto existing = map.constFind(family);
    if (existing != map.constEnd() && existing->path == path)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取字体文件"), path);
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        throw FontFormatError(QStringLiteral("无法加载字体文件"));
    map.insert(family, Registration { path, families.first() });
}

void FontService::unregisterAll()
{
    registrations().clear();
    QFontDatabase::removeAllApplicationFonts();
}

QCoro::Task<FontRecord> FontService::importFont(QString path)
{
    const QFileInfo source(path);
    if (!source.exists() || !source.isFile())
        throw FileSystemError(QStringLiteral("字体文件不存在"), path);
    const QString ext = extension(source.fileName()).toLower();
    if (ext != QLatin1String(".ttf") && ext != QLatin1String(".otf"))
        throw FontFormatError(QStringLiteral("只支持 ttf / otf 字体文件"));

    // Fonts larger than this are not loaded again at the next start, so they are not taken now.
    if (source.size() > kMaxSavedFontBytes)
        throw FontFormatError(QStringLiteral("字体文件过大"));
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取字体文件"), path);
    if (!looksLikeCompleteFont(input.read(kMaxSavedFontBytes)))
        throw FontFormatError(QStringLiteral("不是有效的字体文件，或文件不完整"));
    input.close();

    const QString base = baseName(source.fileName());
    const QString cleaned = cleanName(base);
    const QString target = fontsDir() + QLatin1Char('/') + cleaned + QLatin1Char('_')
        + QString::number(Clock::instance().nowMicros()) + ext;
    if (!QFile::copy(path, target))
        throw FileSystemError(QStringLiteral("复制字体文件失败"), path);

    const QString family = QStringLiteral("custom_") + cleaned;
    try {
        registerFont(family, target);
    } catch (...) {
        // A copy that Qt refuses would only be listed as a font that never loads.
        QFile::remove(target);
        throw;
    }
    // The user knows a font by the name it carries, not by what its file happened to be called.
    const QString shown = resolveFamily(family);
    co_return FontRecord { family, target, shown.isEmpty() || shown == family ? base : shown };
}

QCoro::Task<QList<FontRecord>> FontService::listImported()
{
    QList<FontRecord> records;
    const QFileInfoList entries = QDir(fontsDir()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!entry.isFile()
            || !(name.endsWith(QLatin1String(".ttf")) || name.endsWith(QLatin1String(".otf"))))
            continue;
        QString label = baseName(name);
        const qsizetype underscore = label.lastIndexOf(QLatin1Char('_'));
        if (underscore >= 0)
            label = label.left(underscore);
        const QString inside = familyInFile(entry.absoluteFilePath());
        records.push_back(FontRecord {
            QStringLiteral("custom_") + label, entry.absoluteFilePath(), inside.isEmpty() ? label : inside });
    }
    co_return records;
}

QCoro::Task<void> FontService::loadSavedFont(FontRecord record)
{
    try {
        // Font records travel between devices: the path they name is only followed into this
        // device's own fonts folder, and only for a file of a font's size. Its text is checked
        // first, so a path elsewhere (a share on another machine) is never looked up.
        const QString folder = fontsDir();
        if (!SafePaths::isInsideByText(folder, record.path)
            && !SafePaths::isInsideByText(SafePaths::resolve(folder), record.path))
            co_return;
        const QString resolved = SafePaths::resolve(record.path);
        const QFileInfo file(resolved);
        if (!resolved.isEmpty() && SafePaths::isInside(folder, resolved) && file.isFile()
            && file.size() <= kMaxSavedFontBytes)
            registerFont(record.family, resolved);
    } catch (...) {
        // A font that cannot be registered leaves the default family in place.
    }
    co_return;
}
