#include "data/deletion_log/deletion_room_error.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/device_exchanges.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <future>
#include <iostream>

namespace {

// The conversation list's batch delete of a thousand conversations, each with an exchange in
// it, that the other device holds too: the deleting device's saved log keeps every one of the
// thousand tombstones, and replayed on the other device it leaves none of them there.
TEST(BatchDelete, AThousandConversationsStayDeletedOnTheOtherDevice)
{
    constexpr int kConversations = 1000;
    const QDir home(TestHomeListener::home());
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home.filePath(QStringLiteral("a")));
    auto b = SyncDevice::open(QStringLiteral("dev-mj8k2r7c4zd"), home.filePath(QStringLiteral("b")));
    QStringList ids;
    QList<ChatMessage> exchanges;
    for (int i = 0; i < kConversations; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        await(a->conversations->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
        for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
            exchanges << ChatMessage::create(QStringLiteral("内容"), id, a->id, role);
    }
    await(a->messages->insertOrMergeAll(exchanges));
    // The other device has synced them all.
    const MergeReport merged = await(b->merger->mergeFromSnapshot(a->writeSnapshot()));
    ASSERT_FALSE(merged.error);
    ASSERT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), kConversations);

    // All at once, as the list's batch delete hands them to the store.
    const ConversationStore::BatchDeletion deletion = await(a->conversations->deleteConversations(ids));
    EXPECT_EQ(deletion.deleted.size(), kConversations);
    EXPECT_TRUE(deletion.failed.isEmpty());

    // What the next sync sends: the log as saved.
    const KillerFile saved = await(KillerFile::load(a->prefs));
    EXPECT_EQ(saved.size(), kConversations);
    const qint64 bytes = saved.toJsonText().toUtf8().size();
    std::cout << "conversation tombstone: " << bytes / std::max(1, saved.size()) << " bytes, " << saved.size()
              << " tombstones in " << bytes << " bytes (bound " << KillerFile::kMaxBytes << ")" << std::endl;

    KillerReplayService replay(b->conversations, b->messages, b->memories);
    const ReplayResult result = await(replay.replay(&saved, b->id));
    EXPECT_EQ(result.conversationsDeleted, kConversations);
    EXPECT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 0);
}

// What the preferences hold of the deletion log now, without running any event: what a quit
// that ends here leaves on disk.
KillerFile storedLog(const SharedPreferences& prefs)
{
    const std::optional<QString> text = prefs.getString(QString::fromLatin1(KillerFile::kPreferenceKey));
    return text ? KillerFile::parse(*text) : KillerFile();
}

bool holdsConversation(const KillerFile& log, const QString& id)
{
    return std::any_of(log.records().begin(), log.records().end(), [&](const KillerRecord& r) {
        return r.kind() == QLatin1String("conversation") && r.conversationId() == id;
    });
}

QStringList addConversations(SyncDevice& device, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        await(device.conversations->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
    }
    return ids;
}

// One way the list deletes: how many conversations it is handed, and the call.
struct QuitCase {
    const char* name;
    int count;
    std::function<QCoro::Task<void>(ConversationStore&, QStringList)> remove;
};

QCoro::Task<void> deleteBatch(ConversationStore& store, QStringList ids)
{
    auto deleting = store.deleteConversations(std::move(ids));
    co_await std::move(deleting);
}

QCoro::Task<void> deleteOne(ConversationStore& store, QStringList ids)
{
    auto deleting = store.deleteConversation(ids.first());
    co_await std::move(deleting);
}

class QuitDuringDeletion : public ::testing::TestWithParam<QuitCase> { };

