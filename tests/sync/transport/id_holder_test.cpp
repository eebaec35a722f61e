// Whoever holds a peer id a paired device may be met at (a device removed from the pairing, the
// signalling server's operator, a stranger on the old form "MW-<device id>", an earlier build
// that knows no challenge) is sent a challenge and nothing more: no offer, no answer, no
// candidate, and no id of either device that outlives the sync, so it can neither flood nor take
// one. A device whose meeting id is held elsewhere moves to a new one, and the two devices still
// meet, whichever of them acts.

#include "transport_fixture.h"

#include "peer_rtc/rtc_peer_connection.h"
#include "support/raw_signaling_client.h"
#include "support/scripted_signaling_server.h"
#include "sync/meeting_book.h"
#include "sync/transport/challenge_messages.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

namespace {

using namespace std::chrono_literals;
namespace notes = challenge_messages;

// Someone registered at a peer id. With a key it answers every challenge that reaches it as a
// device would that holds that key (a removed device holds its own, old, pair secret); without
// one it stays silent, as an earlier build does, or says it knows no such pairing.
class IdHolder {
public:
    IdHolder(int port, const QString& id, QByteArray key = {}, bool sayUnknown = false)
        : client_(port, id)
        , key_(std::move(key))
    {
        QObject::connect(
            &client_, &RawSignalingClient::received, &client_, [this, sayUnknown](const Json& frame) {
                const Json payload = frame.value("payload", Json());
                const std::optional<notes::Challenge> challenge = notes::Challenge::fromPayload(payload);
                if ((key_.isEmpty() && !sayUnknown) || frame.value("type", std::string()) != "OFFER"
                    || !challenge)
                    return;
                const QString src = QString::fromStdString(frame.value("src", std::string()));
                notes::Answer answer { challenge->nonce, notes::freshNonce(), notes::Answer::State::sync,
                    {} };
                if (key_.isEmpty())
                    answer = notes::Answer::unknown(challenge->nonce);
                else
                    answer.proof = notes::Answer::proofOf(key_, { "dev-z", "dev-a", client_.id(), src },
                        answer.challenge, answer.nonce, answer.state);
                client_.send(Json {
                    { "type", "OFFER" }, { "dst", src.toStdString() }, { "payload", answer.toPayload() } });
            });
    }

    bool waitOpen() { return client_.waitOpen(); }
    RawSignalingClient& client() { return client_; }
    const QString& id() const { return client_.id(); }

private:
    RawSignalingClient client_;
    QByteArray key_;
};

class IdHolderTest : public TransportTest {
protected:
    static std::shared_ptr<MemoryMeetingBook> bookOf(TransportDevice& device)
    {
        return std::make_shared<MemoryMeetingBook>([&device] { return QStringList(device.paired.values()); });
    }

    PeerTransport::Options optionsWith(std::shared_ptr<MeetingBook> book) const
    {
        PeerTransport::Options o = options();
        o.meetings = std::move(book);
        o.challengeTimeout = 3s;
        return o;
    }

    void online(TransportDevice& device, const std::shared_ptr<MeetingBook>& book)
    {
        make(device, optionsWith(book));
        // Where it is met, at least; the old form may be someone else's.
        await(device.transport->ensurePeer());
        ASSERT_TRUE(device.transport->hasPeer());
    }

    void offline(TransportDevice& device)
    {
        if (!device.transport)
            return;
        await(device.transport->dispose());
        device.channel.reset();
        device.transport.reset();
        device.opened.clear();
        device.snapshots.clear();
        pumpEvents(50ms);
    }

