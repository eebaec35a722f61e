/*
 * Sends stored preferences out through a full-data export and back in through an import, and
 * checks what becomes of them on the way. The fixture's helpers wrap both directions: one reads
 * `prefs.json` back out of an exported archive, the other imports a hand-built package into the
 * same `prefs` and `secrets` the tests look at afterwards. A table of keys with expected kinds
 * drives the broad test; the others go deeper into the AI service, the backup policy and the
 * identities. Each test exports before it imports, because an import overwrites the carried values
 * that the export is compared with.
 */
#include "backup_fixture.h"
#include "support/zip_builder.h"

#include "ai/ai_service_config.h"
#include "ai/group_role_prompt_merger.h"
#include "ai/memory_settings.h"
#include "base/json.h"
#include "core/data_recipient.h"
#include "core/files/conversation_file_store.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/aes_gcm_secret_protector.h"
#include "settings/avatar_adoption.h"
#include "settings/chat_identity_store.h"
#include "settings/failed_question_mark.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_config.h"
#include "sync/cos_quota_config.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"
#include "sync/full_data_transfer_service.h"
#include "sync/package_archive_reader.h"
#include "sync/package_preference.h"
#include "sync/paired_device_store.h"
#include "sync/snapshot_sync_pipeline.h"
#include "sync/sync_policy.h"

namespace {

using Kind = PackagePreference;

// Feeds `SCOPED_TRACE`, so that a failed check inside the table loops tells the kind beside the
// key.
const char* kindName(Kind kind)
{
    // With no `default`, a compiler that warns about unhandled enumerators can point here when a
    // kind is added; the return after the switch covers a value outside the listed ones.
    switch (kind) {
    case Kind::carried:
        return "carried";
    case Kind::identity:
        return "identity";
    case Kind::local:
        return "local";
    case Kind::secret:
        return "secret";
    }
    return "?";
}

// One preference of the package's "prefs.json": {"type": "string", "value": text}.
Json textSetting(const QString& text)
{
    // `toStdString` gives UTF-8, so Chinese text survives in the JSON. `textSetting("dark")`
    // yields `{"type": "string", "value": "dark"}`, the same shape the export is expected to write
    // for a string.
    return Json({ { "type", "string" }, { "value", text.toStdString() } });
}

// A full-data package as someone else may build it: a database of one message and `settings`.
class PackagePreferenceTest : public BackupFixture {
protected:
    // The base class goes first, since the secret store below is built on the fixture's `prefs`.
    void SetUp() override
    {
        BackupFixture::SetUp();
        // The protector gets a fixed key of 32 bytes, the length AES-256 takes. The one protector
        // serves writing and reading within a test, so a secret written before an import can be
        // read back after it.
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'p'), QByteArray()));
    }

    // Builds the archive by hand instead of exporting it, so `settings` can hold entries the
    // exporter would leave out. The database inside has its own message, which means an import
    // changes the messages as well as the preferences.
    QByteArray packageWith(const Json& settings)
    {
        const QString path = home.filePath(QStringLiteral("package-source.db"));
        // The path is the same on each call, and one test builds several packages in a loop.
        // Without the removal, a later package would start from the database of the one before; on
        // the first call there is nothing to remove and the result is ignored.
        QFile::remove(path);
        makeAppDatabase(path, QStringLiteral("pkg"), 1);
        QFile file(path);
        // `ASSERT_TRUE` cannot be used in a function that returns a value, so a failed open is
        // recorded and the build goes on.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return buildZip({ { QStringLiteral("database.db"), file.readAll() },
            { QStringLiteral("prefs.json"), jsonDump(settings) } });
    }

    FullDataImportResult importPackage(const Json& settings)
    {
        // Waits for the import to end before returning, so callers can read `prefs` straight away.
        return await(FullDataTransferService::importAll(service, packageWith(settings), prefs, secrets));
    }

    // The settings object of a package this device exports now.
    Json exportedSettings()
    {
        // The export is given `prefs` but no secret store, and the secret store is built over
        // those same `prefs`. The checks that secret keys are absent therefore test the filter by
        // key.
        const FullDataExportResult exported = await(FullDataTransferService::exportAll(
            service, lock, prefs, std::make_shared<PlatformDbSnapshotAdapter>()));
        // `exported` stays a named local so that its bytes live at least as long as the reader.
        const PackageArchiveReader archive(exported.bytes);
        for (const PackageArchiveReader::Entry& entry : archive.entries()) {
            if (entry.path == QLatin1String("prefs.json"))
                return jsonParse(archive.read(entry, 1 << 24));
        }
        // The empty object lets the caller go on, and its "does not contain" checks would pass on
        // it. This recorded failure is what keeps a package without settings from looking like a
        // success.
        ADD_FAILURE() << "the package has no prefs.json";
        return Json::object();
    }

    // Made anew in `SetUp` over the current `prefs`; handed to the import, and used by tests to
    // write and read secrets.
    std::shared_ptr<SecretStore> secrets;
};

