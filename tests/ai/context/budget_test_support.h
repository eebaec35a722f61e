#pragma once

#include "ai/context/token_estimator.h"
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

// Builders shared by the budget suites: texts, messages and memories of an exact token cost.
namespace budget_test {

// Latin letters whose estimate is exactly `tokens`.
inline QString textOf(qint64 tokens)
{
    // One letter weighs 0.28, so the estimate grows by at most one per letter: start a little
    // below the exact count and walk up.
    const qsizetype from = std::max<qsizetype>(0, qsizetype(double(tokens) / 0.28) - 8);
    for (qsizetype letters = from; letters < from + 32; ++letters) {
        const QString text(letters, QLatin1Char('x'));
        if (TokenEstimator::estimate(text) == tokens)
            return text;
    }
    ADD_FAILURE() << "no text of " << tokens << " tokens";
    return QString();
}

inline QDateTime at(int minute)
{
    return QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(minute) * 60000, Qt::UTC);
}

// Message "m<index>" of the given cost (estimate + 4), created at minute `index`; even indexes are
// the user's, odd ones the assistant's unless a role is given.
inline ChatMessage message(
    int index, qint64 cost, bool pinned = false, std::optional<MessageRole> role = std::nullopt)
{
    ChatMessage::Fields fields;
    fields.id = QStringLiteral("m%1").arg(index);
    fields.conversationId = QStringLiteral("conv");
    fields.role = role.value_or(index % 2 == 0 ? MessageRole::user : MessageRole::assistant);
    fields.content = textOf(cost - 4);
    fields.createdAt = at(index);
    fields.updatedAt = fields.createdAt;
    fields.deviceId = QStringLiteral("device");
    fields.pinned = pinned;
    return ChatMessage(fields);
}

inline QList<ChatMessage> messages(int count, qint64 cost)
{
    QList<ChatMessage> list;
    for (int i = 0; i < count; ++i)
        list.push_back(message(i, cost));
    return list;
}

inline ImportantMemory memory(const QString& id, qint64 summaryTokens, double importance, int minute = 0)
{
    ImportantMemory::Fields fields;
    fields.id = id;
    fields.conversationId = QStringLiteral("conv");
    fields.summary = textOf(summaryTokens);
    fields.importance = importance;
    fields.createdAt = at(minute);
    fields.deviceId = QStringLiteral("device");
    return ImportantMemory(fields);
}

inline QStringList idsOf(const QList<ChatMessage>& list)
{
    QStringList ids;
    for (const ChatMessage& m : list)
        ids << m.id();
    return ids;
}

inline QStringList idsOf(const QList<ImportantMemory>& list)
{
    QStringList ids;
    for (const ImportantMemory& m : list)
        ids << m.id();
    return ids;
}

// "m<first>" … "m<last>".
inline QStringList range(int first, int last)
{
    QStringList ids;
    for (int i = first; i <= last; ++i)
        ids << QStringLiteral("m%1").arg(i);
    return ids;
}

} // namespace budget_test