    // `actor` syncs with the other: true when a channel opened on both and a snapshot crossed.
    // The other, when it is the one that dials, does what its engine does when asked.
    bool syncFrom(TransportDevice& actor, TransportDevice& other)
    {
        actor.opened.clear();
        other.opened.clear();
        other.dialRequests.clear();
        if (!await(actor.transport->dialIfInitiator(other.deviceId)))
            return false;
        if (other.deviceId < actor.deviceId) {
            if (!waitUntil([&] { return !other.dialRequests.isEmpty(); }, 20s))
                return false;
            if (!await(other.transport->dialIfInitiator(actor.deviceId)))
                return false;
        }
        if (!waitUntil([&] { return !actor.opened.isEmpty() && !other.opened.isEmpty(); }, 20s))
            return false;
        const QByteArray bytes(20'000, 's');
        await(actor.transport->sendSnapshotExchange(actor.channel, bytes));
        return waitUntil([&] { return !other.snapshots.isEmpty() && other.snapshots.last() == bytes; }, 15s);
    }

    // Both online with their books, one sync: from then on they meet at meeting ids.
    void meetOnce()
    {
        online(a, bookA);
        online(b, bookB);
        ASSERT_TRUE(syncFrom(a, b));
        ASSERT_TRUE(waitUntil(
            [&] { return bookA->recordOf(b.deviceId).moved() && bookB->recordOf(a.deviceId).moved(); }));
        offline(a);
        offline(b);
    }

    IdHolder& hold(const QString& id, QByteArray key = {})
    {
        holders.push_back(std::make_unique<IdHolder>(server.port(), id, std::move(key)));
        EXPECT_TRUE(holders.back()->waitOpen()) << id.toStdString();
        return *holders.back();
    }

    QString meetingPeerOf(const std::shared_ptr<MemoryMeetingBook>& book)
    {
        return MeetingBook::peerIdFor(await(book->ownMeetingId()));
    }

    // Every peer id the holders heard from.
    QStringList heardFrom() const
    {
        QStringList sources;
        for (const auto& holder : holders)
            for (const Json& frame : holder->client().frames())
                if (const QString src = QString::fromStdString(frame.value("src", std::string()));
                    !src.isEmpty() && !sources.contains(src))
                    sources << src;
        return sources;
    }

    // Registers `id` as someone else would, once the server let go of it: false when it stays
    // held. `sayUnknown`: it answers a challenge as one of no pairing it knows. Tried again for a
    // time, not a number of times: how soon the server notices a close depends on the machine.
    bool take(const QString& id, bool sayUnknown = false)
    {
        const QDeadlineTimer giveUp(std::chrono::seconds(30));
        while (!giveUp.hasExpired()) {
            auto client = std::make_unique<IdHolder>(server.port(), id, QByteArray(), sayUnknown);
            waitUntil(
                [&] { return client->client().countOf("OPEN") + client->client().countOf("ID-TAKEN") > 0; },
                10s);
            if (client->client().countOf("OPEN") > 0) {
                holders.push_back(std::move(client));
                return true;
            }
            client.reset();
            pumpEvents(200ms);
        }
        return false;
    }

    // The holders take every id they heard from, and neither device is kept off the server by
    // it: each comes back where it was, and the two still sync.
    void expectHoldersCanTakeNothingOfOurs()
    {
        const QStringList lasting { QStringLiteral("MW-dev-a"), QStringLiteral("MW-dev-b"),
            meetingPeerOf(bookA), meetingPeerOf(bookB) };
        const QStringList sources = heardFrom();
        for (const QString& src : sources) {
            SCOPED_TRACE(src.toStdString());
            EXPECT_FALSE(lasting.contains(src));
            EXPECT_TRUE(take(src)) << "still held after the sync";
        }
        const QString meetA = meetingPeerOf(bookA);
        const QString meetB = meetingPeerOf(bookB);
        offline(a);
        offline(b);
        online(a, bookA);
        online(b, bookB);
        EXPECT_EQ(meetingPeerOf(bookA), meetA);
        EXPECT_EQ(meetingPeerOf(bookB), meetB);
        EXPECT_TRUE(syncFrom(a, b))
            << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        expectHoldersGotNothing();
    }

    void expectHoldersGotNothing()
    {
        for (const auto& holder : holders) {
            SCOPED_TRACE(holder->id().toStdString());
            EXPECT_EQ(holder->client().addressFrames(), 0);
            EXPECT_EQ(holder->client().notesOf("challenge_proof"), 0);
        }
    }

    // Two new devices, paired, with books of their own, and nobody holding anything yet: the
    // next row of a table.
    void startRow()
    {
        startAfresh();
        holders.clear();
        oneUseSeen.clear();
        oneUseTaken.clear();
        bookA = bookOf(a);
        bookB = bookOf(b);
    }

    // Takes `id` as soon as the server lets go of it, without waiting here: a stranger who
    // answers every challenge that reaches it as one of no pairing it knows.
    void takeAtOnce(const QString& id)
    {
        auto client = std::make_unique<IdHolder>(server.port(), id, QByteArray(), true);
        IdHolder* trying = client.get();
        QObject::connect(&trying->client(), &RawSignalingClient::received, &trying->client(),
            [this, trying, id](const Json& frame) {
                if (frame.value("type", std::string()) != "ID-TAKEN")
                    return;
                // Still held a moment longer by the device that left it: tried again at once.
                QTimer::singleShot(10ms, &watch, [this, trying, id] {
                    std::erase_if(holders, [trying](const auto& held) { return held.get() == trying; });
                    takeAtOnce(id);
                });
            });
        holders.push_back(std::move(client));
    }

    // Watches both devices' registrations of a sync's own and takes each the moment it is left.
    void takeEachOneUseIdAsItIsLeft()
    {
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, &watch, [this] {
            QStringList held;
            for (const auto& [device, other] : { std::pair { &a, &b }, std::pair { &b, &a } })
                if (device->transport)
                    held << device->transport->oneUsePeerId(other->deviceId);
            held.removeAll(QString());
            for (const QString& id : std::as_const(held))
                if (!oneUseSeen.contains(id))
                    oneUseSeen << id;
            for (const QString& id : std::as_const(oneUseSeen))
                if (!held.contains(id) && !oneUseTaken.contains(id)) {
                    oneUseTaken << id;
                    takeAtOnce(id);
                }
        });
        watch.start();
    }

