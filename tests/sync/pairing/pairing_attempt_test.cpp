// How a pairing attempt begins and ends: who may dial a shown code, entering a code again, and
// what an ended attempt leaves on the signalling server.

#include "pairing_fixture.h"

#include <QRegularExpression>

namespace {

using namespace std::chrono_literals;

// The peer ids that registered on the server since `from` in its output, and which of them left
// again; the reachability probes come and go on their own and are left out.
struct Registrations {
    QStringList connected;
    QStringList disconnected;

    static Registrations since(const QString& output, qsizetype from)
    {
        static const QRegularExpression line(QStringLiteral("Client (connected|disconnected): (\\S+)"));
        Registrations seen;
        for (auto it = line.globalMatch(output.mid(from)); it.hasNext();) {
            const auto match = it.next();
            if (match.captured(2).startsWith(QStringLiteral("MW-PROBE-")))
                continue;
            (match.captured(1) == QLatin1String("connected") ? seen.connected : seen.disconnected)
                << match.captured(2);
        }
        return seen;
    }
    bool allLeft() const
    {
        return !connected.isEmpty()
            && std::all_of(connected.begin(), connected.end(),
                [this](const QString& id) { return disconnected.contains(id); });
    }
};

} // namespace

// While a code is shown one dialler at a time is admitted: every further offer, from it or from
// anyone else, builds nothing. A dialler whose hello does not come within 20 s is dropped and the
// code waits for the next one, which then pairs. The dialling side answers no offer.
TEST_F(PairingServiceTest, OneDiallerAtATimeAndTheCodeIsFreeAgainAfterTwentySeconds)
{
    startServer();
    a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
    const QString code = showCode(*a);
    RawDialler silent(signaling, QStringLiteral("MW-silent"));
    const auto held = silent.dial(code);
    // Admitted: its channel opens and A commits; it never answers.
    ASSERT_TRUE(waitLong([&] { return held->isOpen() && !silent.received.isEmpty(); }));
    ASSERT_EQ(a->factory->made.size(), 1);
    OfferWatch reaching(*a->factory->peers[0]);

    RawDialler other(signaling, QStringLiteral("MW-other"));
    struct Case {
        const char* name;
        RawDialler* dialler;
    };
    const Case later[] = { { "the admitted dialler again", &silent }, { "another device", &other } };
    QList<std::shared_ptr<peer_rtc::DataConnection>> refused;
    for (const Case& c : later) {
        SCOPED_TRACE(c.name);
        const QString id = *c.dialler->peer->id();
        const qsizetype before = reaching.from.count(id);
        refused << c.dialler->dial(code);
        ASSERT_TRUE(waitLong([&] { return reaching.from.count(id) > before; }));
        EXPECT_EQ(a->factory->made.size(), 1) << "a refused offer builds nothing";
    }

    a->time.advance(PairingService::kDiallerTimeout - 1ms);
    EXPECT_FALSE(a->factory->made[0]->isDisposed());
    a->time.advance(1ms);
    EXPECT_TRUE(a->factory->made[0]->isDisposed());
    EXPECT_TRUE(waitLong([&] { return !held->isOpen(); }));
    // The code stays shown, and nobody was told of a failure.
    ASSERT_NE(a->current<PairingCodeGenerated>(), nullptr);
    EXPECT_TRUE(a->reasons().isEmpty());

    b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("B"), signaling);
    await(b->service->enterCode(code));
    ASSERT_TRUE(waitLong([&] {
        return a->current<PairingAwaitingPeerConfirm>() && b->current<PairingAwaitingPeerConfirm>();
    })) << a->reasons().join('|').toStdString()
        << b->reasons().join('|').toStdString();
    EXPECT_EQ(a->factory->made.size(), 2);
    // The device that introduced itself keeps the code: its time does not run out.
    a->time.advance(PairingService::kDiallerTimeout);
    EXPECT_NE(a->current<PairingAwaitingPeerConfirm>(), nullptr);
    EXPECT_FALSE(a->factory->made[1]->isDisposed());

    // The dialling device takes no offers at all.
    ASSERT_EQ(b->factory->peers.size(), 1);
    OfferWatch reachingB(*b->factory->peers[0]);
    const QString bId = *b->factory->peers[0]->id();
    refused << other.peer->connect(bId);
    ASSERT_TRUE(waitLong([&] { return reachingB.from.contains(QStringLiteral("MW-other")); }));
    EXPECT_EQ(b->factory->made.size(), 1);
    EXPECT_NE(b->current<PairingAwaitingPeerConfirm>(), nullptr);

    for (const auto& connection : refused)
        connection->dispose();
    silent.peer->dispose();
    other.peer->dispose();
}

