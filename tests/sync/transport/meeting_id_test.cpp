// A device id is no secret: exports carry it and a shown code's first dialler hears it. Paired
// devices therefore meet at random meeting ids that only a proven channel ever carries; whoever
// holds "MW-<device id>" of either device learns no address of theirs and keeps neither off the
// server.

#include "transport_fixture.h"

#include "support/raw_signaling_client.h"
#include "sync/meeting_book.h"

#include <QDeadlineTimer>

namespace {

using namespace std::chrono_literals;

class MeetingIdTest : public TransportTest {
protected:
    // A book that knows the device's paired list, as the program's does.
    static std::shared_ptr<MemoryMeetingBook> bookOf(TransportDevice& device)
    {
        return std::make_shared<MemoryMeetingBook>([&device] { return QStringList(device.paired.values()); });
    }

    void make(TransportDevice& device, std::shared_ptr<MeetingBook> book)
    {
        PeerTransport::Options o = options();
        o.meetings = std::move(book);
        TransportTest::make(device, std::move(o));
    }

    // Both transports go, as when both programs close; their books stay.
    void closeBoth()
    {
        for (TransportDevice* device : { &a, &b }) {
            await(device->transport->dispose());
            device->channel.reset();
            device->transport.reset();
            device->opened.clear();
            device->snapshots.clear();
        }
        pumpEvents(50ms);
    }

    RawSignalingClient& stranger(const QString& id)
    {
        // The server lets an id go only once it saw the websocket of its last holder close: the
        // row before may still hold it for a moment, as long as the machine takes to notice.
        const QDeadlineTimer giveUp(std::chrono::seconds(30));
        while (!giveUp.hasExpired()) {
            auto client = std::make_unique<RawSignalingClient>(server.port(), id);
            waitUntil([&] { return client->countOf("OPEN") + client->countOf("ID-TAKEN") > 0; }, 10s);
            if (client->countOf("OPEN") > 0) {
                strangers.push_back(std::move(client));
                return *strangers.back();
            }
            client.reset();
            pumpEvents(100ms);
        }
        ADD_FAILURE() << id.toStdString() << " was never free";
        strangers.push_back(std::make_unique<RawSignalingClient>(server.port(), id));
        return *strangers.back();
    }

    // A sync's worth of data crosses in both directions on the open channels.
    void expectDataCrosses()
    {
        const QByteArray there(70'000, 'a');
        const QByteArray back(5'000, 'b');
        await(a.transport->sendSnapshotExchange(a.channel, there));
        await(b.transport->sendSnapshotExchange(b.channel, back));
        ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1 && a.snapshots.size() == 1; }, 15s));
        EXPECT_TRUE(b.snapshots[0] == there);
        EXPECT_TRUE(a.snapshots[0] == back);
    }

    std::vector<std::unique_ptr<RawSignalingClient>> strangers;
};

// Two devices paired in the old form sync once in it and move to meeting ids on the way; from
// then on a stranger who took "MW-<device id>" of both, before either came online, receives
// nothing and holds nobody up.
TEST_F(MeetingIdTest, AStrangerHoldingBothOldFormIdsLearnsNoAddressAndBlocksNoSync)
{
    const auto bookA = bookOf(a);
    const auto bookB = bookOf(b);
    make(a, bookA);
    make(b, bookB);
    ASSERT_TRUE(connectAB());
    ASSERT_TRUE(waitUntil(
        [&] { return bookA->recordOf(b.deviceId).moved() && bookB->recordOf(a.deviceId).moved(); }));
    expectDataCrosses();
    EXPECT_EQ(bookA->recordOf(b.deviceId).meetingId, await(bookB->ownMeetingId()));
    EXPECT_EQ(bookB->recordOf(a.deviceId).meetingId, await(bookA->ownMeetingId()));
    // Nothing of the move reached the engine.
    EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty()) << (a.errors + b.errors).join('|').toStdString();
    EXPECT_EQ(a.receivedOf("snapshot_exchange"), a.received.size());
    EXPECT_EQ(b.receivedOf("snapshot_exchange"), b.received.size());
    closeBoth();

    // A stranger takes B's old-form id while B is offline, or both devices' before either comes
    // online. A syncs first and dials B, then B comes online and they sync.
    for (const bool holdsBoth : { false, true }) {
        SCOPED_TRACE(holdsBoth ? "both ids held" : "the offline device's id held");
        strangers.clear();
        RawSignalingClient& holdsB = stranger(QStringLiteral("MW-dev-b"));
        if (holdsBoth)
            stranger(QStringLiteral("MW-dev-a"));
        make(a, bookA);
        await(a.transport->dialIfInitiator(b.deviceId));
        // B is offline: the sync fails as soon as the server says nobody is there, unless
        // someone answers in its place.
        ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty() || holdsB.addressFrames() > 0; }, 15s));
        EXPECT_EQ(a.unreached, QStringList { QStringLiteral("dev-b: ") + PeerTransport::offlineText() });
        EXPECT_TRUE(a.errors.isEmpty()) << a.errors.join('|').toStdString();
        a.unreached.clear();
        make(b, bookB);
        ASSERT_TRUE(connectAB());
        expectDataCrosses();
        pumpEvents(500ms);
        for (const auto& held : strangers) {
            EXPECT_EQ(held->frames().size(), 1) << held->id().toStdString() << ": its OPEN only";
        }
        EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty())
            << (a.errors + b.errors).join('|').toStdString();
        EXPECT_FALSE(a.transport->hasOldFormPeer());
        EXPECT_FALSE(b.transport->hasOldFormPeer());
        closeBoth();
    }
}

