// A paired device that breaks the order of a sync: every message out of its turn is refused and
#include "platform/private_temp_folder.h"
#include "support/raw_signaling_client.h"
// nothing of it is applied.

#include "sync/engine/engine_fixture.h"
#include "sync/engine/held_sends.h"

#include "sync/crafted_database_file.h"
#include "sync/merge_confirmation.h"
#include "sync/peer_question_texts.h"
#include "sync/transport/sync_wire_message.h"

#include "features/sync/ui/device_status_row.h"
#include "ui/color_role.h"
#include "ui/tinted_box.h"

#include <functional>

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
        c.pairedDevices
            = [pairedWith]() -> QCoro::Task<QStringList> { co_return QStringList { pairedWith }; };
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
    // A rogue paired with A, connected once A's channel is open. As "dev-z" it sorts after A
    // ("dev-a"), so A dials and decides; as "dev-0" it dials and decides itself.
    void connectRogue(const QString& rogueId = QStringLiteral("dev-z"))
    {
        const QByteArray secret(32, '\x11');
        rogue = std::make_unique<RoguePeer>(rogueId, a->id(), secret, server.port());
        a->paired->devices
            = { PairedDevice { rogue->id, QStringLiteral("Rogue"), QDateTime::currentDateTimeUtc() } };
        a->secrets.insert(rogue->id, secret);
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        a->build(server.port());
        if (rogueId < a->id()) {
            await(a->engine->syncNow());
            ASSERT_TRUE(waitUntil([&] { return a->engine->transport().hasPeer(); }, 15s));
            ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
        } else {
            ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
            await(a->engine->syncNow());
        }
        ASSERT_TRUE(waitUntil([&] { return rogue->channel != nullptr; }, 30s));
        ASSERT_TRUE(waitUntil(
            [&] { return !a->reports.isEmpty() && a->reports.last().status == PeerSyncStatus::exchanging; }));
    }

    // A real database of the rogue's, holding one message "r1", as the base64 text of a
    // snapshot transfer.
    QString rogueSnapshot(const QString& folder) const
    {
        const QString root = QDir(TestHomeListener::home()).filePath(folder);
        auto rogueData = SyncDevice::open(rogue->id, root);
        await(
            rogueData->conversations->upsert(Conversation::create(QStringLiteral("r"), QStringLiteral("r"))));
        ChatMessage::CreateOptions options;
        options.id = QStringLiteral("r1");
        await(rogueData->messages->insertOrMerge(ChatMessage::create(
            QStringLiteral("rogue"), QStringLiteral("r"), rogue->id, MessageRole::user, options)));
        QFile file(rogueData->writeSnapshot());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromLatin1(file.readAll().toBase64());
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
    const QString data = rogueSnapshot(QStringLiteral("rogue"));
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
// does not check: it says the other end did not prove itself (the squatter's word counts for
// nothing, so never that the pairing check failed) and stops this sync, and keeps the pairing,
// since pairing again could not help (the device id stays the same).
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
    EXPECT_EQ(a->infoOrError(laptop.deviceId), PeerTransport::noProofText());
    EXPECT_EQ(a->paired->devices, QList<PairedDevice> { laptop });
    EXPECT_EQ(a->secrets.value(laptop.deviceId), secret);
    EXPECT_EQ(rogue->channel, nullptr);
    EXPECT_TRUE(rogue->received.isEmpty());
}

namespace {

// The backup files in A's folder that came from a paired device.
QStringList sharedFilesOf(const EngineDevice& device)
{
    QStringList names;
    for (const BackupEntry& e : await(device.backups->list()))
        if (e.kind == QLatin1String("p2p"))
            names << e.fileName;
    return names;
}

class SharedBackupTest : public RoguePeerTest {
protected:
    bool rogueHeard(const char* type)
    {
        return waitUntil(
            [&] {
                return std::any_of(rogue->received.begin(), rogue->received.end(),
                    [type](const SyncWireMessage& m) { return m.type() == QLatin1String(type); });
            },
            30s);
    }

    // The channel keeps its order: once A has answered "bye" (it reports the sync finished), it
    // has handled what came before.
    bool sendByeAndWait()
    {
        a->reports.clear();
        rogue->send(ByeMessage {});
        return waitUntil(
            [&] {
                return std::any_of(a->reports.begin(), a->reports.end(),
                    [](const PeerSyncState& s) { return s.status == PeerSyncStatus::synced; });
            },
            15s);
    }
};

// A peer's backup file is taken only once a sync was agreed on its connection, whichever side
// decided; before any decision, or after a decision not to sync, it is ignored.
TEST_F(SharedBackupTest, SharedBackupsAreTakenOnlyInsideAnAgreedSync)
{
    struct Case {
        const char* name;
        QString rogueId;
        // What the rogue sends first: an offer to A, who decides, or its own decision.
        std::optional<SyncWireMessage> opening;
        // A's user's answer to the question an offer that does not fit raises.
        std::optional<SyncPolicy> answer;
        bool taken;
    };
    const QString after = QStringLiteral("dev-z");
    const QString first = QStringLiteral("dev-0");
    const Case cases[] = {
        { "nothing agreed yet", after, std::nullopt, std::nullopt, false },
        { "A agreed to merge", after, PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") },
            std::nullopt, true },
        { "A's user chose not to sync", after,
            PolicyOfferMessage { QStringLiteral("none"), QStringLiteral("Rogue") }, SyncPolicy::none, false },
        { "the rogue decided to merge", first,
            PolicyMessage { QStringLiteral("merge"), QStringLiteral("Rogue") }, std::nullopt, true },
        { "the rogue decided not to sync", first,
            PolicyMessage { QStringLiteral("none"), QStringLiteral("Rogue") }, std::nullopt, false },
    };
    const QString data = QString::fromLatin1(QByteArray(2048, 's').toBase64());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        connectRogue(c.rogueId);
        if (c.answer)
            a->gate->registerUI();
        if (c.opening)
            rogue->send(*c.opening);
        if (c.answer) {
            ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 15s));
            a->gate->answer(*c.answer);
        }
        if (c.opening && c.opening->is<PolicyOfferMessage>())
            ASSERT_TRUE(rogueHeard(PolicyMessage::kType));
        rogue->send(BackupsMessage { QStringLiteral("Rogue"), QStringLiteral("x-sync.db"), data, true });
        ASSERT_TRUE(sendByeAndWait()) << a->describe().toStdString();
        EXPECT_EQ(sharedFilesOf(*a),
            c.taken ? QStringList { QStringLiteral("shared_Rogue_x-sync.db") } : QStringList());
    }
}