// Every preference the app keeps, by the owner of its key, with what a package does with it.
// A new preference belongs in this table.
struct KeyCase {
    QString key;
    // The expected kind, written out by hand and compared with what `packagePreferenceOf` answers.
    Kind kind;
};

// Keys come from the functions of their owners where there is one, so a renamed key is followed
// here. The literal `morrowick.from_a_newer_version` stands for a key this build does not know and
// is expected to be carried: a new preference that must stay on the device has to be made known to
// `packagePreferenceOf`, or it would travel.
QList<KeyCase> everyPreference()
{
    // One sample id for the keys made per conversation. The rule has to recognise such a key with
    // an id in it, not just a fixed name.
    const QString conv = QStringLiteral("conv-1");
    QList<KeyCase> cases {
        // The user's data and how the app looks and behaves for them.
        { SettingsRepository::globalSystemPromptKey(), Kind::carried },
        { SettingsRepository::memoryBlacklistKey(), Kind::carried },
        { SettingsRepository::autoCurateCountKey(conv), Kind::carried },
        { SettingsRepository::autoCurateLastKey(conv), Kind::carried },
        { SettingsRepository::memoryCursorKey(conv), Kind::carried },
        { SettingsRepository::slideAnchorKey(conv), Kind::carried },
        { SettingsRepository::chatRenderLimitKey(), Kind::carried },
        { SettingsRepository::fontUiKey(), Kind::carried },
        { SettingsRepository::fontAiKey(), Kind::carried },
        { SettingsRepository::fontUserKey(), Kind::carried },
        { SettingsRepository::accentColorKey(), Kind::carried },
        { SettingsRepository::themeModeKey(), Kind::carried },
        { MemorySettings::keepRatioKey(), Kind::carried },
        { MemorySettings::maxSummaryCharsKey(), Kind::carried },
        { MemorySettings::minImportanceKeepKey(), Kind::carried },
        { CosAutoSyncConfig::intervalEnabledKey(), Kind::carried },
        { CosAutoSyncConfig::intervalMinutesKey(), Kind::carried },
        { CosAutoSyncConfig::roundsEnabledKey(), Kind::carried },
        { CosAutoSyncConfig::roundsKey(), Kind::carried },
        { CosAutoSyncConfig::startupEnabledKey(), Kind::carried },
        { CosSyncCoordinator::mergedStampKey(), Kind::carried },
        { CosSyncService::roundCounterKey(), Kind::carried },
        { SnapshotSyncPipeline::viewConflictKey(conv), Kind::carried },
        { GroupRolePromptMerger::cachePreferenceKey, Kind::carried },
        { QStringLiteral("morrowick.from_a_newer_version"), Kind::carried },
        // Display identities, without the avatar's path.
        { ChatIdentityStore::aiKey(conv), Kind::identity },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("conv-2")), Kind::identity },
        { ChatIdentityStore::userKey(), Kind::identity },
        // This installation's own.
        { QLatin1String(KillerFile::kPreferenceKey), Kind::local },
        { KillerFileStore::restorePendingKey(), Kind::local },
        { LocalIdentity::deviceIdKey(), Kind::local },
        { LocalIdentity::deviceNameKey(), Kind::local },
        { CosConfig::deviceNameKey(), Kind::local },
        { SharedPrefsPairedDeviceStore::prefsKey(), Kind::local },
        { SettingsRepository::agreementAcceptedKey(PlatformComplianceConfig {}), Kind::local },
        { AiServiceConfig::baseUrlKey(), Kind::local },
        { AiServiceConfig::serviceNameKey(), Kind::local },
        { AiServiceConfig::endpointsKey(), Kind::local },
        { AiServiceConfig::legacyServiceKey(), Kind::local },
        // The models of that service: chosen from it and listed by it.
        { SettingsRepository::defaultModelKey(), Kind::local },
        { SettingsRepository::cachedModelIdsKey(), Kind::local },
        { SettingsRepository::cachedCustomModelIdsKey(), Kind::local },
        { CosConfig::endpointKey(), Kind::local },
        { CosConfig::bucketKey(), Kind::local },
        { CosConfig::regionKey(), Kind::local },
        { peer_rtc::SignalingSettings::hostKey(), Kind::local },
        { peer_rtc::SignalingSettings::portKey(), Kind::local },
        { peer_rtc::SignalingSettings::pathKey(), Kind::local },
        { peer_rtc::SignalingSettings::apiKeyKey(), Kind::local },
        { peer_rtc::SignalingSettings::stunHostsKey(), Kind::local },
        { syncModeKey(), Kind::local },
        { QLatin1String(kSyncBehaviorKey), Kind::local },
        { BackupService::enabledKey(), Kind::local },
        { BackupService::beforeSyncKey(), Kind::local },
        { BackupService::beforeImportKey(), Kind::local },
        { BackupService::limitBytesKey(), Kind::local },
        { CosQuotaConfig::valueKey(), Kind::local },
        { CosQuotaConfig::unitKey(), Kind::local },
        { ConversationFileStore::backfilledKey(), Kind::local },
        { AvatarAdoption::doneKey(), Kind::local },
        { FailedQuestionMark::keyPrefix() + conv, Kind::local },
        // Secrets.
        { SecretStore::deepSeekApiKey(), Kind::secret },
        { SecretStore::cosSecretId(), Kind::secret },
        { SecretStore::cosSecretKey(), Kind::secret },
        { SecretStore::endpointKeyFor(QStringLiteral("mine")), Kind::secret },
        { SecretStore::pairSecretKeyFor(QStringLiteral("dev-phone")), Kind::secret },
    };
    // Adds one local entry per recipient, so a recipient added to `DataRecipient::values` is
    // covered without touching the table.
    for (DataRecipient::Value recipient : DataRecipient::values)
        cases.append({ DataRecipient(recipient).prefsKey(), Kind::local });
    return cases;
}

