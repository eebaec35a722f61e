// A merge is "synced" on a device only once both halves are in: the other device's snapshot
// merged here, and its word that it merged this device's. One device goes away while this
// device's large snapshot is still on its way: this device, which merged the other's small one
// already, does not claim the other holds its data; the next sync brings both together.

#include "sync/engine/engine_fixture.h"
#include "sync/engine/held_sends.h"

#include "sync/merge_confirmation.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

bool anySynced(const EngineDevice& device, const QString& other)
{
    return std::any_of(device.reports.begin(), device.reports.end(),
        [&](const PeerSyncState& s) { return s.deviceId == other && s.status == PeerSyncStatus::synced; });
}

bool mergedTheOthers(const EngineDevice& device, const QString& other)
{
    return std::any_of(device.reports.begin(), device.reports.end(), [&](const PeerSyncState& s) {
        return s.deviceId == other && s.info.value_or(QString()).startsWith(QStringLiteral("已合并对端"));
    });
}

TEST_F(EngineTest, AMergeIsSyncedOnlyOnceTheOtherDeviceMergedThisOnesSnapshot)
{
    struct Case {
        const char* name;
        // The device with much to send is A (it dials and decides) or B.
        bool sendingIsA;
    };
    const Case cases[] = {
        { "the dialling device sends much, the one dialled goes", true },
        { "the dialled device sends much, the dialler goes", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        EngineDevice& sending = c.sendingIsA ? *a : *b;
        EngineDevice& going = c.sendingIsA ? *b : *a;
        // Big enough for its snapshot to go out in more than one group of chunks.
        sending.addMessage(QStringLiteral("c1"), QStringLiteral("big"), QString(700'000, QLatin1Char('x')));
        going.addMessage(QStringLiteral("c2"), QStringLiteral("small"), QStringLiteral("from the other"));
        auto held = std::make_shared<HeldSends>();
        sending.sendPause = held->pause();
        buildBoth();
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        await(a->engine->syncNow());
        // The other's snapshot is merged here, and ours has only begun to arrive there.
        ASSERT_TRUE(waitUntil(
            [&] {
                return held->reached && going.engine->transport().hasPartialTransfer(sending.id())
                    && mergedTheOthers(sending, going.id());
            },
            30s))
            << sending.describe().toStdString() << going.describe().toStdString();
        EXPECT_FALSE(anySynced(sending, going.id())) << sending.describe().toStdString();
        EXPECT_EQ(sending.reports.last().info, MergeConfirmation::awaitingText())
            << sending.describe().toStdString();

        // The other device is gone before the rest of our snapshot reaches it: its channel ends
        // while the rest still waits to go out.
        await(going.engine->dispose());
        ASSERT_TRUE(sending.waitSettled(going.id(), 30s)) << sending.describe().toStdString();
        held->holding = false;
        EXPECT_EQ(sending.settled(going.id())->error, MergeConfirmation::notDeliveredText())
            << sending.describe().toStdString();
        EXPECT_FALSE(anySynced(sending, going.id())) << sending.describe().toStdString();
        EXPECT_EQ(going.liveMessages(), QStringList { QStringLiteral("small") });

        // The other device is back: the next sync brings both together, and both say so.
        going.engine.reset();
        a->reports.clear();
        b->reports.clear();
        going.build(server.port());
        ASSERT_TRUE(syncBoth());
        for (EngineDevice* device : { a.get(), b.get() }) {
            const QString other = device == a.get() ? b->id() : a->id();
            EXPECT_EQ(device->settled(other)->status, PeerSyncStatus::synced)
                << device->describe().toStdString();
            EXPECT_TRUE(device->infoOrError(other).startsWith(QStringLiteral("已合并对端快照：")))
                << device->describe().toStdString();
            EXPECT_EQ(
                device->liveMessages(), (QStringList { QStringLiteral("big"), QStringLiteral("small") }));
        }
    }
}

} // namespace
