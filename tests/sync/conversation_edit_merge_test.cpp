// Renames, pins and member changes keep a conversation's update time (the list stays in its
// order), so merges settle them by edit stamps of their own, one for each: what the user changed
// on one device reaches the other and is never undone by an older copy nor by an edit of another
// field elsewhere, while older snapshots and backups merge and restore as before.

#include "base/clock.h"
#include "core/database.h"
#include "data/models/conversation.h"
#include "data/store/outside_stamps.h"
#include "support/test_home.h"
#include "sync/backup_table_copy.h"
#include "sync/conversation_merge.h"
#include "sync/sync_device.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

QDateTime editAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The conversations table as builds before the edit stamp created it.
const QString kUnstampedConversations = QStringLiteral(
    "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL, is_group INTEGER NOT NULL DEFAULT 0, member_ids TEXT NOT NULL DEFAULT "
    "'[]', pinned INTEGER NOT NULL DEFAULT 0)");

class ConversationEditMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        const QDir home(TestHomeListener::home());
        a = SyncDevice::open(QStringLiteral("a"), home.filePath(QStringLiteral("a")));
        b = SyncDevice::open(QStringLiteral("b"), home.filePath(QStringLiteral("b")));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // `from`'s snapshot merged into `into`.
    static MergeReport sync(SyncDevice& from, SyncDevice& into)
    {
        return await(into.merger->mergeFromSnapshot(from.writeSnapshot()));
    }

    static Conversation stored(SyncDevice& device, const QString& id)
    {
        const std::optional<Conversation> found = await(device.conversations->get(id));
        if (!found)
            throw std::runtime_error("conversation missing");
        return *found;
    }

    // The user's rename or pin, as the conversation list makes it, at `ms`.
    void userEdit(SyncDevice& device, const QString& id, qint64 ms, const Conversation::Changes& changes)
    {
        clock->setMs(ms);
        ASSERT_TRUE(
            await(device.conversations->edit(id, [changes](const Conversation&) { return changes; })));
    }

    // A new message: the conversation's update time moves, nothing else.
    void newMessageAt(SyncDevice& device, const QString& id, qint64 ms)
    {
        clock->setMs(ms);
        await(device.conversations->touch(id));
    }

    QStringList listOrder(SyncDevice& device)
    {
        QStringList ids;
        for (const Conversation& c : await(device.conversations->watchAllStreamSource()))
            ids << c.id();
        return ids;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000);
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