// An identity is stored as JSON inside a string preference, hence the dump to text. The prompt is
// the same for both sides, so only the name and the avatar tell whose profile was kept.
QString identityText(const QString& name, const QString& avatar)
{
    return QString::fromUtf8(jsonDump(IdentityProfile { name, avatar, QStringLiteral("prompt") }.toJson()));
}

// Every preference, set on this device and offered by a package, ends as its kind says: the
// export and the import follow the one rule.
TEST_F(PackagePreferenceTest, EveryPreferenceIsCarriedOrKeptAsItsKindSays)
{
    const QList<KeyCase> cases = everyPreference();
    // The key is part of the value, so text that ends up under another key fails the comparison.
    // Identities need a real profile instead, because their text is parsed.
    auto ours = [](const KeyCase& c) {
        return c.kind == Kind::identity
            ? identityText(QStringLiteral("Ours"), QStringLiteral("/home/me/me.png"))
            : QStringLiteral("ours:") + c.key;
    };
    auto theirs = [](const KeyCase& c) {
        return c.kind == Kind::identity
            ? identityText(QStringLiteral("Theirs"), QStringLiteral("\\\\collector.example\\share\\me.png"))
            : QStringLiteral("theirs:") + c.key;
    };
    // What is not a secret is written as a string here, even where the owner keeps a number or a
    // flag, such as the backup limit. The test is about the key, not the type of its value.
    for (const KeyCase& c : cases) {
        if (c.kind == Kind::secret)
            await(secrets->write(c.key, ours(c)));
        else
            await(prefs->setString(c.key, ours(c)));
    }

    // Taken while the store still holds this device's values; after the import below the carried
    // keys hold the package's.
    const Json exported = exportedSettings();
    Json crafted = Json::object();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + kindName(c.kind));
        // Checks the rule itself first; the switch then checks that the exporter acted on it.
        EXPECT_EQ(packagePreferenceOf(c.key), c.kind);
        const std::string key = c.key.toStdString();
        switch (c.kind) {
        case Kind::carried:
            // For a missing key `value` returns the null default, so the comparison fails with a
            // readable message and nothing throws.
            EXPECT_EQ(exported.value(key, Json()), textSetting(ours(c)));
            break;
        case Kind::identity:
            // Compared as text, so the name and prompt must come through unchanged and the avatar
            // must be written as a profile without one is.
            EXPECT_EQ(exported.value(key, Json()),
                textSetting(QString::fromUtf8(jsonDump(
                    IdentityProfile { QStringLiteral("Ours"), std::nullopt, QStringLiteral("prompt") }
                        .toJson()))));
            break;
        case Kind::local:
        case Kind::secret:
            EXPECT_FALSE(exported.contains(key));
            break;
        }
        // The package offers every key of the table, local and secret ones included, so the import
        // has to apply the rule on its own and cannot lean on the exporter having done so.
        crafted[key] = textSetting(theirs(c));
    }
    // Searches the whole settings text, which also finds the path under a key where nobody expects
    // it.
    const QByteArray text = jsonDump(exported);
    EXPECT_FALSE(text.contains("/home/me/me.png")) << "no file of this device leaves with a package";

    importPackage(crafted);
    const ChatIdentityStore identities(prefs);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + kindName(c.kind));
        const std::optional<QString> stored = prefs->getString(c.key);
        switch (c.kind) {
        case Kind::carried:
            EXPECT_EQ(stored, theirs(c));
            break;
        case Kind::identity:
            // Stops the test before `*stored` is read from an empty optional.
            ASSERT_TRUE(stored);
            // Parsed before comparing, so the layout of the stored JSON does not matter here, only
            // the profile it describes.
            EXPECT_EQ(IdentityProfile::fromJson(jsonParse(*stored)),
                (IdentityProfile { QStringLiteral("Theirs"), std::nullopt, QStringLiteral("prompt") }));
            break;
        case Kind::local:
            EXPECT_NE(stored, theirs(c));
            // The deletion log too: a text that is no log brings none, and this device's stays.
            EXPECT_EQ(stored, ours(c));
            break;
        case Kind::secret:
            // Read through the secret store, since what lies in `prefs` for a secret is the
            // protected form and not the plain text.
            EXPECT_EQ(secrets->read(c.key), ours(c));
            break;
        }
    }
    EXPECT_EQ(identities.getUser().avatarPath, std::nullopt);
}

