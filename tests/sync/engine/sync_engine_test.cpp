#include "sync/engine/engine_fixture.h"

#include "sync/db_lock_holder.h"

#include "base/outside_text.h"
#include "data/models/chat_message.h"
#include "platform/private_temp_folder.h"

#include "sync/transport/sync_wire_message.h"
#include <QTcpServer>

namespace {

using namespace std::chrono_literals;

TEST_F(EngineTest, BothMergeAndEachKeepsTheOthersMessagesAndDeletions)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a2"), QStringLiteral("from a, deleted"));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
    await(a->data->messages->deleteSingle(QStringLiteral("c1"), QStringLiteral("a2"), a->id()));
    buildBoth();

    ASSERT_TRUE(syncBoth());
    for (EngineDevice* device : { a.get(), b.get() }) {
        const QString other = device == a.get() ? b->id() : a->id();
        EXPECT_EQ(device->settled(other)->status, PeerSyncStatus::synced);
        EXPECT_TRUE(device->infoOrError(other).startsWith(QStringLiteral("已合并对端快照：")))
            << device->infoOrError(other).toStdString();
        EXPECT_EQ(device->liveMessages(), (QStringList { QStringLiteral("a1"), QStringLiteral("b1") }));
        // The deletion stays logged on both, for the next device either of them meets.
        EXPECT_EQ(device->data->log->current().size(), 1);
        EXPECT_FALSE(device->backupsWith(QStringLiteral("sync")).isEmpty());
    }
    // Nothing of the exchange is left in the temporary folders.
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(PrivateTempFolder::path()).entryList(QDir::Files), QStringList());
}

TEST_F(EngineTest, TheWinningSideReplacesTheOtherAfterItsSafetyBackup)
{
    struct Case {
        SyncPolicy aOffers;
        SyncPolicy bOffers;
        bool aWins;
    };
    for (const Case& c : { Case { SyncPolicy::localWins, SyncPolicy::remoteWins, true },
             Case { SyncPolicy::remoteWins, SyncPolicy::localWins, false } }) {
        SCOPED_TRACE(c.aWins ? "a wins" : "b wins");
        restart();
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
        a->behaviour = c.aOffers;
        b->behaviour = c.bOffers;
        buildBoth();

        ASSERT_TRUE(syncBoth());
        EngineDevice& winner = c.aWins ? *a : *b;
        EngineDevice& loser = c.aWins ? *b : *a;
        const QStringList kept = winner.liveMessages();
        EXPECT_EQ(loser.liveMessages(), kept);
        EXPECT_EQ(loser.infoOrError(winner.id()), SyncEngine::overwrittenText());
        EXPECT_EQ(winner.infoOrError(loser.id()), SyncEngine::overwroteText());
        EXPECT_EQ(loser.backupsWith(QStringLiteral("restore")).size(), 1);
        EXPECT_TRUE(winner.backupsWith(QStringLiteral("restore")).isEmpty());
        // No question was needed.
        EXPECT_EQ(a->gate->state(), nullptr);
    }
}

