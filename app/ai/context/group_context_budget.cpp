/*
 * Divides what the window leaves after the user's message equally among the members and clips one
 * member's request parts to fixed portions of that share. Role prompt and memories get 20 % each,
 * the group history 30 %, and the shared conversations split another 30 % between them. Room that
 * one part leaves unused is not passed on to another. Each part that loses something adds a notice
 * with the member's name and the section.
 */
#include "ai/context/group_context_budget.h"

#include "ai/context/token_estimator.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr qint64 kGroupMemoryOverhead = 4;

// Only the end is trimmed, so indentation at the start of the text survives.
QString trimmedRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

QString GroupContextBudget::sharedHistorySection(const QString& conversationId)
{
    return QStringLiteral("共享会话(") + conversationId + QStringLiteral(")上下文");
}

GroupBudgetResult GroupContextBudget::allocate(qint64 window, const QList<ChatMessage>& groupHistory,
    qint64 memberCount, const QList<ImportantMemory>& memories, const SharedHistories& sharedHistories,
    const QString& memberName, const QString& rolePrompt, qint64 userTokens, const QString& userMessageId)
{
    const qint64 available = window - userTokens;
    const double rawShare = std::floor(double(available) / double(std::max<qint64>(1, memberCount)));
    // The upper bound is held at zero or more because std::clamp needs it not to lie below the
    // lower one. When the user's message exceeds the window, the share becomes 0 and the clip
    // functions return nothing.
    const qint64 share = qint64(std::clamp(rawShare, 0.0, double(std::max<qint64>(0, available))));

    // With a window of 64000, 4000 user tokens and 3 members, the share is 20000: 4000 each for
    // role prompt and memories, 6000 for the group history, and 3000 for each of two shared
    // conversations.
    const qint64 roleAllowance = qint64(std::floor(0.2 * double(share)));
    const qint64 memoryAllowance = roleAllowance;
    const qint64 groupAllowance = qint64(std::floor(0.3 * double(share)));
    // At least 1, so that having no shared conversations does not divide by zero.
    const qint64 sharedCount = std::max<qint64>(1, sharedHistories.size());
    const qint64 sharedAllowance = qint64(std::floor(double(groupAllowance) / double(sharedCount)));

    GroupBudgetResult result;
    auto notice = [&](const QString& section) { result.notices.push_back({ memberName, section }); };

    result.rolePrompt = _clipText(rolePrompt, roleAllowance);
    if (result.rolePrompt.size() < rolePrompt.size())
        notice(rolePromptSection);

    result.memories = _clipMemories(memories, memoryAllowance);
    if (result.memories.size() < memories.size())
        notice(memoriesSection);

    QList<ChatMessage> others;
    others.reserve(groupHistory.size());
    std::optional<ChatMessage> userRow;
    qsizetype userIndex = 0; // among `others`: the row goes back before the message at this index
    for (const ChatMessage& message : groupHistory) {
        // The user's row is taken out before clipping, so it neither uses the history allowance
        // nor gets dropped. Only the first row with the id is treated this way.
        if (!userRow && !userMessageId.isEmpty() && message.id() == userMessageId) {
            userRow = message;
            userIndex = others.size();
        } else {
            others.append(message);
        }
    }
    result.groupHistory = _clipHistory(others, groupAllowance);
    if (result.groupHistory.size() < others.size())
        notice(groupHistorySection);
    if (userRow) {
        // When the kept run starts after the user's row, the row stands before it with a gap.
        const qsizetype firstKept = others.size() - result.groupHistory.size();
        // The index is shifted by the number of dropped messages: with 10 others, 4 kept and the
        // row at 8, it goes in at 2; a row at 3 would give -3 and goes to the front.
        result.groupHistory.insert(std::max<qsizetype>(0, userIndex - firstKept), *userRow);
    }

    for (const auto& [conversationId, messages] : sharedHistories) {
        QList<ChatMessage> kept = _clipHistory(messages, sharedAllowance);
        if (kept.size() < messages.size())
            notice(sharedHistorySection(conversationId));
        result.sharedHistories.push_back({ conversationId, std::move(kept) });
    }
    return result;
}

// Keeps whole lines from the top and stops at the first that does not fit, so the result can be
// empty when the first line is too long. Text within the allowance is returned untouched, line
// endings included.
QString GroupContextBudget::_clipText(const QString& text, qint64 allowance)
{
    if (allowance < 1)
        return QString();
    if (TokenEstimator::estimate(text) <= allowance)
        return text;
    QString kept;
    qint64 total = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The extra token pays for the line break.
        const qint64 cost = TokenEstimator::estimate(line) + 1;
        if (total + cost > allowance)
            break;
        total += cost;
        kept += line;
        kept += QLatin1Char('\n');
    }
    return trimmedRight(kept);
}

QList<ImportantMemory> GroupContextBudget::_clipMemories(
    const QList<ImportantMemory>& memories, qint64 allowance)
{
    if (allowance < 1)
        return {};
    QList<ImportantMemory> sorted = memories;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ImportantMemory& a, const ImportantMemory& b) { return a.importance() > b.importance(); });
    QList<ImportantMemory> kept;
    qint64 total = 0;
    for (const ImportantMemory& memory : sorted) {
        const qint64 cost = TokenEstimator::estimate(memory.summary()) + kGroupMemoryOverhead;
        // Skips rather than stops, so a smaller, less important memory can still use the room:
        // with an allowance of 20, costs of 12, 10 and 8 keep the first and the third.
        if (total + cost > allowance)
            continue;
        total += cost;
        kept.push_back(memory);
    }
    return kept;
}

// Walks back from the newest message and stops at the first that does not fit, so the kept run has
// no gaps. Costs of 50, 30 and 20 with an allowance of 60 keep the last two.
QList<ChatMessage> GroupContextBudget::_clipHistory(const QList<ChatMessage>& messages, qint64 allowance)
{
    if (allowance < 1)
        return {};
    qint64 total = 0;
    qsizetype start = messages.size();
    while (start > 0) {
        total += TokenEstimator::estimateMessage(messages[start - 1]);
        if (total > allowance)
            break;
        --start;
    }
    return messages.mid(start);
}
