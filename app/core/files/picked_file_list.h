#pragma once

#include <QString>
#include <QStringList>

// The files the user picked on this device (for the composer), remembered across restarts so
// that their attachments can still be opened later. Kept as a JSON list of resolved paths in
// one file of the data root, readable by the user alone, newest last; the oldest entries go
// once the list is full. Nothing is cached: every call reads the file.
class PickedFileList {
public:
    explicit PickedFileList(QString filePath, int limit = kLimit);

    // <data root>/picked_files.json
    static QString defaultFile();
    static constexpr int kLimit = 2000;

    // Resolved paths, oldest first; an unreadable file gives none.
    QStringList paths() const;
    bool contains(const QString& resolvedPath) const;
    // Adds the path (moving it to the end when known); false when the list could not be saved.
    bool add(const QString& resolvedPath);
    // How many times this process has written a list: readers that keep a parsed copy know when
    // to read again.
    static quint64 writes();

private:
    QString filePath_;
    int limit_;
};