TEST_F(ConversationEditMergeTest, ARenameAndAPinReachThePeerAndOutliveItsLaterMessages)
{
    await(a->conversations->upsert(Conversation::create(QStringLiteral("c"), QStringLiteral("旧标题"))));
    clock->setMs(1'500);
    await(a->conversations->upsert(Conversation::create(QStringLiteral("other"), QStringLiteral("另一个"))));
    ASSERT_FALSE(sync(*a, *b).error);

    userEdit(*a, QStringLiteral("c"), 2'000, { .title = QStringLiteral("新标题") });
    userEdit(*a, QStringLiteral("c"), 2'100, { .pinned = true });
    EXPECT_EQ(stored(*a, QStringLiteral("c")).updatedAt(), editAt(1'000)) << "the list keeps its order";
    // B chats on in the conversation before it hears of the rename.
    newMessageAt(*b, QStringLiteral("c"), 3'000);

    MergeReport report = sync(*a, *b);
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, 1);
    Conversation onB = stored(*b, QStringLiteral("c"));
    EXPECT_EQ(onB.title(), QStringLiteral("新标题"));
    EXPECT_TRUE(onB.pinned());
    EXPECT_EQ(onB.updatedAt(), editAt(3'000)) << "B's own later message still dates the row";

    // B's copy, changed since by its message, goes back to A: A keeps its edits and takes the time.
    report = sync(*b, *a);
    EXPECT_FALSE(report.error);
    Conversation onA = stored(*a, QStringLiteral("c"));
    EXPECT_EQ(onA.title(), QStringLiteral("新标题"));
    EXPECT_TRUE(onA.pinned());
    EXPECT_EQ(onA.updatedAt(), editAt(3'000));

    // Unpinned on B, with a clock behind A's stamp: the edit still outdates the one it was made on.
    userEdit(*b, QStringLiteral("c"), 500, { .pinned = false });
    ASSERT_FALSE(sync(*b, *a).error);
    onA = stored(*a, QStringLiteral("c"));
    EXPECT_FALSE(onA.pinned());
    EXPECT_EQ(onA.title(), QStringLiteral("新标题"));
    EXPECT_EQ(onA.updatedAt(), editAt(3'000));
    EXPECT_EQ(listOrder(*a), QStringList({ "c", "other" })) << "most recently updated first";

    // Settled: the same copies again write nothing on either side.
    EXPECT_EQ(sync(*a, *b).conversationsUpserted, 0);
    EXPECT_EQ(sync(*b, *a).conversationsUpserted, 0);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).editedAt(), stored(*b, QStringLiteral("c")).editedAt());
}

std::optional<QDateTime> stampOf(std::optional<qint64> ms)
{
    return ms ? std::optional<QDateTime>(editAt(*ms)) : std::nullopt;
}

// Every pairing of stamps and update times, for each field on its own, merged both ways: each
// case is a conversation of its own on both devices, A's titled "a", unpinned and without
// members, B's titled "b", pinned and with one member. The title, the pin and the members each
// go to the side whose stamp for that field is the later, whatever the other fields' stamps.
TEST_F(ConversationEditMergeTest, EachFieldKeepsItsOwnLaterEdit)
{
    using Ms = std::optional<qint64>;
    struct Stamps {
        Ms title;
        Ms pinned;
        Ms members;
    };
    struct Case {
        const char* name;
        qint64 aUpdated;
        Stamps a;
        qint64 bUpdated;
        Stamps b;
        // Which side's value each field ends with on both devices: 'a' or 'b'.
        char title;
        char pinned;
        char members;
    };
    const Case cases[] = {
        // No stamps anywhere: every field goes with the later update time, as it always did.
        { "no stamps, B later", 5'000, {}, 6'000, {}, 'b', 'b', 'b' },
        { "no stamps, B earlier", 5'000, {}, 4'000, {}, 'a', 'a', 'a' },
        // A renamed, B pinned before it heard of it, in either order of the two edits.
        { "A renamed, then B pinned", 5'000, { 4'500, {}, {} }, 4'000, { {}, 4'600, {} }, 'a', 'b', 'a' },
        { "B pinned, then A renamed", 5'000, { 4'600, {}, {} }, 4'000, { {}, 4'500, {} }, 'a', 'b', 'a' },
        { "A renamed, B pinned, B chatted later", 5'000, { 4'500, {}, {} }, 6'000, { {}, 4'600, {} }, 'a',
            'b', 'b' },
        { "B renamed and changed members, A pinned", 5'000, { {}, 4'700, {} }, 4'000, { 4'500, {}, 4'600 },
            'b', 'a', 'b' },
        // Both edited the same field: the later edit of it stays, each field on its own.
        { "both renamed, B later; A pinned", 5'000, { 4'500, 4'550, {} }, 4'000, { 4'600, {}, {} }, 'b', 'a',
            'a' },
        { "both renamed, A later; both pinned, B later", 5'000, { 4'700, 4'500, {} }, 6'000,
            { 4'600, 4'600, {} }, 'a', 'b', 'b' },
        { "A edited everything later", 5'000, { 4'700, 4'700, 4'700 }, 6'000, { 4'600, 4'600, 4'600 }, 'a',
            'a', 'a' },
        // A stamp beats no stamp, even against a later update time.
        { "only A stamped, B later", 5'000, { 4'500, 4'500, 4'500 }, 6'000, {}, 'a', 'a', 'a' },
        { "only B stamped, B earlier", 5'000, {}, 4'000, { 4'500, 4'500, 4'500 }, 'b', 'b', 'b' },
    };
    const auto put
        = [](SyncDevice& device, const QString& id, char side, qint64 updated, const Stamps& stamps) {
              const bool isB = side == 'b';
              await(device.conversations->upsert(Conversation({ .id = id,
                  .title = QString(QLatin1Char(side)),
                  .createdAt = editAt(1),
                  .updatedAt = editAt(updated),
                  .pinned = isB,
                  .isGroup = isB,
                  .memberIds = isB ? QStringList { QStringLiteral("m") } : QStringList {},
                  .titleEditedAt = stampOf(stamps.title),
                  .pinnedEditedAt = stampOf(stamps.pinned),
                  .membersEditedAt = stampOf(stamps.members) })));
          };
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.name);
        put(*a, id, 'a', c.aUpdated, c.a);
        put(*b, id, 'b', c.bUpdated, c.b);
    }

    // B's copy into A, then A's (now merged) into B: both end with the same fields.
    ASSERT_FALSE(sync(*b, *a).error);
    ASSERT_FALSE(sync(*a, *b).error);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (SyncDevice* device : { a.get(), b.get() }) {
            SCOPED_TRACE(device->id.toStdString());
            const Conversation merged = stored(*device, QString::fromUtf8(c.name));
            EXPECT_EQ(merged.title(), QString(QLatin1Char(c.title)));
            EXPECT_EQ(merged.pinned(), c.pinned == 'b');
            EXPECT_EQ(merged.isGroup(), c.members == 'b');
            EXPECT_EQ(merged.memberIds().size(), c.members == 'b' ? 1 : 0);
            EXPECT_EQ(merged.titleEditedAt(), stampOf(c.title == 'a' ? c.a.title : c.b.title));
            EXPECT_EQ(merged.pinnedEditedAt(), stampOf(c.pinned == 'a' ? c.a.pinned : c.b.pinned));
            EXPECT_EQ(merged.membersEditedAt(), stampOf(c.members == 'a' ? c.a.members : c.b.members));
            EXPECT_EQ(merged.updatedAt(), editAt(std::max(c.aUpdated, c.bUpdated)));
            EXPECT_EQ(merged.createdAt(), editAt(1));
        }
    }
    EXPECT_EQ(sync(*b, *a).conversationsUpserted, 0) << "a second merge of the same copy changes nothing";
    EXPECT_EQ(sync(*a, *b).conversationsUpserted, 0);
}

