#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class SharedPreferences;
class SecretStore;

// Where the user's COS bucket is and the credentials to reach it. Read from the stores at each
// use, so a change saved by the settings panel applies to the next request.
struct CosConfig {
    QString secretId;
    QString secretKey;
    QString bucket;
    QString region = defaultRegion();

    static QString bucketKey() { return QStringLiteral("morrowick.cos.bucket"); }
    static QString regionKey() { return QStringLiteral("morrowick.cos.region"); }
    static QString deviceNameKey() { return QStringLiteral("morrowick.cos.device_name"); }
    // A test server that replaces the bucket's host ("scheme://host:port"); no screen shows it and
    // the empty text means the real service.
    static QString endpointKey() { return QStringLiteral("morrowick.cos.endpoint"); }
    static QString defaultRegion() { return QStringLiteral("ap-guangzhou"); }
    static QString serviceDomain() { return QStringLiteral("myqcloud.com"); }

    // Secret id and key through `secrets` when given, else from the preferences under the same
    // keys; missing values read as their defaults.
    static CosConfig fromPrefs(const SharedPreferences& prefs, const SecretStore* secrets);
    // Writes the four fields trimmed: the credentials through the secret store (the empty text
    // removes one), bucket and region into the preferences. Throws when a credential cannot be
    // stored; gives false when a preference write was not persisted.
    QCoro::Task<bool> save(
        std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets) const;

    // All four fields hold more than white space.
    bool isComplete() const;
    // Bucket and region have the service's shapes, so the host they form can only be the
    // service's: a value holding "/", "@", "#" or ":" would send a signed request elsewhere.
    bool hasValidPlace() const;
    // "<bucket>.cos.<region>.myqcloud.com"
    QString host() const;

    bool operator==(const CosConfig&) const = default;
};

// The COS device name trimmed, or the empty text.
QString cosDeviceNameFromPrefs(const SharedPreferences& prefs);
// Stores the trimmed name; an empty result removes the key. False when not persisted.
QCoro::Task<bool> saveCosDeviceName(std::shared_ptr<SharedPreferences> prefs, QString name);
