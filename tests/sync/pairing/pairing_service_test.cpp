#include "pairing_fixture.h"
#include "support/relay_process.h"
#include "support/scripted_signaling_server.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pairing_code_generator.h"

#include <QTcpServer>

namespace {

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Two builds that know meeting ids tell each other theirs in their confirmations: from the first
// sync on each reaches the other there, and never at "MW-<device id>".
TEST_F(PairingServiceTest, APairingTellsBothSidesWhereTheyMeet)
{
    startServer();
    meet();
    await(a->service->confirm());
    await(b->service->confirm());
    ASSERT_TRUE(a->waitFor([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }))
        << a->reasons().join('|').toStdString() << b->reasons().join('|').toStdString();
    SecretMeetingBook onA(a->secrets, a->store);
    SecretMeetingBook onB(b->secrets, b->store);
    const QString ownA = await(onA.ownMeetingId());
    const QString ownB = await(onB.ownMeetingId());
    EXPECT_NE(ownA, ownB);
    EXPECT_EQ(onA.recordOf(QStringLiteral("dev-b")), (MeetingRecord { ownB, true, true }));
    EXPECT_EQ(onB.recordOf(QStringLiteral("dev-a")), (MeetingRecord { ownA, true, true }));
    EXPECT_FALSE(await(onA.anyOnOldForm()));
    EXPECT_FALSE(await(onB.anyOnOldForm()));
    for (const QString& path : { a->prefsPath, b->prefsPath }) {
        EXPECT_FALSE(readFile(path).contains(ownA)) << "kept protected, never in clear";
        EXPECT_FALSE(readFile(path).contains(ownB));
    }
}

// A moves (its user removed another device) after it confirmed and before B did: B is told the id
// A had when it confirmed, so what A keeps of B carries the move's mark, as every device that met
// A at the id it left does, and A listens where B will look for it.
TEST_F(PairingServiceTest, AMoveBeforeThePairingEndsMarksTheNewDevice)
{
    startServer();
    meet();
    await(a->service->confirm());
    const QString told = await(SecretMeetingBook(a->secrets, a->store).ownMeetingId());
    await(SecretMeetingBook::moveAway(a->secrets));
    await(b->service->confirm());
    ASSERT_TRUE(a->waitFor([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }))
        << a->reasons().join('|').toStdString() << b->reasons().join('|').toStdString();
    SecretMeetingBook onA(a->secrets, a->store);
    SecretMeetingBook onB(b->secrets, b->store);
    const QString ownB = await(onB.ownMeetingId());
    EXPECT_NE(await(onA.ownMeetingId()), told);
    EXPECT_EQ(onB.recordOf(QStringLiteral("dev-a")), (MeetingRecord { told, true, true }));
    EXPECT_EQ(onA.recordOf(QStringLiteral("dev-b")), (MeetingRecord { ownB, true, true, true }));
    EXPECT_EQ(await(onA.untoldDevices()), QStringList { QStringLiteral("dev-b") });
}

// Either side may confirm first; each stores the other and the same secret only once both did.
TEST_F(PairingServiceTest, BothUsersConfirmInEitherOrder)
{
    startServer();
    for (const bool aFirst : { true, false }) {
        SCOPED_TRACE(aFirst ? "A confirms first" : "B confirms first");
        meet();
        EXPECT_EQ(a->current<PairingAwaitingPeerConfirm>()->peer, (PeerInfo { "dev-b", "Laptop" }));
        EXPECT_EQ(b->current<PairingAwaitingPeerConfirm>()->peer, (PeerInfo { "dev-a", "书房电脑" }));
        // Both users are shown the same six digits to compare.
        EXPECT_EQ(a->current<PairingAwaitingPeerConfirm>()->comparisonCode.size(), 6);
        EXPECT_EQ(a->current<PairingAwaitingPeerConfirm>()->comparisonCode,
            b->current<PairingAwaitingPeerConfirm>()->comparisonCode);
        // The hello came in time: the answer timer is off.
        b->time.advance(PairingService::kAnswerTimeout);
        ASSERT_NE(b->current<PairingAwaitingPeerConfirm>(), nullptr);

        PairingDevice& first = aFirst ? *a : *b;
        PairingDevice& second = aFirst ? *b : *a;
        await(first.service->confirm());
        ASSERT_TRUE(first.waitFor([&] {
            const auto* waiting = second.current<PairingAwaitingPeerConfirm>();
            return waiting && waiting->confirmedThere;
        }));
        EXPECT_TRUE(first.current<PairingAwaitingPeerConfirm>()->confirmedHere);
        EXPECT_FALSE(first.current<PairingAwaitingPeerConfirm>()->confirmedThere);
        EXPECT_TRUE(first.paired().isEmpty()) << "one confirmation stores nothing";
        EXPECT_TRUE(second.paired().isEmpty());

        await(second.service->confirm());
        ASSERT_TRUE(first.waitFor([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }))
            << a->reasons().join('|').toStdString() << b->reasons().join('|').toStdString();
        pumpEvents(std::chrono::milliseconds(20));

        const QList<PairedDevice> onA = a->paired();
        const QList<PairedDevice> onB = b->paired();
        ASSERT_EQ(onA.size(), 1);
        ASSERT_EQ(onB.size(), 1);
        EXPECT_EQ(onA[0].deviceId, "dev-b");
        EXPECT_EQ(onA[0].deviceName, "Laptop");
        EXPECT_EQ(onA[0].pairedAt, a->clock->nowUtc());
        EXPECT_EQ(onB[0].deviceId, "dev-a");
        EXPECT_EQ(onB[0].deviceName, "书房电脑");

        const QString secret = a->secretFor("dev-b");
        EXPECT_EQ(QByteArray::fromBase64(secret.toLatin1()).size(), 32);
        EXPECT_EQ(b->secretFor("dev-a"), secret);
        EXPECT_FALSE(readFile(a->prefsPath).contains(secret)) << "kept protected, never in clear";
        EXPECT_FALSE(readFile(b->prefsPath).contains(secret));

        EXPECT_EQ(a->names(),
            QStringList({ "PairingCodeGenerated", "PairingWorking", "PairingWorking", "PairingCodeGenerated",
                "PairingAwaitingPeerConfirm", "PairingAwaitingPeerConfirm", "PairingAwaitingPeerConfirm",
                "PairingPaired" }));
        EXPECT_EQ(b->names(),
            QStringList({ "PairingWorking", "PairingWorking", "PairingAwaitingPeerConfirm",
                "PairingAwaitingPeerConfirm", "PairingAwaitingPeerConfirm", "PairingPaired" }));
        TearDown();
    }
}

TEST_F(PairingServiceTest, ARejectAfterTheOtherSideConfirmedStoresNothingAnywhere)
{
    startServer();
    meet();
    await(a->service->confirm());
    ASSERT_TRUE(a->waitFor([&] { return b->current<PairingAwaitingPeerConfirm>()->confirmedThere; }));
    b->service->reject();
    ASSERT_TRUE(a->waitFor([&] { return a->current<PairingRejected>() != nullptr; }));
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(a->reasons(), QStringList({ "用户拒绝配对" }));
    EXPECT_EQ(b->reasons(), QStringList({ "用户拒绝配对" }));
    EXPECT_TRUE(a->paired().isEmpty());
    EXPECT_TRUE(b->paired().isEmpty());
    EXPECT_EQ(a->secretFor("dev-b"), QString());
    EXPECT_EQ(b->secretFor("dev-a"), QString());
    // The code served its one attempt.
    EXPECT_THROW(await(a->service->confirm()), std::logic_error);
}

// After this user confirmed, a closed channel ends the attempt at once; before that the attempt
// stays, and a later confirm ends it with the same text.
TEST_F(PairingServiceTest, AChannelClosingEndsTheAttemptWithoutStoring)
{
    startServer();
    for (const bool confirmedBefore : { true, false }) {
        SCOPED_TRACE(confirmedBefore ? "A had confirmed" : "A had not confirmed");
        meet();
        if (confirmedBefore)
            await(a->service->confirm());
        const qsizetype made = a->factory->made.size();
        ASSERT_EQ(made, 1);
        const auto channel = a->factory->made.last();
        b->service->reset();
        if (confirmedBefore) {
            ASSERT_TRUE(a->waitFor([&] { return a->current<PairingRejected>() != nullptr; }));
        } else {
            ASSERT_TRUE(a->waitFor([&] { return channel->isDisposed(); }));
            pumpEvents(std::chrono::milliseconds(20));
            ASSERT_NE(a->current<PairingAwaitingPeerConfirm>(), nullptr);
            await(a->service->confirm());
        }
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(a->reasons(), QStringList({ "连接已断开：对方可能取消配对或网络中断。" }));
        EXPECT_TRUE(a->paired().isEmpty());
        EXPECT_TRUE(b->paired().isEmpty());
        EXPECT_EQ(a->secretFor("dev-b"), QString());
        TearDown();
    }
}

TEST_F(PairingServiceTest, ASideThatConfirmedWaitsTwoMinutesForTheOther)
{
    startServer();
    meet();
    await(a->service->confirm());
    a->time.advance(PairingService::kConfirmWait - std::chrono::milliseconds(1));
    EXPECT_NE(a->current<PairingAwaitingPeerConfirm>(), nullptr);
    a->time.advance(std::chrono::milliseconds(1));
    ASSERT_NE(a->current<PairingRejected>(), nullptr);
    // The other side is told, so a late confirmation there cannot store anything either.
    ASSERT_TRUE(b->waitFor([&] { return b->current<PairingRejected>() != nullptr; }));
    EXPECT_THROW(await(b->service->confirm()), std::logic_error);
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(a->reasons(), QStringList({ "对方未在 2 分钟内确认，配对已取消" }));
    EXPECT_EQ(b->reasons(), QStringList({ "对方未在 2 分钟内确认，配对已取消" }));
    EXPECT_TRUE(a->paired().isEmpty());
    EXPECT_TRUE(b->paired().isEmpty());
}

TEST_F(PairingServiceTest, AWrongCodeFailsWithTheServersAnswer)
{
    startServer();
    b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("Laptop"), signaling);
    await(b->service->enterCode(QStringLiteral("999999")));
    ASSERT_TRUE(b->waitFor([&] { return b->current<PairingRejected>() != nullptr; }));
    pumpEvents(std::chrono::milliseconds(20));
    // The server's answer fails the dial itself, and the pairing tells it as such.
    EXPECT_EQ(b->reasons(), QStringList({ "配对通道错误：Could not connect to peer MW-PAIR-999999" }));
}

