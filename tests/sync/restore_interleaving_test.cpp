#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QObject>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

// A restore reads this device's deletion log and held tombstones in one job and puts the file's
// rows in place in a later one; a deletion the user makes between the two keeps its tombstone in
// the log the restore adopts, so the next sync does not bring the conversation back.
namespace {

QString addConversation(SyncDevice& device, const QString& title)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    await(device.conversations->upsert(Conversation::create(id, title)));
    QList<ChatMessage> exchange;
    for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
        exchange << ChatMessage::create(QStringLiteral("内容"), id, device.id, role);
    await(device.messages->insertOrMergeAll(exchange));
    return id;
}

bool logged(const KillerFile& log, const QString& id)
{
    return std::any_of(log.records().begin(), log.records().end(),
        [&](const KillerRecord& r) { return r.isConversation() && r.conversationId() == id; });
}

struct InterleavingCase {
    const char* name;
    std::function<RestoredDeletionLog()> log;
    bool asNewWrite;
};

const InterleavingCase kInterleavings[] = {
    { "own_backup", [] { return RestoredDeletionLog::forBackupFile(); }, false },
    { "package", [] { return RestoredDeletionLog::fromIncoming(QStringLiteral("[]")); }, true },
    { "peer_overwrite", [] { return RestoredDeletionLog::fromIncoming(QStringLiteral("[]")); }, false },
};

class DeletionDuringRestore : public ::testing::TestWithParam<InterleavingCase> { };

TEST_P(DeletionDuringRestore, KeepsItsTombstoneInTheAdoptedLog)
{
    const InterleavingCase& c = GetParam();
    const QString home = TestHomeListener::home();
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home + QStringLiteral("/a"));
    auto b = SyncDevice::open(QStringLiteral("dev-mj8k2r7c4zd"), home + QStringLiteral("/b"));
    addConversation(*a, QStringLiteral("留下"));
    const QString file = a->writeSnapshot();
    // Made after the file, and synced to the other device.
    const QString doomed = addConversation(*a, QStringLiteral("恢复时删除"));
    ASSERT_FALSE(await(b->merger->mergeFromSnapshot(a->writeSnapshot())).error);

    // Between the restore's read of the log and its copy: the moment it saves its log aside.
    std::optional<QCoro::Task<void>> deleting;
    QObject context;
    QObject::connect(a->prefs.get(), &SharedPreferences::changed, &context, [&](const QString& key) {
        if (key == KillerFileStore::restorePendingKey() && !deleting)
            deleting.emplace(a->conversations->deleteConversation(doomed));
    });
    BackupService backups(a->db, a->prefs, QStringLiteral("PC"), a->lock,
        std::make_shared<PlatformDbSnapshotAdapter>(), a->log.get(), a->id);
    await(backups.restore(file, false, c.log(), c.asNewWrite));
    ASSERT_TRUE(deleting.has_value());
    await(std::move(*deleting));

    EXPECT_TRUE(logged(a->log->current(), doomed));
    a->log->saveUnsaved();
    EXPECT_TRUE(logged(await(KillerFile::load(a->prefs)), doomed));

    // The next sync brings the other device's copy; the replay of this device's log takes it.
    ASSERT_FALSE(await(a->merger->mergeFromSnapshot(b->writeSnapshot())).error);
    const KillerFile log = a->log->current();
    KillerReplayService replay(a->conversations, a->messages, a->memories);
    await(replay.replay(&log, a->id));
    EXPECT_FALSE(await(a->conversations->get(doomed)).has_value());
    // And the other device's replay of this one's log.
    KillerReplayService theirs(b->conversations, b->messages, b->memories);
    await(theirs.replay(&log, b->id));
    EXPECT_FALSE(await(b->conversations->get(doomed)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Restores, DeletionDuringRestore, ::testing::ValuesIn(kInterleavings),
    [](const ::testing::TestParamInfo<InterleavingCase>& info) { return std::string(info.param.name); });

} // namespace
