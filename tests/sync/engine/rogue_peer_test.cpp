// A paired device that breaks the order of a sync: every message out of its turn is refused and
// nothing of it is applied.

#include "sync/engine/engine_fixture.h"

#include "platform/private_temp_folder.h"
#include "support/raw_signaling_client.h"
#include "sync/transport/sync_wire_message.h"

namespace {

using namespace std::chrono_literals;

// A device that speaks the wire protocol by hand, through a bare transport.
struct RoguePeer {
    QString id;
    std::unique_ptr<PeerTransport> transport;
    std::shared_ptr<peer_rtc::DataConnection> channel;
    QList<SyncWireMessage> received;

    RoguePeer(QString deviceId, const QString& pairedWith, const QByteArray& secret, int port)
        : id(std::move(deviceId))
    {
        PeerTransport::Callbacks c;
        c.isPairedDevice
            = [pairedWith](QString other) -> QCoro::Task<bool> { co_return other == pairedWith; };
        c.connectionAllowed = [] { return true; };
        c.onChannelOpen = [this](QString, std::shared_ptr<peer_rtc::DataConnection> connection) {
            channel = std::move(connection);
        };
        c.onWire = [this](QString, std::shared_ptr<peer_rtc::DataConnection>,
                       SyncWireMessage m) -> QCoro::Task<void> {
            received << m;
            co_return;
        };
        c.onError = [](QString, QString) {};
        c.onClosed = [](QString) {};
        c.pairSecret = [secret](QString) { return secret; };
        PeerTransport::Options options;
        options.signaling = localSignaling(port);
        options.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
        transport = std::make_unique<PeerTransport>(
            LocalIdentity { id, QStringLiteral("Rogue") }, std::move(c), options);
    }

    void send(const SyncWireMessage& message) { await(channel->send(message.toJson())); }
};

class RoguePeerTest : public EngineTest {
protected:
    // A rogue "dev-z" paired with A; A ("dev-a") decides. Connected once A's channel is open.
    void connectRogue()
    {
        const QByteArray secret(32, '\x11');
        rogue = std::make_unique<RoguePeer>(QStringLiteral("dev-z"), a->id(), secret, server.port());
        a->paired->devices
            = { PairedDevice { rogue->id, QStringLiteral("Rogue"), QDateTime::currentDateTimeUtc() } };
        a->secrets.insert(rogue->id, secret);
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        a->build(server.port());
        ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
        await(a->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return rogue->channel != nullptr; }, 30s));
        ASSERT_TRUE(waitUntil(
            [&] { return !a->reports.isEmpty() && a->reports.last().status == PeerSyncStatus::exchanging; }));
    }

    void dropDevices() override
    {
        if (rogue) {
            await(rogue->transport->dispose());
            rogue->channel.reset();
            rogue.reset();
        }
        EngineTest::dropDevices();
    }

    std::unique_ptr<RoguePeer> rogue;
};

TEST_F(RoguePeerTest, MessagesOutOfTheirTurnAreRefusedAndNothingIsApplied)
{
    connectRogue();
    // A snapshot of another database, offered without any decision for it.
    const QString foreign = QString::fromLatin1(QByteArray("SQLite format 3\0junk", 20).toBase64());
    struct Case {
        const char* name;
        SyncWireMessage message;
        QString reason;
    };
    const Case cases[] = {
        { "overwrite", OverwriteSnapshotMessage { QStringLiteral("Rogue"), foreign, true },
            QStringLiteral("未约定的数据传输（overwrite）") },
        { "snapshot", SnapshotExchangeMessage { QStringLiteral("Rogue"), foreign, true },
            QStringLiteral("未约定的数据传输（snapshot_exchange）") },
        // Only the decider decides, and A decides here.
        { "policy", PolicyMessage { QStringLiteral("localWins"), QStringLiteral("Rogue") },
            QStringLiteral("对端无权决定同步方案（policy）") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->reports.clear();
        rogue->send(c.message);
        ASSERT_TRUE(a->waitSettled(rogue->id, 15s));
        EXPECT_EQ(a->settled(rogue->id)->error, QStringLiteral("同步数据解析/合并失败：") + c.reason);
        EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("a1") });
        EXPECT_TRUE(a->backupsWith(QStringLiteral("restore")).isEmpty());
    }
}

