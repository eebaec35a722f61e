#pragma once

#include <QString>

#include <string>
#include <vector>

// What the app is started from: the folder "data" beside the program (assets and the app
// library) and the entry-point arguments.
struct EngineProject {
    QString assetsPath;
    QString icuDataPath;
    QString appLibraryPath;
    std::vector<std::string> entryArguments;

    // The project for the folder "data"; paths are relative to the program's own folder.
    static EngineProject forDataFolder(std::vector<std::string> arguments);
    // A relative path resolved against the program's folder, never the working directory.
    static QString resolve(const QString& relativePath);
};
