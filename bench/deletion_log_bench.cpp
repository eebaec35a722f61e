// Measures the deletion log where it grows by thousands of records at once: a recall ("撤回")
// of the first of 8,000 messages, which records a tombstone for every one of them, and the
// replay of a live log of 1,000 message tombstones after a sync. Both run against a real
// database and a preferences file, as on a device.

#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_message_store.h"
#include "platform/shared_preferences.h"
#include "support/bench_database.h"
#include "sync/killer_replay_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

constexpr int kRecalled = 8000;
constexpr int kTombstones = 1000;
const QString kDevice = QStringLiteral("dev-bench");

ChatMessage message(const QString& conversationId, int i)
{
    ChatMessage::Fields f;
    f.id = QStringLiteral("%1-msg-%2").arg(conversationId).arg(i, 5, 10, QLatin1Char('0'));
    f.conversationId = conversationId;
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = QStringLiteral("第 %1 条消息，长度接近一条普通的聊天回复。").arg(i);
    f.createdAt = QDateTime::fromMSecsSinceEpoch(bench::seedBaseMs + qint64(i) * 1000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kDevice;
    f.versionVector = VectorClock().tick(kDevice);
    return ChatMessage(std::move(f));
}

QCoro::Task<void> seed(std::shared_ptr<SqliteMessageStore> store, QString conversationId, int count)
{
    QList<ChatMessage> all;
    all.reserve(count);
    for (int i = 0; i < count; ++i)
        all.append(message(conversationId, i));
    auto merging = store->insertOrMergeAll(std::move(all));
    co_await std::move(merging);
}

QCoro::Task<void> run(QString root)
{
    QDir().mkpath(root + QStringLiteral("/databases"));
    auto opening = Database::open(root + QStringLiteral("/databases/morrowick.db"));
    std::shared_ptr<Database> db = co_await std::move(opening);
    std::shared_ptr<SharedPreferences> prefs
        = SharedPreferences::open(root + QStringLiteral("/preferences.json"));
    KillerFileStore log;
    auto attaching = log.attach(prefs);
    co_await std::move(attaching);
    auto openingMessages = SqliteMessageStore::open(db, &log, kDevice);
    std::shared_ptr<SqliteMessageStore> messages = co_await std::move(openingMessages);
    auto openingConversations = SqliteConversationStore::open(db, &log);
    std::shared_ptr<SqliteConversationStore> conversations = co_await std::move(openingConversations);

    // Recall from the first message of a long conversation: one tombstone for each.
    auto seeding = seed(messages, QStringLiteral("recalled"), kRecalled);
    co_await std::move(seeding);
    QElapsedTimer timer;
    timer.start();
    auto recalling = messages->retractFrom(
        QStringLiteral("recalled"), message(QStringLiteral("recalled"), 0).id(), kDevice);
    const int recalled = co_await std::move(recalling);
    const qint64 recallMs = timer.elapsed();
    if (recalled != kRecalled)
        std::fprintf(stderr, "recalled %d messages, not %d\n", recalled, kRecalled);
    std::printf("recall %d later messages: %lld ms\n", kRecalled, static_cast<long long>(recallMs));

    // A merged log of message tombstones from another device, replayed as a sync does.
    auto clearing = log.clearLocal();
    co_await std::move(clearing);
    auto seedingReplayed = seed(messages, QStringLiteral("replayed"), kTombstones);
    co_await std::move(seedingReplayed);
    KillerFile merged;
    for (int i = 0; i < kTombstones; ++i)
        merged.add(KillerRecord::message(QStringLiteral("replayed"),
            message(QStringLiteral("replayed"), i).id(), bench::seedBaseMs + qint64(i)));
    auto replacing = log.replaceWith(merged);
    co_await std::move(replacing);
    const KillerFile tombstones = log.current();
    timer.restart();
    KillerReplayService replay(conversations, messages);
    auto replaying = replay.replay(&tombstones, kDevice);
    const ReplayResult result = co_await std::move(replaying);
    const qint64 replayMs = timer.elapsed();
    if (result.messagesDeleted != kTombstones)
        std::fprintf(stderr, "replay deleted %d messages, not %d\n", result.messagesDeleted, kTombstones);
    std::printf("replay %d message tombstones: %lld ms\n", kTombstones, static_cast<long long>(replayMs));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QCoreApplication app(argc, argv);
    QCoro::waitFor(run(home.path()));
    return 0;
}