// Every kind of record a paired device may send beside its snapshot, inside a merge both sides
// agreed on, with a conversation deleted here. This program sends none of these: the rows they
// carry are never written (only a merge writes a peer's rows, and it ends with the deletion log's
// replay), so the deleted conversation stays deleted and nothing else changes. A backup file
// lands in the backup folder alone.
TEST_F(SharedBackupTest, RowsAPeerSendsBesideItsSnapshotAreNeverWritten)
{
    const QString gone = QStringLiteral("gone");
    a->addMessage(gone, QStringLiteral("gone-1"), QStringLiteral("deleted here"));
    await(a->data->conversations->deleteConversation(gone));
    connectRogue();
    rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    ASSERT_TRUE(rogueHeard(PolicyMessage::kType));
    const ConversationSettings settingsBefore
        = await(a->data->conversations->getSettings(QStringLiteral("c1")));

    ChatMessage::CreateOptions options;
    options.id = QStringLiteral("gone-1");
    ConversationSettings::Fields changed = settingsBefore.fields();
    changed.systemPrompt = QStringLiteral("peer prompt");
    changed.model = QStringLiteral("peer-model");
    SessionSummary::Fields summary;
    summary.id = QStringLiteral("peer-s");
    summary.conversationId = QStringLiteral("c1");
    summary.summaryText = QStringLiteral("peer summary");
    summary.generatedAt = QDateTime::currentDateTimeUtc().addSecs(60);
    const QString data = QString::fromLatin1(QByteArray(2048, 's').toBase64());

    struct Kind {
        const char* type;
        SyncWireMessage message;
        // Whether anything of it reached A.
        std::function<bool()> arrived;
        bool kept;
    };
    const std::vector<Kind> kinds {
        { "settings", SettingsMessage { { ConversationSettings(changed) } },
            [&] {
                return await(a->data->conversations->getSettings(QStringLiteral("c1"))).systemPrompt()
                    == QStringLiteral("peer prompt")
                    || a->gate->waitingCount() > 0;
            },
            false },
        { "conversations", ConversationsMessage { { Conversation::create(gone, QStringLiteral("peer")) } },
            [&] { return await(a->data->conversations->get(gone)).has_value(); }, false },
        { "delta",
            DeltaMessage { { ChatMessage::create(QStringLiteral("from the peer"), gone, rogue->id,
                               MessageRole::user, options) },
                true },
            [&] { return a->liveMessages().contains(QStringLiteral("gone-1")); }, false },
        { "memories",
            MemoriesMessage {
                { ImportantMemory::create(gone, rogue->id, QStringLiteral("记住这个"), {}, 0.9) } },
            [&] { return !await(a->data->memories->readAll(gone)).isEmpty(); }, false },
        { "summaries", SummariesMessage { { SessionSummary(summary) } },
            [&] { return await(a->data->conversations->getSummary(QStringLiteral("c1"))).has_value(); },
            false },
        { "views",
            ViewsMessage { { CompactionView::create(QStringLiteral("c1"), rogue->id, {},
                { QStringLiteral("a1") }, CompressionLevel::light, QStringLiteral("peer view")) } },
            [&] { return await(a->data->views->get(QStringLiteral("c1"))).has_value(); }, false },
        { "backups", BackupsMessage { QStringLiteral("Rogue"), QStringLiteral("x-sync.db"), data, true },
            [&] { return sharedFilesOf(*a) == QStringList { QStringLiteral("shared_Rogue_x-sync.db") }; },
            true },
    };
    for (const Kind& kind : kinds) {
        ASSERT_EQ(kind.message.type(), QLatin1String(kind.type));
        rogue->send(kind.message);
    }
    ASSERT_TRUE(sendByeAndWait()) << a->describe().toStdString();
    // Writes happen after their handling's waits, which "bye" does not wait for: the kept ones
    // are waited for, and the others get the same time to show up.
    waitUntil(
        [&] {
            return std::all_of(
                kinds.begin(), kinds.end(), [](const Kind& k) { return k.arrived() == k.kept; });
        },
        5s);
    for (const Kind& kind : kinds)
        EXPECT_EQ(kind.arrived(), kind.kept) << kind.type;
    const ConversationSettings settingsAfter
        = await(a->data->conversations->getSettings(QStringLiteral("c1")));
    EXPECT_EQ(settingsAfter.systemPrompt(), settingsBefore.systemPrompt());
    EXPECT_EQ(settingsAfter.model(), settingsBefore.model());
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("a1") });
}

