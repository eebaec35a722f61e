#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds a ZIP archive in a file of the temporary folder and yields its bytes; the file is
// removed in every outcome. Entries are written in the order given, each either from memory
// or streamed from a file (so a large database is never held in memory twice).
class PackageArchiveWriter {
public:
    void addBytes(const QString& name, const QByteArray& data);
    void addFile(const QString& name, const QString& path);

    // Throws BackupError("打包导出数据失败") when the archive cannot be written.
    QByteArray finish() const;

private:
    struct Entry {
        QString name;
        QByteArray data;
        QString path;
    };
    QList<Entry> entries_;
};
