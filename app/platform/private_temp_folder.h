#pragma once

#include <QDateTime>
#include <QString>

// The one folder inside the per-user temporary folder where every temporary copy of user data
// lives (database copies, snapshots, packages and what libzip writes beside them). The system's
// temporary folder is shared by every local user and new files there are readable by all; this
// folder is entered by its owner alone (0700) and its files are readable by their owner alone
// (0600).
class PrivateTempFolder {
public:
    // The folder, created when missing. One that another user owns, or that is a link, is never
    // used: a folder of a random name takes its place for the rest of the run. Throws
    // std::runtime_error when no private folder can be made.
    static QString path();

    // A new empty file in the folder, made exclusively with mode 0600, named by the prefix, the
    // time, a random part and the suffix; its path. Throws std::runtime_error when none can be
    // made.
    static QString createFile(const QString& prefix, const QString& suffix);

    // Removes the files left behind by a run that was killed: those last changed before
    // `olderThan`. Returns how many went.
    static int sweep(const QDateTime& olderThan);
};
