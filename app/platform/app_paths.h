#pragma once

#include <QString>

// Where the app keeps its files. Everything lives under one data root: MORROWICK_HOME when
// that variable is set (tests and scripted runs), else the per-user application data folder.
// Nothing is ever resolved against the working directory. Each folder is created on demand.
class AppPaths {
public:
    static QString dataRoot();
    // <root>/databases, home of morrowick.db and its backups/ folder.
    static QString databasesDir();
    // <root>/documents: conversation_files/, fonts/, imports.
    static QString documentsDir();
    // Per-user temporary folder: <root>/tmp under MORROWICK_HOME, else the system's.
    static QString tempDir();
    // <root>/preferences.json
    static QString preferencesFile();
    // <root>/device_counter.json: this device's write counter, kept apart from its data.
    static QString deviceCounterFile();

    // Creates the folder (and its missing parents) when missing, readable by the user alone
    // (0700), and returns its absolute path.
    static QString ensureDir(const QString& path);
};
