#include "base/clock.h"
#include "data/deletion_log/deletion_room_error.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/device_exchanges.h"
#include "sync/sync_device.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

// The deletion log's room belongs to each device: the tombstones another device recorded, merged
// in by a sync, count in that device's room, not in this one's; and the young tombstones of all
// devices together never pass the log's hard bound, so no trim drops one of them. The room is
// taken by the deletions' own jobs, so deletions confirmed at once see each other.
namespace {

const QString kOther = QStringLiteral("dev-mj8k2r7c4zd");
const QString kThird = QStringLiteral("dev-mj8k2s0f3kq");

// Young conversation tombstones recorded by `deviceId` (none: named no device, as earlier
// builds wrote them), `bytes` of them at most.
std::vector<KillerRecord> tombstonesOf(const QString& deviceId, qint64 bytes, const QString& prefix)
{
    std::vector<KillerRecord> records;
    const qint64 at = Clock::instance().nowMs() - 60 * 60 * 1000;
    for (qint64 used = 0;;) {
        KillerRecord record = KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("%1-%2-4b8a-4c3e-9a71-5d0e8f2a1b3c")
                .arg(prefix)
                .arg(qint64(records.size()), 6, 10, QLatin1Char('0')),
            std::nullopt, at + qint64(records.size()))
                                  .withDeviceId(deviceId);
        used += KillerFile::addedBytes(record);
        if (used > bytes)
            return records;
        records.push_back(std::move(record));
    }
}

// The other devices' logs arrive as a sync brings them: merged into this device's.
void mergeIn(SyncDevice& device, std::vector<KillerRecord> records)
{
    KillerFile merged = device.log->current();
    merged.merge(KillerFile(std::move(records)));
    await(device.log->replaceWith(merged));
}

bool holdsConversation(const KillerFile& log, const QString& id)
{
    return std::any_of(log.records().begin(), log.records().end(),
        [&](const KillerRecord& r) { return r.isConversation() && r.conversationId() == id; });
}

// Every young tombstone that was in `before` is in `after`.
void expectNoneDropped(const KillerFile& before, const KillerFile& after)
{
    QSet<QString> kept;
    for (const KillerRecord& r : after.records())
        kept.insert(r.identityKey());
    int dropped = 0;
    for (const KillerRecord& r : before.records())
        dropped += kept.contains(r.identityKey()) ? 0 : 1;
    EXPECT_EQ(dropped, 0);
}

// A device whose deletions name it, as the app's do: its counter runs on its database.
std::unique_ptr<SyncDevice> deviceB()
{
    auto b = SyncDevice::open(
        QStringLiteral("dev-mj8k2q1x9ab"), TestHomeListener::home() + QStringLiteral("/b"));
    b->countWrites();
    return b;
}

struct RoomCase {
    const char* name;
    // Young tombstones already in the log: this device's own, the other devices' (merged in by
    // syncs) and ones that name no device.
    qint64 ownBytes;
    qint64 otherBytes;
    qint64 thirdBytes;
    qint64 unnamedBytes;
    bool singleGoes;
    bool batchGoes;
};

constexpr qint64 kNearlyFull = KillerFile::kMaxBytes - 3000;
// Less room left than one tombstone takes.
constexpr qint64 kFull = KillerFile::kMaxBytes - 10;

const RoomCase kRoomCases[] = {
    // The other device's large clean-up arrived: this device's room is whole.
    { "other_device_cleanup", 0, kNearlyFull, 0, 0, true, true },
    // Two other devices' rooms nearly full: the log's hard bound leaves room for one more.
    { "two_other_devices_near_the_hard_bound", 0, kNearlyFull, kFull, 0, true, false },
    // This device's own room is nearly full, whatever the other device holds.
    { "own_room_full", kFull, 100000, 0, 0, false, false },
    // Tombstones that name no device (an earlier build's) count as this device's own.
    { "unnamed_count_as_own", 0, 0, 0, kFull, false, false },
};

class DeletionRoomOfEachDevice : public ::testing::TestWithParam<RoomCase> { };

