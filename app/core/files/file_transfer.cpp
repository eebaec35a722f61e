#include "core/files/file_transfer.h"

#include "core/files/picked_file_list.h"
#include "core/files/safe_paths.h"
#include "core/files/stored_file_path.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace {

// Types the system would run rather than show: a file that arrived by sync or sits in an
// import folder must never start a program through "open".
bool isLaunchableType(const QFileInfo& file)
{
    static const QSet<QString> launchable = {
        QStringLiteral("exe"),
        QStringLiteral("com"),
        QStringLiteral("bat"),
        QStringLiteral("cmd"),
        QStringLiteral("msi"),
        QStringLiteral("msp"),
        QStringLiteral("mst"),
        QStringLiteral("scr"),
        QStringLiteral("pif"),
        QStringLiteral("cpl"),
        QStringLiteral("dll"),
        QStringLiteral("sys"),
        QStringLiteral("ps1"),
        QStringLiteral("psm1"),
        QStringLiteral("psd1"),
        QStringLiteral("vb"),
        QStringLiteral("vbs"),
        QStringLiteral("vbe"),
        QStringLiteral("js"),
        QStringLiteral("jse"),
        QStringLiteral("wsf"),
        QStringLiteral("wsh"),
        QStringLiteral("ws"),
        QStringLiteral("wsc"),
        QStringLiteral("hta"),
        QStringLiteral("lnk"),
        QStringLiteral("url"),
        QStringLiteral("scf"),
        QStringLiteral("reg"),
        QStringLiteral("inf"),
        QStringLiteral("msc"),
        QStringLiteral("gadget"),
        QStringLiteral("application"),
        QStringLiteral("appref-ms"),
        QStringLiteral("settingcontent-ms"),
        QStringLiteral("library-ms"),
        QStringLiteral("jar"),
        QStringLiteral("jnlp"),
        QStringLiteral("appx"),
        QStringLiteral("msix"),
        QStringLiteral("appinstaller"),
        QStringLiteral("sh"),
        QStringLiteral("bash"),
        QStringLiteral("zsh"),
        QStringLiteral("csh"),
        QStringLiteral("ksh"),
        QStringLiteral("fish"),
        QStringLiteral("command"),
        QStringLiteral("desktop"),
        QStringLiteral("appimage"),
        QStringLiteral("run"),
        QStringLiteral("bin"),
        QStringLiteral("elf"),
        QStringLiteral("so"),
        QStringLiteral("py"),
        QStringLiteral("pyw"),
        QStringLiteral("pyz"),
        QStringLiteral("pl"),
        QStringLiteral("rb"),
        QStringLiteral("php"),
        QStringLiteral("deb"),
        QStringLiteral("rpm"),
        QStringLiteral("apk"),
        QStringLiteral("app"),
        QStringLiteral("pkg"),
        QStringLiteral("dmg"),
    };
    const QString name = file.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        return launchable.contains(name.mid(dot + 1).toLower());
#ifdef Q_OS_WIN
    return false;
#else
    // Programs and scripts here usually have no extension at all; their mode tells.
    return file.isExecutable();
#endif
}

// The path to hand to the system, or empty when the file may not be opened: the same gate as
// every other use of a stored path, and never a type that the system would run.
QString openablePath(const QString& path)
{
    const QString readable = StoredFilePath::readable(path);
    if (readable.isEmpty() || isLaunchableType(QFileInfo(readable)))
        return {};
    return readable;
}

} // namespace

QCoro::Task<std::optional<QString>> retainPickedFile(std::optional<QString> pickedPath)
{
    if (!pickedPath || pickedPath->isEmpty())
        co_return std::nullopt;
    const QString resolved = SafePaths::resolve(*pickedPath);
    if (!resolved.isEmpty()) {
        PickedFileList picked(PickedFileList::defaultFile());
        // The path is kept as the picker gave it (attachments and avatars store that text) and as
        // it resolves, so that both the check by text and the check on disk find it.
        const QString given = SafePaths::textForm(*pickedPath);
        if (!given.isEmpty() && given != resolved)
            picked.add(given);
        picked.add(resolved);
    }
    co_return pickedPath;
}

bool isOpenableStoredFile(const QString& path)
{
    return !openablePath(path).isEmpty();
}

QCoro::Task<bool> openStoredFile(QString path)
{
    const QString target = openablePath(path);
    if (target.isEmpty())
        co_return false;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}
