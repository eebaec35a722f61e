#pragma once

#include <QString>
#include <QStringList>

// The one gate for a file path that comes with stored data: an attachment's local path in a
// message row, an identity's avatar, a file the composer holds. Such rows and settings may come
// from a package, a paired device or a cloud snapshot, and a path there may name anything: a
// share on another machine (reading it makes the system sign in there with the user's
// credentials), a URL, or any file of this user. Every read, copy, picture and opening of such a
// path goes through readable(), which allows only:
// - a file inside the app's own attachment and import folders, or
// - a file the user picked on this device (the picked-file list),
// never one of the app's own data files, and never through a link that leads elsewhere. The
// text is judged first: a path that fails there is not looked up on disk at all.
class StoredFilePath {
public:
    // The file to act on (the path resolved through links), or empty when it may not be touched
    // or is no regular file.
    static QString readable(const QString& path);

    // The app's folders whose files stored data may name: conversation_files, and the folders
    // that imports copy attachments into.
    static QStringList appFolders();
};