// Inside an agreed sync the peer's files keep to their own quota: they never push A's own
// backups out, even with A's limit just holding them, and a file named like a sync backup does
// not stand in for A's own last one.
TEST_F(SharedBackupTest, SharedBackupsKeepToTheirQuotaAndLeaveThisDevicesOwnAlone)
{
    connectRogue();
    QStringList own;
    qint64 ownBytes = 0;
    for (const BackupEntry& e : await(a->backups->list())) {
        own << e.fileName;
        ownBytes += e.size;
    }
    ASSERT_FALSE(own.isEmpty()) << "the sync took its backup";
    await(a->backups->setLimitBytes(ownBytes));
    rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    ASSERT_TRUE(rogueHeard(PolicyMessage::kType));

    const QString data = QString::fromLatin1(QByteArray(4096, 's').toBase64());
    // The first one's names try to leave the folder.
    rogue->send(
        BackupsMessage { QStringLiteral("../Evil"), QStringLiteral("..\\00/up:-sync.db"), data, true });
    for (int i = 1; i < BackupService::sharedQuotaFiles + 3; ++i)
        rogue->send(BackupsMessage { QStringLiteral("Rogue"),
            QStringLiteral("%1-sync.db").arg(i, 2, 10, QLatin1Char('0')), data, true });
    ASSERT_TRUE(sendByeAndWait()) << a->describe().toStdString();

    const QStringList shared = sharedFilesOf(*a);
    EXPECT_EQ(shared.size(), BackupService::sharedQuotaFiles) << shared.join(' ').toStdString();
    EXPECT_TRUE(shared.contains(QStringLiteral("shared_.._Evil_.._00_up_-sync.db")))
        << shared.join(' ').toStdString();
    const QDir folder(a->backups->backupDirectory());
    EXPECT_EQ(folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QStringList ownAfter;
    for (const BackupEntry& e : await(a->backups->list()))
        if (e.kind != QLatin1String("p2p"))
            ownAfter << e.fileName;
    EXPECT_EQ(ownAfter, own);

    // A minute after A's own sync backup the next sync takes one, however fresh the peer's
    // "-sync" files are.
    for (const QString& name : own) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }
    const std::optional<BackupEntry> next = await(a->backups->backupBeforeSync());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, QStringLiteral("local"));
}

} // namespace

namespace {

// A paired device's second connection (a manual sync there, a changed network) runs its own
// transfer: the chunks its first connection left half-sent are not joined to it, and the
// snapshot merges. The first connection's half run stays until that connection ends.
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

    const QString snapshot = rogueSnapshot(QStringLiteral("rogue0"));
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
    // A peer of this build this time: it names the merge's answer, and gives it.
    rogue->send(PolicyOfferMessage {
        QStringLiteral("merge"), QStringLiteral("Rogue"), { QString::fromLatin1(MergedMessage::kType) } });
    rogue->send(PolicyMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    rogue->send(SnapshotExchangeMessage { QStringLiteral("Rogue"), snapshot, true });
    rogue->send(MergedMessage {});
    ASSERT_TRUE(a->waitSettled(rogue->id, 30s)) << a->describe().toStdString();
    const PeerSyncState state = *a->settled(rogue->id);
    EXPECT_EQ(state.status, PeerSyncStatus::synced) << a->describe().toStdString();
    EXPECT_TRUE(a->infoOrError(rogue->id).startsWith(QStringLiteral("已合并对端快照：")))
        << a->infoOrError(rogue->id).toStdString();
    EXPECT_EQ(a->liveMessages(), (QStringList { QStringLiteral("a1"), QStringLiteral("r1") }));
    // The first connection is still open: its half run is its own, and goes only with it.
    EXPECT_EQ(receiving().size(), 1) << receiving().join('|').toStdString();
    first->dispose();
    EXPECT_TRUE(waitUntil([&] { return receiving().isEmpty(); }, 30s)) << receiving().join('|').toStdString();
}

// Anyone may send EXPIRE frames, and the one who squats an offline device's peer id is where
// the challenge goes. However many it sends, the sync fails once, as not online: one report, and
// no question, since no answer of the user's could help.
TEST_F(EngineTest, ExpireFramesFailAChallengeOnceAndAskNothing)
{
    a->build(server.port());
    RawSignalingClient squatter(server.port(), QStringLiteral("MW-dev-b"));
    ASSERT_TRUE(squatter.waitOpen());
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return squatter.notesOf("challenge") == 1; }, 15s));
    // Sent where the challenge came from: all the squatter learns of A.
    std::string asker;
    for (const Json& frame : squatter.frames())
        if (frame.value("type", std::string()) == "OFFER")
            asker = frame.value("src", std::string());
    ASSERT_FALSE(asker.empty());
    for (int i = 0; i < 30; ++i)
        squatter.send(Json { { "type", "EXPIRE" }, { "dst", asker } });
    ASSERT_TRUE(a->waitSettled(b->id(), 15s));
    pumpEvents(500ms);
    QStringList failures;
    for (const PeerSyncState& report : a->reports)
        if (report.status == PeerSyncStatus::failed)
            failures << report.deviceId + QStringLiteral(": ") + report.error.value_or(QString());
    EXPECT_EQ(failures, QStringList { QStringLiteral("dev-b: ") + PeerTransport::offlineText() });
    EXPECT_EQ(a->gate->waitingCount(), 0);
    EXPECT_EQ(a->gate->state(), nullptr);
    EXPECT_EQ(squatter.addressFrames(), 0);
}

} // namespace