TEST_F(RoguePeerTest, OnlyTheFirstOfferIsAnsweredAndTheTransferItAllowsHappensOnce)
{
    connectRogue();
    rogue->send(PolicyOfferMessage { QStringLiteral("remoteWins"), QStringLiteral("Rogue") });
    // A offers merge by default: remoteWins against merge asks; A's user lets the other side win.
    a->gate->registerUI();
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 15s));
    a->gate->answer(SyncPolicy::remoteWins);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(rogue->received.begin(), rogue->received.end(),
                [](const SyncWireMessage& m) { return m.is<PolicyMessage>(); });
        },
        15s));
    rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    pumpEvents(300ms);
    int decisions = 0;
    for (const SyncWireMessage& m : rogue->received)
        decisions += m.is<PolicyMessage>();
    EXPECT_EQ(decisions, 1);

    // The one overwrite the decision allows: a real database of the rogue's.
    const QString root = QDir(TestHomeListener::home()).filePath(QStringLiteral("rogue"));
    auto rogueData = SyncDevice::open(rogue->id, root);
    await(rogueData->conversations->upsert(Conversation::create(QStringLiteral("r"), QStringLiteral("r"))));
    ChatMessage::CreateOptions options;
    options.id = QStringLiteral("r1");
    await(rogueData->messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("rogue"), QStringLiteral("r"), rogue->id, MessageRole::user, options)));
    QFile file(rogueData->writeSnapshot());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString data = QString::fromLatin1(file.readAll().toBase64());
    rogue->send(OverwriteSnapshotMessage { QStringLiteral("Rogue"), data, true });
    ASSERT_TRUE(a->waitSettled(rogue->id, 30s));
    EXPECT_EQ(a->infoOrError(rogue->id), SyncEngine::overwrittenText());
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("r1") });

    // A second one is refused.
    a->reports.clear();
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a2"), QStringLiteral("after"));
    rogue->send(OverwriteSnapshotMessage { QStringLiteral("Rogue"), data, true });
    ASSERT_TRUE(a->waitSettled(rogue->id, 15s));
    EXPECT_EQ(
        a->settled(rogue->id)->error, QStringLiteral("同步数据解析/合并失败：未约定的数据传输（overwrite）"));
    EXPECT_EQ(a->liveMessages(), (QStringList { QStringLiteral("a2"), QStringLiteral("r1") }));
}

} // namespace

namespace {

TEST_F(RoguePeerTest, ACorruptSnapshotAfterAMergeDecisionFailsAndAsks)
{
    connectRogue();
    rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
                return m.is<SnapshotExchangeMessage>() && m.as<SnapshotExchangeMessage>()->last;
            });
        },
        30s));
    rogue->send(SnapshotExchangeMessage {
        QStringLiteral("Rogue"), QString::fromLatin1(QByteArray("no database here").toBase64()), true });
    ASSERT_TRUE(a->waitSettled(rogue->id, 30s));
    const PeerSyncState state = *a->settled(rogue->id);
    EXPECT_EQ(state.status, PeerSyncStatus::failed);
    EXPECT_TRUE(state.error->startsWith(QStringLiteral("对端快照落地失败："))) << state.error->toStdString();
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("a1") });
    // The error question waits for the user.
    EXPECT_EQ(a->gate->waitingCount(), 1);
}

} // namespace

// Anyone may register the peer id of a device that is offline. A dials it and gets a proof that
// does not check: it says the other end is not proven to be its device and stops this sync, and
// keeps the pairing, since pairing again could not help (the device id stays the same).
TEST_F(RoguePeerTest, ASquatterOnAnOfflineDevicesIdStopsTheSyncAndThePairingStays)
{
    const QByteArray secret(32, '\x11');
    const PairedDevice laptop { QStringLiteral("dev-b"), QStringLiteral("Laptop"),
        QDateTime::currentDateTimeUtc() };
    a->paired->devices = { laptop };
    a->secrets.insert(laptop.deviceId, secret);
    a->build(server.port());
    rogue = std::make_unique<RoguePeer>(laptop.deviceId, a->id(), QByteArray(32, '\x66'), server.port());
    ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
    ASSERT_TRUE(waitUntil([&] { return rogue->transport->hasPeer(); }, 15s));

    await(a->engine->syncNow());
    ASSERT_TRUE(a->waitSettled(laptop.deviceId, 30s));
    EXPECT_EQ(a->settled(laptop.deviceId)->status, PeerSyncStatus::failed);
    EXPECT_EQ(a->infoOrError(laptop.deviceId),
        QStringLiteral("对方身份校验未通过（可能不是你的设备），本次同步已停止"));
    EXPECT_EQ(a->paired->devices, QList<PairedDevice> { laptop });
    EXPECT_EQ(a->secrets.value(laptop.deviceId), secret);
    EXPECT_EQ(rogue->channel, nullptr);
    EXPECT_TRUE(rogue->received.isEmpty());
}

