// Five simulated devices edit, delete, pin and settle conflicts at random and exchange whole
// snapshots with their deletion logs the way the cloud path does; in the end they must agree.
// MORROWICK_LONG_CONVERGENCE=1 runs ten seeds of 3,000 operations each.

#include "base/clock.h"
#include "data/deletion_log/seen_writes.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/store/message_conflicts.h"
#include "support/test_home.h"
#include "sync/killer_replay_service.h"
#include "sync/sync_device.h"

#include <QDir>
#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Devices to act and partners to sync with are both drawn from this range, so about one sync roll
// in five picks the device itself and does nothing.
constexpr int kDevices = 5;

// Two filings count as the same only when the message and both version vectors match. A conflict
// refreshed with a newer version B gets a new key.
QString key(const ConflictRecord& c)
{
    return c.messageId() + QLatin1Char('|') + c.versionA().versionVector().serialize() + QLatin1Char('|')
        + c.versionB().versionVector().serialize();
}

// Holds the devices, one random source and one manual clock. The caller installs clock_ as the
// process's Clock, then calls run(), settle() and checkConverged() in that order. Every choice is
// drawn from random_ through pick(), so adding or removing one draw shifts all later choices of a
// seed.
class Simulation {
public:
    Simulation(const QString& root, unsigned seed)
        : random_(seed)
    {
        for (int i = 0; i < kDevices; ++i) {
            const QString id = QStringLiteral("dev-%1").arg(i);
            devices_.push_back(SyncDevice::open(id, root + QLatin1Char('/') + id));
        }
        // Every device starts with the same two conversations and the same times, so they have
        // nothing to disagree on before the first operation.
        for (auto& device : devices_)
            for (const char* conv : { "c0", "c1" })
                await(device->conversations->upsert(
                    Conversation(Conversation::Fields { .id = QString::fromLatin1(conv),
                        .title = QString::fromLatin1(conv),
                        .createdAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC),
                        .updatedAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC) })));
    }

    void run(int operations)
    {
        for (int i = 0; i < operations; ++i) {
            // Moves time by 1 to 5 ms, as pick(5) gives 0 to 4, so no two operations start at the
            // same moment.
            clock_->advanceMs(1 + int(pick(5)));
            step(*devices_[pick(kDevices)]);
            // A failed ASSERT in sync() only leaves sync(). Without this check the run would carry
            // on from a half-finished exchange.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    // Rounds in which everybody merges everybody, with each device settling its conflicts in
    // turn and handing the result to all the others at once.
    void settle()
    {
        // Spreads all writes first, so that the conflicts still to come are filed before any
        // device begins to settle.
        allPairs();
        for (auto& device : devices_) {
            // One device settles and passes on its result before the next one starts. If all
            // settled first, two of them could write results for the same message that are
            // concurrent again.
            await(device->messages->resolveConflictsBulk(ConflictMergeStrategy::local));
            for (auto& other : devices_)
                if (other != device)
                    sync(*other, *device);
        }
        // Two rounds are run because dev-0 has finished taking from the others before dev-1
        // starts. What a later device's merge or replay changes reaches dev-0 only in the next
        // round.
        allPairs();
        allPairs();
    }

    // Agreement alone would not do, since devices could agree on a wrong state. So the check also
    // wants no open conflicts and no deleted row that came back.
    void checkConverged()
    {
        // Only the listed columns have to match, and times are not among them. Deleted rows are
        // selected too, so the devices must also agree on what is deleted.
        const QString messageSql = QStringLiteral("SELECT id, conversation_id, role, content, deleted, "
                                                  "pinned, version_vector FROM chat_messages ORDER BY id");
        const QString memorySql = QStringLiteral("SELECT id, summary, tags, importance, deleted, "
                                                 "version_vector FROM important_memories ORDER BY id");
        // Rows as text, so a difference reads as the rows that differ.
        const auto rowsOf = [](SyncDevice& device, const QString& sql) {
            std::vector<std::string> lines;
            for (const SqlRow& row : await(device.db->rawQuery(sql))) {
                QStringList cells;
                // QJsonObject keeps its keys sorted, so {"dev-1":2,"dev-0":1} and
                // {"dev-0":1,"dev-1":2} both come out as {"dev-0":1,"dev-1":2} and compare equal
                // as text.
                for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
                    // The same vector may list its devices in another order.
                    const QString value = it.key() == QLatin1String("version_vector")
                        ? QString::fromUtf8(QJsonDocument::fromJson(it.value().toString().toUtf8())
                                                .toJson(QJsonDocument::Compact))
                        : it.value().toString();
                    cells << it.key() + QLatin1Char('=') + value;
                }
                lines.push_back(cells.join(QLatin1Char(' ')).toStdString());
            }
            return lines;
        };
        const std::vector<std::string> messages = rowsOf(*devices_[0], messageSql);
        const std::vector<std::string> memories = rowsOf(*devices_[0], memorySql);
        // Empty tables would agree as well. With 1,000 operations about 280 create a message, so
        // 50 leaves wide room for chance.
        EXPECT_GT(messages.size(), 50);
        // dev-0 is compared with itself here, which cannot fail, but the conflict and deletion
        // checks below are needed for it too.
        for (auto& device : devices_) {
            SCOPED_TRACE(device->id.toStdString());
            expectSameRows(rowsOf(*device, messageSql), messages);
            expectSameRows(rowsOf(*device, memorySql), memories);
            EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM conflict_records")), 0);
            // What a deletion saw stays deleted; only a version written where it had not been
            // seen (an edit on another device before the deletion reached it) may be live. The
            // same for messages and memory points.
            expectGoneOrUnseen(*device, QStringLiteral("chat_messages"), deletedMessages_);
            expectGoneOrUnseen(*device, QStringLiteral("important_memories"), deletedMemories_);
        }
    }

    // For each deleted id, passes a row that is still marked deleted, or a live one whose vector
    // the deletions do not cover. If the deletions saw {dev-0:3}, a live row at {dev-0:2} fails,
    // while one at {dev-0:2, dev-1:1} passes because dev-1's write was not seen.
    template <typename Device>
    static void expectGoneOrUnseen(
        Device& device, const QString& table, const QHash<QString, VectorClock>& deleted)
    {
        for (auto it = deleted.cbegin(); it != deleted.cend(); ++it) {
            const SqlRows rows = await(device.db->rawQuery(
                QStringLiteral("SELECT deleted, version_vector FROM %1 WHERE id = ?").arg(table),
                { it.key() }));
            // The row must still exist, marked deleted or live, and first() below needs it. A
            // failure ends the check of this table on this device only; checkConverged() goes on.
            ASSERT_EQ(rows.size(), 1) << it.key().toStdString();
            if (rows.first().value(QStringLiteral("deleted")).toInt() == 1)
                continue;
            EXPECT_FALSE(SeenWrites(it.value(), std::nullopt)
                             .covers(VectorClock::parse(
                                 rows.first().value(QStringLiteral("version_vector")).toString())))
                << table.toStdString() << " row came back: " << it.key().toStdString();
        }
    }

    // Names only the rows that differ from the first device's.
    static void expectSameRows(
        const std::vector<std::string>& rows, const std::vector<std::string>& reference)
    {
        // Both directions are needed: a row missing here shows up only in the second loop. A row
        // that differs is named twice, once as each side has it.
        const std::set<std::string> mine(rows.begin(), rows.end());
        const std::set<std::string> theirs(reference.begin(), reference.end());
        for (const std::string& row : mine)
            EXPECT_TRUE(theirs.count(row)) << "only here: " << row;
        for (const std::string& row : theirs)
            EXPECT_TRUE(mine.count(row)) << "only on dev-0: " << row;
    }

    int conflictsFiled() const { return conflictsFiled_; }
    int syncs() const { return syncs_; }

    // Public because the test installs it after building the simulation. Only run() moves it, so
    // settle() works at one fixed time.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000'000);

private:
    // Gives 0 to n - 1. n must be above zero, because 0 - 1 wraps round to the largest quint32.
    quint32 pick(quint32 n) { return std::uniform_int_distribution<quint32>(0, n - 1)(random_); }

    QString conv() { return pick(2) ? QStringLiteral("c1") : QStringLiteral("c0"); }

    template <class T> std::optional<T> any(const QList<T>& list)
    {
        // Keeps pick() from being called with 0. The caller's operation is then skipped, as
        // happens early on when a device has no messages yet.
        if (list.isEmpty())
            return std::nullopt;
        return list[pick(quint32(list.size()))];
    }

    QList<ChatMessage> liveMessages(SyncDevice& d)
    {
        // The conversations are joined before the pick, so each message is equally likely, however
        // unevenly they fill.
        QList<ChatMessage> all = await(d.messages->readAll(QStringLiteral("c0")));
        all += await(d.messages->readAll(QStringLiteral("c1")));
        return all;
    }

    QList<ImportantMemory> liveMemories(SyncDevice& d)
    {
        QList<ImportantMemory> all = await(d.memories->readAll(QStringLiteral("c0")));
        all += await(d.memories->readAll(QStringLiteral("c1")));
        return all;
    }

    // A local change of a stored message by this device, as the app writes one.
    void writeLocal(SyncDevice& d, const ChatMessage& m, ChatMessage::Changes changes)
    {
        changes.updatedAt = clock_->nowUtc();
        changes.deviceId = d.id;
        // Raises only this device's counter above the stored vector, so the write is newer than
        // the row it replaces. If dev-1 and dev-2 both start from {dev-0:1}, they write {dev-0:1,
        // dev-1:1} and {dev-0:1, dev-2:1}, which are concurrent: this is where conflicts come
        // from.
        changes.versionVector = m.versionVector().tick(d.id);
        await(d.messages->insertOrMerge(m.copyWith(changes)));
    }

    void step(SyncDevice& d)
    {
        // The bounds are cumulative. Of 100 rolls, 28 create a message, 20 edit, 8 toggle a pin, 7
        // delete, 7 create a memory, 7 edit one, 3 delete one, 5 settle conflicts and 15 sync.
        const quint32 roll = pick(100);
        if (roll < 28) {
            await(d.messages->insertOrMerge(ChatMessage::create(QStringLiteral("text %1").arg(++made_),
                conv(), d.id, pick(2) ? MessageRole::user : MessageRole::assistant,
                { .id = QStringLiteral("%1-m%2").arg(d.id).arg(made_) })));
        } else if (roll < 48) {
            if (auto m = any(liveMessages(d)))
                writeLocal(d, *m, { .content = QStringLiteral("edit %1 by %2").arg(++made_).arg(d.id) });
        } else if (roll < 56) {
            if (auto m = any(liveMessages(d)))
                writeLocal(d, *m, { .pinned = !m->pinned() });
        } else if (roll < 63) {
            if (auto m = any(liveMessages(d)))
                if (await(d.messages->deleteSingle(m->conversationId(), m->id(), d.id))) {
                    // Reads back the vector that the deletion left on the row, so that the final
                    // check uses what was really stored.
                    const VectorClock deleted = VectorClock::parse(
                        await(d.db->rawQuery(
                                  QStringLiteral("SELECT version_vector FROM chat_messages WHERE id = ?"),
                                  { m->id() }))
                            .first()
                            .first()
                            .toString());
                    // A message can be deleted more than once, for instance after an unseen edit
                    // brought it back. Merging keeps the highest counter per device, and for a
                    // first deletion value() supplies an empty clock.
                    deletedMessages_[m->id()] = deletedMessages_.value(m->id()).merge(deleted);
                }
        } else if (roll < 70) {
            await(d.memories->insertOrMerge(
                ImportantMemory::create(conv(), d.id, QStringLiteral("memory %1").arg(++made_),
                    { QStringLiteral("t") }, 0.5, { .occurredAt = clock_->nowUtc() })));
        } else if (roll < 77) {
            if (auto m = any(liveMemories(d)))
                await(d.memories->insertOrMerge(
                    m->edit(d.id, { .newSummary = QStringLiteral("memory edit %1").arg(++made_) })));
        } else if (roll < 80) {
            if (auto m = any(liveMemories(d))) {
                await(d.memories->deleteMemory(m->id()));
                // Unlike for messages, the vector is the one read before the deletion, so it holds
                // exactly what the deleting device had seen of the memory.
                deletedMemories_[m->id()] = deletedMemories_.value(m->id()).merge(m->versionVector());
            }
        } else if (roll < 85) {
            // The strategy is drawn afresh each time, so two devices may settle the same conflict
            // in different ways before they next meet.
            const ConflictMergeStrategy strategies[] = { ConflictMergeStrategy::local,
                ConflictMergeStrategy::remote, ConflictMergeStrategy::merge };
            await(d.messages->resolveConflictsBulk(strategies[pick(3)]));
        } else {
            SyncDevice& other = *devices_[pick(kDevices)];
            if (&other == &d)
                return;
            // Runs both ways, one after the other: the partner takes this device's state with its
            // own already merged in.
            sync(d, other);
            sync(other, d);
        }
    }

    // Five devices make 5 x 4 = 20 syncs a round. settle() runs three rounds and 20 more syncs
    // between them, 80 in all.
    void allPairs()
    {
        for (auto& a : devices_)
            for (auto& b : devices_)
                if (a != b)
                    sync(*a, *b);
    }

    QHash<QString, ConflictRecord> conflictsOf(SyncDevice& d)
    {
        // Holds one record per message id. A second open record of the same message would replace
        // the first here.
        QHash<QString, ConflictRecord> byId;
        for (const ConflictRecord& c : await(d.messages->readConflicts()))
            byId.insert(c.messageId(), c);
        return byId;
    }

    // `into` takes `from`'s deletion log and snapshot as the cloud path does, then replays.
    void sync(SyncDevice& into, SyncDevice& from)
    {
        ++syncs_;
        // What the merge must file: every snapshot message concurrent with ours that says
        // something else, unless a conflict of that message is open and the snapshot's version
        // is not newer than the one filed.
        const QHash<QString, ConflictRecord> before = conflictsOf(into);
        // Must be read before the merge, which may replace these rows. The forecast below compares
        // them with the other device's rows.
        QHash<QString, ChatMessage> ours;
        for (const ChatMessage& m : await(into.messages->readAllAcrossConversations()))
            ours.insert(m.id(), m);
        QSet<QString> expected;
        for (const ChatMessage& theirs : await(from.messages->readAllAcrossConversations())) {
            // Nothing is due when the message is new here, when one version has seen the other, or
            // when both say the same. {dev-0:2, dev-1:1} and {dev-0:1, dev-1:2} are concurrent,
            // while {dev-0:2, dev-1:2} is newer than either.
            const auto found = ours.constFind(theirs.id());
            if (found == ours.constEnd()
                || theirs.versionVector().compare(found->versionVector()) != ClockRelation::concurrent
                || MessageConflicts::samePayload(*found, theirs))
                continue;
            // With a conflict open, only a version newer than the filed one is filed (again).
            if (const auto open = before.constFind(theirs.id()); open != before.constEnd()
                && theirs.versionVector().compare(open->versionB().versionVector()) != ClockRelation::after)
                continue;
            expected.insert(theirs.id());
        }

        // The stores were opened with a pointer to this log, so the joined deletions are put in
        // place before the snapshot's rows are merged. The other device's log is left as it was.
        KillerFile merged = into.log->current();
        merged.merge(from.log->current());
        merged.trimToLimit();
        await(into.log->replaceWith(merged));
        const MergeReport report = await(into.merger->mergeFromSnapshot(from.writeSnapshot()));
        ASSERT_FALSE(report.error) << report.error->toStdString();

        const QHash<QString, ConflictRecord> after = conflictsOf(into);
        for (const QString& id : std::as_const(expected)) {
            ASSERT_TRUE(after.contains(id)) << "concurrent edit not filed: " << id.toStdString();
        }
        // Kept per device, because several devices may each file the same conflict. On one device
        // a key may appear once in the whole run, even after the conflict was settled.
        QSet<QString>& seen = filed_[into.id];
        for (const ConflictRecord& c : after) {
            // This record was already open with the same two versions before the merge, so it is
            // no new filing.
            if (before.contains(c.messageId()) && key(before.value(c.messageId())) == key(c))
                continue;
            // A new filing is a real difference; a refreshed one keeps the version first filed
            // as its local side, which the row may have moved on from since.
            if (!before.contains(c.messageId()))
                EXPECT_FALSE(MessageConflicts::samePayload(c.versionA(), c.versionB()));
            EXPECT_FALSE(seen.contains(key(c))) << "filed twice: " << key(c).toStdString();
            seen.insert(key(c));
            ++conflictsFiled_;
        }

        // Runs after the conflict checks, so those see what the merge alone filed, and after the
        // merge, so the replay also meets the rows the snapshot brought.
        KillerReplayService replay(into.conversations, into.messages);
        await(replay.replay(&into.log->current(), into.id));
    }

    std::mt19937 random_;
    std::vector<std::unique_ptr<SyncDevice>> devices_;
    // What each message's deletions saw.
    QHash<QString, VectorClock> deletedMessages_;
    // What each deleted memory point's deletions had seen of it.
    QHash<QString, VectorClock> deletedMemories_;
    QHash<QString, QSet<QString>> filed_;
    // Goes into every text made on any device, so two separate edits never carry the same content
    // and always count as a real difference.
    int made_ = 0;
    int conflictsFiled_ = 0;
    int syncs_ = 0;
};

