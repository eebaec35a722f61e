#pragma once

#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/models/search_group.h"

#include <QHash>
#include <QList>
#include <QString>

// Turns the messages found by the message store into results grouped by conversation. Pure
// functions: no state, no input or output, never fail.
class MessageSearch {
public:
    // `messages` newest first. One group per conversation with its hits, plus a group without
    // hits for every other conversation whose title contains the trimmed query (ignoring case);
    // newest group first.
    static QList<SearchGroup> groupWithConversations(
        const QList<ChatMessage>& messages, const QList<Conversation>& conversations, const QString& query);

    // The found messages only; a conversation missing from `titles` is titled "未命名会话".
    static QList<SearchGroup> group(
        const QList<ChatMessage>& messages, const QString& query, const QHash<QString, QString>& titles);

    // About 40 characters on either side of the first match (ignoring case), with "…" where
    // text was cut; without a match, the start of the text.
    static QString snippetOf(const QString& text, const QString& query);

    // The text without its first reasoning block, trimmed.
    static QString withoutReasoning(const QString& content);
};