// The window closes while the deletion's job runs, and the deleting coroutine never resumes:
// the rows' removal still commits, and the log the quit saves holds a tombstone for each, so
// that the next sync does not bring them back.
TEST_P(QuitDuringDeletion, TheLogSavedAtQuitHoldsEveryConversationThatWent)
{
    const QuitCase& c = GetParam();
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QStringList ids = addConversations(*a, c.count);

    auto deleting = c.remove(*a->conversations, ids);
    // What the application's quit does once its events stop.
    a->log->saveUnsaved();
    const KillerFile atQuit = storedLog(*a->prefs);

    await(std::move(deleting));
    ASSERT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 0);
    EXPECT_EQ(atQuit.size(), c.count);
    for (const QString& id : ids)
        EXPECT_TRUE(holdsConversation(atQuit, id)) << id.toStdString();
    // The coroutine that resumed after all records nothing twice.
    EXPECT_EQ(storedLog(*a->prefs).size(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Deletion, QuitDuringDeletion,
    ::testing::Values(QuitCase { "batch", 300, deleteBatch }, QuitCase { "single", 1, deleteOne }),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// One way the chat screen deletes messages of a conversation holding `count` of them: the call,
// and how many of them it takes.
struct MessageQuitCase {
    const char* name;
    int count;
    int taken;
    std::function<QCoro::Task<void>(SyncDevice&, QString, QStringList)> remove;
};

QCoro::Task<void> deleteFirstMessage(SyncDevice& device, QString conversation, QStringList ids)
{
    auto deleting = device.messages->deleteSingle(conversation, ids.first(), device.id);
    co_await std::move(deleting);
}

QCoro::Task<void> recallFromFirst(SyncDevice& device, QString conversation, QStringList ids)
{
    auto recalling = device.messages->retractFrom(conversation, ids.first(), device.id);
    co_await std::move(recalling);
}

class QuitDuringMessageDeletion : public ::testing::TestWithParam<MessageQuitCase> { };

// The same for messages: the window closes while a message's deletion or a recall runs, and the
// log the quit saves holds a tombstone for every message that went, once.
TEST_P(QuitDuringMessageDeletion, TheLogSavedAtQuitHoldsEveryMessageThatWent)
{
    const MessageQuitCase& c = GetParam();
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QString conversation = addConversations(*a, 1).first();
    QList<ChatMessage> messages;
    QStringList ids;
    for (int i = 0; i < c.count; ++i) {
        messages << ChatMessage::create(
            QStringLiteral("问题 %1").arg(i), conversation, a->id, MessageRole::user);
        ids << messages.last().id();
    }
    await(a->messages->insertOrMergeAll(messages));

    auto deleting = c.remove(*a, conversation, ids);
    a->log->saveUnsaved();
    const KillerFile atQuit = storedLog(*a->prefs);

    await(std::move(deleting));
    ASSERT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE deleted = 1")), c.taken);
    EXPECT_EQ(atQuit.size(), c.taken);
    for (const QString& id : ids.mid(0, c.taken))
        EXPECT_TRUE(std::any_of(atQuit.records().begin(), atQuit.records().end(), [&](const KillerRecord& r) {
            return r.kind() == QLatin1String("message") && r.messageId() == id;
        })) << id.toStdString();
    EXPECT_EQ(storedLog(*a->prefs).size(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Deletion, QuitDuringMessageDeletion,
    ::testing::Values(MessageQuitCase { "single", 5, 1, deleteFirstMessage },
        MessageQuitCase { "recall", 200, 200, recallFromFirst }),
    [](const ::testing::TestParamInfo<MessageQuitCase>& info) { return std::string(info.param.name); });

// A deletion that is still waiting when the quit stops waiting for it does not commit: the rows
// and the log stay as they were, together. Later deletions go as ever.
TEST(QuitDuringDeletion, ADeletionTheQuitStopsWaitingForDoesNotCommit)
{
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QStringList ids = addConversations(*a, 3);
    // A job ahead of the deletion holds the worker until released.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    auto holding = a->db->run([opened](SqlExecutor&) { opened.wait(); });
    auto deleting = a->conversations->deleteConversations(ids.mid(0, 2));

    a->log->saveUnsaved(std::chrono::milliseconds(50));
    gate->set_value();
    await(std::move(holding));
    EXPECT_ANY_THROW(await(std::move(deleting)));
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 3);
    EXPECT_EQ(storedLog(*a->prefs).size(), 0);

    await(a->conversations->deleteConversation(ids.last()));
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 2);
    EXPECT_TRUE(holdsConversation(a->log->current(), ids.last()));
    EXPECT_EQ(a->log->handoff()->running(), 0);
}

// Two batches and a single delete in quick succession, and a sync's merge of another device's
// log while their saves are still being written: the log saved at the end holds every tombstone
// of each, whichever save finished first.
TEST(BatchDelete, DeletionsAndAMergeInQuickSuccessionAllReachTheSavedLog)
{
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QStringList ids = addConversations(*a, 41);
    auto first = a->conversations->deleteConversations(ids.mid(0, 20));
    auto second = a->conversations->deleteConversations(ids.mid(20, 20));
    auto single = a->conversations->deleteConversation(ids.last());
    await(std::move(first));
    // Another device's tombstone merged in, as a sync does, while the saves may still run.
    KillerFile merged(a->log->current().records());
    merged.add(KillerRecord::conversation(QStringLiteral("elsewhere")));
    auto replacing = a->log->replaceWith(merged);
    await(std::move(second));
    await(std::move(single));
    await(std::move(replacing));
    // Whatever save is still on its way lands before the quit's.
    a->log->saveUnsaved();

    const KillerFile saved = storedLog(*a->prefs);
    EXPECT_EQ(saved.size(), 42);
    for (const QString& id : ids)
        EXPECT_TRUE(holdsConversation(saved, id)) << id.toStdString();
    EXPECT_TRUE(holdsConversation(saved, QStringLiteral("elsewhere")));
    EXPECT_EQ(await(KillerFile::load(a->prefs)), saved);
}

// Young tombstones of conversations deleted here earlier, until the log's room has less than
// `left` bytes.
void fillLogTo(SyncDevice& device, qint64 left)
{
    std::vector<KillerRecord> filler;
    for (qint64 room = device.log->roomLeftBytes(); room >= left;) {
        KillerRecord record
            = KillerRecord::conversation(QStringLiteral("filler-%1-4b8a-4c3e-9a71-5d0e8f2a1b3c")
                                             .arg(qint64(filler.size()), 6, 10, QLatin1Char('0')));
        room -= KillerFile::addedBytes(record);
        filler.push_back(std::move(record));
    }
    await(device.log->recordAll(std::move(filler)));
    ASSERT_LT(device.log->roomLeftBytes(), left);
}

// How many conversations the refusal says can go now.
int canGoIn(const QString& words)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("现在最多还能删除 (\\d+) 个会话")).match(words);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A batch far past what the log held before (its bound was 768 KiB, some 4,200 tombstones): every
// tombstone is saved, none dropped for room, and the other device keeps none of them.
TEST(BatchDelete, SixThousandConversationsKeepEveryTombstone)
{
    constexpr int kConversations = 6000;
    const QDir home(TestHomeListener::home());
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home.filePath(QStringLiteral("a")));
    const QStringList ids = addExchanges(*a, kConversations);
    const ConversationStore::BatchDeletion deletion = await(a->conversations->deleteConversations(ids));
    ASSERT_EQ(deletion.deleted.size(), kConversations) << deletion.firstError.toStdString();
    a->log->saveUnsaved();
    const KillerFile saved = storedLog(*a->prefs);
    EXPECT_EQ(saved.size(), kConversations);
    for (const QString& id : ids)
        ASSERT_TRUE(holdsConversation(saved, id)) << id.toStdString();
    // Saved again (a later change), trimmed again: still whole.
    await(a->log->recordAll({ KillerRecord::conversation(QStringLiteral("later")) }));
    EXPECT_EQ(await(KillerFile::load(a->prefs)).size(), kConversations + 1);
}