// The device whose data is to be replaced cannot take it, whichever side decided: its safety
// backup cannot be written (its backup folder cannot be made), or the data is past what it
// takes. It keeps its data, and both devices report its error, the same words on each. When it
// can, both report that the winner's data stands, the winner only once the other device said so.
TEST_F(EngineTest, AnOverwriteIsReportedOnBothSidesAsItsReceiverSaysItWent)
{
    // A file where the folder should be: no backup can be written there, whoever runs it.
    const auto blockBackups = [](EngineDevice& device) {
        const QString folder = device.backups->backupDirectory();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocking(folder);
        ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    };
    const auto takeLittle = [](EngineDevice& device) { device.maxTransferBytes = 64 * 1024; };
    struct Case {
        const char* name;
        bool aWins;
        // Spoils the receiving device; none when it can take the data.
        std::function<void(EngineDevice&)> spoil;
        QString error;
    };
    const QString safety = QStringLiteral("整库覆盖失败：恢复前自动安全备份失败，已中止覆盖以保护当前数据：");
    const Case cases[] = {
        { "A's data replaces B's", true, {}, {} },
        { "B's data replaces A's", false, {}, {} },
        { "B cannot back up before taking A's data", true, blockBackups, safety },
        { "A cannot back up before taking B's data", false, blockBackups, safety },
        { "A's data is past what B takes", true, takeLittle,
            QStringLiteral("整库覆盖失败：") + ChunkedBytesReceiver::tooLargeText() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QString(200'000, QLatin1Char('a')));
        b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QString(200'000, QLatin1Char('b')));
        a->behaviour = c.aWins ? SyncPolicy::localWins : SyncPolicy::remoteWins;
        b->behaviour = c.aWins ? SyncPolicy::remoteWins : SyncPolicy::localWins;
        EngineDevice& winner = c.aWins ? *a : *b;
        EngineDevice& loser = c.aWins ? *b : *a;
        if (c.spoil)
            c.spoil(loser);
        if (HasFatalFailure())
            return;
        const QStringList loserHeld = loser.liveMessages();
        buildBoth();
        ASSERT_TRUE(syncBoth());

        const PeerSyncState won = *winner.settled(loser.id());
        const PeerSyncState lost = *loser.settled(winner.id());
        if (!c.spoil) {
            EXPECT_EQ(won.status, PeerSyncStatus::synced);
            EXPECT_EQ(winner.infoOrError(loser.id()), SyncEngine::overwroteText());
            EXPECT_EQ(loser.infoOrError(winner.id()), SyncEngine::overwrittenText());
            EXPECT_EQ(loser.liveMessages(), winner.liveMessages());
            continue;
        }
        EXPECT_EQ(won.status, PeerSyncStatus::failed) << winner.describe().toStdString();
        EXPECT_EQ(lost.status, PeerSyncStatus::failed) << loser.describe().toStdString();
        EXPECT_TRUE(lost.error->startsWith(c.error)) << lost.error->toStdString();
        // The loser's words, as far as the winner reads a reason.
        const QString said = lost.error->mid(SyncEngine::overwriteFailedPrefix().size());
        EXPECT_EQ(*won.error, SyncEngine::overwriteFailedPrefix() + outside_text::cut(said, 200));
        EXPECT_EQ(loser.liveMessages(), loserHeld);
        EXPECT_TRUE(loser.backupsWith(QStringLiteral("restore")).isEmpty());
        // The user of the device that failed is asked how to go on; the other hears why.
        EXPECT_EQ(loser.gate->waitingCount(), 1);
        EXPECT_EQ(winner.gate->waitingCount(), 0);
    }
}

TEST_F(EngineTest, AnsweringNotToSyncPausesBothAndBecomesTheDeciderDefault)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::localWins;
    a->gate->registerUI();
    buildBoth();
    await(b->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    await(a->engine->syncNow());

    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 30s));
    EXPECT_EQ(a->gate->state()->detail(), QStringLiteral("本机默认「以本机为准」，对端「以本机为准」"));
    EXPECT_TRUE(std::any_of(a->reports.begin(), a->reports.end(),
        [](const PeerSyncState& s) { return s.info == QStringLiteral("两端方案冲突，等待你选择本次方案"); }));
    a->gate->answer(SyncPolicy::none);

    ASSERT_TRUE(a->waitSettled(b->id()) && b->waitSettled(a->id()));
    EXPECT_EQ(a->infoOrError(b->id()), SyncEngine::pausedText());
    EXPECT_EQ(b->infoOrError(a->id()), SyncEngine::pausedText());
    EXPECT_EQ(a->behaviour, SyncPolicy::none);
    EXPECT_EQ(b->liveMessages(), QStringList());

    // Paused, the next manual sync does nothing at all.
    const qsizetype before = a->reports.size();
    await(a->engine->syncNow());
    pumpEvents(100ms);
    EXPECT_EQ(a->reports.size(), before);
}

TEST_F(EngineTest, EditsOfTheSameMessageOnBothSidesBecomeAConflict)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("original"));
    buildBoth();
    ASSERT_TRUE(syncBoth());
    ASSERT_EQ(b->liveMessages(), QStringList { QStringLiteral("m1") });

    for (EngineDevice* device : { a.get(), b.get() }) {
        const ChatMessage stored = await(device->data->messages->readAll(QStringLiteral("c1"))).first();
        ChatMessage::Changes changes;
        changes.content = QStringLiteral("edited on ") + device->id();
        await(device->data->messages->insertOrMerge(stored.copyWith(changes).touch(device->id())));
    }
    a->reports.clear();
    b->reports.clear();
    ASSERT_TRUE(syncBoth());
    for (EngineDevice* device : { a.get(), b.get() }) {
        const QList<ConflictRecord> conflicts = await(device->data->messages->readConflicts());
        EXPECT_EQ(conflicts.size(), 1) << device->id().toStdString();
    }
}