TEST_P(DeletionRoomOfEachDevice, TheOtherDevicesTombstonesTakeNoneOfThisDevicesRoom)
{
    const RoomCase& c = GetParam();
    auto b = deviceB();
    const QStringList single = addExchanges(*b, 1);
    const QStringList batch = addExchanges(*b, 30);
    std::vector<KillerRecord> own = tombstonesOf(b->id, c.ownBytes, QStringLiteral("own"));
    await(b->log->recordAll(std::move(own)));
    std::vector<KillerRecord> arriving = tombstonesOf(kOther, c.otherBytes, QStringLiteral("other"));
    for (KillerRecord& r : tombstonesOf(kThird, c.thirdBytes, QStringLiteral("third")))
        arriving.push_back(std::move(r));
    for (KillerRecord& r : tombstonesOf(QString(), c.unnamedBytes, QStringLiteral("unnamed")))
        arriving.push_back(std::move(r));
    mergeIn(*b, std::move(arriving));
    const KillerFile before = b->log->current();

    bool singleWent = true;
    try {
        await(b->conversations->deleteConversation(single.first()));
    } catch (const DeletionRoomError& refused) {
        singleWent = false;
        EXPECT_TRUE(refused.message().contains(QStringLiteral("本次选择了 1 个")))
            << refused.message().toStdString();
    }
    EXPECT_EQ(singleWent, c.singleGoes);
    const ConversationStore::BatchDeletion deletion = await(b->conversations->deleteConversations(batch));
    EXPECT_EQ(deletion.deleted.size() == batch.size(), c.batchGoes) << deletion.firstError.toStdString();
    if (!c.batchGoes) {
        EXPECT_EQ(deletion.failed, batch);
        EXPECT_TRUE(deletion.firstError.contains(QStringLiteral("本次选择了 30 个")))
            << deletion.firstError.toStdString();
    }

    // What the next sync sends: every young tombstone kept, this device's new ones with them.
    b->log->saveUnsaved();
    const KillerFile saved = await(KillerFile::load(b->prefs));
    expectNoneDropped(before, saved);
    EXPECT_EQ(holdsConversation(saved, single.first()), c.singleGoes);
    for (const QString& id : batch)
        EXPECT_EQ(holdsConversation(saved, id), c.batchGoes) << id.toStdString();
    EXPECT_LE(saved.toJsonText().toUtf8().size(), KillerFile::kHardMaxBytes);
    const qint64 conversations = 31 - (c.singleGoes ? 1 : 0) - (c.batchGoes ? 30 : 0);
    EXPECT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), conversations);
}

INSTANTIATE_TEST_SUITE_P(Rooms, DeletionRoomOfEachDevice, ::testing::ValuesIn(kRoomCases),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// Three batch deletions confirmed at once, before the first one's job has run: the room is
// taken in each job, so the later ones see what the first one removed and are refused with the
// list's words when it is gone, and no young tombstone is dropped for room.
struct AtOnceCase {
    const char* name;
    // Who fills the log: this device itself, or two other devices up to the hard bound.
    bool byOthers;
};

const AtOnceCase kAtOnceCases[] = {
    { "own_room", false },
    { "hard_bound", true },
};

class BatchesConfirmedAtOnce : public ::testing::TestWithParam<AtOnceCase> { };

TEST_P(BatchesConfirmedAtOnce, OnlyWhatFitsGoesAndTheRestIsRefused)
{
    const AtOnceCase& c = GetParam();
    auto b = deviceB();
    const QStringList ids = addExchanges(*b, 9);
    // What the tombstone of each takes: one of the same shape, deleted first.
    const QString probe = addExchanges(*b, 1).first();
    await(b->conversations->deleteConversation(probe));
    const qint64 each = KillerFile::addedBytes(b->log->current().records().back());
    // Room for three of them and not for four.
    const qint64 wanted = 3 * each + each / 5;
    if (c.byOthers) {
        mergeIn(*b, tombstonesOf(kOther, KillerFile::kMaxBytes - 100, QStringLiteral("o")));
        const qint64 logRoom
            = KillerFile::kHardMaxBytes - KillerFile::keptTextBytes(b->log->current().keptUsage().all);
        mergeIn(*b, tombstonesOf(kThird, logRoom - wanted, QStringLiteral("t")));
    } else {
        await(b->log->recordAll(
            tombstonesOf(b->id, b->log->roomLeftBytes(b->id) - wanted, QStringLiteral("own"))));
    }
    const qint64 room = b->log->roomLeftBytes(b->id);
    ASSERT_GE(room, 3 * each + 20);
    ASSERT_LT(room, 4 * each - 20);
    const KillerFile before = b->log->current();

    auto first = b->conversations->deleteConversations(ids.mid(0, 3));
    auto second = b->conversations->deleteConversations(ids.mid(3, 3));
    auto third = b->conversations->deleteConversations(ids.mid(6, 3));
    const ConversationStore::BatchDeletion one = await(std::move(first));
    const ConversationStore::BatchDeletion two = await(std::move(second));
    const ConversationStore::BatchDeletion three = await(std::move(third));

    EXPECT_EQ(one.deleted, ids.mid(0, 3)) << one.firstError.toStdString();
    for (const auto& [later, selected] :
        { std::pair { &two, ids.mid(3, 3) }, std::pair { &three, ids.mid(6, 3) } }) {
        EXPECT_TRUE(later->deleted.isEmpty());
        EXPECT_EQ(later->failed, selected);
        EXPECT_TRUE(
            later->firstError.contains(QStringLiteral("现在最多还能删除 0 个会话（本次选择了 3 个）")))
            << later->firstError.toStdString();
    }
    EXPECT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), 6);

    b->log->saveUnsaved();
    const KillerFile saved = await(KillerFile::load(b->prefs));
    expectNoneDropped(before, saved);
    for (const QString& id : ids.mid(0, 3))
        EXPECT_TRUE(holdsConversation(saved, id)) << id.toStdString();
    EXPECT_EQ(saved.size(), before.size() + 3);
}

INSTANTIATE_TEST_SUITE_P(Fills, BatchesConfirmedAtOnce, ::testing::ValuesIn(kAtOnceCases),
    [](const ::testing::TestParamInfo<AtOnceCase>& info) { return std::string(info.param.name); });

} // namespace
