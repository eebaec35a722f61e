#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "export/export_format.h"
#include "export/export_options.h"

#include <QList>
#include <QString>

// Turns one conversation into the text of an export file. Stateless: reads and writes nothing;
// callers load the records and save the UTF-8 bytes. Users keep these files, so every line
// form here is part of the format.
class ConversationExporter {
public:
    // Drops deleted and system messages (the rest keep their order), then renders.
    static QString render(const Conversation& conversation, ExportFormat format,
        const QList<ChatMessage>& messages, const ExportOptions& options = {});

    // "<title with unsafe characters replaced>-yyyyMMdd-HHmm.<extension>", local time of the
    // conversation's last change; "对话" stands in for an empty title.
    static QString suggestedFileName(const Conversation& conversation, ExportFormat format);

    // The text with every <thinking> block removed, trimmed.
    static QString stripThinking(const QString& text);
    // The insides of every <thinking> block, trimmed, joined by a blank line.
    static QString extractThinking(const QString& text);

    // The messages an export writes: neither deleted nor system.
    static QList<ChatMessage> exportable(const QList<ChatMessage>& messages);

    // The JSON export's one conversation object (the batch export gathers several).
    static Json conversationObject(
        const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options);

    // Exposed for tests of the underline in the plain-text format.
    static int displayWidth(const QString& text);

    static QString _renderJson(
        const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options);
    static QString _renderMarkdown(
        const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options);
    static QString _renderText(
        const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options);
    static QString _renderHtml(
        const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options);
};