// A new code typed in starts a fresh attempt, however the last one ended: the other side's hello
// brings both to the card, with no "idle" shown in between.
TEST_F(PairingServiceTest, EnteringACodeAlwaysStartsAFreshAttempt)
{
    startServer();
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        { "after pairing",
            [this] {
                meet();
                await(a->service->confirm());
                await(b->service->confirm());
                ASSERT_TRUE(
                    waitLong([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }));
            } },
        { "after a rejection",
            [this] {
                meet();
                a->service->reject();
                ASSERT_TRUE(waitLong([&] { return b->current<PairingRejected>() != nullptr; }));
            } },
        { "while still on the card of another attempt", [this] { meet(); } },
        { "while showing a code of its own",
            [this] {
                a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
                b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("B"), signaling);
                showCode(*b);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const QString code = showCode(*a);
        pumpEvents(20ms);
        const qsizetype seen = b->states.size();
        await(b->service->enterCode(code));
        ASSERT_TRUE(waitLong([&] {
            return a->current<PairingAwaitingPeerConfirm>() && b->current<PairingAwaitingPeerConfirm>();
        })) << a->reasons().join('|').toStdString()
            << b->reasons().join('|').toStdString();
        pumpEvents(20ms);
        EXPECT_EQ(b->names().mid(seen),
            QStringList({ "PairingWorking", "PairingWorking", "PairingAwaitingPeerConfirm" }));
        TearDown();
    }
}

// However an attempt ends, both sides leave the signalling server and let go of the attempt's
// peer and channel.
TEST_F(PairingServiceTest, AnEndedAttemptLeavesTheSignallingServerOnBothSides)
{
    // Nothing here waits for the server to give up on a dial.
    startServer({ .expireTimeoutMs = 60000 });
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "paired",
            [this] {
                meet();
                await(a->service->confirm());
                await(b->service->confirm());
            } },
        { "rejected",
            [this] {
                meet();
                b->service->reject();
            } },
        { "the confirmation wait ran out",
            [this] {
                meet();
                await(b->service->confirm());
                b->time.advance(PairingService::kConfirmWait);
            } },
        { "no answer to the dial",
            [this] {
                b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("B"), signaling);
                await(b->service->enterCode(QStringLiteral("123456")));
                b->time.advance(PairingService::kAnswerTimeout);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype mark = server.output().size();
        c.run();
        QList<PairingDevice*> devices;
        for (PairingDevice* device : { a.get(), b.get() }) {
            if (device)
                devices << device;
        }
        ASSERT_TRUE(waitLong([&] {
            return std::all_of(devices.begin(), devices.end(), [](PairingDevice* d) {
                return d->current<PairingRejected>() || d->current<PairingPaired>();
            });
        }));
        EXPECT_TRUE(waitLong([&] { return Registrations::since(server.output(), mark).allLeft(); }))
            << server.output().mid(mark).toStdString();
        for (PairingDevice* device : devices) {
            ASSERT_FALSE(device->factory->made.isEmpty());
            EXPECT_TRUE(waitLong([&] {
                return device->factory->made.last()->isDisposed() && device->factory->peers.last().isNull();
            })) << device->identity.deviceId.toStdString();
            // Ended, not reset: the outcome stays shown.
            EXPECT_TRUE(device->current<PairingRejected>() || device->current<PairingPaired>());
        }
        TearDown();
    }
}
