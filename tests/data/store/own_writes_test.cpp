#include "core/database.h"
#include "data/models/device_counter.h"
#include "data/store/own_writes.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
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
        counterFile = QDir(TestHomeListener::home()).filePath(device + QStringLiteral("-counter.json"));
        db = await(Database::open(path));
        conversations = await(SqliteConversationStore::open(db, nullptr));
        messages = openMessages();
    }

    void TearDown() override { DeviceCounter::instance().reset(); }

    // As the app opens it: this device's counter starts from its file.
    std::shared_ptr<SqliteMessageStore> openMessages()
    {
        return await(SqliteMessageStore::open(
            db, nullptr, device, SqliteMessageStore::Options { .counterFile = counterFile }));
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
    QString counterFile;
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

    // Opened again (a restart): the counter goes on from its own file, not from a walk over the
    // stored rows, so a row put there by other means moves nothing.
    insert(QStringLiteral("m-old"), QStringLiteral(R"({"%1":1000000})").arg(device));
    DeviceCounter::instance().reset();
    messages = openMessages();
    const qint64 afterRestart
        = ChatMessage::create(QStringLiteral("三"), QStringLiteral("c"), device, MessageRole::user)
              .versionVector()
              .counter(device);
    EXPECT_GT(afterRestart, 3);
    EXPECT_LT(afterRestart, 1000000);

    // A data root an earlier build wrote (no counter file yet) is counted once, from what its
    // rows hold; from then on its file keeps the counter, never lower.
    QFile::remove(counterFile);
    DeviceCounter::instance().reset();
    messages = openMessages();
    EXPECT_EQ(DeviceCounter::instance().highWater(device), 1000000);
    await(db->execute(QStringLiteral("DELETE FROM chat_messages WHERE id = 'm-old'")));
    DeviceCounter::instance().reset();
    messages = openMessages();
    EXPECT_GE(DeviceCounter::instance().highWater(device), 1000000);
}

} // namespace
