// Two paired devices, each pressing "立即同步" on its own while the other only runs: a sync asked
// for on either device reaches the other, and nothing a device starts meanwhile cuts a snapshot
// that is arriving.

#include "sync/engine/engine_fixture.h"
#include "sync/engine/held_sends.h"

namespace {

using namespace std::chrono_literals;

bool reportedFailure(const EngineDevice& device, const QString& about)
{
    return std::any_of(device.reports.begin(), device.reports.end(),
        [&](const PeerSyncState& s) { return s.deviceId == about && s.status == PeerSyncStatus::failed; });
}

class EitherSideTest : public EngineTest {
protected:
    // Both apps were started: each ran its launch sync, and both stay on the signalling server.
    bool launchBoth()
    {
        await(b->engine->start());
        if (!waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s))
            return false;
        await(a->engine->start());
        return a->waitSettled(b->id()) && b->waitSettled(a->id());
    }

    // The merge this device reported about the other, when its sync with it ended in one.
    static ::testing::AssertionResult mergedWith(const EngineDevice& device, const EngineDevice& other)
    {
        const std::optional<PeerSyncState> state = device.settled(other.id());
        if (state && state->status == PeerSyncStatus::synced
            && state->info.value_or(QString()).startsWith(QStringLiteral("已合并对端快照：")))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << device.id().toStdString() << " about " << other.id().toStdString() << ":\n"
            << device.describe().toStdString();
    }
};

TEST_F(EitherSideTest, ASyncAskedForOnEitherDeviceReachesTheOther)
{
    struct Order {
        const char* name;
        bool aFirst;
    };
    for (const Order& order : { Order { "B asks first", false }, Order { "A asks first", true } }) {
        SCOPED_TRACE(order.name);
        restart();
        buildBoth();
        ASSERT_TRUE(launchBoth()) << a->describe().toStdString() << b->describe().toStdString();
        QStringList expected;
        EngineDevice* const turns[] = { order.aFirst ? a.get() : b.get(), order.aFirst ? b.get() : a.get() };
        int round = 0;
        for (EngineDevice* asking : turns) {
            EngineDevice* other = asking == a.get() ? b.get() : a.get();
            SCOPED_TRACE(asking->id().toStdString() + " presses 立即同步");
            ++round;
            for (EngineDevice* device : { a.get(), b.get() }) {
                const QString id = device->id() + QStringLiteral("-r%1").arg(round);
                device->addMessage(QStringLiteral("c-") + device->id(), id, QStringLiteral("new on ") + id);
                expected << id;
            }
            expected.sort();
            a->reports.clear();
            b->reports.clear();

            // Only the asking device's user does anything.
            await(asking->engine->syncNow());
            ASSERT_TRUE(asking->waitSettled(other->id()) && other->waitSettled(asking->id()))
                << asking->describe().toStdString() << other->describe().toStdString();
            EXPECT_TRUE(mergedWith(*asking, *other));
            EXPECT_TRUE(mergedWith(*other, *asking));
            EXPECT_EQ(asking->liveMessages(), expected);
            EXPECT_EQ(other->liveMessages(), expected);
        }
    }
}

// A snapshot from A arrives on the connection A dialled, held half-way; meanwhile one of the two
// devices starts something that used to clean up. The arriving snapshot is left alone and the
// sync ends merged on both.
TEST_F(EitherSideTest, NothingButItsConnectionEndsAnArrivingSnapshot)
{
    struct Case {
        const char* name;
        // Acts on the receiving device B or the sending device A.
        std::function<void(EngineDevice& receiver, EngineDevice& sender)> act;
    };
    const Case cases[] = {
        { "立即同步 on the receiving device",
            [](EngineDevice& b, EngineDevice&) { await(b.engine->syncNow()); } },
        { "pairing a third device on the receiving device",
            [](EngineDevice& b, EngineDevice&) {
                b.paired->devices.append(PairedDevice {
                    QStringLiteral("dev-c"), QStringLiteral("C"), QDateTime::currentDateTimeUtc() });
                await(b.engine->syncNow());
            } },
        { "the receiving device's launch sync",
            [](EngineDevice& b, EngineDevice&) { await(b.engine->start()); } },
        { "the receiving device asks to be dialled",
            [](EngineDevice& b, EngineDevice& a) { await(b.engine->transport().dialIfInitiator(a.id())); } },
        { "立即同步 on the sending device",
            [](EngineDevice&, EngineDevice& a) { await(a.engine->syncNow()); } },
        { "the sending device's launch sync",
            [](EngineDevice&, EngineDevice& a) { await(a.engine->start()); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Big enough for A's snapshot to go out in more than one group of chunks.
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a-big"), QString(700'000, QLatin1Char('x')));
        b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
        auto held = std::make_shared<HeldSends>();
        a->sendPause = held->pause();
        buildBoth();
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        await(a->engine->syncNow());
        ASSERT_TRUE(waitUntil(
            [&] { return held->reached && b->engine->transport().hasPartialTransfer(a->id()); }, 30s))
            << a->describe().toStdString() << b->describe().toStdString();

        c.act(*b, *a);
        pumpEvents(300ms);
        held->holding = false;

        ASSERT_TRUE(waitUntil([&] { return mergedWith(*b, *a) && mergedWith(*a, *b); }, 60s))
            << a->describe().toStdString() << b->describe().toStdString();
        EXPECT_FALSE(reportedFailure(*b, a->id())) << b->describe().toStdString();
        EXPECT_FALSE(reportedFailure(*a, b->id())) << a->describe().toStdString();
        const QStringList both { QStringLiteral("a-big"), QStringLiteral("b1") };
        EXPECT_EQ(a->liveMessages(), both);
        EXPECT_EQ(b->liveMessages(), both);
    }
}

} // namespace