// A batch whose tombstones would take the log past its room is refused whole before anything is
// removed, with words that say how many can go now; that many then go, every tombstone kept.
TEST(BatchDelete, ABatchOverTheRoomLeftIsRefusedWhole)
{
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QStringList ids = addExchanges(*a, 30);
    fillLogTo(*a, 2000);
    const KillerFile before = a->log->current();

    const ConversationStore::BatchDeletion refused = await(a->conversations->deleteConversations(ids));
    EXPECT_TRUE(refused.deleted.isEmpty());
    EXPECT_EQ(refused.failed, ids);
    const int canGo = canGoIn(refused.firstError);
    EXPECT_GT(canGo, 0) << refused.firstError.toStdString();
    EXPECT_LT(canGo, 30) << refused.firstError.toStdString();
    EXPECT_TRUE(refused.firstError.contains(QStringLiteral("本次选择了 30 个")))
        << refused.firstError.toStdString();
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 30);
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 60);
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
    EXPECT_EQ(a->log->current(), before);

    // As many as it said: they go, and every tombstone is kept.
    const ConversationStore::BatchDeletion went
        = await(a->conversations->deleteConversations(ids.mid(0, canGo)));
    EXPECT_EQ(went.deleted.size(), canGo) << went.firstError.toStdString();
    a->log->saveUnsaved();
    const KillerFile saved = storedLog(*a->prefs);
    EXPECT_EQ(saved.size(), before.size() + canGo);
    for (const QString& id : ids.mid(0, canGo))
        EXPECT_TRUE(holdsConversation(saved, id)) << id.toStdString();
}

// One conversation without room left: refused, with the same words; the empty-conversation
// cleanup leaves its conversation as it is.
TEST(BatchDelete, ASingleDeletionWithoutRoomIsRefused)
{
    auto a = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/a"));
    const QStringList ids = addExchanges(*a, 1);
    const QString empty = QStringLiteral("empty-0f5c2d9e-4b8a-4c3e-9a71");
    await(a->conversations->upsert(Conversation::create(empty, QStringLiteral("新对话"))));
    fillLogTo(*a, 100);
    try {
        await(a->conversations->deleteConversation(ids.first()));
        ADD_FAILURE() << "deleted without room";
    } catch (const DeletionRoomError& e) {
        EXPECT_EQ(e.canGo(), 0);
        EXPECT_EQ(canGoIn(e.message()), 0) << e.message().toStdString();
    }
    EXPECT_FALSE(await(a->conversations->deleteWhenEmpty(empty)));
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 2);
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 2);
}

} // namespace