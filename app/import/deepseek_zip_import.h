#pragma once

#include "import/deepseek_zip_session.h"
#include "import/import_zip_archive.h"
#include "import/json_tree.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Database;

// A DeepSeek data archive opened for the import wizard: `open` lists every conversation it
// holds (session files, conversation lists, "mapping" trees) without importing anything, and
// `importSession` imports one of them in one transaction, with its uploaded files stored once
// by content in "deepseek_imports" and its web-search citations kept.
//
// A session always gets the same conversation id, derived from its DeepSeek id, so importing
// it a second time is recognised and skipped.
class DeepSeekZipImport {
public:
    struct ImportSessionResult {
        bool imported = false;
        // Attachment files referenced but absent from the archive or not stored.
        int missingAttachments = 0;
    };

    // Throws ImportFormatError: the archive is refused, or holds no session.
    static QCoro::Task<DeepSeekZipImport> open(QByteArray bytes);
    // The same over an archive already opened.
    static QCoro::Task<DeepSeekZipImport> open(std::shared_ptr<ImportZipArchive> archive);

    // Newest first.
    const QList<DeepSeekZipSession>& sessions() const { return sessions_; }
    // Session files and conversation-list entries that could not be used.
    int unreadableCount() const { return unreadableCount_; }
    const std::shared_ptr<ImportZipArchive>& archive() const { return archive_; }

    // Imports the session unless its conversation exists. Fails when the session's file is
    // not a JSON object, when the archive is damaged, or with the database's error; missing
    // attachment files only count. Does not announce on the stores' change streams.
    QCoro::Task<ImportSessionResult> importSession(
        std::shared_ptr<Database> database, DeepSeekZipSession session) const;
    // The same with the folder for attachment files given (empty: none can be stored).
    QCoro::Task<ImportSessionResult> importSession(
        std::shared_ptr<Database> database, DeepSeekZipSession session, QString attachmentFolder) const;

    // The version 5 UUID (URL namespace) of "deepseek-session:" and the source id.
    static QString conversationIdFor(const QString& sourceId);
    // The conversation object of a session, with "messages" always an array, read off the
    // window's thread. Throws ImportFormatError.
    QCoro::Task<std::shared_ptr<const JsonTree>> conversationObject(DeepSeekZipSession session) const;
    struct RawMessages {
        // The text of a JSON array of message objects.
        QByteArray json;
        int count = 0;
    };
    // The "messages" array of a conversation object, else its "mapping" put in order;
    // nothing when it has neither.
    static std::optional<RawMessages> _extractRawMessages(const JsonTree::Value& conversation);

private:
    QList<DeepSeekZipSession> sessions_;
    int unreadableCount_ = 0;
    std::shared_ptr<ImportZipArchive> archive_;
};
