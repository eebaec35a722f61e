/*
 * Keeps message times at or below a bound in milliseconds without losing the order of a
 * conversation. arrived and placedAnew return an adjusted copy of a message and leave writing it
 * to the caller; both ask lastPlace for a time after the newest stored message. When no time is
 * left below the bound, lastPlace has holdStored move stored rows back. Since places are read from
 * the table, each message has to be written before the next one of its conversation is placed, or
 * both get the same time.
 */
#include "data/store/message_times.h"

#include "core/prepared_statement.h"
#include "core/sql_executor.h"
#include "data/models/record_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace MessageTimes {

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// `message`, its times held to `latestMs`: a creation time past it becomes `createdMs` (the
// latest when none).
ChatMessage held(const ChatMessage& message, qint64 latestMs, std::optional<qint64> createdMs)
{
    const qint64 created = recordTimeMs(message.createdAt());
    const qint64 updated = recordTimeMs(message.updatedAt());
    if (created <= latestMs && updated <= latestMs)
        return message;
    ChatMessage::Fields f = message.fields();
    // Each time is replaced only if it is itself past the bound, and the update time falls to the
    // bound, not to the new creation time. With a bound of 1000 and createdMs 800, times 1500 and
    // 1600 become 800 and 1000.
    if (created > latestMs)
        f.createdAt = at(createdMs ? *createdMs : latestMs);
    if (updated > latestMs)
        f.updatedAt = at(latestMs);
    return ChatMessage(std::move(f));
}

} // namespace

ChatMessage arrived(SqlExecutor& sql, const ChatMessage& message, qint64 nowMs, qint64 latestMs,
    std::optional<qint64> storedCreatedMs)
{
    // Finding a place costs a query and may rewrite stored rows, so it is done only for a creation
    // time past the bound with no stored one to take over.
    if (!storedCreatedMs && pastBound(message, latestMs))
        storedCreatedMs = lastPlace(sql, message.conversationId(), nowMs, latestMs);
    return held(message, latestMs, storedCreatedMs);
}

bool pastBound(const ChatMessage& message, qint64 latestMs)
{
    return recordTimeMs(message.createdAt()) > latestMs;
}

// Returns indexes into `messages`, so results can be matched to their input. Messages past the
// bound go last, by creation time, because each is placed after what is stored by then: with a
// bound of 100, times 150, 90 and 120 give 1, 2, 0.
QList<qsizetype> storingOrder(const QList<ChatMessage>& messages, qint64 latestMs)
{
    QList<qsizetype> order;
    QList<qsizetype> past;
    order.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        (pastBound(messages[i], latestMs) ? past : order).append(i);
    std::stable_sort(past.begin(), past.end(), [&messages](qsizetype a, qsizetype b) {
        return recordTimeMs(messages[a].createdAt()) < recordTimeMs(messages[b].createdAt());
    });
    order.append(past);
    return order;
}

void holdStored(SqlExecutor& sql, qint64 topMs, const std::optional<QString>& conversationId)
{
    QStringList conversations;
    if (conversationId) {
        conversations << *conversationId;
    } else {
        for (const SqlRow& row :
            sql.rawQuery(QStringLiteral("SELECT DISTINCT conversation_id FROM chat_messages "
                                        "WHERE typeof(created_at) IN ('integer', 'real') "
                                        "AND created_at > ?"),
                { topMs }))
            conversations << row.value(QStringLiteral("conversation_id")).toString();
    }
    // The rowid settles equal times, so that of two such rows the one with the higher rowid keeps
    // the later place.
    PreparedStatement walk(sql,
        QStringLiteral("SELECT rowid, created_at FROM chat_messages WHERE conversation_id = ?1 AND "
                       "typeof(created_at) IN ('integer', 'real') ORDER BY created_at DESC, rowid DESC"));
    PreparedStatement write(sql,
        QStringLiteral(
            "UPDATE chat_messages SET created_at = ?2, updated_at = CASE WHEN typeof(updated_at) "
            "IN ('integer', 'real') AND updated_at > ?3 THEN ?3 ELSE updated_at END WHERE rowid = ?1"));
    for (const QString& conversation : std::as_const(conversations)) {
        // Walked back from the conversation's last message: each one dated past the latest time
        // it may keep takes that time, and the one before it may keep a millisecond less. The
        // first one within its time ends the walk: it and everything before it stay as they
        // were, in the order they were in.
        std::vector<std::pair<qint64, qint64>> moved;
        // With topMs 100 and stored times 90, 100, 105 and 105, the walk assigns 100, 99 and 98
        // from the end, then stops at 90.
        qint64 latest = topMs;
        walk.bind(1, conversation);
        while (walk.step()) {
            if (walk.int64At(1) <= latest)
                break;
            moved.emplace_back(walk.int64At(0), latest);
            latest = latest == std::numeric_limits<qint64>::min() ? latest : latest - 1;
        }
        // The writes change created_at, the column the walk is ordered by, so the rows are
        // collected first and the read is ended before any of them is updated.
        walk.reset();
        for (const auto& [row, ms] : moved) {
            write.bind(1, row);
            write.bind(2, ms);
            write.bind(3, topMs);
            write.run();
        }
    }
}

qint64 lastPlace(SqlExecutor& sql, const QString& conversationId, qint64 fromMs, qint64 capMs)
{
    // Walked from the newest end of the conversation's index: a damaged time (text sorts after
    // every number) is passed by.
    const SqlRows latest
        = sql.rawQuery(QStringLiteral("SELECT created_at FROM chat_messages WHERE conversation_id = ? "
                                      "AND typeof(created_at) IN ('integer', 'real') "
                                      "ORDER BY created_at DESC LIMIT 1"),
            { conversationId });
    qint64 created = fromMs;
    if (!latest.isEmpty() && !latest.first().first().isNull()) {
        const qint64 newest = latest.first().first().toLongLong();
        // Moving the rows to capMs - 1 and earlier frees capMs for the new message. Below this
        // branch newest is less than capMs, so newest + 1 cannot overflow.
        if (newest >= capMs) {
            holdStored(sql, capMs - 1, conversationId);
            return capMs;
        }
        // With fromMs 500 and a cap of 1000, a newest time of 700 gives 701, and one of 300 gives
        // 500.
        created = std::max(created, newest + 1);
    }
    return std::min(created, capMs);
}

ChatMessage placedAnew(SqlExecutor& sql, const ChatMessage& message, qint64 capMs)
{
    const qint64 own = recordTimeMs(message.createdAt());
    const qint64 created = lastPlace(sql, message.conversationId(), own, capMs);
    // An update time is never left before the new creation time; created is at most capMs already,
    // so the outer cap cannot undo that.
    const qint64 updated = std::min(std::max(recordTimeMs(message.updatedAt()), created), capMs);
    if (created == own && updated == recordTimeMs(message.updatedAt()))
        return message;
    ChatMessage::Fields f = message.fields();
    f.createdAt = at(created);
    f.updatedAt = at(updated);
    return ChatMessage(std::move(f));
}

} // namespace MessageTimes