namespace {

// The merge outcomes of a snapshot a paired device sends, through the real transport: each ends
// with its report, and the device row shows that report as it is. A merge that reported an
// error (part-way, or before writing anything) is a failed sync with its text, never "已同步".
TEST_F(RoguePeerTest, EveryMergeOutcomeIsReportedAndShownAsItWent)
{
    // The rogue's database as sent, after `craft` changed the file.
    const auto snapshotWith = [&](const QString& folder, const std::function<void(const QString&)>& craft) {
        const QByteArray whole = QByteArray::fromBase64(rogueSnapshot(folder).toLatin1());
        const QString path = QDir(TestHomeListener::home()).filePath(folder + QStringLiteral(".db"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole);
        file.close();
        if (craft)
            craft(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromLatin1(file.readAll().toBase64());
    };
    // The conversations table becomes one of a module nobody has: the file checks whole, the
    // messages merge, and reading the conversations then fails.
    const auto unreadableConversations = [](const QString& path) {
        CraftedDatabaseFile::withConnection(path, [](SqlExecutor& sql) {
            sql.execute(QStringLiteral("DROP TABLE conversations"));
            sql.execute(QStringLiteral("PRAGMA writable_schema = ON"));
            sql.execute(
                QStringLiteral("INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
                               "('table', 'conversations', 'conversations', 0, "
                               "'CREATE VIRTUAL TABLE conversations USING nosuch(id, title)')"));
            sql.execute(QStringLiteral("PRAGMA writable_schema = OFF"));
        });
    };
    // The header stays, the last page is overwritten.
    const auto damagedLastPage = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_GT(file.size(), 3 * 4096);
        file.seek(file.size() - 4096);
        file.write(QByteArray(4096, '\xA5'));
    };

    struct Case {
        const char* name;
        std::function<void(const QString&)> craft;
        QString wire; // filled below; "not a database" sends its own bytes
        PeerSyncStatus status;
        QString text;
        QString row;
        QColor colour;
        QStringList live;
        int questions;
    };
    std::vector<Case> cases {
        { "clean", {}, {}, PeerSyncStatus::synced,
            QStringLiteral("已合并对端快照：自动合并 1 条消息、0 条记忆点（重复 0 条）；无冲突"),
            QStringLiteral("已同步"), ui::successColor(), { QStringLiteral("a1"), QStringLiteral("r1") }, 0 },
        { "partial error", unreadableConversations, {}, PeerSyncStatus::failed,
            QStringLiteral("快照合并失败：合并失败："), QStringLiteral("连接失败"),
            ui::color(ui::ColorRole::danger), { QStringLiteral("a1"), QStringLiteral("r1") }, 1 },
        { "damaged page", damagedLastPage, {}, PeerSyncStatus::failed,
            QStringLiteral("快照合并失败：合并失败：快照文件已损坏或不完整，未合并任何数据"),
            QStringLiteral("连接失败"), ui::color(ui::ColorRole::danger), { QStringLiteral("a1") }, 1 },
        { "not a database", {}, QString::fromLatin1(QByteArray("no database here").toBase64()),
            PeerSyncStatus::failed, QStringLiteral("对端快照落地失败："), QStringLiteral("连接失败"),
            ui::color(ui::ColorRole::danger), { QStringLiteral("a1") }, 1 },
    };
    int round = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        connectRogue();
        const QString wire
            = c.wire.isEmpty() ? snapshotWith(QStringLiteral("outcome-%1").arg(++round), c.craft) : c.wire;
        // A peer of this build: it merges A's snapshot and says so.
        rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue"),
            { QString::fromLatin1(MergedMessage::kType) } });
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::any_of(
                    rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
                        return m.is<SnapshotExchangeMessage>() && m.as<SnapshotExchangeMessage>()->last;
                    });
            },
            30s));
        rogue->send(SnapshotExchangeMessage { QStringLiteral("Rogue"), wire, true });
        rogue->send(MergedMessage {});
        ASSERT_TRUE(a->waitSettled(rogue->id, 30s)) << a->describe().toStdString();
        const PeerSyncState state = *a->settled(rogue->id);
        EXPECT_EQ(state.status, c.status) << a->describe().toStdString();
        const QString text = state.info.value_or(state.error.value_or(QString()));
        EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
        EXPECT_EQ(state.status == PeerSyncStatus::failed, state.error.has_value());
        EXPECT_EQ(a->liveMessages(), c.live);
        EXPECT_EQ(a->gate->waitingCount(), c.questions);

        // The row of the pairing panel shows the report as it is.
        const DeviceStatusRow row(
            PairedDevice { rogue->id, QStringLiteral("Rogue"), QDateTime::currentDateTimeUtc() }, state);
        EXPECT_EQ(row.statusText(), c.row);
        EXPECT_EQ(row.statusColor(), c.colour);
        EXPECT_EQ(row.noteText(), text);

        // The peer's "bye" afterwards does not turn a failure into a success: a transfer nobody
        // agreed on, refused with an error, shows A has handled the "bye" before it.
        a->reports.clear();
        rogue->send(ByeMessage {});
        rogue->send(OverwriteSnapshotMessage { QStringLiteral("Rogue"), wire, true });
        ASSERT_TRUE(waitUntil([&] {
            return std::any_of(a->reports.begin(), a->reports.end(),
                [](const PeerSyncState& s) { return s.status == PeerSyncStatus::failed; });
        }));
        const bool reportedSynced = std::any_of(a->reports.begin(), a->reports.end(),
            [](const PeerSyncState& s) { return s.status == PeerSyncStatus::synced; });
        EXPECT_EQ(reportedSynced, c.status == PeerSyncStatus::synced) << a->describe().toStdString();
    }
}

} // namespace

