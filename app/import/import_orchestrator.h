#pragma once

#include "data/models/chat_message.h"
#include "import/deepseek_json_importer.h"
#include "import/import_outcome.h"
#include "import/parse_result.h"
#include "import/plain_text_importer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class ConversationStore;
class MessageStore;

// The front of the two file importers: reads one picked file with the JSON importer or the
// plain-text importer, chosen by the file name and the first character of the text, and later
// writes the messages the user confirmed through the message store's merge by version vector.
// Built for one import; keeps nothing between calls.
class ImportOrchestrator {
public:
    // Larger files are refused before anything is decoded: a chat export is far smaller, and a
    // file of this size is more likely a mistake than a conversation.
    static constexpr qint64 kMaxFileBytes = 128LL * 1024 * 1024;

    ImportOrchestrator(std::shared_ptr<MessageStore> messageStore, QString deviceId,
        DeepSeekJsonImporter jsonImporter = {}, PlainTextImporter plainTextImporter = {});
    // One that also marks each conversation it writes messages into as brought back now
    // (Conversation::restoredAt), so that no deletion recorded before takes what it brought.
    ImportOrchestrator(std::shared_ptr<MessageStore> messageStore, QString deviceId,
        std::shared_ptr<ConversationStore> conversations);

    // Decodes UTF-8 (malformed sequences read as U+FFFD) and parses as parseText does.
    ParseResult parseBytes(QByteArray bytes, const QString& fileName) const;
    // Reads the whole file, which must be UTF-8, and parses it with its path as the name.
    QCoro::Task<ParseResult> parseFile(QString path) const;
    // ".teamjson" names are team JSON, ".json" names and texts that start with "{" or "[" are
    // JSON, anything else is a plain-text log under a new conversation id. The importers'
    // errors reach the caller unchanged.
    ParseResult parseText(const QString& text, const QString& fileName) const;

    // Writes the messages that have text, in order, one merge at a time. The caller creates
    // missing conversations first. A store failure ends the commit; what was merged stays, and
    // the failure comes as ImportInterrupted counting it.
    // A message id that the file numbers per conversation is stored qualified by its
    // conversation (importedIdFor).
    QCoro::Task<ImportOutcome> commitMessages(QList<ChatMessage> messages) const;

    // The id under which an imported message is stored: its own when that names one message
    // anywhere (a UUID, an importer's hash, an id qualified by its conversation), else the hash
    // of its conversation and its id, or the id as written when `storedIds` (the ids of its
    // conversation's stored rows) holds that form and not the hashed one.
    static QString importedIdFor(const ChatMessage& message, const QHash<QString, ChatMessage>& storedIds);

    // The text shown for a file larger than kMaxFileBytes.
    static QString tooLargeMessage(qint64 bytes);

private:
    enum class Route { teamJson, json, plainText };
    static Route routeFor(const QString& fileName, std::string_view utf8Start);
    ParseResult parseJson(QByteArray utf8, bool teamJson) const;
    ParseResult parsePlain(const QString& text) const;

    std::shared_ptr<MessageStore> messageStore_;
    std::shared_ptr<ConversationStore> conversations_;
    QString deviceId_;
    DeepSeekJsonImporter jsonImporter_;
    PlainTextImporter plainTextImporter_;
};