    // Every one-use id seen is held by a holder now.
    bool allTaken()
    {
        return waitUntil(
            [&] {
                for (const QString& id : std::as_const(oneUseTaken)) {
                    const bool open = std::any_of(holders.begin(), holders.end(), [&id](const auto& holder) {
                        return holder->id() == id && holder->client().countOf("OPEN") > 0;
                    });
                    if (!open)
                        return false;
                }
                return true;
            },
            20s);
    }

    std::shared_ptr<MemoryMeetingBook> bookA = bookOf(a);
    std::shared_ptr<MemoryMeetingBook> bookB = bookOf(b);
    std::vector<std::unique_ptr<IdHolder>> holders;
    QTimer watch;
    QStringList oneUseSeen;
    QStringList oneUseTaken;
};

// Each holder takes its id while B is away; then each device comes online and syncs, one acting
// at a time, each in turn, twice. Every sync meets the real device, and the holder receives a
// challenge at most.
TEST_F(IdHolderTest, WhoeverHoldsAnIdGetsNothingAndTheDevicesStillMeet)
{
    struct Row {
        const char* name;
        // Readies the devices (both offline after) and takes the id: the holder of the row.
        std::function<void()> story;
        // Who syncs first: every later round alternates.
        bool aFirst;
    };
    const Row rows[] = {
        { "a removed device on the meeting id B left",
            [this] {
                meetOnce();
                const QString left = meetingPeerOf(bookB);
                // B removed the device that knew it there, and moved.
                await(bookB->move());
                hold(left, QByteArray(32, '\x66'));
            },
            true },
        { "the server's operator on B's meeting id while B is away",
            [this] {
                meetOnce();
                hold(meetingPeerOf(bookB), QByteArray(32, '\x13'));
            },
            true },
        { "the same, B acting first",
            [this] {
                meetOnce();
                hold(meetingPeerOf(bookB), QByteArray(32, '\x13'));
            },
            false },
        { "a stranger on B's old form before the pair ever met at meeting ids",
            [this] { hold(QStringLiteral("MW-dev-b"), QByteArray(32, '\x21')); }, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        row.story();
        online(b, bookB);
        online(a, bookA);
        bool aActs = row.aFirst;
        for (int round = 0; round < 3; ++round, aActs = !aActs) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(aActs ? syncFrom(a, b) : syncFrom(b, a))
                << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
            pumpEvents(200ms);
        }
        expectHoldersGotNothing();
        EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty())
            << (a.errors + b.errors).join('|').toStdString();
        // Whoever holds B's way in, B is found where it moved to, and neither listens any
        // longer where the other looked for it while it did not know.
        EXPECT_EQ(bookA->recordOf(b.deviceId).meetingId, await(bookB->ownMeetingId()));
        EXPECT_FALSE(bookB->recordOf(a.deviceId).stale);
        expectHoldersCanTakeNothingOfOurs();
        offline(a);
        offline(b);
    }
}