namespace {

// A paired device that takes A's overwrite and answers it by hand ("bye", bare or with its
// error). A takes one answer, only while one is due, and reports exactly that: success only once
// all of its data went out and the other device said it is in place; the other device's error
// otherwise; after its deadline, or when the connection ends, that the outcome is unknown.
class OverwriteAnswerTest : public RoguePeerTest {
protected:
    // A ("dev-a") decides: its data wins over the rogue's ("dev-z"), which agrees beforehand.
    // `held` keeps the overwrite half-sent until it lets go.
    void overwriteRogue(HeldSends* held)
    {
        a->behaviour = SyncPolicy::localWins;
        // Big enough to go out in more than one group of chunks.
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a-big"), QString(700'000, QLatin1Char('x')));
        if (held)
            a->sendPause = held->pause();
        connectRogue();
        rogue->send(PolicyOfferMessage { QStringLiteral("remoteWins"), QStringLiteral("Rogue") });
        if (held) {
            ASSERT_TRUE(waitUntil([&] { return held->reached && chunks() > 0; }, 30s));
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return allArrived(); }, 30s)) << a->describe().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            return a->reports.last().info == SyncEngine::awaitingConfirmationText();
        })) << a->describe().toStdString();
    }

    // "dev-0" sorts before A: it dials and decides, here that A's data wins. Returns once all
    // of A's overwrite went out and A waits for the answer; `first` is that connection.
    void overwriteFromTheDecider(std::shared_ptr<peer_rtc::DataConnection>& first)
    {
        connectRogue(QStringLiteral("dev-0"));
        first = rogue->channel;
        rogue->send(PolicyMessage { QStringLiteral("remoteWins"), QStringLiteral("Rogue") });
        ASSERT_TRUE(waitUntil([&] { return allArrived(); }, 30s)) << a->describe().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            return a->reports.last().info == SyncEngine::awaitingConfirmationText();
        })) << a->describe().toStdString();
    }

    // The rogue syncs again on a new connection and decides `policy`.
    void syncAgain(const std::shared_ptr<peer_rtc::DataConnection>& first, const QString& policy)
    {
        ASSERT_TRUE(await(rogue->transport->dialIfInitiator(a->id())));
        ASSERT_TRUE(waitUntil([&] { return rogue->channel != first; }, 30s));
        rogue->send(PolicyMessage { policy, QStringLiteral("Rogue") });
    }

    // A's overwrite waits for its answer while the rogue's merge on a new connection is under
    // way: A's side of it went out, and A waits for the rogue's.
    void overwriteThenMergeAgain(std::shared_ptr<peer_rtc::DataConnection>& first)
    {
        overwriteFromTheDecider(first);
        if (HasFatalFailure())
            return;
        mergeAgain(first);
    }

    // The rogue syncs again on a new connection and decides a merge: A's side of it went out,
    // and A waits for the rogue's.
    void mergeAgain(const std::shared_ptr<peer_rtc::DataConnection>& first)
    {
        syncAgain(first, QStringLiteral("merge"));
        if (HasFatalFailure())
            return;
        waitForAsSideOfTheMerge();
    }

    // A's side of a merge went out; A waits for the rogue's.
    void waitForAsSideOfTheMerge()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::any_of(
                    rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
                        return m.is<SnapshotExchangeMessage>() && m.as<SnapshotExchangeMessage>()->last;
                    });
            },
            30s))
            << a->describe().toStdString();
    }

    int chunks() const
    {
        return int(std::count_if(rogue->received.begin(), rogue->received.end(),
            [](const SyncWireMessage& m) { return m.is<OverwriteSnapshotMessage>(); }));
    }

    bool allArrived() const
    {
        return std::any_of(rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
            return m.is<OverwriteSnapshotMessage>() && m.as<OverwriteSnapshotMessage>()->last;
        });
    }

    // A's reports about the rogue since the overwrite began going out, as "status text".
    QStringList outcomes() const
    {
        QStringList said;
        for (const PeerSyncState& s : a->reports)
            if (s.deviceId == rogue->id && s.isSettled())
                said << peerSyncStatusText(s.status) + QLatin1Char(' ')
                        + s.error.value_or(s.info.value_or(QString()));
        return said;
    }
};

