/*
 * Keeps secrets by key behind one interface with two stores: one writes protected values into the
 * preferences, the other writes to the system keychain and answers reads from memory.
 * createSecretStore picks by config.useKeychain, and secretStoreProvider fetches the helper that
 * store needs and awaits preload before handing the store out. The keychain store depends on that
 * order, because its read sees just what preload or write has cached. In both stores preload
 * carries older plain values over by passing them through write.
 */
#include "core/secret_store.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "platform/keychain_channel.h"
#include "platform/secret_protector.h"
#include "platform/shared_preferences.h"

#include <QHash>
#include <QSet>

QStringList SecretStore::fixedKeys()
{
    return { deepSeekApiKey(), cosSecretId(), cosSecretKey() };
}

// Fixed keys must match in full and the others by prefix, so "morrowick.endpoint_key.x" is a
// secret key while "morrowick.cos.secret_id2" is not. Both stores use this to pick their entries
// out of the preferences.
bool SecretStore::isSecretKey(const QString& key)
{
    return fixedKeys().contains(key) || key.startsWith(endpointKeyPrefix())
        || key.startsWith(pairSecretKeyPrefix()) || key.startsWith(meetingKeyPrefix());
}

QString SecretStore::pairSecretKeyFor(const QString& deviceId)
{
    return pairSecretKeyPrefix() + deviceId;
}

QString SecretStore::endpointKeyFor(const QString& endpointName)
{
    return endpointKeyPrefix() + endpointName;
}

// A store that does not override this, such as the keychain one, reports nothing as unavailable,
// so its unavailableKeys is empty.
bool SecretStore::isUnavailable(const QString&) const
{
    return false;
}

QStringList SecretStore::unavailableKeys() const
{
    QStringList keys;
    for (const QString& key : storedSecretKeys()) {
        if (isUnavailable(key))
            keys.push_back(key);
    }
    return keys;
}

Json SecretStore::exportSecrets(const QStringList& extraKeys) const
{
    QStringList candidates;
    QSet<QString> seen;
    auto add = [&](const QStringList& keys) {
        for (const QString& key : keys) {
            // The first list that names a key fixes its place: a fixed key that the store also
            // holds stays among the fixed ones.
            if (!seen.contains(key)) {
                seen.insert(key);
                candidates.push_back(key);
            }
        }
    };
    add(fixedKeys());
    add(extraKeys);
    add(storedSecretKeys());

    Json result = Json::object();
    for (const QString& key : candidates) {
        const QString value = read(key);
        // Missing and unreadable secrets both read as empty, so neither gets an entry.
        if (!value.isEmpty())
            result[key.toStdString()] = value.toStdString();
    }
    return result;
}

// ---- PrefsSecretStore ----------------------------------------------------------------------

PrefsSecretStore::PrefsSecretStore(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretProtector> protector)
    : prefs_(std::move(prefs))
    , protector_(std::move(protector))
{
}

QString PrefsSecretStore::read(const QString& key) const
{
    const auto stored = prefs_->getString(key);
    if (!stored || stored->isEmpty())
        return {};
    if (!SecretProtector::isProtected(*stored))
        return *stored;
    if (!protector_)
        return {};
    // The key name is passed because a value is bound to it. Failure becomes the empty text here,
    // which is why isUnavailable exists to tell a locked secret from a missing one.
    return protector_->unprotect(*stored, key).value_or(QString());
}

bool PrefsSecretStore::isUnavailable(const QString& key) const
{
    const auto stored = prefs_->getString(key);
    if (!stored || !SecretProtector::isProtected(*stored))
        return false;
    return protector_ && protector_->isUnavailable(*stored);
}

QCoro::Task<void> PrefsSecretStore::write(QString key, QString value)
{
    // The stored value reads as empty only because its key is out of reach: whatever the
    // caller saw, it was not this secret, so it must not take its place.
    if (isUnavailable(key))
        throw SecretStoreError(
            "系统密钥环暂时无法访问，已保存的密钥未能读取，因此没有修改。请解锁密钥环后重试");
    if (value.isEmpty()) {
        if (!prefs_->containsKey(key))
            co_return;
        const bool saved = co_await prefs_->remove(key);
        if (!saved)
            throw SecretStoreError("无法删除密钥");
        co_return;
    }
    // Without a protector the result is empty as well, so both cases end in the same refusal
    // below.
    const auto protectedValue = protector_ ? protector_->protect(value, key) : std::nullopt;
    // Refuse rather than fall back to storing the secret in clear.
    if (!protectedValue)
        throw SecretStoreError("无法加密保存密钥");
    const bool saved = co_await prefs_->setString(key, *protectedValue);
    if (!saved)
        throw SecretStoreError("无法保存密钥");
}

