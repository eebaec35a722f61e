#pragma once

#include "base/di/provider.h"
#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

class SharedPreferences;
class SecretProtector;
class KeychainChannel;
struct PlatformComplianceConfig;

// A secret could not be stored. The message never holds the secret itself.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The app's secrets (API keys, cloud credentials), each under a preference-style key. The
// empty text means "no secret": reading a missing one gives it, writing it removes the secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    static QString deepSeekApiKey() { return QStringLiteral("morrowick.deepseek_api_key"); }
    static QString cosSecretId() { return QStringLiteral("morrowick.cos.secret_id"); }
    static QString cosSecretKey() { return QStringLiteral("morrowick.cos.secret_key"); }
    static QString endpointKeyPrefix() { return QStringLiteral("morrowick.endpoint_key."); }
    // The secret shared with one paired device, under this prefix and the device id. Local to
    // this installation: never exported, never imported.
    static QString pairSecretKeyPrefix() { return QStringLiteral("morrowick.pair_secret."); }
    // Where this device and its paired devices meet for sync: this device's meeting id and what
    // it knows of theirs. Local like the pair secrets, and never shown.
    static QString meetingKeyPrefix() { return QStringLiteral("morrowick.meeting."); }
    static QString meetingIdKey() { return meetingKeyPrefix() + QStringLiteral("own"); }
    static QString pairMeetingsKey() { return meetingKeyPrefix() + QStringLiteral("peers"); }
    // The three fixed keys, in their order.
    static QStringList fixedKeys();

    static bool isSecretKey(const QString& key);
    static QString endpointKeyFor(const QString& endpointName);
    static QString pairSecretKeyFor(const QString& deviceId);

    // Never fails; a missing or unreadable secret is the empty text.
    virtual QString read(const QString& key) const = 0;
    // Throws SecretStoreError (or the keychain's error) when the secret could not be stored,
    // and refuses to replace or remove a secret that is unavailable right now.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Whether a secret is stored under `key` that cannot be read right now because the key that
    // protects it is out of reach (a locked keychain, one that did not answer in time). Such a
    // secret reads as empty but is not gone: screens say so instead of offering to replace it.
    virtual bool isUnavailable(const QString& key) const;
    // The stored secret keys that are unavailable right now, in the store's order.
    QStringList unavailableKeys() const;
    // Brings the store into its working state; run once before the first read.
    virtual QCoro::Task<void> preload() = 0;

    // Every non-empty secret of the fixed keys, then of `extraKeys`, then of the store's own
    // keys, each once at its first place, as an ordered object of plain values.
    Json exportSecrets(const QStringList& extraKeys = {}) const;

protected:
    // The secret keys the store itself holds, in its own order.
    virtual QStringList storedSecretKeys() const = 0;
};

// Keeps secrets in the preferences store, protected by the platform's protector. A value still
// in plain form (an earlier version wrote it) reads as it is and is protected by `preload`.
class PrefsSecretStore : public SecretStore {
public:
    PrefsSecretStore(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretProtector> protector);

    QString read(const QString& key) const override;
    QCoro::Task<void> write(QString key, QString value) override;
    // Also rewrites values protected before they were bound to their key name.
    QCoro::Task<void> preload() override;
    bool isUnavailable(const QString& key) const override;

protected:
    QStringList storedSecretKeys() const override;

private:
    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<SecretProtector> protector_;
};

// Keeps secrets in the system keychain behind the keychain channel; reads come from a cache
// that `preload` fills. Plain values found in the preferences store are moved into the keychain.
class KeychainSecretStore : public SecretStore {
public:
    KeychainSecretStore(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<KeychainChannel> channel);

    QString read(const QString& key) const override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> preload() override;

protected:
    QStringList storedSecretKeys() const override;

private:
    void cachePut(const QString& key, const QString& value);
    void cacheDrop(const QString& key);

    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<KeychainChannel> channel_;
    // Insertion-ordered: keys in first-cached order, values non-empty.
    QStringList cacheOrder_;
    QHash<QString, QString> cache_;
};

// The keychain variant when the edition asks for it, else the preferences variant.
std::shared_ptr<SecretStore> createSecretStore(std::shared_ptr<SharedPreferences> prefs,
    const PlatformComplianceConfig& config, std::shared_ptr<SecretProtector> protector,
    std::shared_ptr<KeychainChannel> channel);

// Created and preloaded once; a failing preload fails it.
extern const di::AsyncProvider<std::shared_ptr<SecretStore>> secretStoreProvider;
