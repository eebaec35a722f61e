#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "import/deepseek_import_result.h"
#include "import/json_tree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Reads a chat export in JSON into the messages of one conversation: DeepSeek's web export
// (messages made of typed fragments), our own JSON and team JSON exports, and most role and
// content dumps of other tools, wherever in the file the conversation stands. Touches no
// storage and keeps no state.
//
// Every message comes out marked as imported: device "imported", a version vector holding only
// "imported", and an id and counter derived from the message itself, so that a second import
// of the same file yields the same records and the store's merge skips them. Nothing of a
// message comes from the importing run: one whose file gives it no readable time takes the
// time of the message before it in the file (else the conversation's own, else a fixed
// instant) and the lowest counter, which no earlier import of it can be behind.
class DeepSeekJsonImporter {
public:
    // Called for every message with the raw message object and the parsed message; returns the
    // message to keep in its place.
    using TransformMessage
        = std::function<ChatMessage(const JsonTree::Value& raw, const ChatMessage& parsed)>;

    struct ConversationOptions {
        // A conversation without any message yields an empty list instead of an error.
        bool allowEmpty = false;
        bool isTeamJson = false;
        TransformMessage transformMessage {};
    };

    // Decodes the whole text and parses the first conversation found in it. Throws
    // ImportFormatError with a text for the user on every failure.
    DeepSeekImportResult parse(const QString& text, bool isTeamJson) const;
    // The same for the UTF-8 bytes of a file, without a UTF-16 copy of a large export.
    DeepSeekImportResult parseUtf8(QByteArray utf8, bool isTeamJson) const;
    // Every conversation of a file that holds several side by side (a top-level array of two or
    // more conversation objects, as the batch export of the conversation list writes), in file
    // order; those without a message are left out. Any other file gives the one conversation
    // parseUtf8 finds. Throws ImportFormatError as parseUtf8 does.
    QList<DeepSeekImportResult> parseAllUtf8(QByteArray utf8, bool isTeamJson) const;

    // One conversation object that the caller found. Throws ImportFormatError.
    DeepSeekImportResult parseConversation(
        const JsonTree::Value& conversation, const ConversationOptions& options) const;
    DeepSeekImportResult parseConversation(const JsonTree::Value& conversation) const;
    // The same for an object decoded elsewhere.
    DeepSeekImportResult parseConversation(
        const Json& conversation, const ConversationOptions& options) const;
    DeepSeekImportResult parseConversation(const Json& conversation) const;

private:
    struct BodyParts {
        QString body;
        QString reasoning;
    };

    // The document without its byte-order mark and surrounding white space, decoded.
    static std::shared_ptr<const JsonTree> decode(QByteArray utf8);
    DeepSeekImportResult parseFirst(const JsonTree& tree, bool isTeamJson) const;
    static QList<MessageAttachment> attachmentsOf(const JsonTree::Value& message);

    static JsonTree::Value _locateConversation(const JsonTree::Value& value, int depth);
    static JsonTree::Value _messagesOf(const JsonTree::Value& object);
    // `ownExport`: the file is one of our own exports, whose "content" is the stored content.
    // `ms` is the message's time; `ownTime` says whether the message itself names it.
    static ChatMessage _parseMessage(const JsonTree::Value& message, const QString& conversationId,
        bool ownExport, qint64 ms, bool ownTime);
    // The time that the message names under one of the time keys, when readable.
    static std::optional<qint64> _messageTime(const JsonTree::Value& message);
    static std::optional<MessageRole> _parseRole(const QString& roleText);
    static MessageRole _guessRole(const JsonTree::Value& message);
    static QString _extractBody(const JsonTree::Value& message);
    static QString _contentToText(const JsonTree::Value& value);
    static BodyParts _stripEmbeddedThinking(const QString& text);
    static QString _dedupThinking(const QStringList& pieces);
    // Nothing when the value reads as no time.
    static std::optional<qint64> _parseTime(const JsonTree::Value& value);
    static qint64 _msToUtc(double value);
    static VectorClock _clockFor(const QString& id, qint64 ms);
    // The vector of a message whose file names no time for it.
    static VectorClock _untimedClock();
    static QString _stableHash(const QString& text);

    // The fragment's or part's kind: "type", else "role", as upper-case text.
    static QString kindOf(const JsonTree::Value& element);
    [[noreturn]] static void failNotFound(const JsonTree::Value& root);
};
