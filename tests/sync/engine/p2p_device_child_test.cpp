// The child side of the whole-device peer-to-peer tests: one device of the app, wired through its
// own provider container, doing what its parent writes on stdin while its event loop keeps
// serving the other devices. Skipped when this program runs as the test suite.

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/database.h"
#include "core/local_identity.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "data/store/store_schema.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/sync_mode.h"
#include "support/device_command_loop.h"
#include "support/p2p_device_process.h"
#include "support/qt_helpers.h"
#include "sync/meeting_book.h"
#include "sync/paired_device_store.h"
#include "sync/save_default_sync_behavior.h"
#include "sync/sync_engine.h"
#include "sync/sync_providers.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

using DeviceCommandLoop::say;

// The secret every pair of test devices shares.
QByteArray testPairSecret()
{
    // Fixed bytes, so two child processes hold the same secret without any pairing exchange
    // between them. Each stores it under the other's device id.
    return QByteArray(32, '\x2b');
}

// One device's state between commands. The test body opens it once, then passes it one command
// line at a time through run(), and disposes the engine at the end. The container is declared
// first, so it is destroyed after the engine pointer has let go of its share. The QObject base
// lets the device be the context of the connection made in bindEngine().
class Device : public QObject {
public:
    di::ProviderContainer container;
    std::shared_ptr<SyncEngine> engine;
    // What was reported since the last bindEngine() or "forget", oldest first. "wait",
    // "exchanging" and "count" answer from this list alone, so clearing it decides which sync they
    // speak about.
    QList<PeerSyncState> reports;
    QString id;