TEST_F(PairingServiceTest, NoHelloWithinTwentySecondsEndsTheDial)
{
    startServer({ .expireTimeoutMs = 60000 });
    b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("Laptop"), signaling);
    await(b->service->enterCode(QStringLiteral("123456")));
    b->time.advance(PairingService::kAnswerTimeout - std::chrono::milliseconds(1));
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(b->reasons().isEmpty());
    b->time.advance(std::chrono::milliseconds(1));
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(b->reasons(),
        QStringList(
            { "对方没有响应。\n请确认：① A 端仍停留在配对码页面 ② 两端都能正常上网 ③ 配对码没有输错。" }));
    // The dial that nobody answered is given up, not left negotiating until the next attempt.
    ASSERT_EQ(b->factory->made.size(), 1);
    EXPECT_TRUE(waitLong([&] { return b->factory->made.last()->isDisposed(); }));
}

// However an attempt ends, its channel is closed on both sides at once, instead of staying open
// and heartbeating until the next reset.
TEST_F(PairingServiceTest, AnEndedAttemptClosesItsChannelOnBothSides)
{
    startServer();
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        { "rejected here", [this] { a->service->reject(); } },
        { "rejected there after a confirmation here",
            [this] {
                await(a->service->confirm());
                ASSERT_TRUE(
                    a->waitFor([&] { return b->current<PairingAwaitingPeerConfirm>()->confirmedThere; }));
                b->service->reject();
            } },
        { "the confirmation wait ran out",
            [this] {
                await(a->service->confirm());
                a->time.advance(PairingService::kConfirmWait);
            } },
        { "paired",
            [this] {
                await(a->service->confirm());
                await(b->service->confirm());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meet();
        ASSERT_EQ(a->factory->made.size(), 1);
        ASSERT_EQ(b->factory->made.size(), 1);
        const auto onA = a->factory->made.last();
        const auto onB = b->factory->made.last();
        c.end();
        EXPECT_TRUE(waitLong([&] { return onA->isDisposed() && onB->isDisposed(); }))
            << a->reasons().join('|').toStdString() << b->reasons().join('|').toStdString();
        // Ended, not reset: the outcome stays shown.
        for (PairingDevice* device : { a.get(), b.get() })
            EXPECT_TRUE(device->current<PairingRejected>() || device->current<PairingPaired>());
        TearDown();
    }
}

// The child side of the relay tests below.
TEST(RelayChild, Run)
{
    if (!RelayProcess::runRelayChildIfAsked())
        GTEST_SKIP() << "runs only as the relay of the man-in-the-middle tests";
}

// A signalling server that answers each device itself: B dials what it takes for A's code and
// reaches the relay, which dials A and passes every message on unchanged. Commitments, hellos and
// confirmations all get through, but each device holds a DTLS session with the relay, not with
// the other device: the two are shown different codes, and users who confirm without comparing
// end up with secrets that differ, so the relay cannot later pass one device off as the other.
TEST_F(PairingServiceTest, ARelayedPairingShowsDifferentCodesAndLeavesDifferentSecrets)
{
    startServer();
    a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("书房电脑"), signaling);
    b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("Laptop"), signaling);
    const QString code = showCode(*a);
    const QString decoy
        = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    RelayProcess relay({ server.port(), PairingCodeGenerator::pairPeerId(decoy), server.port(),
        QStringLiteral("MW-relay"), PairingCodeGenerator::pairPeerId(code) });
    ASSERT_TRUE(relay.waitFor(QStringLiteral("@@ready"))) << relay.output().toStdString();
    await(b->service->enterCode(decoy));
    ASSERT_TRUE(waitLong([&] {
        return a->current<PairingAwaitingPeerConfirm>() && b->current<PairingAwaitingPeerConfirm>();
    })) << a->reasons().join('|').toStdString()
        << b->reasons().join('|').toStdString() << relay.output().toStdString();
    EXPECT_TRUE(relay.lines().contains(QStringLiteral("relayed commit")));
    EXPECT_TRUE(relay.lines().contains(QStringLiteral("relayed hello")));
    EXPECT_EQ(a->current<PairingAwaitingPeerConfirm>()->peer.deviceId, QStringLiteral("dev-b"));
    EXPECT_EQ(b->current<PairingAwaitingPeerConfirm>()->peer.deviceId, QStringLiteral("dev-a"));
    const QString codeOnA = a->current<PairingAwaitingPeerConfirm>()->comparisonCode;
    const QString codeOnB = b->current<PairingAwaitingPeerConfirm>()->comparisonCode;
    EXPECT_EQ(codeOnA.size(), 6);
    EXPECT_EQ(codeOnB.size(), 6);
    EXPECT_NE(codeOnA, codeOnB);

    await(a->service->confirm());
    await(b->service->confirm());
    ASSERT_TRUE(waitLong([&] { return a->current<PairingPaired>() && b->current<PairingPaired>(); }))
        << a->reasons().join('|').toStdString() << b->reasons().join('|').toStdString();
    ASSERT_FALSE(a->secretFor("dev-b").isEmpty());
    ASSERT_FALSE(b->secretFor("dev-a").isEmpty());
    EXPECT_NE(a->secretFor("dev-b"), b->secretFor("dev-a"));
}