// A device that does not sync (its behaviour is "none", or the cloud path took over while it
// was still on the signalling server) is reached by nobody, and says so: the device asking hears
// why at once, long before its wait for a connection could end it, and nothing is exchanged.
TEST_F(EngineTest, ADeviceThatDoesNotSyncIsReachedByNone)
{
    struct Case {
        const char* name;
        std::function<void(EngineDevice&)> makeUnreachable;
    };
    const Case cases[] = {
        { "behaviour none", [](EngineDevice& d) { d.behaviour = SyncPolicy::none; } },
        { "cloud mode", [](EngineDevice& d) { d.peerToPeer = false; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        b->addMessage(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("from b"));
        buildBoth();
        // B registers while it still syncs, then stops syncing.
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        b->reports.clear();
        c.makeUnreachable(*b);
        QStringList refused;
        QObject::connect(&b->engine->transport(), &PeerTransport::refused, b->engine.get(),
            [&refused](const QString& id) { refused << id; });

        // No wait of A's is advanced: only B's answer can settle it.
        await(a->engine->syncNow());
        ASSERT_TRUE(a->waitSettled(b->id(), 30s));
        EXPECT_EQ(a->settled(b->id())->status, PeerSyncStatus::failed);
        EXPECT_EQ(a->infoOrError(b->id()), PeerTransport::remotePausedText());
        EXPECT_EQ(a->liveMessages(), QStringList());
        EXPECT_EQ(a->gate->waitingCount(), 0);
        // Nothing was offered, so nothing was turned away.
        EXPECT_TRUE(refused.isEmpty());
        // B itself neither starts nor reports.
        await(b->engine->syncNow());
        await(b->engine->start());
        pumpEvents(100ms);
        EXPECT_TRUE(b->reports.isEmpty());
    }
}

// B has paired again meanwhile (or removed A and paired with another): the two secrets differ.
// Both sides get an answer that proves nothing and stop at once, instead of waiting out the
// connect time; each says the other did not prove itself, not that the pairing check failed,
// since anyone holding the other's id could send such an answer. Nothing is exchanged.
TEST_F(EngineTest, AMismatchedPairSecretFailsBothSidesAtOnceWithoutAProof)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
    b->secrets.insert(a->id(), QByteArray(32, '\x33'));
    buildBoth();

    // No wait of either side is advanced: only the proofs can settle them.
    ASSERT_TRUE(syncBoth());
    for (EngineDevice* device : { a.get(), b.get() }) {
        const QString other = device == a.get() ? b->id() : a->id();
        EXPECT_EQ(device->settled(other)->status, PeerSyncStatus::failed);
        EXPECT_EQ(device->infoOrError(other), PeerTransport::noProofText());
        // Only this sync stops: the pairing stays.
        ASSERT_EQ(device->paired->devices.size(), 1);
        EXPECT_EQ(device->paired->devices.first().deviceId, other);
        EXPECT_FALSE(device->secrets.value(other).isEmpty());
    }
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("a1") });
    EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("b1") });
}

TEST_F(EngineTest, ManualSyncWithoutConsentOrPairedDevicesDoesNothing)
{
    buildBoth();
    a->allowed = false;
    await(a->engine->syncNow());
    await(a->engine->start());
    a->allowed = true;
    a->paired->devices.clear();
    await(a->engine->start());
    pumpEvents(100ms);
    EXPECT_TRUE(a->reports.isEmpty());
    EXPECT_TRUE(await(a->backups->list()).isEmpty());
    EXPECT_FALSE(a->engine->transport().hasPeer());
}

