#include "platform/app_paths.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

QString AppPaths::ensureDir(const QString& path)
{
    QDir dir(path);
    if (dir.exists())
        return dir.absolutePath();
    // The database and documents hold the user's chats: every folder made here is the user's
    // alone. Created one level at a time so that no folder is ever open to others, not even
    // for a moment; parents that exist already are left as they are.
    const QString absolute = dir.absolutePath();
    QStringList missing;
    QString existing = absolute;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        missing.prepend(existing);
        existing = parent;
    }
    constexpr QFileDevice::Permissions kOwnerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& folder : missing) {
        if (!QDir().mkdir(folder, kOwnerOnly) && !QFileInfo(folder).isDir())
            break;
    }
    return absolute;
}

QString AppPaths::dataRoot()
{
    const QString home = qEnvironmentVariable("MORROWICK_HOME");
    if (!home.isEmpty())
        return ensureDir(home);
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty())
        location = QDir::home().filePath(QStringLiteral(".local/share/morrowick"));
    return ensureDir(location);
}

QString AppPaths::databasesDir()
{
    return ensureDir(dataRoot() + QStringLiteral("/databases"));
}

QString AppPaths::documentsDir()
{
    return ensureDir(dataRoot() + QStringLiteral("/documents"));
}

QString AppPaths::tempDir()
{
    if (!qEnvironmentVariable("MORROWICK_HOME").isEmpty())
        return ensureDir(dataRoot() + QStringLiteral("/tmp"));
    return ensureDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
}

QString AppPaths::preferencesFile()
{
    return dataRoot() + QStringLiteral("/preferences.json");
}

QString AppPaths::deviceCounterFile()
{
    return dataRoot() + QStringLiteral("/device_counter.json");
}
