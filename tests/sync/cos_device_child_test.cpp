// The child side of the two-device cloud tests: one device of the app, wired through its own
// provider container, doing what its parent writes on stdin. Skipped when this program runs as
// the test suite.

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/local_identity.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/device_command_loop.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "sync/cos_config.h"
#include "sync/cos_device_process.h"
#include "sync/cos_sync_coordinator.h"

#include <gtest/gtest.h>

namespace {

using DeviceCommandLoop::say;

// Acts as one device that turns text commands into store calls, cloud syncs and a printable dump.
// The constructor saves the cloud settings and credentials and then resolves the stores. After
// that each command line is split into words and handed to run(), which waits for the work to
// finish before it returns. Answers go out through say(), and the dump is ordered so that a parent
// can compare two devices line by line.
struct Device {
    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ImportantMemoryStore> memories;
    // Borrowed from its provider; nothing here deletes it.
    KillerFileStore* log = nullptr;
    // Its deviceId is recorded as the author of the messages and memories made here, and is passed
    // along when a message is deleted.
    LocalIdentity identity;

    Device(const QString& name, const QString& endpoint)
    {
        // The settings and secrets are written first, so they are in place before the first sync
        // command reads the coordinator.
        auto prefs = await(container.readAsync(sharedPrefsProvider));
        auto secrets = await(container.readAsync(secretStoreProvider));
        await(prefs->setString(CosConfig::endpointKey(), endpoint));
        await(prefs->setString(CosConfig::bucketKey(), LocalCosServer::defaultBucket()));
        await(prefs->setString(CosConfig::regionKey(), QStringLiteral("ap-guangzhou")));
        await(secrets->write(SecretStore::cosSecretId(), LocalCosServer::defaultSecretId()));
        await(secrets->write(SecretStore::cosSecretKey(), LocalCosServer::defaultSecretKey()));
        await(saveCosDeviceName(prefs, name));
        log = await(container.readAsync(killerFileStoreProvider));
        db = await(container.readAsync(databaseProvider));
        conversations = await(container.readAsync(conversationStoreProvider));
        messages = await(container.readAsync(messageStoreProvider));
        memories = await(container.readAsync(memoryStoreProvider));
        identity = await(container.readAsync(localIdentityProvider));
    }

    void ensureConversation(const QString& id)
    {
        // An existing conversation is left as it is, so repeated adds to the same id do not write
        // it again.
        if (!await(conversations->get(id)))
            await(conversations->upsert(Conversation::create(id, id)));
    }

    // One command: its words separated by single spaces.
    void run(const QStringList& words)
    {
        // value() gives an empty string for a missing word, so a short command does not read past
        // the list; an empty line ends in the unknown command error.
        const QString& verb = words.value(0);
        if (verb == QLatin1String("add")) {
            // In "add c-a m-a1 甲一" the words are verb, conversation, message id and content. The
            // content is a single word, so text with a space would lose what follows it.
            ensureConversation(words.value(1));
            ChatMessage::CreateOptions options;
            options.id = words.value(2);
            await(messages->insertOrMerge(ChatMessage::create(
                words.value(3), words.value(1), identity.deviceId, MessageRole::user, options)));
        } else if (verb == QLatin1String("memory")) {
            ensureConversation(words.value(1));
            // No id is given for a memory, unlike for a message, which is why the dump leaves
            // memory ids out and goes by the summary.
            await(memories->insertOrMerge(
                ImportantMemory::create(words.value(1), identity.deviceId, words.value(2), {}, 0.5)));
        } else if (verb == QLatin1String("delete-message")) {
            // A message that is not there throws, so a test cannot go on believing it deleted
            // something.
            if (!await(messages->deleteSingle(words.value(1), words.value(2), identity.deviceId)))
                throw std::runtime_error("no such message");
        } else if (verb == QLatin1String("delete-conversation")) {
            await(conversations->deleteConversation(words.value(1)));
        } else if (verb == QLatin1String("sync")) {
            std::shared_ptr<CosSyncCoordinator> coordinator = container.read(cosSyncCoordinatorProvider);
            const MergeReport report = await(coordinator->syncNow());
            // A failed run says "report error ..." and a finished one its summary, which lets the
            // parent tell them apart by the first words.
            say(QStringLiteral("report ")
                + (report.error ? QStringLiteral("error ") + *report.error : report.summary()));
        } else if (verb == QLatin1String("dump")) {
            dump();
        } else {
            throw std::runtime_error("unknown command " + verb.toStdString());
        }
    }

    // Messages, memories, conversations and tombstones, each kind sorted.
    void dump()
    {
        // Deleted messages are listed too, with their flag as the last word, so a deletion can be
        // told from a message that never arrived.
        for (const SqlRow& row : await(db->rawQuery(QStringLiteral(
                 "SELECT id, conversation_id, content, deleted FROM chat_messages ORDER BY id"))))
            say(QStringLiteral("message %1 %2 %3 %4")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("content")).toString(),
                        row.value(QStringLiteral("deleted")).toString()));
        // Two memories with the same summary would have no fixed order between them, so summaries
        // in a test should differ.
        for (const SqlRow& row : await(db->rawQuery(QStringLiteral(
                 "SELECT conversation_id, summary, deleted FROM important_memories ORDER BY summary"))))
            say(QStringLiteral("memory %1 %2 %3")
                    .arg(row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("summary")).toString(),
                        row.value(QStringLiteral("deleted")).toString()));
        for (const SqlRow& row :
            await(db->rawQuery(QStringLiteral("SELECT id FROM conversations ORDER BY id"))))
            say(QStringLiteral("conversation ") + row.value(QStringLiteral("id")).toString());
        QStringList keys;
        for (const KillerRecord& record : log->current().records())
            keys << record.identityKey();
        // The log's own order may differ between devices that hold the same records, so the keys
        // are sorted before printing.
        keys.sort();
        for (const QString& key : keys)
            say(QStringLiteral("tombstone ") + key);
        say(QStringLiteral("unresolved %1").arg(await(messages->readConflicts()).size()));
    }
};

TEST(CosDeviceChild, Serve)
{
    const QString name = qEnvironmentVariable(CosDeviceProcess::kNameVariable);
    // Without the name variable this is an ordinary suite run. The skip returns here, before a
    // Device is built and settings are written.
    if (name.isEmpty())
        GTEST_SKIP() << "runs only as a device of the cloud tests";
    Device device(name, qEnvironmentVariable(CosDeviceProcess::kEndpointVariable));
    // The split keeps empty parts: two spaces in a row would shift the later words by one.
    DeviceCommandLoop::serve([&](const QString& command) { device.run(command.split(QLatin1Char(' '))); });
}

} // namespace
