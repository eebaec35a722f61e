#include "sync/cos_sync_service.h"

#include "ai/ai_http_exchange.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/run_in_background.h"
#include "core/data_recipient.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "platform/extra_ca_certificates.h"
#include "platform/shared_preferences.h"
#include "sync/cos_answer_reader.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_error.h"
#include "text/import_text.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qsizetype kDeviceTagLength = 40;

// Cuts to at most `length` UTF-16 units without splitting a surrogate pair.
QString leftWhole(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

// Each segment of the key percent-encoded.
QByteArray encodedPath(const QString& key)
{
    QByteArray path;
    for (const QString& segment : key.split(QLatin1Char('/')))
        path += '/' + CosSignature::urlEncode(segment).toLatin1();
    return path;
}

// A "." or ".." segment is taken as a step within the path on the way, encoded or not, so the
// request would reach another object than the one signed (and named).
bool hasDotSegment(const QString& key)
{
    for (const QString& segment : key.split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return true;
    }
    return false;
}

QByteArray encodedQuery(const CosSignature::Fields& params)
{
    QByteArrayList pairs;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        pairs.append(CosSignature::urlEncode(it.key()).toLatin1() + '='
            + CosSignature::urlEncode(it.value()).toLatin1());
    return pairs.join('&');
}

QString statusText(int status)
{
    return QString::number(status);
}

} // namespace

CosSyncService::CosSyncService(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets,
    PlatformComplianceConfig compliance)
    : prefs_(std::move(prefs))
    , secrets_(std::move(secrets))
    , compliance_(std::move(compliance))
{
}

CosConfig CosSyncService::config() const
{
    return CosConfig::fromPrefs(*prefs_, secrets_.get());
}

QString CosSyncService::_authorization(const Fields& headers, const QString& host, const QString& method,
    const Fields& params, const QString& path) const
{
    const CosConfig current = config();
    const qint64 nowMs = Clock::instance().nowMs();
    // Whole seconds, the fraction dropped (also before the epoch).
    const qint64 nowSeconds = nowMs >= 0 ? nowMs / 1000 : -((-nowMs + 999) / 1000);
    return CosSignature::authorization(
        current.secretId, current.secretKey, headers, host, method, params, path, nowSeconds);
}

QString CosSyncService::_urlEncode(const QString& text)
{
    return CosSignature::urlEncode(text);
}

QString CosSyncService::_stripXml(const QByteArray& body)
{
    return CosAnswerReader::shortMessage(body);
}

QString CosSyncService::_readableStamp(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QString::number(date.year()) + QLatin1Char('-') + two(date.month()) + QLatin1Char('-')
        + two(date.day()) + QLatin1Char('_') + two(clock.hour()) + QLatin1Char('-') + two(clock.minute())
        + QLatin1Char('-') + two(clock.second());
}

QString CosSyncService::deviceTag(const QString& name)
{
    QString tag;
    tag.reserve(name.size());
    bool inSpace = false;
    for (const char32_t c : name.toUcs4()) {
        switch (c) {
        case U'\\':
        case U'/':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
        case U'\r':
        case U'\n':
        case U'\t':
            tag.append(QLatin1Char('_'));
            inSpace = false;
            continue;
        default:
            break;
        }
        if (isPatternSpace(c)) {
            if (!inSpace)
                tag.append(QLatin1Char('_'));
            inSpace = true;
            continue;
        }
        inSpace = false;
        tag.append(QString::fromUcs4(&c, 1));
    }
    if (tag.isEmpty())
        return QStringLiteral("device");
    return leftWhole(tag, kDeviceTagLength);
}

QString CosSyncService::_host(const CosConfig& config) const
{
    // Checked even when a test server stands in, so a malformed place is refused the same way.
    if (!config.hasValidPlace())
        throw CosError(QStringLiteral("COS 配置有误：Bucket 或 Region 格式不正确"));
    const QString endpoint = trimText(prefs_->getString(CosConfig::endpointKey()).value_or(QString()));
    if (endpoint.isEmpty())
        return config.host();
    // Only another HTTPS server: the objects are the user's whole history.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()
        || !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != u"/") || url.hasQuery()
        || url.hasFragment())
        throw CosError(QStringLiteral("COS 配置有误：测试服务地址格式不正确"));
    return url.authority(QUrl::FullyEncoded);
}

CosSyncService::Bounds CosSyncService::smallRequest(qint64 maxBody) const
{
    return Bounds { maxBody, limits_.smallRequestDeadline, false };
}

