#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

typedef struct zip zip_t;

// Reads a ZIP archive held in memory, refusing anything hostile before a byte is used: every
// entry name is checked (no "..", no absolute or drive paths, no links), encrypted entries are
// refused, and inflating stops at the entry's declared size and at the caller's cap, so a
// forged header or a zip bomb cannot fill memory or disk. All refusals are BackupErrors in
// the user's words.
class PackageArchiveReader {
public:
    struct Entry {
        qint64 index = 0;
        QString path; // as stored, "/" separated
        QString baseName; // last component
        qint64 size = 0; // declared inflated size
    };

    // Throws when the bytes are not a readable ZIP archive or any entry is unsafe. The reader
    // keeps a shared copy of the bytes (no deep copy), so a temporary will do.
    explicit PackageArchiveReader(const QByteArray& bytes);
    ~PackageArchiveReader();
    PackageArchiveReader(const PackageArchiveReader&) = delete;
    PackageArchiveReader& operator=(const PackageArchiveReader&) = delete;

    // File entries in archive order (folders left out).
    const QList<Entry>& entries() const { return entries_; }

    // The inflated bytes of an entry of at most `cap` bytes.
    QByteArray read(const Entry& entry, qint64 cap) const;
    // Streams an entry of at most `cap` bytes into `targetPath` (created or truncated), handing
    // each chunk to `inspect` first; `inspect` may throw to stop.
    void extractTo(const Entry& entry, const QString& targetPath, qint64 cap,
        const std::function<void(const QByteArray& chunk, qint64 offset)>& inspect = {}) const;

    // Whether a stored name stays inside the folder it is extracted to.
    static bool isSafeEntryName(const QString& name);

private:
    void stream(const Entry& entry, qint64 cap, const std::function<void(const QByteArray&)>& sink) const;

    QByteArray bytes_;
    zip_t* archive_ = nullptr;
    QList<Entry> entries_;
};
