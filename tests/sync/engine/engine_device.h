/*
 * Assembles one side of an engine test: real stores, backups and a sync engine over local
 * signaling, with plain fields a test sets to steer them. The constructor opens the data and
 * backups; the test then pairs the devices, and build() wires everything into the engine and
 * begins collecting its reports. Fields the engine reads through lambdas, such as the policy, can
 * change after build(), while those build() copies, such as the transfer limit, must be set before
 * it. The waiting and describing helpers work from the collected reports.
 */
#pragma once

#include "core/platform_db_snapshot_adapter.h"
#include "data/models/conversation.h"
#include "peer_rtc/local_signaling.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "sync/backup_service.h"
#include "sync/engine/failing_snapshot_adapter.h"
#include "sync/paired_device_store.h"
#include "sync/sync_device.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy_gate.h"

#include <memory>

// The paired devices of one test device, in memory.
class MemoryPairedDeviceStore : public PairedDeviceStore {
public:
    QList<PairedDevice> devices;
    QCoro::Task<QList<PairedDevice>> loadAll() override
    {
        // A copy: co_return moves out of a named member.
        QList<PairedDevice> copy = devices;
        co_return copy;
    }
    QCoro::Task<void> upsert(PairedDevice device) override
    {
        devices.append(device);
        co_return;
    }
    QCoro::Task<void> remove(QString deviceId) override
    {
        // Drops every entry with this id; an unknown id leaves the list as it was.
        devices.removeIf([&](const PairedDevice& d) { return d.deviceId == deviceId; });
        co_return;
    }
};

// One device of an engine test: its own data, deletion log, backups, gate and sync engine.
struct EngineDevice {
    std::unique_ptr<SyncDevice> data;
    std::shared_ptr<BackupService> backups;
    std::shared_ptr<SyncPolicyGate> gate = std::make_shared<SyncPolicyGate>();
    std::shared_ptr<MemoryPairedDeviceStore> paired = std::make_shared<MemoryPairedDeviceStore>();
    // Keyed by the other device's id.
    QHash<QString, QByteArray> secrets;
    // The engine both reads this and writes it through saveDefault, so a policy it saves is the
    // one it gets when it next asks.
    SyncPolicy behaviour = SyncPolicy::merge;
    bool allowed = true;
    bool peerToPeer = true;
    ManualTimeouts timeouts;
    // The pause between groups of sent chunks; the transport's own when empty.
    ChunkedPayloadSender::Pause sendPause;
    // The most a transfer from a paired device may hold; the transport's own when none.
    std::optional<qint64> maxTransferBytes;
    // Null until build() has run.
    std::shared_ptr<SyncEngine> engine;
    QList<PeerSyncState> reports;
    // Overwrites applied, counted at the very end of each.
    int dataReplaced = 0;
    // Devices whose connection the transport turned away.
    QStringList refusedBy;
    // While true, this device cannot make a copy of its database to send.
    std::shared_ptr<bool> snapshotsFail = std::make_shared<bool>(false);

    EngineDevice(const QString& id, const QString& root)
    {
        // The gate captured here is the same one build() gives the engine, so a settings question
        // raised by the data's merge reaches the engine's gate. Member initializers run before
        // this body, so the gate already exists.
        data = SyncDevice::open(
            id, root, [question = gate](int n) { return askSettingsConflict(question, n); });
        // Needs the opened data. The log goes in as a bare pointer, so `data` has to stay alive as
        // long as the backups use it.
        backups = std::make_shared<BackupService>(data->db, data->prefs, id + QStringLiteral(" 的电脑"),
            data->lock, std::make_shared<PlatformDbSnapshotAdapter>(), data->log.get());
    }

    QString id() const { return data->id; }