std::chrono::milliseconds CosSyncService::transferDeadline(qint64 bytes) const
{
    const qint64 rate = std::max<qint64>(1, limits_.transferBytesPerSecond);
    const std::chrono::milliseconds scaled(std::max<qint64>(0, bytes) / rate * 1000);
    return std::max(limits_.transferDeadline, scaled);
}

QCoro::Task<CosSyncService::Response> CosSyncService::_request(QString method, QString key, Bounds bounds,
    std::optional<QByteArray> body, QString contentType, Fields params)
{
    const DataRecipient recipient(DataRecipient::tencentCos);
    if (!recipient.isAllowedFor(*prefs_, compliance_))
        throw CosError(recipient.permissionRequired());
    const CosConfig current = config();
    if (!current.isComplete())
        throw CosError(QStringLiteral("COS 配置不完整，请先在设置里填写 SecretId/SecretKey/Bucket/Region"));
    const QString host = _host(current);
    if (hasDotSegment(key))
        throw CosError(QStringLiteral("对象名无效：不能含有 . 或 .. 路径段"));

    const QString path = QLatin1Char('/') + key;
    QByteArray address = "https://" + host.toUtf8() + encodedPath(key);
    if (!params.isEmpty())
        address += '?' + encodedQuery(params);
    Fields signedHeaders;
    if (!contentType.isEmpty())
        signedHeaders.insert(QStringLiteral("content-type"), contentType);

    QNetworkRequest request(QUrl::fromEncoded(address, QUrl::StrictMode));
    // The signature covers the host as sent, byte for byte.
    request.setRawHeader("Host", host.toUtf8());
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType.toUtf8());
    request.setRawHeader("Authorization", _authorization(signedHeaders, host, method, params, path).toUtf8());
    // One connection per request, spoken in HTTP/1.1, whose Host header is the one signed.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ExtraCaCertificates::applyTo(request);

    // A client of its own for every request, gone with it. A redirect is an answer like any
    // other: following it would hand the signed request to another host.
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = body ? network->sendCustomRequest(request, method.toLatin1(), *body)
                                : network->sendCustomRequest(request, method.toLatin1());
    // The answer must begin within the limit; a body that stops arriving for as long fails too,
    // while an upload that keeps moving may take as long as it needs.
    auto exchange = std::make_unique<AiHttpExchange>(
        reply, AiHttpExchange::Timeouts { responseTimeout_, responseTimeout_, responseTimeout_ });
    // The inactivity limits above let a server that sends a byte now and then go on for ever;
    // the whole request also has a deadline.
    bool pastDeadline = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, exchange.get(), [&pastDeadline, raw = exchange.get()] {
        pastDeadline = true;
        raw->cancel();
    });
    deadline.start(bounds.deadline);
    bool lengthSeen = false;
    qint64 maxBody = bounds.maxBody;
    Response response;
    for (;;) {
        const bool finished = exchange->isFinished();
        if (!finished)
            co_await exchange->nextChange();
        const QVariant status
            = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
        if (!lengthSeen && status.isValid()) {
            lengthSeen = true;
            // An error answer is read for its message only, whatever the object's size.
            if (status.toInt() < 200 || status.toInt() > 299)
                maxBody = limits_.listingPageBytes;
            const std::optional<qint64> announced
                = CosAnswerReader::announcedLength(reply->rawHeader("Content-Length"));
            const bool known = announced.has_value();
            const qint64 length = announced.value_or(0);
            // Refused before a byte of it is held.
            if (known && length > maxBody)
                throw CosError(tooLargeText());
            // A download of a size learnt only now gets the deadline of that size, counted
            // from its answer.
            if (known && bounds.scaleWithLength && transferDeadline(length) > bounds.deadline)
                deadline.start(transferDeadline(length));
        }
        response.body += exchange->readAll();
        if (response.body.size() > maxBody)
            throw CosError(tooLargeText());
        if (finished)
            break;
    }
    if (pastDeadline)
        throw CosError(deadlineText());
    if (exchange->failure())
        throw CosError::transport(*exchange->failure());
    response.status = exchange->statusCode().value_or(0);
    co_return response;
}

QCoro::Task<std::pair<int, QByteArray>> CosSyncService::_requestText(Fields params)
{
    auto requesting = _request(QStringLiteral("GET"), QString(), smallRequest(limits_.listingPageBytes),
        std::nullopt, QString(), std::move(params));
    Response response = co_await std::move(requesting);
    co_return std::pair<int, QByteArray>(response.status, std::move(response.body));
}

