#pragma once

#include "core/files/archived_file.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Folder name of a conversation, with its files newest first; in listing order.
using ArchiveListing = std::vector<std::pair<QString, QList<ArchivedFile>>>;

// Private copies of the files sent in conversations, one folder per conversation under
// documents/conversation_files, so attachments survive the source being moved or deleted.
class ConversationFileStore {
public:
    // Copies the source into the conversation's folder once and gives the copy's path; absent
    // when the source may not be read here (StoredFilePath), does not exist, or the copy fails.
    static QCoro::Task<std::optional<QString>> archive(
        QString conversationId, std::optional<QString> fileName, QString sourcePath);
    static QCoro::Task<ArchiveListing> scanAll();
    static qint64 totalSize(const QList<ArchivedFile>& files);
    // Deletes the files of the archive among `paths` and gives how many were deleted. Paths
    // outside the archive are left alone.
    static QCoro::Task<int> deleteAll(QStringList paths);

    static QString rootDir();
    // The preference that marks the one-time copy of older messages' attachments as done.
    static QString backfilledKey() { return QStringLiteral("morrowick.conv_files.backfilled_v1"); }
    // The folder of a conversation (created when missing); empty when it would not lie inside
    // the archive.
    static QString folderFor(const QString& conversationId);
    // The copy's name: the attachment's base, "_", the source path's hash and the extension.
    static QString archivedFileName(const QString& attachmentName, const QString& sourcePath);
    // 32-bit FNV-1a over the UTF-16 code units, as eight lower-case hex digits.
    static QString stableHash(const QString& text);
};