    // The lambdas below capture `this`, so the device must neither move nor go away while its
    // engine can still call them.
    void build(int signalingPort)
    {
        SyncEngine::Inputs in;
        in.messages = data->messages;
        in.conversations = data->conversations;
        in.views = data->views;
        in.memories = data->memories;
        in.pairedDevices = paired;
        in.identity = LocalIdentity { id(), id() + QStringLiteral(" 的电脑") };
        in.prefs = data->prefs;
        in.backups = backups;
        in.deletionLog = data->log.get();
        in.lock = data->lock;
        // Shares the flag itself, so a test can flip *snapshotsFail after build(); assigning a new
        // pointer would not reach the adapter. Backups use the plain adapter and are not affected
        // by the flag.
        in.snapshots = std::make_shared<FailingSnapshotAdapter>(snapshotsFail);
        in.gate = gate;
        in.defaultPolicy = [this] { return behaviour; };
        in.saveDefault = [this](SyncPolicy policy) -> QCoro::Task<void> {
            behaviour = policy;
            co_return;
        };
        in.connectionAllowed = [this] { return allowed; };
        in.peerToPeerMode = [this] { return peerToPeer; };
        in.beforeSyncBackup = [this]() -> QCoro::Task<void> {
            auto taking = backups->backupBeforeSync();
            co_await std::move(taking);
        };
        in.mergeSnapshot = [this](QString path, std::function<void()> beforeSettingsQuestion) {
            return data->merger->mergeFromSnapshot(path, std::move(beforeSettingsQuestion));
        };
        in.onDataReplaced = [this] { ++dataReplaced; };
        // A device that was never paired gets an empty secret.
        in.pairSecret = [this](QString deviceId) { return secrets.value(deviceId); };
        in.transport.signaling = localSignaling(signalingPort);
        in.transport.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
        in.scheduler = timeouts.scheduler();
        in.transport.pause = sendPause;
        if (maxTransferBytes)
            in.transport.maxTransferBytes = *maxTransferBytes;
        // The inputs are moved out here, so every one has to be filled in above.
        engine = std::make_shared<SyncEngine>(std::move(in));
        // With the engine as context object, the connection ends when the engine is destroyed.
        QObject::connect(engine.get(), &SyncEngine::statusReported, engine.get(),
            [this](const PeerSyncState& state) { reports.append(state); });
        QObject::connect(&engine->transport(), &PeerTransport::refused, engine.get(),
            [this](const QString& other) { refusedBy.append(other); });
    }

    // Fills only this device's side; the other one needs its own call.
    void pairWith(const EngineDevice& other, const QByteArray& secret)
    {
        paired->devices.append(PairedDevice {
            other.id(), other.id() + QStringLiteral(" 的电脑"), QDateTime::currentDateTimeUtc() });
        secrets.insert(other.id(), secret);
    }

    // A message `writer` (this device when empty) wrote; the same version wherever it is added.
    void addMessage(const QString& conversation, const QString& messageId, const QString& text,
        const QString& writer = {})
    {
        // Only a missing conversation is created, with its id as title, so adding to an existing
        // one leaves its title and other fields alone.
        if (!await(data->conversations->get(conversation)))
            await(data->conversations->upsert(Conversation::create(conversation, conversation)));
        ChatMessage::CreateOptions options;
        options.id = messageId;
        await(data->messages->insertOrMerge(ChatMessage::create(
            text, conversation, writer.isEmpty() ? id() : writer, MessageRole::user, options)));
    }

    // The ids of messages not deleted, sorted.
    QStringList liveMessages() const
    {
        // Ids sort as text, so "m10" comes before "m2".
        QStringList out;
        for (const SqlRow& row : await(data->db->rawQuery(
                 QStringLiteral("SELECT id FROM chat_messages WHERE deleted = 0 ORDER BY id"))))
            out << row.first().toString();
        return out;
    }

    // The last report about `deviceId`, once it settled (synced or failed).
    std::optional<PeerSyncState> settled(const QString& deviceId) const
    {
        // Walks back from the newest report, and the first one about the device decides: synced
        // followed by a newer unsettled report counts as not settled.
        for (auto it = reports.crbegin(); it != reports.crend(); ++it)
            if (it->deviceId == deviceId)
                return it->isSettled() ? std::optional<PeerSyncState>(*it) : std::nullopt;
        return std::nullopt;
    }

    // A settled report left from an earlier sync satisfies this at once, so clear `reports` before
    // waiting for another sync.
    bool waitSettled(const QString& deviceId, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return waitUntil([&] { return settled(deviceId).has_value(); }, limit);
    }

    QString infoOrError(const QString& deviceId) const
    {
        const std::optional<PeerSyncState> state = settled(deviceId);
        if (!state)
            return QStringLiteral("(not settled)");
        // Info wins over the error when both are set; a settled report with neither gives an empty
        // string.
        return state->info.value_or(state->error.value_or(QString()));
    }

    // Every report, one a line, for a failure message.
    QString describe() const
    {
        QString out;
        for (const PeerSyncState& s : reports)
            out += s.deviceId + QLatin1Char(' ') + peerSyncStatusText(s.status) + QLatin1Char(' ')
                + s.info.value_or(s.error.value_or(QString())) + QLatin1Char('\n');
        // Refusals are kept apart from the reports, so their place at the end says nothing about
        // when they happened.
        for (const QString& other : refusedBy)
            out += QStringLiteral("refused ") + other + QLatin1Char('\n');
        return out;
    }

    QList<BackupEntry> backupsWith(const QString& reason) const
    {
        QList<BackupEntry> found;
        for (const BackupEntry& entry : await(backups->list()))
            if (entry.reason == reason)
                found.append(entry);
        return found;
    }
};