QCoro::Task<void> PrefsSecretStore::preload()
{
    // The keys are collected into a list of their own first, so the writes in the loop do not
    // disturb the iteration.
    for (const QString& key : storedSecretKeys()) {
        const auto stored = prefs_->getString(key);
        if (!stored)
            continue;
        QString plain = *stored;
        if (SecretProtector::isProtected(*stored)) {
            // A value of the unbound format is rewritten bound to its key, once it reads.
            if (!protector_ || !protector_->isUnbound(*stored))
                continue;
            const auto unprotected = protector_->unprotect(*stored, key);
            // Passing an empty text to write would delete the entry, so a value that does not open
            // is left alone.
            if (!unprotected || unprotected->isEmpty())
                continue;
            plain = *unprotected;
        }
        try {
            co_await write(key, plain);
        } catch (const SecretStoreError&) {
            // The stored value stays readable as it is; the next start tries again.
        }
    }
}

QStringList PrefsSecretStore::storedSecretKeys() const
{
    QStringList keys;
    for (const QString& key : prefs_->getKeys()) {
        if (isSecretKey(key))
            keys.push_back(key);
    }
    return keys;
}

// ---- KeychainSecretStore -------------------------------------------------------------------

KeychainSecretStore::KeychainSecretStore(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<KeychainChannel> channel)
    : prefs_(std::move(prefs))
    , channel_(std::move(channel))
{
}

QString KeychainSecretStore::read(const QString& key) const
{
    // Gives the empty text for a key that is not cached and does not ask the keychain.
    return cache_.value(key);
}

void KeychainSecretStore::cachePut(const QString& key, const QString& value)
{
    // Replacing a value keeps the key's place: caching A, B and A again leaves the order A, B.
    if (!cache_.contains(key))
        cacheOrder_.push_back(key);
    cache_.insert(key, value);
}

void KeychainSecretStore::cacheDrop(const QString& key)
{
    if (cache_.remove(key))
        cacheOrder_.removeOne(key);
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value)
{
    // On removal the preferences copy goes first. Were the keychain entry dropped first and this
    // step then failed, the next preload would find the old plain value and move it back into the
    // keychain.
    if (value.isEmpty() && prefs_->containsKey(key)) {
        const bool saved = co_await prefs_->remove(key);
        if (!saved)
            throw SecretStoreError("无法删除密钥");
    }
    co_await channel_->write(key, value);
    if (value.isEmpty()) {
        cacheDrop(key);
        co_return;
    }
    cachePut(key, value);
    // When storing, the plain copy goes last, so a failed keychain write leaves it in place. If
    // this removal fails, the error is thrown although the keychain and the cache already hold the
    // new value.
    if (prefs_->containsKey(key)) {
        const bool removed = co_await prefs_->remove(key);
        if (!removed)
            throw SecretStoreError("无法删除密钥");
    }
    co_return;
}

QCoro::Task<void> KeychainSecretStore::preload()
{
    QStringList candidates = fixedKeys();
    for (const QString& key : prefs_->getKeys()) {
        if (isSecretKey(key) && !candidates.contains(key))
            candidates.push_back(key);
    }
    for (const QString& key : candidates) {
        try {
            const std::optional<QString> kept = co_await channel_->read(key);
            const std::optional<QString> plain = prefs_->getString(key);
            // The keychain wins over the preferences: with "x" in the keychain and "y" in the
            // preferences, "x" is cached and "y" is dropped. Only when the keychain has nothing is
            // the plain value moved.
            if (kept && !kept->isEmpty()) {
                cachePut(key, *kept);
                if (prefs_->containsKey(key))
                    co_await prefs_->remove(key);
            } else if (plain && !plain->isEmpty()) {
                co_await write(key, *plain);
            }
        } catch (const KeychainPlatformError&) {
            // An error on one key does not keep the others from loading. A SecretStoreError from
            // write is caught by neither handler and ends the preload.
            continue;
        } catch (const KeychainUnavailableError&) {
            // Without a keychain the store stays empty: reads give nothing, writes fail.
            co_return;
        }
    }
}

QStringList KeychainSecretStore::storedSecretKeys() const
{
    return cacheOrder_;
}

// ---- creation ------------------------------------------------------------------------------

std::shared_ptr<SecretStore> createSecretStore(std::shared_ptr<SharedPreferences> prefs,
    const PlatformComplianceConfig& config, std::shared_ptr<SecretProtector> protector,
    std::shared_ptr<KeychainChannel> channel)
{
    // Just the chosen store's helper is used, so the other one may be null, as secretStoreProvider
    // leaves it.
    if (config.useKeychain)
        return std::make_shared<KeychainSecretStore>(std::move(prefs), std::move(channel));
    return std::make_shared<PrefsSecretStore>(std::move(prefs), std::move(protector));
}

const di::AsyncProvider<std::shared_ptr<SecretStore>> secretStoreProvider(
    "secretStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<SecretStore>> {
        std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
        const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
        std::shared_ptr<SecretProtector> protector;
        std::shared_ptr<KeychainChannel> channel;
        if (config.useKeychain)
            channel = ref.watch(keychainChannelProvider);
        else
            protector = co_await ref.watchAsync(secretProtectorProvider);
        std::shared_ptr<SecretStore> store = createSecretStore(prefs, config, protector, channel);
        // Awaited before the store is returned, so whoever awaits the provider does not meet a
        // keychain store with an unfilled cache.
        co_await store->preload();
        co_return store;
    });