namespace {

// A paired device's second connection (a manual sync there, a changed network) runs its own
// transfer: the chunks its first connection left half-sent are not joined to it, and the
// snapshot merges.
TEST_F(RoguePeerTest, ASecondConnectionsSnapshotIsNotJoinedToTheFirstOnesChunks)
{
    // "dev-0" sorts before A: it dials and decides.
    const QByteArray secret(32, '\x11');
    rogue = std::make_unique<RoguePeer>(QStringLiteral("dev-0"), a->id(), secret, server.port());
    a->paired->devices
        = { PairedDevice { rogue->id, QStringLiteral("Rogue"), QDateTime::currentDateTimeUtc() } };
    a->secrets.insert(rogue->id, secret);
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->build(server.port());
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return a->engine->transport().hasPeer(); }, 15s));

    const QString root = QDir(TestHomeListener::home()).filePath(QStringLiteral("rogue0"));
    auto rogueData = SyncDevice::open(rogue->id, root);
    await(rogueData->conversations->upsert(Conversation::create(QStringLiteral("r"), QStringLiteral("r"))));
    ChatMessage::CreateOptions options;
    options.id = QStringLiteral("r1");
    await(rogueData->messages->insertOrMerge(ChatMessage::create(
        QStringLiteral("rogue"), QStringLiteral("r"), rogue->id, MessageRole::user, options)));
    QFile file(rogueData->writeSnapshot());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString snapshot = QString::fromLatin1(file.readAll().toBase64());
    ASSERT_GT(snapshot.size(), 4096);

    // The first connection: merge, and the first part of the snapshot.
    ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
    ASSERT_TRUE(waitUntil([&] { return rogue->channel != nullptr; }, 30s));
    const std::shared_ptr<peer_rtc::DataConnection> first = rogue->channel;
    rogue->send(PolicyMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    rogue->send(SnapshotExchangeMessage { QStringLiteral("Rogue"), snapshot.left(4096), false });
    const auto receiving = [] {
        return QDir(PrivateTempFolder::path())
            .entryList({ QStringLiteral("morrowick-p2p-incoming-*") }, QDir::Files);
    };
    ASSERT_TRUE(waitUntil([&] { return !receiving().isEmpty(); }, 15s));

    // The second connection proves itself, decides again and sends the whole snapshot.
    ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
    ASSERT_TRUE(waitUntil([&] { return rogue->channel != first; }, 30s));
    a->reports.clear();
    rogue->send(PolicyMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    rogue->send(SnapshotExchangeMessage { QStringLiteral("Rogue"), snapshot, true });
    ASSERT_TRUE(a->waitSettled(rogue->id, 30s)) << a->describe().toStdString();
    const PeerSyncState state = *a->settled(rogue->id);
    EXPECT_EQ(state.status, PeerSyncStatus::synced) << a->describe().toStdString();
    EXPECT_TRUE(a->infoOrError(rogue->id).startsWith(QStringLiteral("已合并对端快照：")))
        << a->infoOrError(rogue->id).toStdString();
    EXPECT_EQ(a->liveMessages(), (QStringList { QStringLiteral("a1"), QStringLiteral("r1") }));
    // The first run's file went when the second connection proved itself.
    EXPECT_TRUE(receiving().isEmpty()) << receiving().join('|').toStdString();
}

// Anyone may send EXPIRE frames, and the one who squats an offline device's peer id is where
// the dial goes. However many it sends, the dial fails once: one report, one question.
TEST_F(EngineTest, ExpireFramesFailADialOnceAndAskOnce)
{
    a->build(server.port());
    RawSignalingClient squatter(server.port(), QStringLiteral("MW-dev-b"));
    ASSERT_TRUE(squatter.waitOpen());
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return squatter.countOf("OFFER") == 1; }, 15s));
    for (int i = 0; i < 30; ++i)
        squatter.send(Json { { "type", "EXPIRE" }, { "dst", "MW-dev-a" } });
    ASSERT_TRUE(a->waitSettled(b->id(), 15s));
    pumpEvents(500ms);
    QStringList failures;
    for (const PeerSyncState& report : a->reports)
        if (report.status == PeerSyncStatus::failed)
            failures << report.deviceId + QStringLiteral(": ") + report.error.value_or(QString());
    EXPECT_EQ(
        failures, QStringList { QStringLiteral("dev-b: 信令错误：Could not connect to peer MW-dev-b") });
    EXPECT_EQ(a->gate->waitingCount(), 1);
    EXPECT_EQ(a->gate->state(), nullptr);
}

} // namespace
