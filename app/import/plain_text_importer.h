#pragma once

#include "data/models/chat_message.h"
#include "import/plain_text_import_result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads a chat log written as plain text in one of two layouts: blocks separated by blank
// lines, each opening with a role prefix ("user:", "助手：" and the like); or our bracketed
// layout, one "[消息]" section per message with the content between "~~~~" fences. Messages
// come out marked as imported, like those of the JSON importer. When neither layout fits, the
// result holds no message. Keeps no state.
class PlainTextImporter {
public:
    // Throws ImportFormatError "TXT import contains no content" when the text holds no block.
    PlainTextImportResult parse(const QString& text, const QString& conversationId) const;

private:
    static QStringList _splitBlocks(const QString& text);
    static std::optional<MessageRole> _parseRoleFromPrefix(const QString& block);
    static QString _stripPrefix(const QString& block);
    static QList<ChatMessage> _tryParseNativeFormat(const QString& text, const QString& conversationId);
};
