#pragma once

#include "ai/context/group_budget_result.h"
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"

#include <QList>
#include <QString>

#include <utility>

// Splits a group's window between its members: the user's new message is set aside first, then
// each member gets an equal share of the rest, divided among role prompt (20 %), memories (20 %),
// the group's own history (30 %) and the member's shared conversations (30 % between them).
// Histories are cut from the old end; there is no sliding anchor as in the single-chat budget.
// Pure and synchronous.
class GroupContextBudget {
public:
    using SharedHistories = QList<std::pair<QString, QList<ChatMessage>>>;

    // `userMessageId` names this send's own row in `groupHistory` (empty when it is not there):
    // that row is always kept, paid from the `userTokens` set aside for it, and the rest of the
    // history is clipped around it, so a long question is never cut from its own request.
    static GroupBudgetResult allocate(qint64 window, const QList<ChatMessage>& groupHistory,
        qint64 memberCount, const QList<ImportantMemory>& memories, const SharedHistories& sharedHistories,
        const QString& memberName, const QString& rolePrompt, qint64 userTokens,
        const QString& userMessageId);

    static inline const QString rolePromptSection = QStringLiteral("角色提示词");
    static inline const QString memoriesSection = QStringLiteral("记忆点");
    static inline const QString groupHistorySection = QStringLiteral("本群上下文");
    static QString sharedHistorySection(const QString& conversationId);

private:
    // Whole leading lines only: a role prompt cut mid-sentence can say the opposite of what it
    // meant.
    static QString _clipText(const QString& text, qint64 allowance);
    // Skips what does not fit and goes on, so a small memory can still follow a large one.
    static QList<ImportantMemory> _clipMemories(const QList<ImportantMemory>& memories, qint64 allowance);
    // The newest run of messages that fits.
    static QList<ChatMessage> _clipHistory(const QList<ChatMessage>& messages, qint64 allowance);
};
