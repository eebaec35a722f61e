#include "core/files/font_service.h"

#include "core/clock.h"
#include "core/files/file_system_error.h"
#include "core/files/font_format_error.h"
#include "core/files/safe_paths.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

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

QCoro::Task<FontRecord> FontService::importFont(QString path)
{
    const QFileInfo source(path);
    if (!source.exists() || !source.isFile())
        throw FileSystemError(QStringLiteral("字体文件不存在"), path);
    const QString ext = extension(source.fileName()).toLower();
    if (ext != QLatin1String(".ttf") && ext != QLatin1String(".otf"))
        throw FontFormatError(QStringLiteral("只支持 ttf / otf 字体文件"));

    const QString base = baseName(source.fileName());
    const QString cleaned = cleanName(base);
    const QString target = fontsDir() + QLatin1Char('/') + cleaned + QLatin1Char('_')
        + QString::number(Clock::instance().nowMicros()) + ext;
    if (!QFile::copy(path, target))
        throw FileSystemError(QStringLiteral("复制字体文件失败"), path);

    const QString family = QStringLiteral("custom_") + cleaned;
    registerFont(family, target);
    co_return FontRecord { family, target, base };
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
        records.push_back(FontRecord { QStringLiteral("custom_") + label, entry.absoluteFilePath(), label });
    }
    co_return records;
}

QCoro::Task<void> FontService::loadSavedFont(FontRecord record)
{
    try {
        // Font records travel between devices: the path they name is only followed into this
        // device's own fonts folder, and only for a file of a font's size.
        const QString resolved = SafePaths::resolve(record.path);
        const QFileInfo file(resolved);
        if (!resolved.isEmpty() && SafePaths::isInside(fontsDir(), resolved) && file.isFile()
            && file.size() <= kMaxSavedFontBytes)
            registerFont(record.family, resolved);
    } catch (...) {
        // A font that cannot be registered leaves the default family in place.
    }
    co_return;
}
