#pragma once

#include "import/import_zip_archive.h"
#include "import/json_tree.h"
#include "import/zip_import_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Reads the data archive that DeepSeek's web service exports (a session index, one JSON file
// per session, the uploaded files) in one pass, for the command-line import: every session
// that holds messages becomes a ZipConversation under DeepSeek's own session id, and the
// uploaded files are copied into `filesDir`, one folder per session. When the archive holds no
// session in that layout, the wizard's session model reads it instead.
//
// The ids differ from the wizard's on purpose: the wizard derives a conversation id from the
// session id, this path uses the session id itself, so one session imported both ways is two
// conversations.
class DeepSeekZipImporter {
public:
    explicit DeepSeekZipImporter(QString filesDir);

    // Never throws: every failure is the result's error. When the pass fails, the files it
    // copied are removed again.
    QCoro::Task<ZipImportResult> parseBytes(QByteArray bytes) const;
    // The same for the archive's file, read entry by entry rather than whole.
    QCoro::Task<ZipImportResult> parseFile(QString path) const;

    // The text of a fragment's "content".
    static QString _contentToString(const JsonTree::Value& value);
    // Milliseconds since the epoch (UTC); nothing for anything unreadable.
    static std::optional<qint64> _parseTime(const JsonTree::Value& value);

private:
    struct Pass;
    using Opener = std::function<std::shared_ptr<ImportZipArchive>()>;
    // `onDisk`: the archive is read from its file rather than held in memory.
    QCoro::Task<ZipImportResult> parse(Opener open, bool onDisk) const;
    QCoro::Task<ZipImportResult> run(Opener open, bool onDisk, Pass* pass) const;
    static QCoro::Task<QList<ZipConversation>> fallback(std::shared_ptr<ImportZipArchive> archive);

    QString filesDir_;
};
