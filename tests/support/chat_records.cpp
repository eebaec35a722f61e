/*
 * Builds chat messages for tests, handing the caller's id to ChatMessage::create through its
 * options.
 */
#include "support/chat_records.h"

ChatMessage storedMessage(
    const QString& id, const QString& conversationId, MessageRole role, const QString& text)
{
    ChatMessage::CreateOptions options;
    options.id = id;
    return ChatMessage::create(text, conversationId, QStringLiteral("dev-x"), role, options);
}