// Someone watches the pair and takes each registration of a sync's own the moment its device
// leaves it (the server keeps what comes for an id nobody holds for its next holder), answering
// every challenge as one of no pairing it knows. Syncs from either side, each right after the
// other, send it nothing: no challenge, no candidate, no id of ours. Then one device is away, and
// the other, syncing, is told it is offline, as it would be with nobody on those ids.
TEST_F(IdHolderTest, WhoeverTakesEachOneUseIdAsItIsLeftGetsNothing)
{
    struct Row {
        const char* name;
        bool metBefore;
        // Which device is away at the end (the other syncs).
        bool bAway;
    };
    const Row rows[] = {
        { "never met before, B away at the end", false, true },
        { "met at meeting ids, A away at the end", true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        if (row.metBefore)
            meetOnce();
        online(a, bookA);
        online(b, bookB);
        QStringList checkFailed;
        for (TransportDevice* device : { &a, &b })
            QObject::connect(device->transport.get(), &PeerTransport::authenticationFailed,
                [&checkFailed, device](const QString& id) { checkFailed << device->deviceId + "<-" + id; });
        takeEachOneUseIdAsItIsLeft();
        bool aActs = true;
        for (int round = 0; round < 4; ++round, aActs = !aActs) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(aActs ? syncFrom(a, b) : syncFrom(b, a))
                << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        }
        EXPECT_TRUE(allTaken()) << oneUseTaken.join('|').toStdString();
        // Each sync left its own registrations to the stranger.
        EXPECT_GE(oneUseTaken.size(), 4);

        TransportDevice& away = row.bAway ? b : a;
        TransportDevice& here = row.bAway ? a : b;
        offline(away);
        here.unreached.clear();
        ASSERT_TRUE(await(here.transport->dialIfInitiator(away.deviceId)));
        ASSERT_TRUE(waitUntil([&] { return !here.unreached.isEmpty(); }, 20s));
        EXPECT_EQ(here.unreached, QStringList { away.deviceId + ": " + PeerTransport::offlineText() });
        EXPECT_TRUE(allTaken()) << oneUseTaken.join('|').toStdString();
        pumpEvents(500ms);
        watch.stop();
        QObject::disconnect(&watch, nullptr, nullptr, nullptr);

        EXPECT_TRUE(checkFailed.isEmpty()) << checkFailed.join('|').toStdString();
        EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty())
            << (a.errors + b.errors).join('|').toStdString();
        // Nothing reached any of them from anyone.
        EXPECT_EQ(heardFrom(), QStringList {});
        expectHoldersGotNothing();
        offline(a);
        offline(b);
    }
}

