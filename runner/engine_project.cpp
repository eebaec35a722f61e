/*
 * Describes the fixed layout of the data folder and turns its relative paths into full ones when a
 * caller resolves them.
 */
#include "engine_project.h"

#include <QCoreApplication>
#include <QDir>

EngineProject EngineProject::forDataFolder(std::vector<std::string> arguments)
{
    EngineProject project;
    project.assetsPath = QStringLiteral("data/assets");
    project.icuDataPath = QStringLiteral("data/icudtl.dat");
    project.appLibraryPath = QStringLiteral("data/app.so");
    project.entryArguments = std::move(arguments);
    return project;
}

QString EngineProject::resolve(const QString& relativePath)
{
    if (QDir::isAbsolutePath(relativePath))
        return relativePath;
    // applicationDirPath needs the application object, so this must run after that is constructed.
    return QDir(QCoreApplication::applicationDirPath()).filePath(relativePath);
}
