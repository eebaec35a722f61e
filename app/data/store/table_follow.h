#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Database;
class StoreWatch;
class WrittenRows;

// Following tables through the database's write notice (Database::writes): what reads a table
// re-reads after every committed write to it, whoever made it — this device's user through a
// store, a merge, a restore, an import, an overwrite or a replay. It is the one way a screen or
// a provider learns that a row it shows has changed.
namespace TableFollow {

// Whether `rows` reached one of `tables`: rows of conversation `conversationId` when one is
// given, any row when it is empty.
bool touches(const WrittenRows& rows, const QStringList& tables, const QString& conversationId = {});

// Makes `watch` read again (StoreWatch::notifyChange) after each write that touches `tables`
// as above, for as long as the watch lives.
void follow(const Database& db, StoreWatch* watch, QStringList tables, QString conversationId = {});

// Calls `onWrite` in `context`'s lifetime after each write that touches `tables` as above.
QMetaObject::Connection onWrite(const Database& db, QObject* context, QStringList tables,
    QString conversationId, std::function<void()> onWrite);

} // namespace TableFollow
