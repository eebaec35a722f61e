#pragma once

#include "ai/ai_citation.h"
#include "data/models/chat_message.h"

#include <QList>
#include <QString>

// What a bubble shows of a stored message, derived afresh on every display: the reply's
// reasoning, the answer with its citation markers and without speaker leads, and the
// citations. User and system messages show their stored text as it is.
struct BubbleContent {
    QString reasoning;
    QString body;
    QList<AiCitation> citations;
    // The body goes through the Markdown renderer (assistant replies only).
    bool markdown = false;

    static BubbleContent of(const ChatMessage& message);
};

// The text that copy puts on the clipboard and that the delete and recall prompts quote: a
// reply without its reasoning and citation block, trimmed. Speaker leads stay.
QString messagePlainText(const ChatMessage& message);

// The footer's time: "14:03" today, "昨天 14:03" yesterday, "3/7 09:05" before; never a year.
// `now` is the local current time.
QString formatMessageTime(const QDateTime& time, const QDateTime& now);
