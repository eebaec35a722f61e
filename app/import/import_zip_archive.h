#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>

typedef struct zip zip_t;

// A ZIP archive held in memory, read for an import. Everything hostile is refused when the
// archive is opened, before a byte of it is used: entry names with "..", absolute or drive
// paths, NUL bytes or backslashes climbing out, symbolic links, encrypted entries, and entries
// (or a whole archive) larger than the caps. Reading an entry stops as soon as it inflates
// beyond its declared size, so a forged header cannot fill memory either. Every refusal is an
// ImportFormatError in the user's words.
class ImportZipArchive {
public:
    struct Entry {
        qint64 index = 0;
        // As stored, "/" separated.
        QString name;
        // Declared inflated size.
        qint64 size = 0;
    };

    // No single entry of a chat export comes near this; a bigger one is a bomb or a mistake.
    static constexpr qint64 kMaxEntryBytes = 512LL * 1024 * 1024;
    // The inflated total may be this much, or 8 times the archive, whichever is larger.
    static constexpr qint64 kMaxTotalBytes = 4LL * 1024 * 1024 * 1024;
    // A data archive carries the user's uploaded files as well, so it may be far larger than a
    // chat export; one larger than this is refused unread.
    static constexpr qint64 kMaxArchiveBytes = 4LL * 1024 * 1024 * 1024;

    // Throws ImportFormatError when the archive file at `path` is larger than kMaxArchiveBytes.
    static void checkArchiveFileSize(const QString& path);

    // Throws ImportFormatError.
    static std::shared_ptr<ImportZipArchive> open(QByteArray bytes);
    // The same, reading the archive from its file as entries are read rather than holding it
    // whole: an archive of uploads can be large.
    static std::shared_ptr<ImportZipArchive> openFile(const QString& path);
    ~ImportZipArchive();
    ImportZipArchive(const ImportZipArchive&) = delete;
    ImportZipArchive& operator=(const ImportZipArchive&) = delete;

    // File entries (folders left out) in archive order.
    const QList<Entry>& entries() const { return entries_; }
    // The file entry of that exact name, or null.
    const Entry* find(const QString& name) const;

    // The inflated bytes. Throws ImportFormatError when the entry is damaged or larger than
    // it claims. May be called from several threads: one entry is read at a time.
    QByteArray read(const Entry& entry);

    // Whether a stored name stays inside the folder it would be extracted to.
    static bool isSafeEntryName(const QString& name);

private:
    explicit ImportZipArchive(QByteArray bytes);
    // Lists and checks the entries of the opened archive; `size` is the archive's.
    void scan(qint64 size);

    QByteArray bytes_;
    zip_t* archive_ = nullptr;
    QList<Entry> entries_;
    QHash<QString, qsizetype> byName_;
    std::mutex reading_;
};
