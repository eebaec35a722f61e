#pragma once

#include <QDateTime>
#include <QString>

// One database file of the backup folder: a backup taken here, a cloud download or a file
// received from a paired device.
struct BackupEntry {
    QString path;
    QString fileName;
    // Last modification of a listed file; the moment the name was formed for a new backup.
    QDateTime time;
    qint64 size = 0;
    // What the copy was made before: "sync", "import" (a conversation import or a full-data
    // package), "restore", "clear_memories" (clearing a conversation's memory points), or after:
    // "post_merge"; "manual" when taken by hand (and for any name without one of these words).
    QString reason;
    // "local", "cloud" or "p2p".
    QString kind;

    // Whole KB below 1 MiB ("1024 KB"), else MB with one decimal ("1.0 MB").
    QString sizeLabel() const { return sizeLabelOf(size); }
    // Local time as "yyyy-MM-dd HH:mm:ss".
    QString timeLabel() const;

    static QString sizeLabelOf(qint64 bytes);
    // By the start of the base name: "cloud-" is a cloud download, "shared_" came from a peer.
    static QString kindOf(const QString& fileName);
    // The reason word a backup name ends with (optionally followed by "-N"), else the first one
    // found inside the name, else "manual".
    static QString reasonOf(const QString& fileName);
    // The device name made safe for a file name: at most 24 characters, never empty.
    static QString deviceTag(const QString& deviceName);

    bool operator==(const BackupEntry&) const = default;
};
