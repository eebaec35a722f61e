#pragma once

#include "core/sql_executor.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <sqlite3.h>

// Database files the app itself would never write, made on a raw connection of their own.
namespace CraftedDatabaseFile {

// Runs `work` on a fresh connection to `path` (created when missing), closed afterwards.
template <typename Work> void withConnection(const QString& path, Work work)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    {
        SqlExecutor sql(raw);
        work(sql);
    }
    ASSERT_EQ(sqlite3_close(raw), SQLITE_OK);
}

// The first answer of a PRAGMA such as quick_check(1) or integrity_check(1) on the file.
inline QString pragmaAnswer(const QString& path, const QString& pragma)
{
    QString answer;
    withConnection(path, [&](SqlExecutor& sql) {
        answer = sql.rawQuery(QStringLiteral("PRAGMA ") + pragma).first().first().toString();
    });
    return answer;
}

// An app database whose chat_messages table holds two rows under the id `id` ("first" and
// "twin") while its primary-key index, and its other index, hold only the first. Every page
// is in use and well formed, so a quick check finds nothing; only comparing the indexes with
// the table does.
inline void writeTwinRowFile(const QString& path, const QString& id)
{
    qint64 messagesRoot = 0;
    qint64 twinRoot = 0;
    withConnection(path, [&](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        sql.insert(QStringLiteral("conversations"),
            Conversation::create(QStringLiteral("conv-twin"), QStringLiteral("twin")).toRow());
        ChatMessage::Fields f = ChatMessage::create(
            QStringLiteral("first"), QStringLiteral("conv-twin"), QStringLiteral("dev-t"), MessageRole::user)
                                    .fields();
        f.id = id;
        sql.insert(QStringLiteral("chat_messages"), ChatMessage(f).toRow());
        // A table of the same columns without the key, holding the row twice.
        sql.execute(QStringLiteral("CREATE TABLE twin AS SELECT * FROM chat_messages"));
        sql.execute(QStringLiteral("INSERT INTO twin SELECT * FROM twin"));
        sql.execute(QStringLiteral("UPDATE twin SET content = 'twin' WHERE rowid = 2"));
        for (const SqlRow& row : sql.rawQuery(QStringLiteral(
                 "SELECT name, rootpage FROM sqlite_master WHERE name IN ('chat_messages', 'twin')"))) {
            const qint64 root = row.value(QStringLiteral("rootpage")).toLongLong();
            (row.value(QStringLiteral("name")).toString() == QLatin1String("twin") ? twinRoot : messagesRoot)
                = root;
        }
        // The message table now stands on the twin rows, its indexes stay as they were.
        sql.execute(QStringLiteral("PRAGMA writable_schema = ON"));
        sql.execute(QStringLiteral("UPDATE sqlite_master SET rootpage = ? WHERE name = 'chat_messages'"),
            { twinRoot });
        sql.execute(
            QStringLiteral("UPDATE sqlite_master SET rootpage = ? WHERE name = 'twin'"), { messagesRoot });
        sql.execute(QStringLiteral("PRAGMA writable_schema = OFF"));
    });
    // Read afresh, "twin" now names the old single-row table, whose pages go back to the file.
    withConnection(path, [](SqlExecutor& sql) { sql.execute(QStringLiteral("DROP TABLE twin")); });
}

} // namespace CraftedDatabaseFile
