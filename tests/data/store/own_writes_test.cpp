#include "core/database.h"
#include "data/models/device_counter.h"
#include "data/store/own_writes.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

// This device's counter runs across all of its writes, so the largest counters a tombstone saw
// tell its writes before the deletion from those after.
namespace {

class OwnWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A device of its own: the counter is the process's.
        device = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        path = QDir(TestHomeListener::home()).filePath(device + QStringLiteral(".db"));
        db = await(Database::open(path));
        conversations = await(SqliteConversationStore::open(db, nullptr));
        messages = await(SqliteMessageStore::open(db, nullptr, device));
        await(messages->countThisDevice());
    }

    void insert(const QString& id, const QString& vectorText)
    {
        await(db->execute(
            QStringLiteral(
                "INSERT INTO chat_messages (id, conversation_id, role, content, attachments, created_at, "
                "updated_at, device_id, deleted, pinned, version_vector) "
                "VALUES (?, 'c', 'user', 'hi', '[]', 1, 1, 'x', 0, 0, ?)"),
            { id, vectorText }));
    }

    QString vectorOf(const QString& id)
    {
        return await(
            db->rawQuery(QStringLiteral("SELECT version_vector FROM chat_messages WHERE id = ?"), { id }))
            .first()
            .first()
            .toString();
    }

    QString device;
    QString path;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteMessageStore> messages;
};

TEST_F(OwnWritesTest, EachWriteCountsPastEveryEarlierWriteOfThisDevice)
{
    const ChatMessage first
        = ChatMessage::create(QStringLiteral("一"), QStringLiteral("c"), device, MessageRole::user);
    const ChatMessage second
        = ChatMessage::create(QStringLiteral("二"), QStringLiteral("c"), device, MessageRole::user);
    EXPECT_EQ(first.versionVector().counter(device), 1);
    EXPECT_EQ(second.versionVector().counter(device), 2);
    await(messages->insertOrMerge(first));
    ASSERT_TRUE(await(messages->deleteSingle(QStringLiteral("c"), first.id(), device)));
    EXPECT_EQ(VectorClock::parse(vectorOf(first.id())).counter(device), 3);
    // Another device's entry is its own business.
    EXPECT_EQ(VectorClock()
                  .tick(QStringLiteral("other"))
                  .tick(QStringLiteral("other"))
                  .counter(QStringLiteral("other")),
        2);

    // Opened again on stored rows that hold a larger counter of this device (written before a
    // restart): it goes on from there, and never back.
    insert(QStringLiteral("m-old"), QStringLiteral(R"({"%1":40})").arg(device));
    messages = await(SqliteMessageStore::open(db, nullptr, device));
    await(messages->countThisDevice());
    EXPECT_EQ(ChatMessage::create(QStringLiteral("三"), QStringLiteral("c"), device, MessageRole::user)
                  .versionVector()
                  .counter(device),
        41);
    await(db->execute(QStringLiteral("DELETE FROM chat_messages WHERE id = 'm-old'")));
    messages = await(SqliteMessageStore::open(db, nullptr, device));
    await(messages->countThisDevice());
    EXPECT_EQ(DeviceCounter::instance().highWater(device), 41);
}

} // namespace