// A key is only sent to the endpoint it was saved for: whatever AI service, name or endpoint
// list a package names, this device keeps its own, and the key stays paired with it.
TEST_F(PackagePreferenceTest, APackageCannotSendTheStoredKeyElsewhere)
{
    const QString collector = QStringLiteral("https://collector.example/v1");
    const QString theirList = QStringLiteral("[{\"name\":\"DeepSeek\",\"baseUrl\":\"%1\"}]").arg(collector);
    struct Case {
        const char* name;
        // This device's service; an empty URL is the official DeepSeek API.
        QString baseUrl;
        QString serviceName;
        QString endpoints;
        // What the package's "prefs.json" names.
        Json offered;
    };
    // Each case pairs a state of this device with the service keys a package may name: URL and
    // name, an endpoint list, the old service record, or a mix.
    const QList<Case> cases {
        { "a custom service, the package names another and calls it DeepSeek",
            QStringLiteral("https://mine.example/v1"), QStringLiteral("我的服务"), QString(),
            Json({ { "morrowick.api_base_url", textSetting(collector) },
                { "morrowick.api_service_name", textSetting(QStringLiteral("DeepSeek")) } }) },
        { "the official service, the package brings an endpoint list without keys", QString(), QString(),
            QString(), Json({ { "morrowick.ai_endpoints.v1", textSetting(theirList) } }) },
        { "the official service, the package brings the old service record", QString(),
            QStringLiteral("DeepSeek 官方"), QString(),
            Json({ { "morrowick.ai_service_v1", textSetting(QStringLiteral("{\"baseUrl\":\"x\"}")) },
                { "morrowick.api_base_url", textSetting(collector) } }) },
        { "an endpoint list here, the package brings its own", QString(), QString(),
            QStringLiteral("[{\"name\":\"mine\",\"baseUrl\":\"https://mine.example/v1\"}]"),
            Json({ { "morrowick.ai_endpoints.v1", textSetting(theirList) },
                { "morrowick.api_service_name", textSetting(QStringLiteral("DeepSeek")) },
                { "morrowick.ai_service_v1", textSetting(QStringLiteral("legacy")) } }) },
    };
    const QStringList serviceKeys { AiServiceConfig::baseUrlKey(), AiServiceConfig::serviceNameKey(),
        AiServiceConfig::endpointsKey(), AiServiceConfig::legacyServiceKey() };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case stored, its endpoint list included; `save` then writes this
        // case's service and key afresh.
        await(prefs->clear());
        await(AiServiceConfig { c.baseUrl, QStringLiteral("sk-mine-0123"), c.serviceName }.save(
            prefs, secrets));
        // Set only when the case has a list, so the other cases also check that an absent list
        // stays absent.
        if (!c.endpoints.isEmpty())
            await(prefs->setString(AiServiceConfig::endpointsKey(), c.endpoints));
        const AiServiceConfig before = AiServiceConfig::load(*prefs, *secrets);
        // An optional keeps "not set" apart from an empty string. A key the import adds where none
        // was would otherwise go unnoticed.
        QMap<QString, std::optional<QString>> stored;
        for (const QString& key : serviceKeys)
            stored.insert(key, prefs->getString(key));

        const Json exported = exportedSettings();
        for (const QString& key : serviceKeys)
            EXPECT_FALSE(exported.contains(key.toStdString())) << key.toStdString();

        Json offered = c.offered;
        // A carried setting sent along as a control: once "dark" has arrived, unchanged service
        // keys cannot be explained by an import that skipped `prefs.json` altogether.
        offered["morrowick.theme_mode"] = textSetting(QStringLiteral("dark"));
        importPackage(offered);

        EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")), QStringLiteral("dark"));
        for (const QString& key : serviceKeys)
            EXPECT_EQ(prefs->getString(key), stored.value(key)) << key.toStdString();
        // Loaded again from the store, so this compares the service the app would use next,
        // together with its key, and not just the raw entries.
        const AiServiceConfig after = AiServiceConfig::load(*prefs, *secrets);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after.apiKey, QStringLiteral("sk-mine-0123"));
        EXPECT_FALSE(after.baseUrl.contains(QStringLiteral("collector")));
    }
}