// The server answers the websocket but never confirms the registration.
TEST_F(PairingServiceTest, AMissingOpenGivesTwoRejectionsInARow)
{
    TestCertificates::trust();
    ScriptedSignalingServer silent;
    ASSERT_TRUE(silent.isListening());
    a = std::make_unique<PairingDevice>(
        QStringLiteral("dev-a"), QStringLiteral("A"), localSignaling(silent.port()));
    auto generating = a->service->generateCode();
    ASSERT_TRUE(waitLong([&] { return a->names().size() == 3; })) << a->names().join('|').toStdString();
    a->time.advance(PairingService::kOpenTimeout);
    await(std::move(generating));
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(a->names(),
        QStringList({ "PairingCodeGenerated", "PairingWorking", "PairingWorking", "PairingRejected",
            "PairingRejected" }));
    EXPECT_EQ(a->reasons(),
        QStringList({ "连接配对服务器超时。请换网络后重试。", "生成配对码失败：peer open timeout" }));
}

TEST_F(PairingServiceTest, AnUnreachableServerFailsBeforeAnyPeer)
{
    TestCertificates::trust();
    // Accepts the connection and never answers: the probe's own time-out.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    a = std::make_unique<PairingDevice>(
        QStringLiteral("dev-a"), QStringLiteral("A"), localSignaling(mute.serverPort()));
    auto generating = a->service->generateCode();
    ASSERT_TRUE(waitLong([&] { return mute.hasPendingConnections(); }));
    a->time.advance(PairingService::kProbeTimeout);
    await(std::move(generating));
    pumpEvents(std::chrono::milliseconds(20));
    const QString hostPort = QStringLiteral("127.0.0.1:") + QString::number(mute.serverPort());
    EXPECT_EQ(a->names(), QStringList({ "PairingCodeGenerated", "PairingWorking", "PairingRejected" }));
    EXPECT_EQ(a->reasons(),
        QStringList({ "连接配对服务器超时（" + hostPort
            + "）。\n常见原因：① 当前网络屏蔽了该域名 ② DNS 被污染 ③ 代理/VPN "
              "拦截。\n建议：换手机热点或关闭代理后重试。" }));

    // Nothing listens: refused at once.
    const quint16 port = mute.serverPort();
    mute.close();
    b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("B"), localSignaling(port));
    await(b->service->enterCode(QStringLiteral("123456")));
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(b->names(), QStringList({ "PairingWorking", "PairingRejected" }));
    ASSERT_EQ(b->reasons().size(), 1);
    EXPECT_TRUE(b->reasons()[0].startsWith("无法连接配对服务器（" + hostPort + "）："));
    EXPECT_TRUE(b->reasons()[0].endsWith("\n请换一个网络（例如手机热点）后重试。"));
}

TEST_F(PairingServiceTest, WithoutConsentNothingConnects)
{
    TestCertificates::trust();
    ScriptedSignalingServer server;
    ASSERT_TRUE(server.isListening());
    a = std::make_unique<PairingDevice>(
        QStringLiteral("dev-a"), QStringLiteral("A"), localSignaling(server.port()), [] { return false; });
    await(a->service->generateCode());
    await(a->service->enterCode(QStringLiteral("123456")));
    pumpEvents(std::chrono::milliseconds(50));
    const QString consent = QStringLiteral("尚未授权跨设备同步，请先在「隐私与数据」中开启设备同步授权。");
    EXPECT_EQ(a->names(), QStringList({ "PairingRejected", "PairingRejected" }));
    EXPECT_EQ(a->reasons(), QStringList({ consent, consent }));
    EXPECT_EQ(server.clientCount(), 0);
}