TEST_F(OverwriteAnswerTest, AnAnswerIsTakenOnceOnlyWhileItIsDueAndReportedAsItWas)
{
    const QString failed = QStringLiteral("PeerSyncStatus.failed ");
    const QString synced = QStringLiteral("PeerSyncStatus.synced ");
    const QString refused = failed + QStringLiteral("同步数据解析/合并失败：");
    // As long as one message of the channel may be.
    const std::string far(1 << 19, 'x');
    struct Case {
        const char* name;
        // Whether A's overwrite is held half-sent while the answers go.
        bool held;
        std::vector<ByeMessage> answers;
        QStringList outcomes;
    };
    const Case cases[] = {
        { "success while the data still goes out", true, { ByeMessage {} },
            { refused + QStringLiteral("整库覆盖确认早于数据（bye）") } },
        { "an error while the data still goes out", true, { ByeMessage { QStringLiteral("磁盘已满") } },
            { failed + QStringLiteral("整库覆盖失败：磁盘已满") } },
        { "success once all went out, and again", false, { ByeMessage {}, ByeMessage {} },
            { synced + SyncEngine::overwroteText(), refused + QStringLiteral("多余的整库覆盖确认（bye）") } },
        { "an error once all went out, then success", false,
            { ByeMessage { QStringLiteral("无法写入") }, ByeMessage {} },
            { failed + QStringLiteral("整库覆盖失败：无法写入"),
                refused + QStringLiteral("多余的整库覆盖确认（bye）") } },
        { "an error of half a megabyte", false, { ByeMessage { QString::fromStdString(far) } },
            { failed + QStringLiteral("整库覆盖失败：") + QString(200, QLatin1Char('x'))
                + QStringLiteral("…") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        HeldSends held;
        overwriteRogue(c.held ? &held : nullptr);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(outcomes().isEmpty()) << a->describe().toStdString();
        for (const ByeMessage& answer : c.answers) {
            const qsizetype before = outcomes().size();
            rogue->send(answer);
            ASSERT_TRUE(waitUntil([&] { return outcomes().size() > before; }, 15s))
                << a->describe().toStdString();
        }
        // The rest of the data goes out; nothing more is said of it.
        held.holding = false;
        ASSERT_TRUE(waitUntil([&] { return allArrived(); }, 30s));
        pumpEvents(300ms);
        EXPECT_EQ(outcomes(), c.outcomes) << a->describe().toStdString();
        // Only this device's user could be asked, and a failure that the other device's user
        // was told about asks nobody here; a refused answer is a failure of this sync.
        const bool refusal = std::any_of(
            c.outcomes.begin(), c.outcomes.end(), [&](const QString& o) { return o.startsWith(refused); });
        EXPECT_EQ(a->gate->waitingCount(), refusal ? 1 : 0);
        EXPECT_TRUE(a->backupsWith(QStringLiteral("restore")).isEmpty());
    }
}

// Nobody answers: after the deadline the outcome is unknown, and says so; an answer that comes
// later still tells it, once. A connection that ends while A waits ends the wait at once.
TEST_F(OverwriteAnswerTest, WithoutAnAnswerTheOutcomeIsUnknownAfterTheDeadlineOrAtOnceOnAClose)
{
    overwriteRogue(nullptr);
    a->timeouts.advance(SyncEngine::confirmationDeadline - 1s);
    pumpEvents(100ms);
    EXPECT_TRUE(outcomes().isEmpty()) << a->describe().toStdString();
    a->timeouts.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !outcomes().isEmpty(); }));
    EXPECT_EQ(
        outcomes(), QStringList { QStringLiteral("PeerSyncStatus.failed ") + SyncEngine::unconfirmedText() });
    rogue->send(ByeMessage {});
    ASSERT_TRUE(waitUntil([&] { return outcomes().size() == 2; }));
    EXPECT_EQ(outcomes().last(), QStringLiteral("PeerSyncStatus.synced ") + SyncEngine::overwroteText());
    EXPECT_EQ(a->gate->waitingCount(), 0);

    // All of it arrived: the other device puts it in place whether or not the connection stays,
    // so its end leaves the outcome unknown, as the deadline does.
    restart();
    overwriteRogue(nullptr);
    rogue->channel->dispose();
    ASSERT_TRUE(waitUntil([&] { return !outcomes().isEmpty(); }, 30s));
    EXPECT_EQ(
        outcomes(), QStringList { QStringLiteral("PeerSyncStatus.failed ") + SyncEngine::unconfirmedText() });
    EXPECT_EQ(a->gate->waitingCount(), 0);
    // The deadline, run out later, changes nothing.
    a->timeouts.advance(SyncEngine::confirmationDeadline);
    pumpEvents(100ms);
    EXPECT_EQ(outcomes().size(), 1) << a->describe().toStdString();
}