TEST_F(EngineTest, AClosedChannelMidSyncFailsTheDeviceWithoutAQuestion)
{
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::localWins;
    // A's question stays unanswered, so B waits for the decision while exchanging.
    buildBoth();
    await(b->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return a->gate->waitingCount() > 0 || a->gate->state(); }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] { return !b->reports.isEmpty() && b->reports.last().status == PeerSyncStatus::exchanging; }));

    await(a->engine->dispose());
    ASSERT_TRUE(b->waitSettled(a->id(), 30s));
    EXPECT_EQ(b->settled(a->id())->error, SyncEngine::disconnectedText());
    EXPECT_EQ(b->gate->waitingCount(), 0);
    EXPECT_EQ(b->gate->state(), nullptr);

    // B is still usable: A comes back with a new engine and both merge.
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->behaviour = SyncPolicy::merge;
    b->behaviour = SyncPolicy::merge;
    a->engine.reset();
    a->reports.clear();
    b->reports.clear();
    a->build(server.port());
    ASSERT_TRUE(syncBoth());
    EXPECT_TRUE(b->infoOrError(a->id()).startsWith(QStringLiteral("已合并对端快照：")));
    EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("a1") });
}

// A proven connection may end on this side without a "close": the server's LEAVE for its peer
// ends it so, and so does this device giving up on a sync that hears nothing any more. The sync
// on it fails as when the other device closes it, on both sides, whatever it was waiting for
// (here the decider's question to its user), and both are free for the next sync.
TEST_F(EngineTest, AConnectionEndedWithoutItsCloseFailsTheSyncOnBothSides)
{
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::localWins;
    buildBoth();
    await(b->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return a->gate->waitingCount() > 0 || a->gate->state(); }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] { return !b->reports.isEmpty() && b->reports.last().status == PeerSyncStatus::exchanging; }));

    const std::shared_ptr<peer_rtc::DataConnection> dialled
        = a->engine->transport().dialledConnection(b->id());
    ASSERT_TRUE(dialled);
    dialled->dispose();
    ASSERT_TRUE(a->waitSettled(b->id(), 30s)) << a->describe().toStdString();
    EXPECT_EQ(a->settled(b->id())->error, SyncEngine::disconnectedText());
    ASSERT_TRUE(b->waitSettled(a->id(), 30s)) << b->describe().toStdString();
    EXPECT_EQ(b->settled(a->id())->error, SyncEngine::disconnectedText());

    // The question asked about the sync that ended is answered late: nothing of it goes anywhere,
    // and both devices sync again.
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->behaviour = SyncPolicy::merge;
    b->behaviour = SyncPolicy::merge;
    a->gate->registerUI();
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 30s));
    a->gate->answer(SyncPolicy::merge);
    a->gate->unregisterUI();
    a->reports.clear();
    b->reports.clear();
    ASSERT_TRUE(syncBoth());
    EXPECT_TRUE(b->infoOrError(a->id()).startsWith(QStringLiteral("已合并对端快照：")))
        << b->describe().toStdString();
    EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("a1") });
}

TEST_F(EngineTest, ADeletionReachesAThirdDeviceThroughTheMiddleOne)
{
    // All three hold conversation x; A deletes it, syncs with B, then C syncs with B.
    auto c = thirdDeviceSharingX();
    await(a->data->conversations->deleteConversation(QStringLiteral("x")));
    buildBoth();
    ASSERT_TRUE(syncBoth());
    ASSERT_EQ(b->liveMessages(), QStringList());

    ASSERT_TRUE(syncMiddleWithThird(*c));
    for (EngineDevice* device : { a.get(), b.get(), c.get() }) {
        EXPECT_EQ(device->liveMessages(), QStringList()) << device->id().toStdString();
        EXPECT_FALSE(await(device->data->conversations->get(QStringLiteral("x"))))
            << device->id().toStdString();
    }
    await(c->engine->dispose());
}

} // namespace