class SyncConvergenceTest : public ::testing::TestWithParam<unsigned> {
protected:
    // A failed ASSERT leaves the test before the reset at the end of its loop. This one keeps the
    // simulation's clock out of later tests.
    void TearDown() override { Clock::setInstance(nullptr); }
};

TEST_P(SyncConvergenceTest, DevicesAgreeAfterRandomEditsAndExchanges)
{
    const bool longRun = qEnvironmentVariableIntValue("MORROWICK_LONG_CONVERGENCE") == 1;
    // MORROWICK_CONVERGENCE_ROUND=n replays one round of the long run on its own.
    const int only = qEnvironmentVariableIsSet("MORROWICK_CONVERGENCE_ROUND")
        ? qEnvironmentVariableIntValue("MORROWICK_CONVERGENCE_ROUND")
        : -1;
    const int rounds = longRun ? 10 : 1;
    for (int r = 0; r < rounds; ++r) {
        if (only >= 0 && r != only)
            continue;
        // Parameter 7 gives seed 7000 for the short run and 7000 to 7009 for the long one.
        const unsigned seed = GetParam() * 1000 + unsigned(r);
        SCOPED_TRACE(seed);
        const QString root = QDir(TestHomeListener::home()).filePath(QStringLiteral("seed-%1").arg(seed));
        Simulation simulation(root, seed);
        // Has to be in place before run(), so that the code under test and the simulation's own
        // writes share one time.
        Clock::setInstance(simulation.clock_);
        simulation.run(longRun ? 3000 : 1000);
        ASSERT_FALSE(HasFatalFailure());
        simulation.settle();
        ASSERT_FALSE(HasFatalFailure());
        simulation.checkConverged();
        // A run that filed no conflict would converge without having tested how conflicts are
        // filed and settled.
        EXPECT_GT(simulation.conflictsFiled(), 0);
        Clock::setInstance(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergenceTest, ::testing::Values(7u));

} // namespace