// A transport that keeps no meeting book (as builds before meeting ids) and one that does: they
// keep syncing in the old form, whichever of them dials, and nothing of the new one's reaches
// the other's engine. (Builds that know no challenge get nothing at all: IdHolderTest.)
TEST_F(MeetingIdTest, AnEarlierBuildKeepsSyncingInTheOldForm)
{
    for (const bool olderDials : { false, true }) {
        SCOPED_TRACE(olderDials ? "the earlier build dials" : "the earlier build is dialled");
        startAfresh();
        TransportDevice& older = olderDials ? a : b;
        TransportDevice& newer = olderDials ? b : a;
        const auto book = bookOf(newer);
        make(older, nullptr);
        make(newer, book);
        ASSERT_TRUE(connectAB());
        expectDataCrosses();
        pumpEvents(300ms);
        EXPECT_TRUE(older.errors.isEmpty()) << older.errors.join('|').toStdString();
        EXPECT_TRUE(newer.errors.isEmpty()) << newer.errors.join('|').toStdString();
        EXPECT_EQ(book->recordOf(older.deviceId), MeetingRecord {});
        EXPECT_TRUE(newer.transport->hasOldFormPeer());
    }
}

// A "meeting" message is read only from a proven end, and one that is not exactly what the
// transport writes is reported and changes nothing kept.
TEST_F(MeetingIdTest, AMalformedMeetingMessageChangesNothing)
{
    const auto bookA = bookOf(a);
    const auto bookB = bookOf(b);
    make(a, bookA);
    make(b, bookB);
    ASSERT_TRUE(connectAB());
    ASSERT_TRUE(waitUntil(
        [&] { return bookA->recordOf(b.deviceId).moved() && bookB->recordOf(a.deviceId).moved(); }));
    const MeetingRecord kept = bookA->recordOf(b.deviceId);
    const std::string other = kept.meetingId.toStdString();
    const std::string ours = await(bookA->ownMeetingId()).toStdString();
    const Json base { { "type", "meeting" }, { "meetingId", other }, { "holds", ours },
        { "confirmed", true } };
    const auto with = [&](const char* key, Json value) {
        Json message = base;
        if (value.is_discarded())
            message.erase(key);
        else
            message[key] = std::move(value);
        return message;
    };
    const struct {
        const char* what;
        Json message;
    } cases[] = {
        { "no meeting id", with("meetingId", Json(Json::value_t::discarded)) },
        { "a meeting id that is a number", with("meetingId", 7) },
        { "a short meeting id", with("meetingId", "abc") },
        { "upper-case digits", with("meetingId", QString::fromStdString(other).toUpper().toStdString()) },
        { "not hexadecimal", with("meetingId", std::string(32, 'z')) },
        { "a meeting id of 900 KiB", with("meetingId", std::string(900 * 1024, 'a')) },
        { "holds that is no meeting id", with("holds", "MW-dev-a") },
        { "holds that is null", with("holds", nullptr) },
        { "no confirmed", with("confirmed", Json(Json::value_t::discarded)) },
        { "confirmed as text", with("confirmed", "true") },
    };
    int reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        await(b.channel->send(c.message));
        ++reported;
        ASSERT_TRUE(waitUntil([&] { return a.errors.size() == reported; }, 10s));
        EXPECT_EQ(a.errors.last(),
            QStringLiteral("dev-b: ") + PeerTransport::parseFailedPrefix()
                + QStringLiteral("会面编号格式不正确"));
        EXPECT_EQ(bookA->recordOf(b.deviceId), kept);
    }
    EXPECT_TRUE(a.received.isEmpty());
}

} // namespace