namespace {

TEST_F(EngineTest, AnOverwriteCarriesTheWinnersDeletionLogToAThirdDevice)
{
    // A deletes x and overwrites B; B then merges with C, which never heard of the deletion.
    auto c = thirdDeviceSharingX();
    await(a->data->conversations->deleteConversation(QStringLiteral("x")));
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::remoteWins;
    buildBoth();
    ASSERT_TRUE(syncBoth());
    ASSERT_EQ(b->infoOrError(a->id()), SyncEngine::overwrittenText());
    EXPECT_EQ(b->data->log->current().toJsonText(), a->data->log->current().toJsonText());

    b->behaviour = SyncPolicy::merge;
    ASSERT_TRUE(syncMiddleWithThird(*c));
    for (EngineDevice* device : { b.get(), c.get() })
        EXPECT_FALSE(await(device->data->conversations->get(QStringLiteral("x"))))
            << device->id().toStdString();
    await(c->engine->dispose());
}

TEST_F(EngineTest, AnEngineDestroyedWhileAnOverwriteWaitsLetsTheOverwriteFinish)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    a->addMessage(QStringLiteral("gone"), QStringLiteral("a2"), QStringLiteral("deleted on a"));
    await(a->data->conversations->deleteConversation(QStringLiteral("gone")));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::remoteWins;
    buildBoth();
    await(b->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    // B's database work queues behind this, as behind a long backup.
    DbLockHolder lock(*b->data->lock);
    await(a->engine->syncNow());
    auto incoming = [&] {
        return QDir(PrivateTempFolder::path())
            .entryList({ QStringLiteral("morrowick-p2p-overwrite-in-*") }, QDir::Files);
    };
    // The whole snapshot arrived (the receiver let its file go) and waits for the lock.
    ASSERT_TRUE(waitUntil(
        [&] { return !incoming().isEmpty() && !b->engine->transport().hasPartialTransfer(a->id()); }, 30s));
    // A waits for B's word on it.
    ASSERT_TRUE(waitUntil([&] { return a->reports.last().info == SyncEngine::awaitingConfirmationText(); }))
        << a->describe().toStdString();
    EXPECT_FALSE(a->settled(b->id())) << a->describe().toStdString();

    // As when its provider is rebuilt: a device removed, a rename, a restore.
    b->engine.reset();
    // B's engine, which would have answered, is gone with its connection: A cannot know, and says
    // so (B still puts the data in place, below).
    ASSERT_TRUE(a->waitSettled(b->id(), 30s)) << a->describe().toStdString();
    EXPECT_EQ(a->infoOrError(b->id()), SyncEngine::unconfirmedText());
    lock.letGo();
    ASSERT_TRUE(waitUntil([&] { return b->dataReplaced == 1; }, 30s));
    EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("a1") });
    EXPECT_EQ(b->data->log->current().toJsonText(), a->data->log->current().toJsonText());
    EXPECT_TRUE(incoming().isEmpty());
}

TEST_F(EngineTest, AnEngineThatGoesWithdrawsItsQuestions)
{
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::localWins;
    a->gate->registerUI();
    buildBoth();
    await(b->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 30s));

    await(a->engine->dispose());
    // Nobody is left to act on an answer: the question is gone, and nothing was saved.
    EXPECT_EQ(a->gate->state(), nullptr);
    EXPECT_EQ(a->gate->waitingCount(), 0);
    EXPECT_EQ(a->behaviour, SyncPolicy::localWins);
}

TEST_F(EngineTest, AnUnreachableSignalingServerFailsTheDeviceAndTheQueueGoesOn)
{
    // A port where nothing listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    a->build(closedPort);
    await(a->engine->syncNow());
    ASSERT_TRUE(a->waitSettled(b->id(), 30s));
    EXPECT_EQ(a->settled(b->id())->error, QStringLiteral("无法连接配对服务器（127.0.0.1）"));
    // No question for a failure to connect, and the queue is free again.
    EXPECT_EQ(a->gate->waitingCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return !a->engine->scheduler().isRunning(); }));
}

// "立即同步" pressed again while a run goes on (from another screen, or before the first press's
// run could show it) joins that run: the device it works on is not synced a second time after it.
TEST_F(EngineTest, ASyncAskedForWhileARunGoesOnJoinsIt)
{
    // B is offline: A's run waits on it until the connect time runs out.
    a->build(server.port());
    EXPECT_EQ(await(a->engine->syncNow()), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !a->reports.isEmpty(); }));
    EXPECT_TRUE(a->engine->scheduler().isRunning());
    EXPECT_EQ(await(a->engine->syncNow()), std::nullopt);

    a->timeouts.advance(SyncQueueScheduler::connectTimeout);
    ASSERT_TRUE(a->waitSettled(b->id(), 30s));
    EXPECT_TRUE(waitUntil([&] { return !a->engine->scheduler().isRunning(); }));
    a->timeouts.advance(SyncQueueScheduler::connectTimeout);
    pumpEvents(200ms);
    int connects = 0;
    for (const PeerSyncState& state : a->reports)
        connects += state.status == PeerSyncStatus::connecting ? 1 : 0;
    EXPECT_EQ(connects, 1);
    EXPECT_FALSE(a->engine->scheduler().isRunning());
}

} // namespace
