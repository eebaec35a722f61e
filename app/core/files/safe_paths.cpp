#include "core/files/safe_paths.h"

#include <QDir>
#include <QFileInfo>

QString SafePaths::folderNameForId(const QString& id)
{
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    QString name = id;
    for (QChar& c : name) {
        if (refused.contains(c))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        return QStringLiteral("_");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString(name.size(), QLatin1Char('_'));
    return name;
}

QString SafePaths::lastComponent(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = cut < 0 ? name : name.mid(cut + 1);
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        return {};
    return last;
}

QString SafePaths::resolve(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink())
            break;
        const QString parent = info.path();
        if (parent == existing)
            return {};
        rest.prepend(info.fileName());
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return rest.isEmpty() ? canonical
                          : QDir::cleanPath(canonical + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

bool SafePaths::isInside(const QString& folder, const QString& path)
{
    const QString base = resolve(folder);
    const QString target = resolve(path);
    if (base.isEmpty() || target.isEmpty())
        return false;
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.size() > prefix.size() && target.startsWith(prefix, cs);
}
