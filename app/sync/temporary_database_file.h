#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// A new empty file in the private temporary folder (readable by this user alone) named by the
// prefix and the time. Runs may overlap, so the name carries a random part as well and the file
// is created exclusively: two runs never write, or delete, each other's copy. It is
// deleted, with whatever journal SQLite left beside it, however the run ends; a file that will
// not go is left behind rather than failing the run.
class TemporaryDatabaseFile {
public:
    // Throws std::runtime_error when no file can be created.
    explicit TemporaryDatabaseFile(const QString& prefix);
    ~TemporaryDatabaseFile();
    TemporaryDatabaseFile(const TemporaryDatabaseFile&) = delete;
    TemporaryDatabaseFile& operator=(const TemporaryDatabaseFile&) = delete;

    const QString& path() const { return path_; }

    // Replaces the file's content with `bytes`, flushed; throws std::runtime_error on failure.
    void write(const QByteArray& bytes) const;
    // The whole file as it stands now, mapped into memory rather than read: pages come in as
    // they are touched. The bytes stay valid while this object lives and the file is not written
    // again. Throws std::runtime_error when it cannot be mapped.
    QByteArray mapped();

private:
    QString path_;
    std::unique_ptr<QFile> mapping_;
};

// `name` with every character that a file system treats specially (separators, drive colons,
// wildcards, quotes, pipes, control characters) replaced by "_": always one plain file name.
QString plainFileName(QString name);

// What a failure to write the file at `path` tells the user.
QString unwritableText(const QString& path);