// B syncs and proves itself from its sync's own registration; A, which dials, is to challenge it
// there in return. B leaves that registration before A does (its time ran out, or B went away),
// and a stranger takes it at once: B said it left, so A's challenge in return does not go there.
// A registration whose time ran out stays a while, quiet, so the server's EXPIRE of what B asked
// where nobody was reaches B; one of a device that went away is left at once, and such an EXPIRE
// is all its next holder may get.
TEST_F(IdHolderTest, AnIdItsOwnerLeftBeforeTheChallengeInReturnIsNotAsked)
{
    struct Row {
        const char* name;
        // B goes away rather than its registration's time running out.
        bool bGoesAway;
    };
    const Row rows[] = {
        { "B's registration's time ran out", false },
        { "B went away", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        meetOnce();
        online(a, bookA);
        PeerTransport::Options o = optionsWith(bookB);
        if (!row.bGoesAway)
            o.oneUseLifetime = 4s;
        make(b, o);
        await(b.transport->ensurePeer());
        ASSERT_TRUE(b.transport->hasPeer());

        a.dialRequests.clear();
        ASSERT_TRUE(await(b.transport->dialIfInitiator(a.deviceId)));
        const QString left = b.transport->oneUsePeerId(a.deviceId);
        ASSERT_FALSE(left.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !a.dialRequests.isEmpty(); }, 20s));
        // Where B just proved itself is where A's challenge in return looks first.
        EXPECT_EQ(a.transport->challengeTargets(b.deviceId).value(0), left);
        if (row.bGoesAway)
            offline(b);
        else
            ASSERT_TRUE(waitUntil([&] { return b.transport->oneUsePeerId(a.deviceId).isEmpty(); }, 20s));
        ASSERT_TRUE(take(left, true));
        EXPECT_TRUE(waitUntil([&] { return !a.transport->challengeTargets(b.deviceId).contains(left); }, 10s))
            << a.transport->challengeTargets(b.deviceId).join('|').toStdString();

        // A's dial for B's asking, as its engine makes it.
        a.opened.clear();
        a.unreached.clear();
        ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
        if (row.bGoesAway) {
            ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty(); }, 20s));
            EXPECT_EQ(a.unreached, QStringList { "dev-b: " + PeerTransport::offlineText() });
        } else {
            EXPECT_TRUE(waitUntil([&] { return !a.opened.isEmpty() && !b.opened.isEmpty(); }, 20s))
                << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        }
        pumpEvents(row.bGoesAway ? 2500ms : 500ms);
        for (const auto& holder : holders)
            for (const Json& frame : holder->client().frames())
                if (frame.contains("src"))
                    EXPECT_TRUE(row.bGoesAway && frame.value("type", std::string()) == "EXPIRE")
                        << frame.dump();
        expectHoldersGotNothing();
        EXPECT_EQ(holders.back()->client().notesOf("challenge"), 0);
        offline(a);
        offline(b);
    }
}

// The registration a challenge goes from is the sync's own: shaped as a meeting id, never this
// device's, and left as soon as the sync failed or its channel proved itself, so anyone may take
// it afterwards without keeping this device from being met.
TEST_F(IdHolderTest, TheRegistrationAChallengeGoesFromLastsOnlyForItsSync)
{
    online(a, bookA);
    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
    const QString asking = a.transport->oneUsePeerId(b.deviceId);
    EXPECT_TRUE(MeetingBook::meetingIdFromPeer(asking)) << asking.toStdString();
    EXPECT_NE(asking, meetingPeerOf(bookA));
    // B is away: the server gives up on it, the sync fails, and its registration goes.
    ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty(); }, 15s));
    EXPECT_EQ(a.unreached, QStringList { "dev-b: " + PeerTransport::offlineText() });
    EXPECT_TRUE(a.transport->oneUsePeerId(b.deviceId).isEmpty());
    EXPECT_TRUE(take(asking));

    online(b, bookB);
    const QString meetA = meetingPeerOf(bookA);
    for (const bool aActs : { true, false, true }) {
        SCOPED_TRACE(aActs ? "A acts" : "B acts");
        ASSERT_TRUE(aActs ? syncFrom(a, b) : syncFrom(b, a))
            << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        EXPECT_TRUE(a.transport->oneUsePeerId(b.deviceId).isEmpty());
        EXPECT_TRUE(b.transport->oneUsePeerId(a.deviceId).isEmpty());
    }
    EXPECT_EQ(meetingPeerOf(bookA), meetA);
    expectHoldersGotNothing();
}

// Both devices moved while the other was away, so neither knows where the other is now. Each
// listens where the two meet again; whichever acts first finds the other there.
TEST_F(IdHolderTest, TwoDevicesThatEachMovedMeetAgainWhicheverActsFirst)
{
    for (const bool aFirst : { true, false }) {
        SCOPED_TRACE(aFirst ? "A acts first" : "B acts first");
        startRow();
        meetOnce();
        const QString oldA = meetingPeerOf(bookA);
        const QString oldB = meetingPeerOf(bookB);
        // A alone: someone took its id, so it moves; then B alone, the same.
        hold(oldA);
        online(a, bookA);
        EXPECT_NE(meetingPeerOf(bookA), oldA);
        offline(a);
        hold(oldB);
        online(b, bookB);
        EXPECT_NE(meetingPeerOf(bookB), oldB);
        online(a, bookA);
        EXPECT_TRUE(aFirst ? syncFrom(a, b) : syncFrom(b, a))
            << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        EXPECT_TRUE(aFirst ? syncFrom(b, a) : syncFrom(a, b))
            << (a.errors + a.unreached + b.errors + b.unreached).join('|').toStdString();
        expectHoldersGotNothing();
        EXPECT_EQ(bookA->recordOf(b.deviceId).meetingId, await(bookB->ownMeetingId()));
        EXPECT_EQ(bookB->recordOf(a.deviceId).meetingId, await(bookA->ownMeetingId()));
        offline(a);
        offline(b);
    }
}

