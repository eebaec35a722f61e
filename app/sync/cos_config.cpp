/*
 * Loads, checks and stores the bucket's place, its credentials and the device name. Loading does
 * not trim, and isComplete() trims for its own test alone, so a complete config may still fail
 * hasValidPlace(), which tests the text exactly as host() joins it.
 */
#include "sync/cos_config.h"

#include "core/secret_store.h"
#include "platform/shared_preferences.h"
#include "text/import_text.h"

#include <QRegularExpression>

CosConfig CosConfig::fromPrefs(const SharedPreferences& prefs, const SecretStore* secrets)
{
    CosConfig config;
    // The sources are not mixed: with a secret store given, a credential missing there is not
    // looked for in the preferences.
    if (secrets) {
        config.secretId = secrets->read(SecretStore::cosSecretId());
        config.secretKey = secrets->read(SecretStore::cosSecretKey());
    } else {
        config.secretId = prefs.getString(SecretStore::cosSecretId()).value_or(QString());
        config.secretKey = prefs.getString(SecretStore::cosSecretKey()).value_or(QString());
    }
    config.bucket = prefs.getString(bucketKey()).value_or(QString());
    config.region = prefs.getString(regionKey()).value_or(defaultRegion());
    return config;
}

QCoro::Task<bool> CosConfig::save(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets) const
{
    // The coroutine may resume after this object is gone, so everything below reads a copy.
    const CosConfig values = *this;
    if (!secrets)
        throw SecretStoreError("密钥存储不可用，COS 密钥未保存");
    // Credentials go first: if storing one throws, bucket and region keep their old values.
    auto writingId = secrets->write(SecretStore::cosSecretId(), trimText(values.secretId));
    co_await std::move(writingId);
    auto writingKey = secrets->write(SecretStore::cosSecretKey(), trimText(values.secretKey));
    co_await std::move(writingKey);
    auto savingBucket = prefs->setString(bucketKey(), trimText(values.bucket));
    const bool bucketSaved = co_await std::move(savingBucket);
    if (!bucketSaved)
        co_return false;
    auto savingRegion = prefs->setString(regionKey(), trimText(values.region));
    co_return co_await std::move(savingRegion);
}

bool CosConfig::isComplete() const
{
    return !trimText(secretId).isEmpty() && !trimText(secretKey).isEmpty() && !trimText(bucket).isEmpty()
        && !trimText(region).isEmpty();
}

bool CosConfig::hasValidPlace() const
{
    // A bucket is its name, a hyphen and the digits of the owner's app id.
    static const QRegularExpression bucketPattern(QStringLiteral("^[a-z0-9][a-z0-9-]*-[0-9]+$"));
    static const QRegularExpression regionPattern(QStringLiteral("^[a-z0-9-]+$"));
    // "notes-123" passes as a bucket; "notes" fails for want of digits and "Notes-123" for its
    // capital.
    return bucketPattern.match(bucket).hasMatch() && regionPattern.match(region).hasMatch();
}

QString CosConfig::host() const
{
    // Nothing is checked here, so hasValidPlace() must have passed before a request goes to this
    // host.
    return bucket + QStringLiteral(".cos.") + region + QLatin1Char('.') + serviceDomain();
}

QString cosDeviceNameFromPrefs(const SharedPreferences& prefs)
{
    return trimText(prefs.getString(CosConfig::deviceNameKey()).value_or(QString()));
}

QCoro::Task<bool> saveCosDeviceName(std::shared_ptr<SharedPreferences> prefs, QString name)
{
    const QString trimmed = trimText(name);
    // A name of blanks removes the key, and the coordinator then falls back to the local
    // identity's device name.
    auto saving = trimmed.isEmpty() ? prefs->remove(CosConfig::deviceNameKey())
                                    : prefs->setString(CosConfig::deviceNameKey(), trimmed);
    co_return co_await std::move(saving);
}
