// Tombstones whose times no clock of the user's devices could have given, sent by a paired
// device over the real transport.

#include "sync/engine/engine_fixture.h"

#include "base/clock.h"
#include "data/deletion_log/log_merge.h"
#include "support/qt_printers.h"

#include <atomic>

namespace {

using namespace std::chrono_literals;

// The system's time, moved on by the test when it says so.
class SteppedClock : public Clock {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch() + shiftMs_; }
    qint64 nowMicros() const override { return nowMs() * 1000; }
    void stepMs(qint64 ms) { shiftMs_ += ms; }

private:
    std::atomic<qint64> shiftMs_ { 0 };
};

constexpr qint64 kYear3000Ms = 32503680000000;

class DeletionLogTimesTest : public EngineTest {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        Clock::setInstance(nullptr);
    }

    static KillerRecord conversationGone(const QString& id, qint64 at)
    {
        return KillerRecord(QStringLiteral("conversation"), id, std::nullopt, at);
    }

    // The time of the tombstone of conversation `id` in `device`'s live log.
    static std::optional<qint64> tombstoneOf(const EngineDevice& device, const QString& id)
    {
        for (const KillerRecord& r : device.data->log->current().records())
            if (r.isConversation() && r.conversationId() == id)
                return r.deletedAt();
        return std::nullopt;
    }

    static bool holds(const EngineDevice& device, const QString& conversation)
    {
        return await(device.data->conversations->get(conversation)).has_value();
    }

    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
};

TEST_F(DeletionLogTimesTest, AMergedTombstoneIsDatedAfterZeroAndAtMostTheSkewAhead)
{
    // B's log came from elsewhere (a device whose clock was far off, or a hand-made cloud log):
    // x deleted in the year 3000, z at 0, y a few minutes ahead of this clock. B took it in as
    // every log from elsewhere is taken in, by a merge; what B then records stays as recorded.
    for (const QString& id : { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") })
        a->addMessage(id, id + QStringLiteral("1"), QStringLiteral("held by a"));
    const qint64 start = clock->nowMs();
    const qint64 yAt = start + 5 * 60 * 1000;
    const KillerFile fromElsewhere({ conversationGone(QStringLiteral("x"), kYear3000Ms),
        conversationGone(QStringLiteral("z"), 0), conversationGone(QStringLiteral("y"), yAt) });
    await(b->data->log->replaceWith(LogMerge::merged(KillerFile(), fromElsewhere, 0)));
    buildBoth();

    ASSERT_TRUE(syncBoth());
    // The deletions of x and y are real: what A held goes. A tombstone without a time is none.
    EXPECT_FALSE(holds(*a, QStringLiteral("x")));
    EXPECT_FALSE(holds(*a, QStringLiteral("y")));
    EXPECT_TRUE(holds(*a, QStringLiteral("z")));
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("z1") });
    const qint64 after = clock->nowMs();
    for (EngineDevice* device : { a.get(), b.get() }) {
        SCOPED_TRACE(device->id().toStdString());
        const std::optional<qint64> x = tombstoneOf(*device, QStringLiteral("x"));
        ASSERT_TRUE(x);
        EXPECT_GE(*x, start + KillerFile::kClockSkewMs);
        EXPECT_LE(*x, after + KillerFile::kClockSkewMs);
        EXPECT_EQ(tombstoneOf(*device, QStringLiteral("y")), yAt);
        EXPECT_FALSE(tombstoneOf(*device, QStringLiteral("z")));
    }

    // An hour on, A imports x again. The next sync leaves it: the tombstone is older than it.
    clock->stepMs(60 * 60 * 1000);
    a->addMessage(QStringLiteral("x"), QStringLiteral("x2"), QStringLiteral("imported again"));
    a->reports.clear();
    b->reports.clear();
    ASSERT_TRUE(syncBoth());
    EXPECT_TRUE(holds(*a, QStringLiteral("x")));
    EXPECT_TRUE(holds(*b, QStringLiteral("x")));
    EXPECT_EQ(a->liveMessages(), (QStringList { QStringLiteral("x2"), QStringLiteral("z1") }));
    EXPECT_EQ(b->liveMessages(), a->liveMessages());
}

TEST_F(DeletionLogTimesTest, AnOverwriteKeepsTheSendersLogWithinTheSameTimes)
{
    a->addMessage(QStringLiteral("k"), QStringLiteral("k1"), QStringLiteral("kept"));
    await(a->data->log->replaceWith(KillerFile({ conversationGone(QStringLiteral("x"), kYear3000Ms),
        conversationGone(QStringLiteral("z"), 0), conversationGone(QStringLiteral("n"), -5) })));
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::remoteWins;
    const qint64 start = clock->nowMs();
    buildBoth();

    ASSERT_TRUE(syncBoth());
    ASSERT_EQ(b->infoOrError(a->id()), SyncEngine::overwrittenText());
    EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("k1") });
    ASSERT_EQ(b->data->log->current().size(), 1);
    const std::optional<qint64> x = tombstoneOf(*b, QStringLiteral("x"));
    ASSERT_TRUE(x);
    EXPECT_GE(*x, start + KillerFile::kClockSkewMs);
    EXPECT_LE(*x, clock->nowMs() + KillerFile::kClockSkewMs);
}

} // namespace