QCoro::Task<int> CosSyncService::_requestBytes(
    QByteArray body, QString method, QString key, Bounds bounds, QString contentType)
{
    auto requesting
        = _request(std::move(method), std::move(key), bounds, std::move(body), std::move(contentType));
    const Response response = co_await std::move(requesting);
    co_return response.status;
}

QCoro::Task<CosSyncService::ListingPage> CosSyncService::listPage(QString prefix, QString marker, int maxKeys)
{
    Fields params { { QStringLiteral("prefix"), prefix },
        { QStringLiteral("max-keys"), QString::number(maxKeys) } };
    if (!marker.isEmpty())
        params.insert(QStringLiteral("marker"), marker);
    auto requesting = _requestText(params);
    const auto [status, body] = co_await std::move(requesting);
    if (status != 200)
        throw CosError(QStringLiteral("列举失败（HTTP ") + statusText(status) + QStringLiteral("）：")
            + _stripXml(body));

    // A page of up to its cap takes longer to read than a frame lasts: off the window's thread.
    // The reader holds the page to the entries asked for and every key and marker to its cap.
    auto reading = runInBackground<CosAnswerReader::Page>(
        [bytes = body, maxKeys] { return CosAnswerReader::readListingPage(bytes, maxKeys); });
    CosAnswerReader::Page read = co_await std::move(reading);
    co_return ListingPage { std::move(read.objects), std::move(read.nextMarker) };
}

QCoro::Task<void> CosSyncService::walkObjects(
    QString prefix, std::function<void(const QList<CosObject>&)> visit)
{
    QString marker;
    // A server that hands out markers without end, or goes round in a circle, would keep this
    // loop (and every run waiting on it) going for ever; a walk cut short is no walk.
    QSet<QString> markersSeen;
    for (int page = 1;; ++page) {
        if (page > limits_.listingPages)
            throw CosError(endlessListingText());
        auto requesting = listPage(prefix, marker);
        const ListingPage listed = co_await std::move(requesting);
        visit(listed.objects);
        if (listed.nextMarker.isEmpty())
            co_return;
        markersSeen.insert(marker);
        if (markersSeen.contains(listed.nextMarker))
            throw CosError(endlessListingText());
        marker = listed.nextMarker;
    }
}

QCoro::Task<std::optional<CosObject>> CosSyncService::findObject(QString key)
{
    // Keys list in order, and a name sorts before every longer one it begins: the first entry
    // under the key as a prefix is the key itself when the bucket holds it.
    auto requesting = listPage(key, QString(), 1);
    const ListingPage listed = co_await std::move(requesting);
    for (const CosObject& object : listed.objects)
        if (object.key == key)
            co_return object;
    co_return std::nullopt;
}

QCoro::Task<QList<CosObject>> CosSyncService::listObjects()
{
    QList<CosObject> objects;
    // Held whole for whoever shows it: no more objects than the limit in all.
    const qint64 most = limits_.listingObjects;
    auto walking = walkObjects(prefix(), [&objects, most](const QList<CosObject>& page) {
        if (objects.size() + page.size() > most)
            throw CosError(tooManyObjectsText());
        objects.append(page);
    });
    co_await std::move(walking);
    auto time = [](const CosObject& object) {
        return object.lastModified ? object.lastModified->toMSecsSinceEpoch() : 0;
    };
    std::stable_sort(objects.begin(), objects.end(),
        [&time](const CosObject& a, const CosObject& b) { return time(a) > time(b); });
    co_return objects;
}

QCoro::Task<QByteArray> CosSyncService::downloadBytes(QString key, qint64 listedSize)
{
    Bounds bounds { limits_.objectBytes, limits_.transferDeadline, true };
    if (listedSize > 0) {
        bounds.maxBody = std::min(bounds.maxBody, listedSize);
        bounds.deadline = transferDeadline(bounds.maxBody);
    }
    auto requesting = _request(QStringLiteral("GET"), std::move(key), bounds);
    Response response = co_await std::move(requesting);
    if (response.status != 200)
        throw CosError(
            QStringLiteral("下载失败（HTTP ") + statusText(response.status) + QStringLiteral("）"));
    co_return std::move(response.body);
}