// A device of an earlier build answers no challenge: a sync with it ends with why, before
// anything revealing went there; its own offer, made without one, is answered with nothing.
TEST_F(IdHolderTest, AnEarlierBuildHearsNothingRevealingEitherWay)
{
    IdHolder& earlier = hold(QStringLiteral("MW-dev-b"));
    online(a, bookA);
    ASSERT_TRUE(await(a.transport->dialIfInitiator(b.deviceId)));
    ASSERT_TRUE(waitUntil([&] { return !a.unreached.isEmpty(); }, 15s));
    EXPECT_EQ(a.unreached, QStringList { "dev-b: " + PeerTransport::noProofText() });
    EXPECT_EQ(earlier.client().notesOf("challenge"), 1);

    // Its dial, as it makes one: an offer with its description, straight away.
    QString error;
    std::unique_ptr<peer_rtc::RtcPeerConnection> pc
        = peer_rtc::RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
    ASSERT_TRUE(pc) << error.toStdString();
    pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
    const QString sdp = await(pc->createOffer()).sdp;
    earlier.client().send(Json { { "type", "OFFER" }, { "dst", meetingPeerOf(bookA).toStdString() },
        { "payload",
            { { "sdp", { { "sdp", sdp.toStdString() }, { "type", "offer" } } }, { "type", "data" },
                { "connectionId", "dc_earlier" }, { "label", "dc_earlier" }, { "reliable", false },
                { "serialization", "json" } } } });
    ASSERT_TRUE(waitUntil([&] { return a.refused.contains("dev-b"); }, 10s))
        << a.refused.join('|').toStdString();
    pumpEvents(500ms);
    expectHoldersGotNothing();
    EXPECT_EQ(a.transport->bindingCount(), 0);
}

// "dev-b", paired with "dev-a", on the scripted server with `book` and the manual timeouts.
void makeDeviceB(TransportDevice& device, ScriptedSignalingServer& server, ManualTimeouts& timeouts,
    std::shared_ptr<MeetingBook> book)
{
    device.deviceId = "dev-b";
    device.paired = { QStringLiteral("dev-a") };
    device.secrets["dev-a"] = QByteArray(32, '\x42');
    PeerTransport::Options o;
    o.signaling = localSignaling(server.port());
    o.scheduler = timeouts.scheduler();
    o.meetings = std::move(book);
    device.transport
        = std::make_unique<PeerTransport>(LocalIdentity { "dev-b", "B" }, device.callbacks(), std::move(o));
}

// The server refuses every registration as taken: the device moves once, and when the new id is
// refused too it says its id is taken, never that the server cannot be reached.
TEST(PeerTransportTakenIdTest, ATakenIdIsReportedAsTaken)
{
    TestCertificates::trust();
    for (const bool withBook : { true, false }) {
        SCOPED_TRACE(withBook ? "meeting id" : "old form");
        ScriptedSignalingServer server;
        ASSERT_TRUE(server.isListening());
        QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server, [&server](int index) {
            server.sendJson(
                index, Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } });
        });
        ManualTimeouts timeouts;
        TransportDevice device;
        auto book = std::make_shared<MemoryMeetingBook>([] { return QStringList { "dev-a" }; });
        makeDeviceB(device, server, timeouts, withBook ? book : nullptr);
        const QString before = withBook ? await(book->ownMeetingId()) : QString();
        EXPECT_FALSE(await(device.transport->dialIfInitiator("dev-a")));
        EXPECT_EQ(device.unreached, QStringList { "dev-a: " + PeerTransport::idTakenText() });
        if (withBook) {
            EXPECT_NE(await(book->ownMeetingId()), before);
            // The first id and the one it moved to, each once, and the old form.
            EXPECT_EQ(server.clientCount(), 3);
        }
        await(device.transport->dispose());
    }
}

