#pragma once

#include "base/di/provider.h"
#include "core/platform_compliance_config.h"
#include "sync/cos_config.h"
#include "sync/cos_object.h"
#include "sync/cos_signature.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class SharedPreferences;
class SecretStore;

// The client of the user's COS bucket: every operation is one signed HTTPS request made on an
// HTTP client of its own. Nothing is kept in memory between calls; the configuration is read
// anew for every request, so calls may run side by side. Before anything leaves, the COS data
// recipient must be allowed and the configuration complete and well formed.
//
// Failures are thrown as CosError with the user's words (never the address, a header or a
// credential); only testConnection turns them into a result.
class CosSyncService {
public:
    using Fields = CosSignature::Fields;

    CosSyncService(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets,
        PlatformComplianceConfig compliance);
    virtual ~CosSyncService() = default;

    // Every object of the app lies below this prefix.
    static QString prefix() { return QStringLiteral("morrowick/"); }
    static QString snapshotKey() { return QStringLiteral("morrowick/snapshots/snapshot.db"); }
    static QString killerFileKey() { return QStringLiteral("morrowick/killer/killer.json"); }
    static QString roundCounterKey() { return QStringLiteral("morrowick.cos.round_counter"); }
    static constexpr std::chrono::milliseconds defaultResponseTimeout { std::chrono::seconds(15) };

    CosConfig config() const;

    // Every object under the prefix, newest first (objects without a time last). Pages of 1,000.
    QCoro::Task<QList<CosObject>> listObjects();
    QCoro::Task<QByteArray> downloadBytes(QString key);
    QCoro::Task<void> uploadFile(QString localPath, QString key);
    QCoro::Task<void> deleteObject(QString key);

    // The shared deletion log.
    QCoro::Task<void> uploadKillerFile(QString json);
    // None when the bucket holds no deletion log.
    QCoro::Task<std::optional<QString>> downloadKillerFile();
    QCoro::Task<void> clearKillerFile();

    // Never fails: whether the bucket answered, and what to tell the user.
    QCoro::Task<std::pair<bool, QString>> testConnection();

    // Counts one chat round; true when a round-triggered run is due (the count then starts
    // again). False, counting nothing, while the configuration is incomplete or the every-N-rounds
    // switch is off. Sends nothing.
    virtual QCoro::Task<bool> tickRound();

    // `name` made safe as a folder of object keys: separators and white space become "_", at most
    // 40 characters, "device" when nothing is left.
    static QString deviceTag(const QString& name);

    // The Authorization value for a request signed now (by the app's clock) with the stored
    // credentials. `path` is "/" and the unencoded key.
    QString _authorization(const Fields& headers, const QString& host, const QString& method,
        const Fields& params, const QString& path) const;
    static QString _urlEncode(const QString& text);
    // The trimmed text of the first `name` element, XML entities decoded; empty when there is none.
    static QString _tag(const QString& xml, const QString& name);
    // A short message from an error body: its Message element, else the body cut to 160 characters.
    static QString _stripXml(const QString& body);
    // "2024-05-01_08-30-00" in local time, as backup keys carry it.
    static QString _readableStamp(const QDateTime& time);

    // Tests shorten how long a request waits for its answer.
    void setResponseTimeout(std::chrono::milliseconds timeout) { responseTimeout_ = timeout; }

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };
    // The host (with ":port" when a test server names one) that requests go to and are signed for.
    QString _host(const CosConfig& config) const;
    QCoro::Task<Response> _request(QString method, QString key, std::optional<QByteArray> body = std::nullopt,
        QString contentType = {}, Fields params = {});
    QCoro::Task<std::pair<int, QString>> _requestText(Fields params);
    QCoro::Task<int> _requestBytes(QByteArray body, QString method, QString key, QString contentType = {});

    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<SecretStore> secrets_;
    PlatformComplianceConfig compliance_;
    std::chrono::milliseconds responseTimeout_ = defaultResponseTimeout;
};

// Built from the loaded preferences store (it fails before they are loaded), the compliance
// record and the secret store when it is there; built again when one of them changes.
extern const di::Provider<std::shared_ptr<CosSyncService>> cosSyncServiceProvider;