QCoro::Task<void> CosSyncService::uploadFile(QString localPath, QString key)
{
    const QFileInfo info(localPath);
    if (!info.exists() || !info.isFile())
        throw CosError(QStringLiteral("待上传文件不存在：") + localPath);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CosError(QStringLiteral("无法读取待上传文件：") + localPath);
    QByteArray bytes = file.readAll();
    file.close();
    // The answer to an upload is a status and a short body at most.
    const Bounds bounds { limits_.listingPageBytes, transferDeadline(bytes.size()), false };
    auto sending = _requestBytes(std::move(bytes), QStringLiteral("PUT"), std::move(key), bounds,
        QStringLiteral("application/octet-stream"));
    const int status = co_await std::move(sending);
    if (status != 200)
        throw CosError(QStringLiteral("上传失败（HTTP ") + statusText(status) + QStringLiteral("）"));
}

QCoro::Task<void> CosSyncService::deleteObject(QString key)
{
    auto sending = _requestBytes(
        QByteArray(), QStringLiteral("DELETE"), std::move(key), smallRequest(limits_.listingPageBytes));
    const int status = co_await std::move(sending);
    if (status != 200 && status != 204)
        throw CosError(QStringLiteral("删除失败（HTTP ") + statusText(status) + QStringLiteral("）"));
}

QCoro::Task<void> CosSyncService::uploadKillerFile(QString json)
{
    auto sending = _requestBytes(json.toUtf8(), QStringLiteral("PUT"), killerFileKey(),
        smallRequest(limits_.listingPageBytes), QStringLiteral("application/json"));
    const int status = co_await std::move(sending);
    if (status != 200)
        throw CosError(QStringLiteral("杀手文件上传失败（HTTP ") + statusText(status) + QStringLiteral("）"));
}

QCoro::Task<std::optional<QString>> CosSyncService::downloadKillerFile()
{
    auto requesting
        = _request(QStringLiteral("GET"), killerFileKey(), smallRequest(limits_.deletionLogBytes));
    const Response response = co_await std::move(requesting);
    if (response.status == 404)
        co_return std::nullopt;
    if (response.status != 200)
        throw CosError(
            QStringLiteral("下载杀手文件失败（HTTP ") + statusText(response.status) + QStringLiteral("）"));
    // Up to the log's cap (Limits::deletionLogBytes): decoded off the window's thread.
    auto decoding = runInBackground<QString>([body = response.body] { return QString::fromUtf8(body); });
    co_return co_await std::move(decoding);
}

QCoro::Task<void> CosSyncService::clearKillerFile()
{
    auto sending = uploadKillerFile(QStringLiteral("[]"));
    co_await std::move(sending);
}

QCoro::Task<std::pair<bool, QString>> CosSyncService::testConnection()
{
    using Result = std::pair<bool, QString>;
    if (!compliance_.cloudSyncAllowed)
        co_return Result(false, QStringLiteral("当前平台未启用腾讯云 COS"));
    try {
        if (!config().isComplete())
            co_return Result(false, QStringLiteral("配置不完整：请填写 SecretId、SecretKey、Bucket、Region"));
        auto requesting = _requestText(Fields {
            { QStringLiteral("prefix"), prefix() }, { QStringLiteral("max-keys"), QStringLiteral("1") } });
        const auto [status, body] = co_await std::move(requesting);
        if (status == 200)
            co_return Result(true, QStringLiteral("连接成功，bucket 可访问"));
        co_return Result(false,
            QStringLiteral("连接失败（HTTP ") + statusText(status) + QStringLiteral("）：")
                + _stripXml(body));
    } catch (...) {
        co_return Result(false, QStringLiteral("连接失败：") + errorText(std::current_exception()));
    }
}

QCoro::Task<bool> CosSyncService::tickRound()
{
    if (!config().isComplete())
        co_return false;
    const CosAutoSyncConfig autoSync = CosAutoSyncConfig::fromPrefs(*prefs_);
    if (!autoSync.roundsEnabled)
        co_return false;
    const qint64 counter = prefs_->getInt(roundCounterKey()).value_or(0);
    const bool due = counter + 1 >= autoSync.rounds;
    // The count changes in memory at once; the file follows on its own.
    prefs_->setInt(roundCounterKey(), due ? 0 : counter + 1);
    co_return due;
}

const di::Provider<std::shared_ptr<CosSyncService>> cosSyncServiceProvider(
    "cosSyncServiceProvider", [](di::Ref ref) {
        std::optional<std::shared_ptr<SharedPreferences>> prefs = ref.watchLoaded(sharedPrefsProvider);
        if (!prefs || !*prefs)
            throw std::runtime_error("the preferences are not loaded yet");
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        std::shared_ptr<SecretStore> secrets = ref.watchLoaded(secretStoreProvider).value_or(nullptr);
        return std::make_shared<CosSyncService>(*prefs, std::move(secrets), compliance);
    });
