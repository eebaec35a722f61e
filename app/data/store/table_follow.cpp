/*
 * Filters the database's write notices and hands on those that concern the caller. onWrite
 * connects a callback to the written signal behind the touches test, and follow is the same
 * connection with a watch's notifyChange as the callback.
 */
#include "data/store/table_follow.h"

#include "core/database.h"
#include "core/database_writes.h"
#include "data/store/store_watch.h"

namespace TableFollow {

bool touches(const WrittenRows& rows, const QStringList& tables, const QString& conversationId)
{
    return std::any_of(tables.cbegin(), tables.cend(), [&](const QString& table) {
        return conversationId.isEmpty() ? rows.touches(table) : rows.touches(table, conversationId);
    });
}

QMetaObject::Connection onWrite(const Database& db, QObject* context, QStringList tables,
    QString conversationId, std::function<void()> onWrite)
{
    return QObject::connect(db.writes(), &DatabaseWrites::written, context,
        [tables = std::move(tables), conversationId = std::move(conversationId),
            onWrite = std::move(onWrite)](const WrittenRows& rows) {
            if (touches(rows, tables, conversationId))
                onWrite();
        });
}

void follow(const Database& db, StoreWatch* watch, QStringList tables, QString conversationId)
{
    // The watch is also the connection's context, so destroying it disconnects the lambda and the
    // raw pointer is not used afterwards.
    onWrite(db, watch, std::move(tables), std::move(conversationId), [watch] { watch->notifyChange(); });
}

} // namespace TableFollow