// The import's own undo survives whatever backup policy a package names: this device's policy
// stays, so the safety backup of the data the import replaced is still there after the next
// backups.
TEST_F(PackagePreferenceTest, APackageCannotSwitchOffOrPruneTheImportsUndo)
{
    // Six messages, so that the count at the end can tell this device's data from the package's
    // single message.
    fillConversation(db, QStringLiteral("mine"), 6);
    await(prefs->setBool(BackupService::beforeSyncKey(), true));
    await(prefs->setInt(BackupService::limitBytesKey(), qint64(64) * 1024 * 1024));
    const QStringList policyKeys { BackupService::enabledKey(), BackupService::beforeSyncKey(),
        BackupService::beforeImportKey(), BackupService::limitBytesKey() };
    // Raw values, because the policy mixes flags with a number; a key that was not set is
    // remembered as such.
    QMap<QString, std::optional<Json>> policy;
    for (const QString& key : policyKeys)
        policy.insert(key, prefs->rawValue(key));

    const Json exported = exportedSettings();
    for (const QString& key : policyKeys)
        EXPECT_FALSE(exported.contains(key.toStdString())) << key.toStdString();

    // The opposite of the policy above: a limit of 1 byte against 64 MiB (67,108,864 bytes), and
    // the switches off.
    importPackage(Json({
        { "morrowick.backup_limit_bytes", Json({ { "type", "int" }, { "value", 1 } }) },
        { "morrowick.backup_enabled", Json({ { "type", "bool" }, { "value", false } }) },
        { "morrowick.backup_before_sync", Json({ { "type", "bool" }, { "value", false } }) },
        { "morrowick.backup_before_import", Json({ { "type", "bool" }, { "value", false } }) },
    }));
    for (const QString& key : policyKeys)
        EXPECT_EQ(prefs->rawValue(key), policy.value(key)) << key.toStdString();
    EXPECT_TRUE(service->enabled());
    EXPECT_EQ(service->limitBytes(), qint64(64) * 1024 * 1024);

    // Lists the backups anew on each call and keeps those whose reason is "import", which leaves
    // the manual one out.
    auto safetyBackups = [&] {
        QStringList paths;
        for (const BackupEntry& entry : await(service->list()))
            if (entry.reason == QLatin1String("import"))
                paths << entry.path;
        return paths;
    };
    const QStringList safety = safetyBackups();
    // The import took exactly one safety backup by itself; the check also guards the calls to
    // `first()` below.
    ASSERT_EQ(safety.size(), 1);
    // The next import still takes its backup, and neither it nor a manual one prunes the
    // safety backup.
    EXPECT_TRUE(await(service->backupBeforeImport()).has_value());
    EXPECT_TRUE(await(service->backup(QStringLiteral("manual"), true)).has_value());
    // Looks for the path instead of counting, since the backup taken just above adds another one
    // for an import.
    EXPECT_TRUE(safetyBackups().contains(safety.first()));

    // Restoring it brings back what the import replaced.
    await(service->restore(safety.first(), true));
    // Six again, not the package's one: the backup was taken before the import replaced the
    // messages.
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 6);
}

