#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

QString AppPaths::ensureDir(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    return dir.absolutePath();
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
