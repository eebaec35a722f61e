#include "pairing_fixture.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pair_secret.h"

namespace {

const QByteArray kRawNonce(32, 'r');

Json hello(const QString& id, const QString& name, bool withNonce = true, const QByteArray& nonce = kRawNonce)
{
    Json json { { "type", "hello" },
        { "peer", { { "deviceId", id.toStdString() }, { "deviceName", name.toStdString() } } } };
    if (withNonce)
        json["pairNonce"] = nonce.toBase64().toStdString();
    return json;
}

Json commit(const QByteArray& nonce = kRawNonce)
{
    return CommitMessage { PairSecret::commitment(nonce) }.toJson();
}

} // namespace

// Whatever arrives that is not a proper pairing message ends the attempt, stores nothing and
// closes the channel.
TEST_F(PairingServiceTest, BadMessagesEndTheAttemptAndCloseTheChannel)
{
    startServer();
    struct Case {
        const char* name;
        QList<Json> messages;
        QString reason;
    };
    const QString prefix = QStringLiteral("收到无法识别的配对消息：");
    const Case cases[] = {
        { "unknown type", { Json { { "type", "bye" } } }, prefix + "Unknown pairing wire type: bye" },
        { "confirm before hello", { commit(), Json { { "type", "confirm" } } },
            prefix + "Missing remote peer info on confirm" },
        { "empty name", { commit(), hello("dev-x", "") },
            prefix + "Invalid hello: deviceName must be 1 to 64 characters" },
        { "65-character name", { commit(), hello("dev-x", QString(65, QLatin1Char('n'))) },
            prefix + "Invalid hello: deviceName must be 1 to 64 characters" },
        { "no nonce", { commit(), hello("dev-x", "X", false) }, prefix + "Invalid hello: missing pairNonce" },
        { "our own id", { commit(), hello("dev-a", "X") },
            prefix + "Invalid hello: deviceId is this device's own" },
        { "hello without a commitment first", { hello("dev-x", "X") },
            prefix + "Invalid hello: it came before the commitments" },
        { "a nonce other than the committed one",
            { commit(), hello("dev-x", "X", true, QByteArray(32, 's')) },
            prefix + "Invalid hello: pairNonce does not match its commitment" },
        { "a meeting id that is not hexadecimal",
            { commit(), hello("dev-x", "X"),
                Json { { "type", "confirm" }, { "meetingId", std::string(32, 'z') } } },
            prefix + "Invalid confirm: meetingId must be 32 hexadecimal digits" },
        { "a meeting id that is a number",
            { commit(), hello("dev-x", "X"), Json { { "type", "confirm" }, { "meetingId", 7 } } },
            prefix + "Invalid confirm: meetingId must be 32 hexadecimal digits" },
        { "a meeting id of 100 KiB",
            { commit(), hello("dev-x", "X"),
                Json { { "type", "confirm" }, { "meetingId", std::string(100 * 1024, 'a') } } },
            prefix + "Invalid confirm: meetingId must be 32 hexadecimal digits" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
        const QString code = showCode(*a);
        RawDialler raw(signaling, QStringLiteral("raw-") + code);
        const auto channel = raw.dial(code);
        ASSERT_TRUE(waitLong([&] { return channel->isOpen() && !raw.received.isEmpty(); }));
        // A commits to its nonce first and shows nothing more before our commitment came.
        EXPECT_EQ(raw.received[0]["type"], "commit");
        EXPECT_EQ(QByteArray::fromBase64(
                      QByteArray::fromStdString(raw.received[0]["pairCommit"].get<std::string>()))
                      .size(),
            32);
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(raw.received.size(), 1);
        for (const Json& message : c.messages) {
            auto sending = channel->send(message);
            await(std::move(sending));
        }
        ASSERT_TRUE(waitLong([&] { return a->current<PairingRejected>() != nullptr; }));
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(a->reasons(), QStringList({ c.reason }));
        EXPECT_TRUE(a->paired().isEmpty());
        // The attempt is over, and so is its channel: this end hears it close.
        EXPECT_TRUE(waitLong([&] { return !channel->isOpen(); }));
        EXPECT_TRUE(a->factory->made.last()->isDisposed());
        channel->dispose();
        raw.peer->dispose();
        TearDown();
    }
}

// What the dialler of a shown code sends to be shown or named is held to its length where it is
// read: a reason reaches the card cut to a message's length, a type to a name's, and a name or id
// beyond its length is refused, however long the text (a reason of 900 KB once put 300,000
// characters on the card and held the window for seconds).
TEST_F(PairingServiceTest, OutsideTextsReachTheCardCutToTheirLength)
{
    startServer();
    const QString prefix = QStringLiteral("收到无法识别的配对消息：");
    const QString ellipsis = QStringLiteral("…");
    const QString face = QStringLiteral("😀");
    auto reject = [](const QString& reason) {
        return Json { { "type", "reject" }, { "reason", reason.toStdString() } };
    };
    struct Case {
        const char* name;
        QList<Json> messages;
        QString reason;
    };
    const Case cases[] = {
        { "a reason at its length", { reject(QString(200, QChar(u'拒'))) }, QString(200, QChar(u'拒')) },
        { "a reason one over", { reject(QString(201, QChar(u'拒'))) },
            QString(200, QChar(u'拒')) + ellipsis },
        { "a reason of 900 KB", { reject(QString(300000, QChar(u'拒'))) },
            QString(200, QChar(u'拒')) + ellipsis },
        { "a reason cut inside a surrogate pair", { reject(QString(199, QLatin1Char('r')) + face + face) },
            QString(199, QLatin1Char('r')) + ellipsis },
        { "a type of 900 KB", { Json { { "type", std::string(900000, 't') } } },
            prefix + "Unknown pairing wire type: " + QString(64, QLatin1Char('t')) + ellipsis },
        { "a name at its length", { commit(), hello("dev-x", QString(64, QChar(u'名'))), reject("done") },
            QStringLiteral("done") },
        { "a name of 900 KB", { commit(), hello("dev-x", QString(300000, QChar(u'名'))) },
            prefix + "Invalid hello: deviceName must be 1 to 64 characters" },
        { "an id of 900 KB", { commit(), hello(QString(900000, QLatin1Char('d')), "X") },
            prefix + "Invalid hello: deviceId must be 1 to 64 characters" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
        const QString code = showCode(*a);
        RawDialler raw(signaling, QStringLiteral("raw-") + code);
        const auto channel = raw.dial(code);
        ASSERT_TRUE(waitLong([&] { return channel->isOpen() && !raw.received.isEmpty(); }));
        for (const Json& message : c.messages) {
            auto sending = channel->send(message);
            await(std::move(sending));
        }
        ASSERT_TRUE(waitLong([&] { return a->current<PairingRejected>() != nullptr; }));
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(a->reasons(), QStringList({ c.reason }));
        EXPECT_TRUE(a->paired().isEmpty());
        channel->dispose();
        raw.peer->dispose();
        TearDown();
    }
}

// Only after our commitment came does A show its nonce; the hello's nonce matches A's commitment.
TEST_F(PairingServiceTest, TheHelloFollowsBothCommitmentsAndMatchesItsOwn)
{
    startServer();
    a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
    const QString code = showCode(*a);
    RawDialler raw(signaling, QStringLiteral("raw-") + code);
    const auto channel = raw.dial(code);
    ASSERT_TRUE(waitLong([&] { return channel->isOpen() && !raw.received.isEmpty(); }));
    auto sending = channel->send(commit());
    await(std::move(sending));
    ASSERT_TRUE(waitLong([&] { return raw.received.size() == 2; }));
    ASSERT_EQ(raw.received[1]["type"], "hello");
    const QByteArray nonce
        = QByteArray::fromBase64(QByteArray::fromStdString(raw.received[1]["pairNonce"].get<std::string>()));
    EXPECT_EQ(PairSecret::commitment(nonce).toBase64().toStdString(), raw.received[0]["pairCommit"]);
    auto introducing = channel->send(hello("dev-x", "X"));
    await(std::move(introducing));
    ASSERT_TRUE(waitLong([&] { return a->current<PairingAwaitingPeerConfirm>() != nullptr; }));
    EXPECT_EQ(a->current<PairingAwaitingPeerConfirm>()->comparisonCode.size(), 6);
    channel->dispose();
    raw.peer->dispose();
}

// While a code is shown only the first device that dials it is served; the code ends with it.
TEST_F(PairingServiceTest, OnlyTheFirstDiallerIsServed)
{
    startServer();
    meet();
    RawDialler intruder(signaling, QStringLiteral("intruder"));
    ASSERT_FALSE(a->states.isEmpty());
    ASSERT_TRUE(std::holds_alternative<PairingCodeGenerated>(a->states[0]));
    const QString code = std::get<PairingCodeGenerated>(a->states[0]).code;
    ASSERT_EQ(a->factory->peers.size(), 1);
    OfferWatch reaching(*a->factory->peers[0]);
    const auto second = intruder.dial(code);
    // The offer reached A and was refused before anything of it was built.
    ASSERT_TRUE(waitLong([&] { return reaching.from.contains(QStringLiteral("intruder")); }));
    EXPECT_EQ(a->factory->made.size(), 1);
    EXPECT_FALSE(second->isOpen());
    // The first attempt goes on undisturbed.
    await(a->service->confirm());
    await(b->service->confirm());
    ASSERT_TRUE(waitLong([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }));
    EXPECT_EQ(a->paired().size(), 1);

    // Afterwards the code is no longer registered: dialling it gets the server's answer, on the
    // dial itself.
    RawDialler late(signaling, QStringLiteral("late"));
    QStringList errors;
    const auto lateDial = late.dial(code);
    QObject::connect(lateDial.get(), &peer_rtc::BaseConnection::error, &late.context,
        [&](const QString& e) { errors << e; });
    ASSERT_TRUE(waitLong([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors[0], "Could not connect to peer MW-PAIR-" + code);
    EXPECT_EQ(a->factory->made.size(), 1);
    second->dispose();
    intruder.peer->dispose();
    late.peer->dispose();
}

// An earlier build confirms without a meeting id: the pairing is stored as ever, and the two
// meet in the old form until a sync moves them.
TEST_F(PairingServiceTest, AnEarlierBuildsConfirmationPairsInTheOldForm)
{
    startServer();
    a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
    const QString code = showCode(*a);
    RawDialler raw(signaling, QStringLiteral("raw-") + code);
    const auto channel = raw.dial(code);
    ASSERT_TRUE(waitLong([&] { return channel->isOpen() && !raw.received.isEmpty(); }));
    for (const Json& message : { commit(), hello("dev-x", "X"), Json { { "type", "confirm" } } })
        await(channel->send(message));
    ASSERT_TRUE(waitLong([&] {
        const auto* waiting = a->current<PairingAwaitingPeerConfirm>();
        return waiting && waiting->confirmedThere;
    }));
    await(a->service->confirm());
    ASSERT_TRUE(waitLong([&] { return a->current<PairingPaired>() != nullptr; }))
        << a->reasons().join('|').toStdString();
    EXPECT_EQ(SecretMeetingBook(a->secrets, a->store).recordOf(QStringLiteral("dev-x")), MeetingRecord {});
    // Ours never went: a build that does not wait for both confirmations is never told. Our
    // confirmation is on its way; nothing comes after it.
    ASSERT_TRUE(waitLong([&] { return raw.received.size() >= 3; })) << raw.received.size();
    pumpEvents(std::chrono::milliseconds(300));
    ASSERT_EQ(raw.received.size(), 3);
    EXPECT_EQ(raw.received[2], Json({ { "type", "confirm" } }));
    channel->dispose();
    raw.peer->dispose();
}

// The device that typed the code in, and only confirmed later or never: this device tells where
// it is met for sync only after both users' confirmations crossed, so the other end of a card
// only this side accepted never learns it. Either user may confirm first.
TEST_F(PairingServiceTest, TheMeetingIdGoesOnlyToAnEndThatConfirmedToo)
{
    startServer();
    const QString theirs = MeetingBook::draw();
    struct Row {
        const char* name;
        // The raw end confirms (first), and whether before this user.
        bool confirms;
        bool confirmsFirst;
    };
    const Row rows[] = {
        { "the other end never confirms", false, false },
        { "the other end confirms after this user", true, false },
        { "the other end confirms first", true, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("A"), signaling);
        const QString code = showCode(*a);
        RawDialler raw(signaling, QStringLiteral("raw-") + code);
        const auto channel = raw.dial(code);
        ASSERT_TRUE(waitLong([&] { return channel->isOpen() && !raw.received.isEmpty(); }));
        Json said = hello("dev-x", "X");
        said["meetsAfterConfirm"] = true;
        for (const Json& message : { commit(), said })
            await(channel->send(message));
        ASSERT_TRUE(waitLong([&] { return a->current<PairingAwaitingPeerConfirm>() != nullptr; }));
        const auto confirmThere = [&] {
            await(channel->send(Json { { "type", "confirm" } }));
            ASSERT_TRUE(waitLong([&] {
                const auto* waiting = a->current<PairingAwaitingPeerConfirm>();
                return waiting && waiting->confirmedThere;
            }));
        };
        if (row.confirms && row.confirmsFirst)
            confirmThere();
        await(a->service->confirm());
        if (row.confirms && !row.confirmsFirst)
            confirmThere();
        // commit, hello and A's confirmation, which says nothing of where A is met; after both
        // confirmations, A's word of where it is met. They are on their way; nothing more comes.
        const qsizetype coming = row.confirms ? 4 : 3;
        ASSERT_TRUE(waitLong([&] { return raw.received.size() >= coming; })) << raw.received.size();
        pumpEvents(std::chrono::milliseconds(300));
        EXPECT_EQ(raw.received[2], Json({ { "type", "confirm" } }));
        if (!row.confirms) {
            EXPECT_EQ(raw.received.size(), 3);
            a->time.advance(PairingService::kConfirmWait);
            ASSERT_TRUE(waitLong([&] { return a->current<PairingRejected>() != nullptr; }));
            EXPECT_TRUE(a->paired().isEmpty());
            for (const Json& message : raw.received)
                EXPECT_FALSE(message.contains("meetingId")) << message.dump();
        } else {
            // Both confirmed: A tells its meeting id, then waits for the other's.
            ASSERT_EQ(raw.received.size(), 4);
            EXPECT_EQ(raw.received[3]["type"], "confirm");
            const QString told = QString::fromStdString(raw.received[3].value("meetingId", std::string()));
            EXPECT_EQ(told, await(SecretMeetingBook(a->secrets, a->store).ownMeetingId()));
            EXPECT_EQ(a->current<PairingPaired>(), nullptr);
            await(channel->send(Json { { "type", "confirm" }, { "meetingId", theirs.toStdString() } }));
            ASSERT_TRUE(waitLong([&] { return a->current<PairingPaired>() != nullptr; }))
                << a->reasons().join('|').toStdString();
            EXPECT_EQ(SecretMeetingBook(a->secrets, a->store).recordOf(QStringLiteral("dev-x")),
                (MeetingRecord { theirs, true, true }));
        }
        channel->dispose();
        raw.peer->dispose();
        a->service->dispose();
        a.reset();
    }
}