// The server drops the device's meeting registration, and someone registers that id before it
// comes back: the server refuses it under its own token as taken. The id is someone else's now,
// so the device moves to a new one at once, without waiting for a sync, and tells nobody.
TEST(PeerTransportTakenIdTest, AMeetingIdTakenInTheGapIsLeftForANewOneAtOnce)
{
    TestCertificates::trust();
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    QString held;
    int heldClient = -1;
    QStringList registered;
    const auto idOf = [&server](int index) {
        return QUrlQuery(server.client(index).requestUrl).queryItemValue(QStringLiteral("id"));
    };
    QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server, [&](int index) {
        const QString id = idOf(index);
        if (!held.isEmpty() && id == held && index != heldClient) {
            server.sendJson(
                index, Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } });
            return;
        }
        if (held.isEmpty() && MeetingBook::meetingIdFromPeer(id)) {
            held = id;
            heldClient = index;
        }
        registered << id;
        server.sendJson(index, Json { { "type", "OPEN" } });
    });
    ManualTimeouts timeouts;
    TransportDevice device;
    auto book = std::make_shared<MemoryMeetingBook>([] { return QStringList { "dev-a" }; });
    makeDeviceB(device, server, timeouts, book);
    ASSERT_TRUE(await(device.transport->ensurePeer()));
    const QString before = await(book->ownMeetingId());
    ASSERT_EQ(MeetingBook::peerIdFor(before), held);

    server.closeClient(heldClient);
    const auto moved = [&] {
        return device.transport->hasPeer() && !registered.isEmpty() && registered.last() != held
            && MeetingBook::meetingIdFromPeer(registered.last());
    };
    ASSERT_TRUE(waitUntil(moved, std::chrono::seconds(10))) << registered.join('|').toStdString();
    const QString now = await(book->ownMeetingId());
    EXPECT_NE(now, before);
    EXPECT_EQ(MeetingBook::peerIdFor(now), registered.last());
    EXPECT_TRUE(device.errors.isEmpty()) << device.errors.join('|').toStdString();
    EXPECT_TRUE(device.unreached.isEmpty()) << device.unreached.join('|').toStdString();
    await(device.transport->dispose());
}

// Only the server says an id was taken in the gap. One that confirms every meeting id, drops it
// at once and calls it taken when it comes back would have the device move and register again
// without pause: the first move is at once, the next waits the retry delay.
TEST(PeerTransportTakenIdTest, AServerThatTakesEveryMeetingIdAwayCannotKeepTheDeviceMoving)
{
    TestCertificates::trust();
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    QSet<QString> seen;
    int meetingRegistrations = 0;
    const auto idOf = [&server](int index) {
        return QUrlQuery(server.client(index).requestUrl).queryItemValue(QStringLiteral("id"));
    };
    QObject::connect(&server, &ScriptedSignalingServer::clientConnected, &server, [&](int index) {
        const QString id = idOf(index);
        if (!MeetingBook::meetingIdFromPeer(id)) {
            server.sendJson(index, Json { { "type", "OPEN" } });
            return;
        }
        ++meetingRegistrations;
        if (seen.contains(id)) {
            server.sendJson(
                index, Json { { "type", "ID-TAKEN" }, { "payload", { { "msg", "ID is taken" } } } });
            return;
        }
        seen.insert(id);
        server.sendJson(index, Json { { "type", "OPEN" } });
        QTimer::singleShot(50, &server, [&server, index] { server.closeClient(index); });
    });
    ManualTimeouts timeouts;
    TransportDevice device;
    auto book = std::make_shared<MemoryMeetingBook>([] { return QStringList { "dev-a" }; });
    makeDeviceB(device, server, timeouts, book);
    const auto retryDelay = PeerTransport::Options {}.idTakenRetryDelay;
    ASSERT_TRUE(await(device.transport->ensurePeer()));

    // The first id, then the one it moved to at once; after that nothing until the delay.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }, std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(2000));
    EXPECT_EQ(seen.size(), 2);
    EXPECT_LE(meetingRegistrations, 6);
    const int before = meetingRegistrations;
    timeouts.advance(retryDelay);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }, std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(1000));
    EXPECT_EQ(seen.size(), 3);
    EXPECT_LE(meetingRegistrations, before + 4);
    await(device.transport->dispose());
}

} // namespace
