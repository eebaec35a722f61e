#pragma once

#include <QCoro/QCoroTask>

#include <memory>

class SharedPreferences;

// Avatars chosen before stored paths were confined name a file wherever the user kept it, and
// nothing recorded that the user picked it. Once per installation, the avatars of the identities
// stored here are recorded as picked, so they keep showing; only an existing picture on a plain
// local path qualifies, never a share, a URL or a file of the app's own.
class AvatarAdoption {
public:
    // The local flag that marks the adoption as done.
    static QString doneKey();

    // Records the qualifying avatars in the picked-file list and sets the flag; does nothing once
    // the flag is set. Never fails: an avatar that cannot be recorded simply shows the default.
    static QCoro::Task<void> run(std::shared_ptr<SharedPreferences> prefs);

    // Whether an avatar path may be adopted: a plain absolute path of this system naming an
    // existing picture outside the app's data root.
    static bool qualifies(const QString& path);
};
