#pragma once

#include "ai/context/budget_result.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"

#include <QList>
#include <QString>

#include <optional>

// Decides which earlier messages and memories go with one single-chat send. History is kept in
// three parts: pinned messages and the opening of the conversation (a small head), and a recent
// tail starting at the conversation's slide anchor. When the tail outgrows its room the anchor
// jumps forward so the tail fills only about 55 % of it; later turns grow it again. Jumping in
// steps rather than trimming one message per turn keeps the start of the request stable between
// turns.
class ContextBudget {
public:
    // `history` is the conversation before `current`, oldest first, without system messages.
    // Pure and synchronous; the caller stores the report's slideAnchorId when it is present.
    static BudgetResult fit(const ChatMessage& current, const QList<ChatMessage>& history,
        const QList<ImportantMemory>& memories, const QString& modelId, const ConversationSettings& settings,
        const std::optional<QString>& slideAnchor, const std::optional<QString>& rolePrompt);

    // The window a request of this conversation may fill: the conversation's own limit or the
    // default, never more than the model's window.
    static qint64 limitFor(const QString& modelId, const ConversationSettings& settings);

    // Without a conversation limit the request stays within this, whatever the model offers.
    static constexpr qint64 defaultLimit = 64000;
    // Room always left for history when the current message alone overflows the limit.
    static constexpr qint64 minimumRoom = 200;
    static constexpr qint64 memoryOverhead = 6;
};