// An outcome of an overwrite A never sent: in a merge, and on a connection where the rogue
// decided and A takes the overwrite.
TEST_F(OverwriteAnswerTest, AnOutcomeNobodyAskedForIsRefused)
{
    struct Case {
        const char* name;
        QString rogueId;
        SyncWireMessage opening;
    };
    const Case cases[] = {
        { "in a merge A decided", QStringLiteral("dev-z"),
            PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") } },
        { "where A takes the rogue's data", QStringLiteral("dev-0"),
            PolicyMessage { QStringLiteral("localWins"), QStringLiteral("Rogue") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        connectRogue(c.rogueId);
        rogue->send(c.opening);
        a->reports.clear();
        rogue->send(ByeMessage { QStringLiteral("磁盘已满") });
        ASSERT_TRUE(a->waitSettled(rogue->id, 15s)) << a->describe().toStdString();
        EXPECT_EQ(a->settled(rogue->id)->error,
            QStringLiteral("同步数据解析/合并失败：未约定的整库覆盖确认（bye）"));
    }
}

} // namespace

namespace {

// While A waits for the answer to its overwrite, the other device syncs again on a new
// connection and that sync settles: the old wait's deadline says nothing over it, and the
// answer, when it still comes on the old connection, tells how the overwrite went.
TEST_F(OverwriteAnswerTest, AnOlderWaitsDeadlineSaysNothingOverANewerSync)
{
    std::shared_ptr<peer_rtc::DataConnection> first;
    overwriteFromTheDecider(first);
    if (HasFatalFailure())
        return;
    syncAgain(first, QStringLiteral("none"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return !outcomes().isEmpty(); }));
    EXPECT_EQ(
        outcomes(), QStringList { QStringLiteral("PeerSyncStatus.synced ") + SyncEngine::pausedText() });

    a->timeouts.advance(SyncEngine::confirmationDeadline);
    pumpEvents(100ms);
    EXPECT_EQ(outcomes().size(), 1) << a->describe().toStdString();

    auto answering = first->send(ByeMessage {}.toJson());
    await(std::move(answering));
    ASSERT_TRUE(waitUntil([&] { return outcomes().size() == 2; })) << a->describe().toStdString();
    EXPECT_EQ(outcomes().last(), QStringLiteral("PeerSyncStatus.synced ") + SyncEngine::overwroteText());
}

// The deadline of A's overwrite ran out, and the other device syncs again on a new connection.
// While that sync is under way the old answer comes: it says nothing over the sync under way,
// whose own end is then reported as it was.
TEST_F(OverwriteAnswerTest, ALateAnswerSaysNothingOverASyncUnderWay)
{
    std::shared_ptr<peer_rtc::DataConnection> first;
    overwriteFromTheDecider(first);
    if (HasFatalFailure())
        return;
    a->timeouts.advance(SyncEngine::confirmationDeadline);
    ASSERT_TRUE(waitUntil([&] { return !outcomes().isEmpty(); }));
    const QString failed = QStringLiteral("PeerSyncStatus.failed ");
    EXPECT_EQ(outcomes(), QStringList { failed + SyncEngine::unconfirmedText() });

    mergeAgain(first);
    if (HasFatalFailure())
        return;

    auto answering = first->send(ByeMessage {}.toJson());
    await(std::move(answering));
    pumpEvents(300ms);
    EXPECT_EQ(outcomes().size(), 1) << a->describe().toStdString();
    EXPECT_EQ(a->reports.last().status, PeerSyncStatus::exchanging) << a->describe().toStdString();

    rogue->channel->dispose();
    ASSERT_TRUE(waitUntil([&] { return outcomes().size() == 2; }, 30s)) << a->describe().toStdString();
    EXPECT_EQ(outcomes().last(), failed + SyncEngine::disconnectedText());
}

// A waits for the answer to its overwrite when the other device syncs again on a new connection,
// and that sync is still under way when the old wait ends, by its deadline or by its answer on
// the old connection: neither says anything over the sync under way, whose own end is then
// reported as it was.
TEST_F(OverwriteAnswerTest, AnOlderWaitSaysNothingOverANewerSyncUnderWay)
{
    const QString failed = QStringLiteral("PeerSyncStatus.failed ");
    for (const bool byAnswer : { false, true }) {
        SCOPED_TRACE(byAnswer ? "the old answer comes" : "the old deadline runs out");
        restart();
        std::shared_ptr<peer_rtc::DataConnection> first;
        overwriteThenMergeAgain(first);
        if (HasFatalFailure())
            return;

        if (byAnswer) {
            auto answering = first->send(ByeMessage {}.toJson());
            await(std::move(answering));
        } else {
            a->timeouts.advance(SyncEngine::confirmationDeadline);
        }
        pumpEvents(300ms);
        EXPECT_TRUE(outcomes().isEmpty()) << a->describe().toStdString();
        EXPECT_EQ(a->reports.last().status, PeerSyncStatus::exchanging) << a->describe().toStdString();

        rogue->channel->dispose();
        ASSERT_TRUE(waitUntil([&] { return !outcomes().isEmpty(); }, 30s)) << a->describe().toStdString();
        EXPECT_EQ(outcomes(), QStringList { failed + SyncEngine::disconnectedText() });
    }
}

} // namespace

namespace {

// A paired device that merges A's snapshot and gives its word on it as it likes: an earlier
// build names nothing in its offer and never answers; one that names "merged" answers that it
// merged, or with its error, or not at all. A is "synced" only on that device's word; without
// it A says what it knows: the result is unknown (an earlier build), the other's merge failed,
// or no word came in time or before the channel ended. The row shows it so.
TEST_F(RoguePeerTest, AMergeIsSyncedOnlyOnThePeersWordAndOtherwiseSaysWhatHappened)
{
    const QStringList answers { QStringLiteral("merged"), QStringLiteral("asking") };
    enum class Then { nothing, merged, failed, deadline, closes };
    struct Case {
        const char* name;
        QStringList knows;
        Then then;
        PeerSyncStatus status;
        QString text;
        QString row;
    };
    const Case cases[] = {
        { "an earlier build: names nothing, says nothing", {}, Then::nothing, PeerSyncStatus::failed,
            MergeConfirmation::olderPeerText(), QStringLiteral("结果未知") },
        { "it merged ours", answers, Then::merged, PeerSyncStatus::synced, QStringLiteral("已合并对端快照："),
            QStringLiteral("已同步") },
        { "its merge of ours failed", answers, Then::failed, PeerSyncStatus::failed,
            MergeConfirmation::peerFailedPrefix() + QStringLiteral("磁盘已满"), QStringLiteral("未完成") },
        { "no word before the deadline", answers, Then::deadline, PeerSyncStatus::failed,
            MergeConfirmation::timedOutText(), QStringLiteral("未完成") },
        { "the channel ends before its word", answers, Then::closes, PeerSyncStatus::failed,
            MergeConfirmation::unconfirmedText(), QStringLiteral("未完成") },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        connectRogue();
        const QString data = rogueSnapshot(QStringLiteral("answers-%1").arg(++round));
        rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue"), c.knows });
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::any_of(
                    rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
                        return m.is<SnapshotExchangeMessage>() && m.as<SnapshotExchangeMessage>()->last;
                    });
            },
            30s));
        rogue->send(SnapshotExchangeMessage { QStringLiteral("Rogue"), data, true });
        // A merged the rogue's snapshot; it told the rogue so only when the rogue reads it.
        ASSERT_TRUE(waitUntil([&] {
            return a->liveMessages().contains(QStringLiteral("r1")) && !a->reports.isEmpty()
                && (a->reports.last().status != PeerSyncStatus::exchanging
                    || a->reports.last().info == MergeConfirmation::awaitingText());
        })) << a->describe().toStdString();
        const auto told = [&] {
            return std::any_of(rogue->received.begin(), rogue->received.end(), [](const SyncWireMessage& m) {
                return m.is<MergedMessage>() && !m.as<MergedMessage>()->error;
            });
        };
        // Waited for when it is due; when it is not, given the time it would have taken.
        if (!c.knows.isEmpty()) {
            EXPECT_TRUE(waitUntil(told, 10s));
        } else {
            pumpEvents(200ms);
            EXPECT_FALSE(told());
        }
        if (!c.knows.isEmpty()) {
            EXPECT_FALSE(a->settled(rogue->id)) << a->describe().toStdString();
        }
        switch (c.then) {
        case Then::nothing:
            break;
        case Then::merged:
            rogue->send(MergedMessage {});
            break;
        case Then::failed:
            rogue->send(MergedMessage { QStringLiteral("磁盘已满") });
            break;
        case Then::deadline:
            a->timeouts.advance(SyncEngine::confirmationDeadline);
            break;
        case Then::closes:
            rogue->channel->dispose();
            break;
        }
        ASSERT_TRUE(a->waitSettled(rogue->id, 30s)) << a->describe().toStdString();
        const PeerSyncState state = *a->settled(rogue->id);
        EXPECT_EQ(state.status, c.status) << a->describe().toStdString();
        EXPECT_TRUE(state.info.value_or(state.error.value_or(QString())).startsWith(c.text))
            << a->describe().toStdString();
        const DeviceStatusRow row(
            PairedDevice { rogue->id, QStringLiteral("Rogue"), QDateTime::currentDateTimeUtc() }, state);
        EXPECT_EQ(row.statusText(), c.row);
        // A's merge of the rogue's data stands in every case.
        EXPECT_EQ(a->liveMessages(), (QStringList { QStringLiteral("a1"), QStringLiteral("r1") }));
    }
}

