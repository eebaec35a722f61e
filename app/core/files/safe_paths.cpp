/*
 * Turns names and paths into forms that can be compared or used inside a folder. There are two
 * path routes: resolve() walks the disk and follows links, while textForm() works on the
 * characters alone. Each has a matching inside test that normalises both sides the same way and
 * then compares prefixes. An empty result means refusal, and both tests answer false for it.
 */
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
    // The length is kept, so "." becomes "_" and ".." becomes "__". Neither contains a refused
    // character, so the loop above leaves them as they are.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString(name.size(), QLatin1Char('_'));
    return name;
}

QString SafePaths::lastComponent(const QString& name)
{
    // A separator that is absent gives -1, so the maximum is the later of the two, or -1 when
    // there is none. "a/b\c" gives "c", and "a/" gives an empty text.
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
    // Component by component, following each link before the next ".." is applied: removing
    // ".." as text first ("R/link/../f" -> "R/f") names a different file than the one the
    // system opens when the link leads elsewhere.
    QString absolute = QDir::fromNativeSeparators(path);
    if (QDir::isRelativePath(absolute))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;

    QString root;
    if (absolute.startsWith(QLatin1String("//"))) {
        // \\server\share: the share is the root.
        const qsizetype server = absolute.indexOf(QLatin1Char('/'), 2);
        // For "//host/share/dir" the root is "//host/share"; without a slash after the share, the
        // whole text is the root.
        const qsizetype share = server < 0 ? -1 : absolute.indexOf(QLatin1Char('/'), server + 1);
        root = share < 0 ? absolute : absolute.left(share);
    } else if (absolute.startsWith(QLatin1Char('/'))) {
        root = QStringLiteral("/");
    } else if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':')) {
        root = absolute.left(2) + QLatin1Char('/');
    } else {
        return {};
    }

    QString current = root;
    const auto join = [](const QString& base, const QString& name) {
        return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
    };
    const QStringList parts = absolute.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // `current` holds no link and no "..", so its parent is plain text.
            const qsizetype cut = current.lastIndexOf(QLatin1Char('/'));
            // At the root ".." changes nothing. Below it the last component goes: "/a/b" becomes
            // "/a", while for "/a" the cut is 0, less than the root's size of 1, so the result is
            // "/" and not an empty text.
            if (current.size() > root.size())
                current = cut < root.size() ? root : current.left(cut);
            continue;
        }
        const QString next = join(current, part);
        const QFileInfo info(next);
        // exists() follows a link and is false when its target is missing, so isSymLink() is asked
        // too. Without it a broken link would pass as a name that is not there yet.
        if (info.isSymLink() || info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return {}; // a broken link, or one that loops
            current = canonical;
        } else {
            // A component that does not exist is kept as text, so the path of a file still to be
            // created resolves too.
            current = next;
        }
    }
    return current;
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
    // The closing slash keeps "/data/files2" from counting as inside "/data/files". A root such as
    // "/" already ends in one; there the size check below refuses the folder itself.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.size() > prefix.size() && target.startsWith(prefix, cs);
}

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// "smb:", "file:", "http:" and the like: a scheme of two or more characters, so that a drive
// letter ("C:") is not one.
bool startsWithScheme(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Below 2 covers no colon (-1), a leading colon (0) and a drive letter (1).
    if (colon < 2 || !text.at(0).isLetter() || text.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = text.at(i);
        const bool allowed = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+')
            || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

QString SafePaths::textForm(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return {};
    QString text = path;
    // This must come before the splitting and on every system, so that "/a\..\b" is read as three
    // components and gives "/b".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (startsWithScheme(text))
        return {};

    QString root;
    QString rest;
    if (text.startsWith(QLatin1String("//"))) {
        // Another machine: "//host/share/...". The device forms "//?/" and "//./" name no file
        // of the kind kept here.
        const QString after = text.mid(2);
        if (after.startsWith(QLatin1String("?/")) || after.startsWith(QLatin1String("./"))
            || after == QLatin1String("?") || after == QLatin1String("."))
            return {};
        root = QStringLiteral("//");
        rest = after;
    } else {
#ifdef Q_OS_WIN
        if (text.size() < 3 || text.at(0).unicode() > 0x7F || !text.at(0).isLetter()
            || text.at(1) != QLatin1Char(':') || text.at(2) != QLatin1Char('/'))
            return {};
        root = text.left(3);
        rest = text.mid(3);
#else
        if (!text.startsWith(QLatin1Char('/')))
            return {};
        root = QStringLiteral("/");
        rest = text.mid(1);
#endif
    }

    // Host and share are the root of a path on another machine: ".." never climbs above them.
    const qsizetype floor = root == QLatin1String("//") ? 2 : 0;
    QStringList kept;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Unlike resolve(), which stays at the root, a ".." too many refuses the whole path:
            // "/.." and "//host/share/.." both give an empty text.
            if (kept.size() <= floor)
                return {};
            kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    // "//host" alone has one component where two are needed, so it names no share and is refused.
    if (kept.size() < floor)
        return {};
    return root + kept.join(QLatin1Char('/'));
}

bool SafePaths::isInsideByText(const QString& folder, const QString& path)
{
    const QString base = textForm(folder);
    const QString target = textForm(path);
    if (base.isEmpty() || target.isEmpty())
        return false;
    // Same closing slash as in isInside(), here on text forms, so links are not taken into
    // account.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.size() > prefix.size() && target.startsWith(prefix, kPathCase);
}