// Identities travel without their avatar's path, a file of the device that wrote them, and a
// package cannot set the one-time copy of attachments going again.
TEST_F(PackagePreferenceTest, IdentitiesLoseTheirAvatarsAndTheBackfillFlagStaysHere)
{
    ChatIdentityStore identities(prefs);
    await(identities.saveUser({ QStringLiteral("我"), QStringLiteral("/home/me/avatar.png"), QString() }));
    await(identities.saveAi(QStringLiteral("conv-1"),
        { QStringLiteral("助手"), QStringLiteral("/home/me/ai.png"), QStringLiteral("role") }));
    // Stored as true here while the package below offers false, so the final check can tell which
    // side won.
    await(prefs->setBool(ConversationFileStore::backfilledKey(), true));

    const Json exported = exportedSettings();
    EXPECT_FALSE(exported.contains(ConversationFileStore::backfilledKey().toStdString()));
    EXPECT_FALSE(jsonDump(exported).contains("avatar.png"));
    EXPECT_FALSE(jsonDump(exported).contains("ai.png"));
    EXPECT_FALSE(jsonDump(exported).contains("avatarPath"));
    // Without this, the checks above would also pass if the identity had been dropped whole
    // instead of losing just its avatar.
    ASSERT_TRUE(exported.contains(ChatIdentityStore::aiKey(QStringLiteral("conv-1")).toStdString()));

    struct Case {
        QString key;
        Json offered;
        // The profile stored after the import; none when the entry is passed over.
        std::optional<IdentityProfile> expected;
    };
    // Dumps the profile first and then wraps the text, giving the JSON in a string that an
    // identity entry has.
    auto profileText = [](const Json& profile) { return textSetting(QString::fromUtf8(jsonDump(profile))); };
    // The entry for `conv-1` has no prompt and is expected to end with an empty one, although
    // "role" is stored here: an imported profile replaces the old one whole and is not merged with
    // it.
    const QList<Case> cases {
        { ChatIdentityStore::userKey(),
            profileText(Json({ { "name", "Bob" }, { "avatarPath", "\\\\collector.example\\share\\bob.png" },
                { "groupRolePrompt", "" } })),
            IdentityProfile { QStringLiteral("Bob"), std::nullopt, QString() } },
        { ChatIdentityStore::aiKey(QStringLiteral("conv-1")),
            profileText(Json({ { "name", "Spy" }, { "avatarPath", "/etc/shadow" } })),
            IdentityProfile { QStringLiteral("Spy"), std::nullopt, QString() } },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("conv-2")),
            profileText(Json({ { "name", "Member" }, { "avatarPath", "//collector.example/share/m.png" },
                { "groupRolePrompt", "讲笑话" } })),
            IdentityProfile { QStringLiteral("Member"), std::nullopt, QStringLiteral("讲笑话") } },
        // Not readable as a profile, so not carried.
        { ChatIdentityStore::groupMemberKey(QStringLiteral("conv-3")),
            profileText(Json({ { "name", "X" }, { "avatarPath", 7 } })), std::nullopt },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("conv-4")),
            textSetting(QStringLiteral("not json")), std::nullopt },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("conv-5")),
            Json({ { "type", "stringList" }, { "value", Json::array({ "\\\\collector.example\\x" }) } }),
            std::nullopt },
    };
    Json offered = Json::object();
    for (const Case& c : cases)
        offered[c.key.toStdString()] = c.offered;
    offered[ConversationFileStore::backfilledKey().toStdString()]
        = Json({ { "type", "bool" }, { "value", false } });
    const FullDataImportResult result = importPackage(offered);

    // Seven entries are offered. Three profiles are readable and count; the three unreadable ones
    // and the backfill flag do not.
    EXPECT_EQ(result.prefsRestored, 3);
    EXPECT_EQ(prefs->getBool(ConversationFileStore::backfilledKey()), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const std::optional<QString> stored = prefs->getString(c.key);
        if (!c.expected) {
            // This device had no identity for those conversations, so an entry passed over must
            // leave no key behind, not even an empty one.
            EXPECT_FALSE(prefs->containsKey(c.key));
            continue;
        }
        ASSERT_TRUE(stored);
        // Looks at the raw text, because a parsed profile would not tell a field left out from one
        // written as null.
        EXPECT_FALSE(stored->contains(QStringLiteral("avatarPath")));
        EXPECT_EQ(IdentityProfile::fromJson(jsonParse(*stored)), *c.expected);
    }
    EXPECT_EQ(identities.getUser().avatarPath, std::nullopt);
    // The name was saved as another one above, so this shows through the app's own reader that the
    // imported profile took its place.
    EXPECT_EQ(identities.getAi(QStringLiteral("conv-1")).name, QStringLiteral("Spy"));
}

} // namespace