// The decision alone, in both orders: whichever device merges the other's row, each field is
// given to the same side.
TEST(ConversationMergeRule, BothOrdersSettleEachFieldAlike)
{
    const Conversation renamedHere({ .id = QStringLiteral("c"),
        .title = QStringLiteral("新标题"),
        .createdAt = editAt(1),
        .updatedAt = editAt(5'000),
        .titleEditedAt = editAt(4'000) });
    const Conversation pinnedThere({ .id = QStringLiteral("c"),
        .title = QStringLiteral("旧标题"),
        .createdAt = editAt(1),
        .updatedAt = editAt(5'000),
        .pinned = true,
        .pinnedEditedAt = editAt(4'100) });
    const std::optional<Conversation> onA = ConversationMerge::settle(renamedHere, pinnedThere);
    const std::optional<Conversation> onB = ConversationMerge::settle(pinnedThere, renamedHere);
    ASSERT_TRUE(onA && onB);
    for (const Conversation& merged : { *onA, *onB }) {
        EXPECT_EQ(merged.title(), QStringLiteral("新标题"));
        EXPECT_TRUE(merged.pinned());
        EXPECT_EQ(merged.editedAt(), editAt(4'100));
    }
    EXPECT_FALSE(ConversationMerge::settle(*onA, *onB).has_value()) << "settled rows write nothing";
    EXPECT_EQ(ConversationMerge::settle(std::nullopt, pinnedThere)->pinned(), true)
        << "a new row is taken whole";
}

// Each field stamped alike on both sides over different values (two restores, each one past the
// stamp it had seen) settles on the same value whichever device merges the other's row.
TEST(ConversationMergeRule, EqualStampsOverDifferentValuesSettleAlike)
{
    const auto row = [](const char* title, bool pinned, QStringList members) {
        return Conversation({ .id = QStringLiteral("c"),
            .title = QString::fromUtf8(title),
            .createdAt = editAt(1),
            .updatedAt = editAt(5'000),
            .pinned = pinned,
            .isGroup = !members.isEmpty(),
            .memberIds = std::move(members),
            .titleEditedAt = editAt(4'000),
            .pinnedEditedAt = editAt(4'000),
            .membersEditedAt = editAt(4'000) });
    };
    const Conversation here = row("甲题", false, { QStringLiteral("a") });
    const Conversation there = row("乙题", true, { QStringLiteral("b") });
    const Conversation onA = ConversationMerge::settle(here, there).value_or(here);
    const Conversation onB = ConversationMerge::settle(there, here).value_or(there);
    EXPECT_EQ(onA.title(), onB.title());
    EXPECT_EQ(onA.pinned(), onB.pinned());
    EXPECT_EQ(onA.memberIds(), onB.memberIds());
    EXPECT_FALSE(ConversationMerge::settle(onA, onB).has_value()) << "settled rows write nothing";
}

// The mark of what a restore or an import brought back travels with the row and never goes back:
// the later one stays on both sides, and a row without it (an older build's) takes nothing away.
TEST(ConversationMergeRule, TheBroughtBackMarkTravelsAndNeverGoesBack)
{
    const auto row = [](std::optional<qint64> restoredMs) {
        Conversation::Fields f { .id = QStringLiteral("c"),
            .title = QStringLiteral("标题"),
            .createdAt = editAt(1),
            .updatedAt = editAt(5'000) };
        if (restoredMs)
            f.restoredAt = editAt(*restoredMs);
        return Conversation(std::move(f));
    };
    struct Case {
        const char* name;
        std::optional<qint64> here;
        std::optional<qint64> there;
        std::optional<qint64> kept;
    };
    const Case cases[] = {
        { "brought back there only", std::nullopt, 7'000, 7'000 },
        { "brought back on both, later there", 6'000, 7'000, 7'000 },
        { "brought back on both, later here", 8'000, 7'000, 8'000 },
        { "a row of an older build", 6'000, std::nullopt, 6'000 },
        { "never", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool hereFirst : { true, false }) {
            const Conversation stored = hereFirst ? row(c.here) : row(c.there);
            const Conversation incoming = hereFirst ? row(c.there) : row(c.here);
            const Conversation merged = ConversationMerge::settle(stored, incoming).value_or(stored);
            EXPECT_EQ(merged.restoredAt(), c.kept ? std::optional(editAt(*c.kept)) : std::nullopt);
            const Conversation read = Conversation::fromRow(merged.toRow());
            EXPECT_EQ(read.restoredAt(), merged.restoredAt()) << "the row keeps it";
        }
    }
}

// A row from a device whose clock runs 8 h 15 min ahead arrives held to this device's bound, and
// again and again, each time to a later bound as this device's clock goes on: the same write
// moves nothing stored. A later write there (a new message, say) still moves the list.
TEST(ConversationMergeRule, TheSameWriteHeldToALaterBoundMovesNothing)
{
    const qint64 now = 1'800'000'000'000;
    const qint64 ahead = 8 * 3'600'000 + 15 * 60'000;
    const Conversation sent({ .id = QStringLiteral("c"),
        .title = QStringLiteral("那边改的"),
        .createdAt = editAt(now + ahead),
        .updatedAt = editAt(now + ahead + 1000),
        .titleEditedAt = editAt(now + ahead + 500) });
    const Conversation first = OutsideStamps::held(sent, now + 600'000);
    EXPECT_EQ(first.updatedAt(), editAt(now + 600'000));
    EXPECT_EQ(first.updatedAsWrittenMs(), now + ahead + 1000);
    EXPECT_EQ(first.titleEditedAt(), sent.titleEditedAt()) << "an edit stamp is held alike everywhere";
    EXPECT_EQ(Conversation::fromRow(first.toRow()).updatedAsWrittenMs(), now + ahead + 1000);
    Conversation stored = ConversationMerge::settle(std::nullopt, first).value();
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const Conversation again = OutsideStamps::held(sent, now + 600'000 + round * 600'000);
        EXPECT_FALSE(ConversationMerge::settle(stored, again).has_value());
    }
    Conversation::Fields later = sent.fields();
    later.updatedAt = editAt(now + ahead + 60'000);
    const std::optional<Conversation> moved
        = ConversationMerge::settle(stored, OutsideStamps::held(Conversation(later), now + 700'000));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->updatedAt(), editAt(now + 700'000));
    EXPECT_EQ(moved->updatedAsWrittenMs(), now + ahead + 60'000);
    // The device's own activity afterwards is its own time, as written.
    EXPECT_FALSE(moved->copyWith({ .updatedAt = editAt(now + 800'000) }).fields().updatedAsWritten);
}

// Member changes of a group are edits like a rename; the group flag goes with them.
TEST_F(ConversationEditMergeTest, AddedMembersReachThePeer)
{
    await(a->conversations->upsert(
        Conversation::create(QStringLiteral("g"), QStringLiteral("群"), true, { QStringLiteral("m1") })));
    ASSERT_FALSE(sync(*a, *b).error);
    userEdit(*a, QStringLiteral("g"), 2'000, { .memberIds = QStringList { "m1", "m2" } });
    newMessageAt(*b, QStringLiteral("g"), 3'000);
    ASSERT_FALSE(sync(*a, *b).error);
    ASSERT_FALSE(sync(*b, *a).error);
    for (SyncDevice* device : { a.get(), b.get() }) {
        const Conversation group = stored(*device, QStringLiteral("g"));
        EXPECT_EQ(group.memberIds(), QStringList({ "m1", "m2" })) << device->id.toStdString();
        EXPECT_TRUE(group.isGroup());
        EXPECT_EQ(group.updatedAt(), editAt(3'000));
    }
}

// A device's conversation store with one seam: the moment a merge first asks it about
// conversation `id`, to read it or to settle it, the user's edit of that conversation is
// issued, as one made at that instant would be, and queued behind what the merge just asked for.
class EditDuringMerge : public ConversationStore {
public:
    EditDuringMerge(std::shared_ptr<SqliteConversationStore> inner, QString id, Conversation::Changes changes)
        : inner_(std::move(inner))
        , id_(std::move(id))
        , changes_(std::move(changes))
    {
    }

    // Whether the edit was issued, then waits for it to be written.
    bool landed()
    {
        if (!editing_)
            return false;
        return await(std::move(*editing_)).has_value();
    }

    QCoro::Task<std::optional<Conversation>> get(QString conversationId) override
    {
        auto reading = inner_->get(conversationId);
        land(conversationId);
        std::optional<Conversation> found = co_await std::move(reading);
        co_return found;
    }
    QCoro::Task<int> settleAll(QList<Conversation> incoming, ConversationSettle settle) override
    {
        const bool touches = std::any_of(
            incoming.cbegin(), incoming.cend(), [this](const Conversation& c) { return c.id() == id_; });
        auto settling = inner_->settleAll(std::move(incoming), std::move(settle));
        if (touches)
            land(id_);
        const int written = co_await std::move(settling);
        co_return written;
    }

    QCoro::Task<void> upsert(Conversation conversation) override
    {
        return inner_->upsert(std::move(conversation));
    }
    QCoro::Task<std::optional<Conversation>> edit(QString conversationId, ConversationChange change) override
    {
        return inner_->edit(std::move(conversationId), std::move(change));
    }
    QCoro::Task<void> deleteConversation(QString conversationId) override
    {
        return inner_->deleteConversation(std::move(conversationId));
    }
    QCoro::Task<BatchDeletion> deleteConversations(QStringList conversationIds) override
    {
        return inner_->deleteConversations(std::move(conversationIds));
    }
    QCoro::Task<bool> deleteWhenEmpty(QString conversationId) override
    {
        return inner_->deleteWhenEmpty(std::move(conversationId));
    }
    QCoro::Task<bool> deleteAsSeen(KillerRecord tombstone) override
    {
        return inner_->deleteAsSeen(std::move(tombstone));
    }
    QCoro::Task<QList<Taking>> deleteEachAsSeen(QList<KillerRecord> tombstones) override
    {
        return inner_->deleteEachAsSeen(std::move(tombstones));
    }
    QCoro::Task<ConversationSettings> getSettings(QString conversationId) override
    {
        return inner_->getSettings(std::move(conversationId));
    }
    QCoro::Task<void> saveSettings(ConversationSettings settings) override
    {
        return inner_->saveSettings(std::move(settings));
    }
    QCoro::Task<void> saveArrivedSettings(ConversationSettings settings) override
    {
        return inner_->saveArrivedSettings(std::move(settings));
    }
    QCoro::Task<QList<ConversationSettings>> readAllSettings() override { return inner_->readAllSettings(); }
    QCoro::Task<std::optional<SessionSummary>> getSummary(QString conversationId) override
    {
        return inner_->getSummary(std::move(conversationId));
    }
    QCoro::Task<void> saveSummary(SessionSummary summary) override
    {
        return inner_->saveSummary(std::move(summary));
    }
    QCoro::Task<bool> saveArrivedSummary(SessionSummary summary) override
    {
        return inner_->saveArrivedSummary(std::move(summary));
    }
    QCoro::Task<void> touch(QString conversationId) override
    {
        return inner_->touch(std::move(conversationId));
    }
    QCoro::Task<QList<Conversation>> watchAllStreamSource() override
    {
        return inner_->watchAllStreamSource();
    }
    std::unique_ptr<ConversationListWatch> watchAll() override { return inner_->watchAll(); }
    void dispose() override { }

private:
    void land(const QString& conversationId)
    {
        if (conversationId != id_ || editing_)
            return;
        editing_.emplace(inner_->edit(id_, [changes = changes_](const Conversation&) { return changes; }));
    }

    std::shared_ptr<SqliteConversationStore> inner_;
    QString id_;
    Conversation::Changes changes_;
    std::optional<QCoro::Task<std::optional<Conversation>>> editing_;
};

// The user edits a conversation on A while A merges B's copy of it, which carries B's edit of
// another field: both edits stay, each with its stamp, on A and then on B.
TEST_F(ConversationEditMergeTest, AnEditMadeWhileTheMergeSettlesItsRowSurvives)
{
    struct Case {
        const char* name;
        Conversation::Changes onB; // made on B before the merge, at 2'000
        Conversation::Changes duringMerge; // made on A as the merge reaches the row, at 3'000
    };
    const Case cases[] = {
        { "B pinned, A renames", { .pinned = true }, { .title = QStringLiteral("新标题") } },
        { "B renamed, A pins", { .title = QStringLiteral("新标题") }, { .pinned = true } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("c%1").arg(++n);
        clock->setMs(1'000);
        await(a->conversations->upsert(Conversation::create(id, QStringLiteral("旧标题"))));
        ASSERT_FALSE(sync(*a, *b).error);
        userEdit(*b, id, 2'000, c.onB);

        clock->setMs(3'000);
        auto seam = std::make_shared<EditDuringMerge>(a->conversations, id, c.duringMerge);
        SnapshotMergeService merger(a->db, { a->messages, a->memories, seam, a->views }, a->lock,
            std::make_shared<PlatformDbSnapshotAdapter>());
        const MergeReport report = await(merger.mergeFromSnapshot(b->writeSnapshot()));
        ASSERT_FALSE(report.error) << report.error->toStdString();
        ASSERT_TRUE(seam->landed());

        ASSERT_FALSE(sync(*a, *b).error);
        for (SyncDevice* device : { a.get(), b.get() }) {
            SCOPED_TRACE(device->id.toStdString());
            const Conversation merged = stored(*device, id);
            EXPECT_EQ(merged.title(), QStringLiteral("新标题"));
            EXPECT_TRUE(merged.pinned());
            EXPECT_EQ(merged.titleEditedAt(), editAt(c.onB.title ? 2'000 : 3'000));
            EXPECT_EQ(merged.pinnedEditedAt(), editAt(c.onB.pinned ? 2'000 : 3'000));
        }
    }
}

class UnstampedFileTest : public ConversationEditMergeTest {
protected:
    // A database file as an earlier build wrote it, with one conversation row "c": without edit
    // stamps, or, given `sharedStamp`, as the build that kept one stamp for title, pin and
    // members together.
    QString unstampedFile(const QString& name, const QString& title, qint64 updatedMs,
        std::optional<qint64> sharedStamp = std::nullopt, bool pinned = false)
    {
        const QString path = a->root + QLatin1Char('/') + name;
        auto db = await(Database::open(path));
        await(db->execute(kUnstampedConversations));
        if (sharedStamp)
            await(db->execute(kSharedStampColumn));
        await(db->execute(
            QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, pinned) "
                           "VALUES ('c', ?, 1, ?, ?)"),
            { title, updatedMs, pinned ? 1 : 0 }));
        if (sharedStamp)
            await(db->execute(QStringLiteral("UPDATE conversations SET edited_at = ?"), { *sharedStamp }));
        return path;
    }

    // The previous build's one stamp, added to the older table.
    const QString kSharedStampColumn
        = QStringLiteral("ALTER TABLE conversations ADD COLUMN edited_at INTEGER");
};

// Snapshots of builds without the stamp merge as they always did: the later update time takes
// the row; only an edit made here, stamped, is no longer undone by them.
TEST_F(UnstampedFileTest, SnapshotsWithoutStampsMergeAsBefore)
{
    await(a->conversations->upsert(Conversation({ .id = QStringLiteral("c"),
        .title = QStringLiteral("本机"),
        .createdAt = editAt(1),
        .updatedAt = editAt(5'000) })));
    MergeReport report = await(a->merger->mergeFromSnapshot(unstampedFile("old-1.db", "旧版本", 6'000)));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, 1);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).title(), QStringLiteral("旧版本"));
    EXPECT_EQ(stored(*a, QStringLiteral("c")).editedAt(), std::nullopt);

    userEdit(*a, QStringLiteral("c"), 6'500, { .title = QStringLiteral("改过") });
    report = await(a->merger->mergeFromSnapshot(unstampedFile("old-2.db", "旧版本", 7'000)));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).title(), QStringLiteral("改过"));
    EXPECT_EQ(stored(*a, QStringLiteral("c")).updatedAt(), editAt(7'000));
}

// A snapshot of the build that kept one stamp for title, pin and members: its stamp stands for
// each of the three, settled against each field's own stamp here.
TEST_F(UnstampedFileTest, TheOneStampOfThePreviousBuildCountsForEachField)
{
    using Ms = std::optional<qint64>;
    struct Case {
        const char* name;
        Ms titleHere;
        Ms pinHere;
        bool fileTitle; // the file's title stays, else this device's
        bool filePin;
    };
    const Case cases[] = {
        { "renamed here before, pinned here after", 4'000, 4'200, true, false },
        { "renamed here after, pinned here before", 4'200, 4'000, false, true },
        { "nothing edited here", {}, {}, true, true },
        { "both edited here after", 4'200, 4'200, false, false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        await(a->conversations->upsert(Conversation({ .id = QStringLiteral("c"),
            .title = QStringLiteral("本机"),
            .createdAt = editAt(1),
            .updatedAt = editAt(5'000),
            .titleEditedAt = stampOf(c.titleHere),
            .pinnedEditedAt = stampOf(c.pinHere) })));
        const MergeReport report = await(a->merger->mergeFromSnapshot(unstampedFile(
            QStringLiteral("shared-%1.db").arg(n), QStringLiteral("旧版改名"), 5'000, 4'100, true)));
        EXPECT_FALSE(report.error);
        const Conversation merged = stored(*a, QStringLiteral("c"));
        EXPECT_EQ(merged.title(), c.fileTitle ? QStringLiteral("旧版改名") : QStringLiteral("本机"));
        EXPECT_EQ(merged.pinned(), c.filePin);
        EXPECT_EQ(merged.titleEditedAt(), c.fileTitle ? editAt(4'100) : stampOf(c.titleHere));
        EXPECT_EQ(merged.pinnedEditedAt(), c.filePin ? editAt(4'100) : stampOf(c.pinHere));
        EXPECT_EQ(merged.updatedAt(), editAt(5'000));
    }
}

// A damaged stamp in a snapshot, the shared one or a field's own, only makes its field count
// as never edited.
TEST_F(UnstampedFileTest, AnUnreadableStampCountsAsNone)
{
    struct Case {
        const char* name;
        QVariant stamp;
    };
    const Case cases[] = {
        { "text", QStringLiteral("tomorrow") },
        { "out of range", QVariant(qint64(9'000'000'000'000'000'000)) },
        { "a blob", QByteArray("\x01\x02", 2) },
    };
    int n = 0;
    for (const char* column : { "edited_at", "title_edited_at" }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column) + ": " + c.name);
            const QString id = QStringLiteral("d") + QString::number(n++);
            await(a->conversations->upsert(Conversation({ .id = id,
                .title = QStringLiteral("本机"),
                .createdAt = editAt(1),
                .updatedAt = editAt(5'000),
                .titleEditedAt = editAt(4'000) })));
            const QString path = a->root + QStringLiteral("/damaged-%1.db").arg(n);
            auto db = await(Database::open(path));
            await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
            await(db->execute(
                QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, %1) "
                               "VALUES (?, '对端', 1, 6000, ?)")
                    .arg(QLatin1String(column)),
                { id, c.stamp }));
            const MergeReport report = await(a->merger->mergeFromSnapshot(path));
            EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
            const Conversation merged = stored(*a, id);
            EXPECT_EQ(merged.title(), QStringLiteral("本机"));
            EXPECT_EQ(merged.updatedAt(), editAt(6'000));
            EXPECT_EQ(merged.editedAt(), editAt(4'000));
        }
    }
}

// Backups go both ways between builds: whichever build's file is restored into whichever
// build's database, the title stays and each field's stamp is what the database's build can
// hold of it. The previous build's one stamp stands for every field; it is kept, as the latest
// of the fields', for that build.
TEST_F(UnstampedFileTest, BackupsOfEveryBuildRestoreIntoEveryBuild)
{
    enum Shape { none, shared, fields };
    struct Case {
        const char* name;
        Shape file;
        Shape live;
        std::optional<qint64> titleStamp;
        std::optional<qint64> pinStamp;
    };
    const Case cases[] = {
        { "unstamped file, this build", none, fields, {}, {} },
        { "previous build's file, this build", shared, fields, 2'000, 2'000 },
        { "this build's file, this build", fields, fields, 2'000, {} },
        { "this build's file, previous build", fields, shared, 2'000, 2'000 },
        { "this build's file, unstamped build", fields, none, {}, {} },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        QString file;
        if (c.file == fields) {
            clock->setMs(2'000);
            await(b->conversations->upsert(Conversation::create(QStringLiteral("c"), QStringLiteral("旧"))
                                               .edit({ .title = QStringLiteral("恢复的标题") })));
            file = b->writeSnapshot();
        } else {
            file = unstampedFile(QStringLiteral("old-backup-%1.db").arg(n), QStringLiteral("恢复的标题"),
                2'000, c.file == shared ? std::optional<qint64>(2'000) : std::nullopt);
        }
        const QString livePath = a->root + QStringLiteral("/live-%1.db").arg(n);
        auto live = await(Database::open(livePath));
        if (c.live == fields) {
            await(live->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        } else {
            await(live->execute(kUnstampedConversations));
            if (c.live == shared)
                await(live->execute(kSharedStampColumn));
        }
        await(live->run([file](SqlExecutor& sql) { BackupTableCopy::restoreFrom(sql, file); }));

        const SqlRows rows = await(live->rawQuery(QStringLiteral("SELECT * FROM conversations")));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().value(QStringLiteral("title")).toString(), QStringLiteral("恢复的标题"));
        EXPECT_EQ(rows.first().contains(QStringLiteral("edited_at")), c.live != none);
        EXPECT_EQ(rows.first().contains(QStringLiteral("title_edited_at")), c.live == fields);
        const Conversation restored = Conversation::fromRow(rows.first());
        EXPECT_EQ(restored.titleEditedAt(), stampOf(c.titleStamp));
        EXPECT_EQ(restored.pinnedEditedAt(), stampOf(c.pinStamp));
        // Whatever the file, the store opened on it afterwards reads and stamps the row.
        auto store = await(SqliteConversationStore::open(live, nullptr));
        clock->setMs(3'000);
        ASSERT_TRUE(await(store->edit(QStringLiteral("c"),
            [](const Conversation&) { return Conversation::Changes { .pinned = true }; })));
        const Conversation pinned = *await(store->get(QStringLiteral("c")));
        EXPECT_EQ(pinned.pinnedEditedAt(), editAt(3'000));
        EXPECT_EQ(pinned.titleEditedAt(), stampOf(c.titleStamp));
        EXPECT_EQ(pinned.editedAt(), editAt(3'000));
    }
}

} // namespace
