#pragma once

#include "base/di/provider.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file.h"
#include "sync/cos_answer_reader.h"
#include "sync/cos_config.h"
#include "sync/cos_object.h"
#include "sync/cos_signature.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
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

    // What one request may take: a server that trickles, sends without end or pages for ever
    // must not hold a run, or memory, without bound.
    struct Limits {
        qint64 listingPageBytes = qint64(8) << 20;
        // What every reader of a log from elsewhere takes (KillerFile::kIncomingMaxBytes): more
        // than any device writes. Parsed, the text takes some twenty times its size for a moment.
        qint64 deletionLogBytes = KillerFile::kIncomingMaxBytes;
        // Any downloaded object; the shared snapshot is also held to its listed size.
        qint64 objectBytes = qint64(1) << 30;
        int listingPages = 1000;
        // Objects of one listing in all; each page holds at most the max-keys it asked for.
        int listingObjects = 100000;
        // Backup objects one pruning deletes at most, so a run ends in its time however far over
        // its limits the bucket was left; the next run goes on.
        int deletesPerPruning = 1000;
        // Listings, the deletion log and deletes, from start to end.
        std::chrono::milliseconds smallRequestDeadline { std::chrono::seconds(60) };
        // Uploads and downloads: this long at least, longer for large objects at the rate below.
        std::chrono::milliseconds transferDeadline { std::chrono::minutes(10) };
        qint64 transferBytesPerSecond = 128 * 1024;
    };

    CosConfig config() const;

    // Every object under the prefix, newest first (objects without a time last), held whole: at
    // most `Limits::listingObjects` of them. Pages of 1,000.
    QCoro::Task<QList<CosObject>> listObjects();
    // One page of a listing in key order: the objects under `prefix` after `marker`, at most
    // `maxKeys` of them; `nextMarker` is empty on the last page.
    struct ListingPage {
        QList<CosObject> objects;
        QString nextMarker;
    };
    QCoro::Task<ListingPage> listPage(QString prefix, QString marker, int maxKeys = listPageSize);
    // Every object under `prefix`, handed to `visit` one page at a time as the pages arrive, so a
    // walk holds one page whatever the bucket holds. Stops at the page limit or a repeated marker;
    // whatever `visit` throws ends the walk.
    QCoro::Task<void> walkObjects(QString prefix, std::function<void(const QList<CosObject>&)> visit);
    // The object of exactly `key`, read by its name (a one-entry listing of it); none when the
    // bucket does not hold it.
    QCoro::Task<std::optional<CosObject>> findObject(QString key);
    // The max-keys a listing page asks for, and so the most entries a page may hold.
    static constexpr int listPageSize = 1000;
    // The longest object key (or marker, which names one) the service gives, in UTF-8 bytes.
    static constexpr qsizetype maxKeyBytes = CosAnswerReader::kMaxKeyBytes;
    // The largest object size believed from a listing: far above any the service stores, and
    // low enough that a listing's sizes add up without overflow.
    static constexpr qint64 maxListedSize = CosAnswerReader::kMaxListedSize;
    // `listedSize` (from a listing; 0 or less when unknown) caps the body besides the limit.
    QCoro::Task<QByteArray> downloadBytes(QString key, qint64 listedSize = 0);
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
    // A short message from an error body: its Message element, else the body; cut to 160 characters.
    static QString _stripXml(const QByteArray& body);
    // "2024-05-01_08-30-00" in local time, as backup keys carry it.
    static QString _readableStamp(const QDateTime& time);

    // Tests shorten how long a request waits for its answer.
    void setResponseTimeout(std::chrono::milliseconds timeout) { responseTimeout_ = timeout; }
    void setLimits(Limits limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // The user's words for a body over its cap and a request over its deadline.
    static QString tooLargeText() { return QStringLiteral("COS 返回的数据超出大小上限，已停止接收"); }
    static QString deadlineText() { return QStringLiteral("COS 请求超过时限仍未完成，已停止"); }
    static QString endlessListingText()
    {
        return QStringLiteral("列举失败：云端的分页没有结束（标记重复或页数过多）");
    }
    static QString tooManyObjectsText() { return CosAnswerReader::tooManyObjectsText(); }
    static QString keyTooLongText() { return CosAnswerReader::keyTooLongText(); }

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };
    // The host (with ":port" when a test server names one) that requests go to and are signed for.
    QString _host(const CosConfig& config) const;
    // How much of an answer's body is read, and how long the whole request may take.
    struct Bounds {
        qint64 maxBody = 0;
        std::chrono::milliseconds deadline { 0 };
        // A download whose size is only known from its answer: the deadline grows with the
        // announced length (within maxBody).
        bool scaleWithLength = false;
    };
    Bounds smallRequest(qint64 maxBody) const;
    // A deadline for moving `bytes`, never below the transfer minimum.
    std::chrono::milliseconds transferDeadline(qint64 bytes) const;
    QCoro::Task<Response> _request(QString method, QString key, Bounds bounds,
        std::optional<QByteArray> body = std::nullopt, QString contentType = {}, Fields params = {});
    QCoro::Task<std::pair<int, QByteArray>> _requestText(Fields params);
    QCoro::Task<int> _requestBytes(
        QByteArray body, QString method, QString key, Bounds bounds, QString contentType = {});

    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<SecretStore> secrets_;
    PlatformComplianceConfig compliance_;
    std::chrono::milliseconds responseTimeout_ = defaultResponseTimeout;
    Limits limits_;
};

// Built from the loaded preferences store (it fails before they are loaded), the compliance
// record and the secret store when it is there; built again when one of them changes.
extern const di::Provider<std::shared_ptr<CosSyncService>> cosSyncServiceProvider;
