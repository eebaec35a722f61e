#include "sync/package_preference.h"

#include "ai/ai_service_config.h"
#include "base/json.h"
#include "core/data_recipient.h"
#include "core/files/conversation_file_store.h"
#include "core/local_identity.h"
#include "core/secret_store.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/signaling_settings.h"
#include "settings/avatar_adoption.h"
#include "settings/chat_identity_store.h"
#include "settings/failed_question_mark.h"
#include "settings/identity_profile.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "sync/backup_service.h"
#include "sync/cos_config.h"
#include "sync/cos_quota_config.h"
#include "sync/paired_device_store.h"
#include "sync/sync_policy.h"

#include <QStringList>

namespace {

// Whole keys that belong to one installation, each for the reason beside it.
const QStringList& localKeys()
{
    static const QStringList keys {
        // Its own record of what it deleted; a merge or a restore settles the log that goes
        // with the data.
        QLatin1String(KillerFile::kPreferenceKey),
        KillerFileStore::restorePendingKey(),
        // Two installations holding one device id would tick one version-vector entry, so
        // their concurrent edits would look alike and be passed over; both would claim one
        // peer, too. Pairings are made between two installations.
        LocalIdentity::deviceIdKey(),
        SharedPrefsPairedDeviceStore::prefsKey(),
        // A device's name is its own, as its id is: paired devices list it under that name and
        // its backups and cloud uploads are named after it. A package from another device keeps
        // that device's name in its manifest, never as this device's.
        LocalIdentity::deviceNameKey(),
        CosConfig::deviceNameKey(),
        // Where the AI key goes: the key stays in this installation's secret store, so a
        // package naming another service or endpoint list would send it, with the
        // conversations, to whoever made the package. A key only goes where it was saved for.
        AiServiceConfig::baseUrlKey(),
        AiServiceConfig::serviceNameKey(),
        AiServiceConfig::endpointsKey(),
        AiServiceConfig::legacyServiceKey(),
        // The models chosen from that service, and its lists of them, name models of the
        // service this installation keeps: beside another service they name nothing it offers.
        SettingsRepository::defaultModelKey(),
        SettingsRepository::cachedModelIdsKey(),
        SettingsRepository::cachedCustomModelIdsKey(),
        // Where and how the data syncs, test endpoints included: a package that set these
        // would send every later snapshot, and the pairing traffic, to whoever made it, or
        // switch this installation's sync to a path it has no credentials for.
        CosConfig::endpointKey(),
        CosConfig::bucketKey(),
        CosConfig::regionKey(),
        peer_rtc::SignalingSettings::hostKey(),
        peer_rtc::SignalingSettings::portKey(),
        peer_rtc::SignalingSettings::pathKey(),
        peer_rtc::SignalingSettings::apiKeyKey(),
        peer_rtc::SignalingSettings::stunHostsKey(),
        syncModeKey(),
        // What of this installation's data is kept: the import's own safety backup must
        // survive the backups after it, and an overwrite policy or a tiny cloud quota would
        // throw away data the package never held.
        QLatin1String(kSyncBehaviorKey),
        BackupService::enabledKey(),
        BackupService::beforeSyncKey(),
        BackupService::beforeImportKey(),
        BackupService::limitBytesKey(),
        CosQuotaConfig::valueKey(),
        CosQuotaConfig::unitKey(),
        // A one-time task of this installation, which copies files from wherever its messages
        // point: a package must not set it going again.
        ConversationFileStore::backfilledKey(),
        // The same for the adoption of avatars chosen before stored paths were confined.
        AvatarAdoption::doneKey(),
    };
    return keys;
}

// Families of keys that belong to one installation: consents are given on the device that
// asked for them, like the acceptance of the agreement; a failed send is this device's attempt.
const QStringList& localPrefixes()
{
    static const QStringList prefixes {
        DataRecipient::prefsKeyPrefix(),
        SettingsRepository::agreementAcceptedKeyPrefix(),
        FailedQuestionMark::keyPrefix(),
    };
    return prefixes;
}

} // namespace

PackagePreference packagePreferenceOf(const QString& key)
{
    // Pair secrets are secrets too; every secret is checked before anything else.
    if (SecretStore::isSecretKey(key))
        return PackagePreference::secret;
    if (localKeys().contains(key))
        return PackagePreference::local;
    for (const QString& prefix : localPrefixes()) {
        if (key.startsWith(prefix))
            return PackagePreference::local;
    }
    if (key.startsWith(ChatIdentityStore::keyPrefix()))
        return PackagePreference::identity;
    return PackagePreference::carried;
}

std::optional<QString> identityWithoutAvatar(const QString& text)
{
    try {
        IdentityProfile profile = IdentityProfile::fromJson(jsonParse(text));
        profile.avatarPath.reset();
        return QString::fromUtf8(jsonDump(profile.toJson()));
    } catch (const JsonParseError&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}