// The deciding device's notice that its user is asked: A says it waits only for a question it
// knows and only in its turn (the policy question before the decision); a question it does not
// know, or one about settings outside a merge, says nothing true and leaves A's row as it was.
TEST_F(RoguePeerTest, AQuestionNoticeIsSaidOnlyForAKnownQuestionInItsTurn)
{
    struct Case {
        const char* name;
        QString question;
        bool said;
    };
    const Case cases[] = {
        { "the policy question before the decision", QStringLiteral("policy"), true },
        { "a question this build does not know", QStringLiteral("anything-else"), false },
        { "the settings question outside a merge", QStringLiteral("settings"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // "dev-0" sorts before A: it dials and decides.
        connectRogue(QStringLiteral("dev-0"));
        AskingMessage asking;
        asking.question = c.question;
        asking.fromDevice = QStringLiteral("Rogue");
        rogue->send(asking);
        // Read in order on one channel: once A has taken the decision, it had read the notice.
        rogue->send(PolicyMessage { QStringLiteral("none"), QStringLiteral("Rogue") });
        ASSERT_TRUE(a->waitSettled(rogue->id, 30s)) << a->describe().toStdString();
        const bool said = std::any_of(a->reports.begin(), a->reports.end(),
            [](const PeerSyncState& s) { return s.info && peer_question_texts::isWaiting(*s.info); });
        EXPECT_EQ(said, c.said) << a->describe().toStdString();
    }
}

// An earlier build fails its sync on a message kind it does not know: A sends the later kinds
// only to a peer that named them, and an earlier build's offer names none.
TEST_F(RoguePeerTest, AnEarlierBuildIsSentNoKindItDoesNotRead)
{
    a->behaviour = SyncPolicy::localWins;
    connectRogue();
    // A's defaults clash with the rogue's: A asks its user, and tells only a peer that reads it.
    rogue->send(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("Rogue") });
    ASSERT_TRUE(waitUntil([&] { return a->gate->waitingCount() > 0 || a->gate->state(); }, 30s));
    pumpEvents(300ms);
    for (const SyncWireMessage& m : rogue->received)
        EXPECT_TRUE(!m.is<AskingMessage>() && !m.is<MergedMessage>()) << m.type().toStdString();
    // A's own offer names what A reads.
    const auto offer = std::find_if(rogue->received.begin(), rogue->received.end(),
        [](const SyncWireMessage& m) { return m.is<PolicyOfferMessage>(); });
    ASSERT_NE(offer, rogue->received.end());
    EXPECT_EQ(offer->as<PolicyOfferMessage>()->knows,
        (QStringList { QStringLiteral("merged"), QStringLiteral("asking") }));
}

} // namespace