    // Settings, pairs and secrets are stored before bindEngine() first asks for the engine, so
    // whatever the engine reads while it is built is already there. The parameters are taken by
    // value because the coroutine suspends many times and the caller's temporaries must not be
    // needed afterwards.
    QCoro::Task<void> open(QString deviceId, int port, QStringList peers)
    {
        id = deviceId;
        auto readingPrefs = container.readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(readingPrefs);
        auto step1 = prefs->setString(LocalIdentity::deviceIdKey(), deviceId);
        co_await std::move(step1);
        auto step2 = prefs->setString(peer_rtc::SignalingSettings::hostKey(), QStringLiteral("127.0.0.1"));
        co_await std::move(step2);
        auto step3 = prefs->setInt(peer_rtc::SignalingSettings::portKey(), port);
        co_await std::move(step3);
        auto step4
            = prefs->setString(peer_rtc::SignalingSettings::apiKeyKey(), QStringLiteral("morrowick-test"));
        co_await std::move(step4);
        // An empty JSON list: no STUN hosts are configured, as the signalling host is this
        // machine's own loopback address.
        auto step5 = prefs->setString(peer_rtc::SignalingSettings::stunHostsKey(), QStringLiteral("[]"));
        co_await std::move(step5);
        auto step6 = DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, true);
        co_await std::move(step6);
        auto readingSecrets = container.readAsync(secretStoreProvider);
        std::shared_ptr<SecretStore> secrets = co_await std::move(readingSecrets);
        auto readingStore = container.readAsync(pairedDeviceStoreProvider);
        std::shared_ptr<PairedDeviceStore> store = co_await std::move(readingStore);
        // A usable pair takes two records under the same peer id: the entry in the paired list and
        // the secret. The secret goes in as base64 because the store is given text, not raw bytes.
        for (const QString& peer : peers) {
            auto step7 = store->upsert(PairedDevice { peer, peer, QDateTime::currentDateTimeUtc() });
            co_await std::move(step7);
            auto writing = secrets->write(
                SecretStore::pairSecretKeyFor(peer), QString::fromLatin1(testPairSecret().toBase64()));
            co_await std::move(writing);
        }
        // The value itself is dropped. Awaiting it here means the store has finished opening
        // before the engine is asked for.
        auto readingLog = container.readAsync(killerFileStoreProvider);
        co_await std::move(readingLog);
        auto binding = bindEngine();
        co_await std::move(binding);
    }

    // The engine of the container now, whose reports this device keeps from here on.
    QCoro::Task<void> bindEngine()
    {
        auto readingEngine = container.readAsync(syncEngineProvider);
        engine = co_await std::move(readingEngine);
        // Cleared so that a report of the previous engine cannot answer a "wait" or "count" meant
        // for the new one.
        reports.clear();
        QObject::connect(engine.get(), &SyncEngine::statusReported, this,
            [this](const PeerSyncState& state) { reports.append(state); });
    }

    // The newest report about the device decides, even if an older one was settled. With reports
    // [B synced, C failed, B exchanging], settled(B) is empty because B is busy again, while
    // settled(C) gives the failure. A device without reports gives an empty result too.
    std::optional<PeerSyncState> settled(const QString& deviceId) const
    {
        for (auto it = reports.crbegin(); it != reports.crend(); ++it)
            if (it->deviceId == deviceId)
                return it->isSettled() ? std::optional<PeerSyncState>(*it) : std::nullopt;
        return std::nullopt;
    }

    // Polls instead of blocking: each co_await hands control back to the event loop, without which
    // the engine could not make the progress being waited for. The limit is 2000 sleeps of 50 ms,
    // about 100 seconds. A timeout is returned as false, and the callers turn it into an
    // exception.
    QCoro::Task<bool> waitFor(std::function<bool()> done)
    {
        for (int i = 0; i < 2000 && !done(); ++i) {
            auto sleeping = QCoro::sleepFor(50ms);
            co_await std::move(sleeping);
        }
        // Asked once more, so a condition that came true during the last sleep still counts.
        co_return done();
    }

    // `count` messages of about 300 characters in 100 conversations, the same on every device,
    // then this device's own edit of `edited` of them from `editedFrom` on.
    QCoro::Task<void> seed(int count, int editedFrom, int edited)
    {
        // Depends on `i` alone, so two devices seeded apart hold identical rows. message(205), for
        // example, is msg-000205 in conv-5, from the assistant since 205 is odd, created 205
        // seconds after the base time.
        auto message = [](int i) {
            // Chinese and English mixed, as chat replies are: 300 characters.
            static const QString body = []() {
                const QString sentence
                    = QString::fromUtf8("这是一条用于测量的消息，内容长度接近普通的聊天回复。The quick brown "
                                        "fox jumps over the lazy dog. ");
                QString text;
                // Whole sentences are added until there are at least 290 characters, then the text
                // is cut to exactly 290. The " #2999" kind of suffix added later brings it close
                // to 300.
                while (text.size() < 290)
                    text += sentence;
                return text.left(290);
            }();
            ChatMessage::Fields f;
            // Padded to six digits so that ids sort as text in the order of their numbers:
            // msg-000009 comes before msg-000010.
            f.id = QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0'));
            f.conversationId = QStringLiteral("conv-%1").arg(i % 100);
            f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
            f.content = body + QStringLiteral(" #%1").arg(i);
            f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000, Qt::UTC);
            f.updatedAt = f.createdAt;
            f.deviceId = QStringLiteral("dev-seed");
            // The same single tick of "dev-seed" everywhere: rows that nobody edits carry equal
            // versions on both sides, and only the edits below differ.
            f.versionVector = VectorClock().tick(QStringLiteral("dev-seed"));
            return ChatMessage(std::move(f));
        };
        auto readingDb = container.readAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(readingDb);
        // All rows go in within one transaction, written directly as SQL rows, not through the
        // stores, so the schema has to be ensured first. The lambda holds its own copies of
        // `count` and `message`.
        auto filling = db->transaction([count, message](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            for (int c = 0; c < 100; ++c) {
                const QString conversation = QStringLiteral("conv-%1").arg(c);
                sql.insert(QStringLiteral("conversations"),
                    Conversation::create(conversation, conversation).toRow(), ConflictAlgorithm::replace);
            }
            for (int i = 0; i < count; ++i)
                sql.insert(QStringLiteral("chat_messages"), message(i).toRow());
        });
        co_await std::move(filling);
        QList<ChatMessage> edits;
        // The range excludes its end. "seed 3000 0 20" edits messages 0 to 19 and "seed 3000 20
        // 20" edits 20 to 39, so two devices seeded this way change different messages. The range
        // should stay below `count`, since the edits are built from message(i) and not read back
        // from the database.
        for (int i = editedFrom; i < editedFrom + edited; ++i) {
            ChatMessage::Changes changes;
            changes.content = message(i).content() + QStringLiteral(" (edited on ") + id + QLatin1Char(')');
            // The device id is both in the text and passed to touch(), so an edit can be told
            // apart by the device that made it.
            edits.append(message(i).copyWith(changes).touch(id));
        }
        auto readingMessages = container.readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
        auto editing = messages->insertOrMergeAll(edits);
        co_await std::move(editing);
    }

    // Carries out one command line, already split at single spaces, so no argument can contain a
    // space. A missing word reads as an empty string. Answers go out through say(), and a command
    // that cannot be fulfilled throws.
    QCoro::Task<void> run(QStringList words)
    {
        const QString verb = words.value(0);
        if (verb == QLatin1String("add")) {
            auto readingConversations = container.readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
            auto finding = conversations->get(words.value(1));
            // Created only when absent, so adding a second message leaves the existing
            // conversation row as it is.
            if (!co_await std::move(finding)) {
                auto step8 = conversations->upsert(Conversation::create(words.value(1), words.value(1)));
                co_await std::move(step8);
            }
            auto readingMessages = container.readAsync(messageStoreProvider);
            std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
            ChatMessage::CreateOptions options;
            options.id = words.value(2);
            // Written once on some device and synced: every device that adds it holds one version.
            auto adding = messages->insertOrMerge(ChatMessage::create(
                words.value(3), words.value(1), QStringLiteral("origin"), MessageRole::user, options));
            co_await std::move(adding);
        } else if (verb == QLatin1String("delete-conversation")) {
            auto readingConversations = container.readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
            auto step9 = conversations->deleteConversation(words.value(1));
            co_await std::move(step9);
        } else if (verb == QLatin1String("seed")) {
            // A missing or non-numeric word becomes 0: "seed 50" writes 50 messages and edits
            // none.
            auto seeding = seed(words.value(1).toInt(), words.value(2).toInt(), words.value(3).toInt());
            co_await std::move(seeding);
        } else if (verb == QLatin1String("pairs")) {
            // The paired list becomes exactly these devices.
            auto readingStore = container.readAsync(pairedDeviceStoreProvider);
            std::shared_ptr<PairedDeviceStore> store = co_await std::move(readingStore);
            auto loading = store->loadAll();
            const QList<PairedDevice> known = co_await std::move(loading);
            // Walks the loaded list, not the store, so removing entries does not disturb the loop.
            // With no ids after "pairs", the device ends up paired with nobody.
            for (const PairedDevice& device : known) {
                auto removing = store->remove(device.deviceId);
                co_await std::move(removing);
            }
            auto readingSecrets = container.readAsync(secretStoreProvider);
            std::shared_ptr<SecretStore> secrets = co_await std::move(readingSecrets);
            for (const QString& peer : words.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                auto adding = store->upsert(PairedDevice { peer, peer, QDateTime::currentDateTimeUtc() });
                co_await std::move(adding);
                auto writing = secrets->write(
                    SecretStore::pairSecretKeyFor(peer), QString::fromLatin1(testPairSecret().toBase64()));
                co_await std::move(writing);
                // As a pairing does: the pair meets in the old form until its first sync.
                auto forgetting = SecretMeetingBook::forget(secrets, peer);
                co_await std::move(forgetting);
            }
        } else if (verb == QLatin1String("conversation")) {
            auto readingConversations = container.readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
            auto finding = conversations->get(words.value(1));
            const bool present = (co_await std::move(finding)).has_value();
            say(QStringLiteral("conversation ")
                + (present ? QStringLiteral("present") : QStringLiteral("gone")));
        } else if (verb == QLatin1String("count")) {
            say(QStringLiteral("reports %1").arg(reports.size()));
        } else if (verb == QLatin1String("mode")) {
            // As the sync-mode section does: the engine of the old mode is let go.
            container.setState(
                syncModeProvider, words.value(1) == QLatin1String("cos") ? SyncMode::cos : SyncMode::p2p);
            // Has to come between setting the mode and bindEngine(): the mode must already be the
            // new one when the engine is built again, and without this the container could hand
            // back the engine it already holds. Any word but "cos" selects peer to peer.
            container.invalidate(syncEngineProvider);
            auto binding = bindEngine();
            co_await std::move(binding);
        } else if (verb == QLatin1String("behaviour")) {
            // An unknown policy name falls back to merge.
            auto saving = saveDefaultSyncBehavior(
                &container, syncPolicyFromName(words.value(1)).value_or(SyncPolicy::merge));
            co_await std::move(saving);
        } else if (verb == QLatin1String("sync")) {
            // The end of this command does not tell how the sync went. The outcome arrives as
            // reports, which "wait" looks for.
            auto step10 = engine->syncNow();
            co_await std::move(step10);
        } else if (verb == QLatin1String("registered")) {
            // Run on the device that is to be dialled, before the other one syncs, so that the
            // dialler finds it on the signalling server.
            auto waiting = waitFor([this] { return engine->transport().hasPeer(); });
            if (!co_await std::move(waiting))
                throw std::runtime_error("not registered");
        } else if (verb == QLatin1String("exchanging")) {
            // The channel to the other device is open and the data is on its way (or already over).
            const QString other = words.value(1);
            // Unlike settled(), this accepts a match anywhere in the list, so a settled report of
            // an earlier sync would satisfy it at once unless "forget" ran first. Settled states
            // count because a short exchange may be over between two polls.
            auto waiting = waitFor([this, other] {
                return std::any_of(reports.cbegin(), reports.cend(), [&other](const PeerSyncState& state) {
                    return state.deviceId == other
                        && (state.status == PeerSyncStatus::exchanging || state.isSettled());
                });
            });
            if (!co_await std::move(waiting))
                throw std::runtime_error("no exchange began");
        } else if (verb == QLatin1String("forget")) {
            // Belongs before a repeated "sync": otherwise "wait" could return the previous sync's
            // settled report immediately.
            reports.clear();
        } else if (verb == QLatin1String("wait")) {
            const QString other = words.value(1);
            auto waiting = waitFor([this, other] { return settled(other).has_value(); });
            if (!co_await std::move(waiting))
                throw std::runtime_error("no settled report");
            // The value is present: the wait just saw it, and nothing suspends between that check
            // and this line.
            const PeerSyncState state = *settled(other);
            say(QStringLiteral("settled ") + peerSyncStatusText(state.status) + QLatin1Char(' ')
                + state.info.value_or(state.error.value_or(QString())));
        } else if (verb == QLatin1String("messages")) {
            auto readingDb = container.readAsync(databaseProvider);
            std::shared_ptr<Database> db = co_await std::move(readingDb);
            QStringList ids;
            auto querying
                = db->rawQuery(QStringLiteral("SELECT id FROM chat_messages WHERE deleted = 0 ORDER BY id"));
            const SqlRows rows = co_await std::move(querying);
            for (const SqlRow& row : rows)
                ids << row.first().toString();
            // With no live messages the line is still "messages " with its trailing space, which
            // the parent's tests compare exactly.
            say(QStringLiteral("messages ") + ids.join(QLatin1Char(',')));
        } else {
            throw std::runtime_error("unknown command " + verb.toStdString());
        }
    }
};

TEST(P2pDeviceChild, Serve)
{
    // The parent process passes the id in the environment. Without it this is an ordinary run of
    // the suite, and the test skips before any device is created.
    const QString deviceId = qEnvironmentVariable(P2pDeviceProcess::kIdVariable);
    if (deviceId.isEmpty())
        GTEST_SKIP() << "runs only as a device of the peer-to-peer tests";
    Device device;
    await(device.open(deviceId, qEnvironmentVariableIntValue(P2pDeviceProcess::kPortVariable),
        qEnvironmentVariable(P2pDeviceProcess::kPeersVariable).split(QLatin1Char(','), Qt::SkipEmptyParts)));
    // Each line is awaited to its end before the handler returns, so a command sees the finished
    // effects of the one before it.
    DeviceCommandLoop::serve([&](const QString& line) { await(device.run(line.split(QLatin1Char(' ')))); });
    // Disposes the engine bound last, which after a "mode" command is not the one open() bound. It
    // happens while the container is still alive, so the engine's pending work ends before the
    // device is destroyed and the program exits.
    await(device.engine->dispose());
}

} // namespace
