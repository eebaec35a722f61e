/*
 * Answers COS-style HTTPS requests from an in-memory object map, so that client code can be run
 * against signature checks, paging and broken connections. Bytes from each socket gather in
 * buffers_ until a whole request can be taken; that request is checked, recorded, announced
 * through requestReceived and then answered. A refused signature goes straight to a 403, while a
 * valid one passes to the handler, then the queue, then the stored objects. start() has to succeed
 * before endpoint() or configureApp() is used, since the port is known only once the server
 * listens.
 */
#include "support/local_cos_server.h"

#include "core/secret_store.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/raw_http_request.h"
#include "support/test_certificates.h"
#include "sync/cos_config.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

#include <algorithm>

namespace {

// Both the ceiling for max-keys and the page size used when the request gives no usable one.
constexpr int kMaxKeys = 1000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The service's own reading of a value in the string it signs: every byte but the unreserved
// ones percent-encoded.
QByteArray signEncode(const QString& text)
{
    return text.toUtf8().toPercentEncoding("-_.~");
}

// Takes the key first, while Qt's hash() takes the message first. The result is lower-case hex
// text, and checkSignature() uses that text, not the raw digest, as the key of its second HMAC.
QByteArray hmacSha1Hex(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex();
}

// Splits an Authorization value such as "q-ak=ID&q-key-time=100;200" into its fields. An empty
// value gives an empty map, which checkSignature() then refuses at its first test.
QMap<QByteArray, QByteArray> authorizationFields(const QByteArray& value)
{
    QMap<QByteArray, QByteArray> fields;
    for (const QByteArray& part : value.split('&')) {
        // Cut at the first "=", so a value may hold further ones. A part without "=" or without a
        // name is dropped.
        const qsizetype eq = part.indexOf('=');
        if (eq > 0)
            fields.insert(part.left(eq), part.mid(eq + 1));
    }
    return fields;
}

QList<QByteArray> listEntries(const QByteArray& list)
{
    // Splitting an empty array gives one empty entry, not none. Without this case a request with
    // no parameters would seem to sign one nameless parameter and be refused.
    return list.isEmpty() ? QList<QByteArray>() : list.split(';');
}

LocalCosResponse forbidden(const QString& code, const QString& message)
{
    return LocalCosResponse::error(403, code, message);
}

} // namespace

LocalCosResponse LocalCosResponse::error(int status, const QString& code, const QString& message)
{
    LocalCosResponse response;
    response.status = status;
    // Code and message are escaped because a scripted test may put any text in them, and a bare
    // "<" or "&" would make the body malformed XML.
    response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>"
        + LocalCosServer::escapeXml(code) + "</Code><Message>" + LocalCosServer::escapeXml(message)
        + "</Message><RequestId>NjVmMDAwMDBfbG9jYWw=</RequestId></Error>";
    return response;
}

LocalCosResponse LocalCosResponse::text(int status, const QByteArray& body)
{
    LocalCosResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

LocalCosResponse LocalCosResponse::stalled()
{
    LocalCosResponse response;
    response.stall = true;
    return response;
}

// Only carries the interval; answer() does the pacing. The content type stays the default
// application/xml, so a caller sending something else sets it on the result.
LocalCosResponse LocalCosResponse::trickled(int status, const QByteArray& body, int everyMs)
{
    LocalCosResponse response;
    response.status = status;
    response.body = body;
    response.trickleMs = everyMs;
    return response;
}

LocalCosResponse LocalCosResponse::dropped()
{
    LocalCosResponse response;
    response.drop = true;
    return response;
}

LocalCosServer::LocalCosServer(QObject* parent)
    : QObject(parent)
    , server_(this)
    , nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &LocalCosServer::onConnection);
    // Counted when the TLS handshake starts, not when a connection becomes pending, so a client
    // that rejects the certificate is counted too.
    connect(&server_, &QSslServer::startedEncryptionHandshake, this, [this] { ++connectionCount_; });
}

// The sockets are children of this object and would outlive buffers_, which is destroyed before
// QObject deletes its children.
LocalCosServer::~LocalCosServer()
{
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
        // Disconnected before the abort, since abort() can emit disconnected at once and that slot
        // removes the entry from buffers_ while this loop is iterating over it.
        it.key()->disconnect(this);
        it.key()->abort();
    }
}

bool LocalCosServer::start(Authority authority)
{
    const TestCertificates::Files& files
        = authority == Authority::trusted ? TestCertificates::files() : TestCertificates::untrustedFiles();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(files.serverCert);
    QFile keyFile(files.serverKey);
    if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslKey key(keyFile.readAll(), QSsl::Rsa);
    if (key.isNull())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(key);
    server_.setSslConfiguration(configuration);
    // Port 0 lets the system choose a free port, so servers in parallel test runs do not collide;
    // port() reports the one chosen.
    return server_.listen(QHostAddress::LocalHost, 0);
}

quint16 LocalCosServer::port() const
{
    return server_.serverPort();
}

QString LocalCosServer::endpoint() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

// Waits for each write to finish, so the app's settings are complete on return. Without a secret
// store the credentials go into the preferences under the same key names.
void LocalCosServer::configureApp(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets)
{
    TestCertificates::trust();
    await(prefs->setString(CosConfig::endpointKey(), endpoint()));
    await(prefs->setString(CosConfig::bucketKey(), defaultBucket()));
    await(prefs->setString(CosConfig::regionKey(), QStringLiteral("ap-guangzhou")));
    if (secrets) {
        await(secrets->write(SecretStore::cosSecretId(), secretId_));
        await(secrets->write(SecretStore::cosSecretKey(), secretKey_));
    } else {
        await(prefs->setString(SecretStore::cosSecretId(), secretId_));
        await(prefs->setString(SecretStore::cosSecretKey(), secretKey_));
    }
}

// Signatures are checked against these values as each request arrives. Settings already written by
// configureApp() are not updated, so changing the credentials afterwards makes requests signed
// with the old ones fail with 403.
void LocalCosServer::setCredentials(QString secretId, QString secretKey)
{
    secretId_ = std::move(secretId);
    secretKey_ = std::move(secretKey);
}

void LocalCosServer::putObject(const QString& key, const QByteArray& bytes, const QDateTime& lastModified)
{
    // Replaces an object already under the key. The time is kept in UTC so that listing() prints
    // it with a trailing "Z".
    objects_.insert(key, StoredObject { bytes, lastModified.toUTC() });
}

// An absent key gives nullopt, while a stored object of zero bytes gives an empty array, so the
// two can be told apart.
std::optional<QByteArray> LocalCosServer::object(const QString& key) const
{
    auto it = objects_.constFind(key);
    if (it == objects_.constEnd())
        return std::nullopt;
    return it->bytes;
}

QByteArray LocalCosServer::escapeXml(const QString& text)
{
    QByteArray out;
    // Working byte by byte is enough: the five escaped characters are ASCII, and no byte of a
    // multi-byte UTF-8 sequence has an ASCII value.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void LocalCosServer::onConnection()
{
    // Drains every waiting connection, as several may be pending by the time this slot runs. The
    // cast holds because QSslServer creates its connections as QSslSocket.
    while (QSslSocket* socket = static_cast<QSslSocket*>(server_.nextPendingConnection())) {
        socket->setParent(this);
        buffers_.insert(socket, {});
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Forgets the buffer at once but deletes the socket later, because this can run inside
        // onReadable() or answer() while they are still using it.
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // Data that came in before readyRead was connected may bring no further signal, so it is
        // read here; otherwise such a request could wait forever.
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void LocalCosServer::onReadable(QSslSocket* socket)
{
    auto it = buffers_.find(socket);
    if (it == buffers_.end())
        return;
    *it += socket->readAll();
    // Gives nothing while the request is incomplete; the bytes then stay in the buffer and the
    // next readyRead tries again.
    std::optional<RawHttpRequest> raw = RawHttpRequest::take(*it);
    if (!raw)
        return;
    LocalCosRequest request;
    request.method = raw->method;
    request.rawPath = raw->path;
    // Decoded first, then stripped of the leading "/": "/a%20b" becomes the key "a b", and "/"
    // becomes the empty key that stands for the bucket.
    request.key = QString::fromUtf8(QByteArray::fromPercentEncoding(raw->path)).mid(1);
    // Split before decoding, so an encoded "&" or "=" stays inside its name or value. A name
    // without "=" gets an empty value, and a repeated name keeps its last value.
    for (const QByteArray& pair : raw->query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        request.params.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    request.headers = std::move(raw->headers);
    request.body = std::move(raw->body);

    // Refused requests are recorded and announced as well, with signatureValid false, so a test
    // can see what was wrongly signed. Directly connected slots run before the answer is written.
    const std::optional<LocalCosResponse> refusal = checkSignature(request);
    request.signatureValid = !refusal;
    requests_.append(request);
    Q_EMIT requestReceived(request);
    answer(socket, refusal ? *refusal : handle(request));
}

// Rebuilds the signature from what was received and compares it with the one sent. The checks run
// from identity to key time to signed names to the digest, so the error code and message tell
// which stage failed.
std::optional<LocalCosResponse> LocalCosServer::checkSignature(const LocalCosRequest& request) const
{
    const QMap<QByteArray, QByteArray> fields = authorizationFields(request.header("authorization"));
    if (fields.value("q-sign-algorithm") != "sha1" || fields.value("q-ak") != secretId_.toUtf8())
        return forbidden(QStringLiteral("InvalidAccessKeyId"),
            QStringLiteral("The access key Id format you provided is invalid."));
    const QByteArray keyTime = fields.value("q-key-time");
    // value() gives an empty entry when the index is out of range, so a key time without ";" fails
    // to parse instead of reading past the list.
    const QList<QByteArray> bounds = keyTime.split(';');
    bool startRead = false;
    bool endRead = false;
    const qint64 start = bounds.value(0).toLongLong(&startRead);
    const qint64 end = bounds.value(1).toLongLong(&endRead);
    const qint64 now = nowMs_() / 1000;
    // Both bounds are included and in whole seconds: with "100;200" a clock at 100 or 200 passes
    // and one at 201 is refused. The sign time must be the same text as the key time.
    if (bounds.size() != 2 || !startRead || !endRead || fields.value("q-sign-time") != keyTime || now < start
        || now > end)
        return forbidden(QStringLiteral("AccessDenied"), QStringLiteral("Request has expired"));

    // The signed headers must all be there, the host among them; the signed parameters must be
    // exactly those sent.
    QMap<QString, QString> headers;
    // Names are looked up as written, and received header names are lower-cased, so the signed
    // list has to be in lower case too.
    for (const QByteArray& name : listEntries(fields.value("q-header-list"))) {
        if (!request.headers.contains(name))
            return forbidden(
                QStringLiteral("SignatureDoesNotMatch"), QStringLiteral("A signed header is missing."));
        headers.insert(QString::fromUtf8(name), QString::fromUtf8(request.headers.value(name)));
    }
    if (!headers.contains(QStringLiteral("host")))
        return forbidden(QStringLiteral("SignatureDoesNotMatch"), QStringLiteral("The host is not signed."));
    QStringList signedParams;
    for (const QByteArray& name : listEntries(fields.value("q-url-param-list")))
        signedParams.append(QString::fromUtf8(name));
    // Sorted because keys() of a QMap comes in ascending order. A request that sends marker and
    // prefix but signs only prefix compares [prefix] with [marker, prefix] and is refused.
    std::sort(signedParams.begin(), signedParams.end());
    if (signedParams != request.params.keys())
        return forbidden(
            QStringLiteral("SignatureDoesNotMatch"), QStringLiteral("The parameters are not all signed."));

    // Joins a map as "name=value" pairs in key order, both sides encoded, so the order in which
    // the client sent them has no effect on the signature.
    auto joined = [](const QMap<QString, QString>& map) {
        QByteArrayList pairs;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            pairs.append(signEncode(it.key()) + '=' + signEncode(it.value()));
        return pairs.join('&');
    };
    const QByteArray httpString = request.method.toLower() + '\n'
        + QByteArray::fromPercentEncoding(request.rawPath) + '\n' + joined(request.params) + '\n'
        + joined(headers) + '\n';
    const QByteArray stringToSign = "sha1\n" + keyTime + '\n'
        + QCryptographicHash::hash(httpString, QCryptographicHash::Sha1).toHex() + '\n';
    // The secret key signs only the key time; the hex text of that result then signs the string
    // that carries the request's hash.
    const QByteArray signKey = hmacSha1Hex(secretKey_.toUtf8(), keyTime);
    if (hmacSha1Hex(signKey, stringToSign) != fields.value("q-signature"))
        return forbidden(QStringLiteral("SignatureDoesNotMatch"),
            QStringLiteral("The Signature you specified is invalid."));
    return std::nullopt;
}

// A handler that returns nullopt passes the request on to the queue, and an empty queue passes it
// on to the stored objects. A request the handler answers uses up no queued answer.
LocalCosResponse LocalCosServer::handle(const LocalCosRequest& request)
{
    if (handler_) {
        if (std::optional<LocalCosResponse> scripted = handler_(request))
            return *scripted;
    }
    if (!queued_.empty()) {
        LocalCosResponse scripted = std::move(queued_.front());
        queued_.pop_front();
        return scripted;
    }
    if (request.key.isEmpty()) {
        if (request.method == "GET")
            return listing(request);
        return LocalCosResponse::error(
            405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Not on the bucket."));
    }
    if (request.method == "GET") {
        auto it = objects_.constFind(request.key);
        if (it == objects_.constEnd())
            return LocalCosResponse::error(
                404, QStringLiteral("NoSuchKey"), QStringLiteral("The specified key does not exist."));
        LocalCosResponse response;
        response.contentType = "application/octet-stream";
        response.body = it->bytes;
        return response;
    }
    if (request.method == "PUT") {
        // Overwrites an existing object and stamps it with the server's clock, so a test that sets
        // the clock also controls upload times.
        objects_.insert(
            request.key, StoredObject { request.body, QDateTime::fromMSecsSinceEpoch(nowMs_(), Qt::UTC) });
        return LocalCosResponse {};
    }
    if (request.method == "DELETE") {
        // Removing a missing key does nothing, so deleting twice answers 204 both times.
        objects_.remove(request.key);
        LocalCosResponse response;
        response.status = 204;
        return response;
    }
    return LocalCosResponse::error(
        405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Not supported here."));
}

LocalCosResponse LocalCosServer::listing(const LocalCosRequest& request) const
{
    const QString prefix = request.params.value(QStringLiteral("prefix"));
    const QString marker = request.params.value(QStringLiteral("marker"));
    bool countRead = false;
    // A missing, unreadable, non-positive or too large value becomes 1,000, and the listing
    // reports the number in use, not the one asked for.
    int maxKeys = request.params.value(QStringLiteral("max-keys")).toInt(&countRead);
    if (!countRead || maxKeys <= 0 || maxKeys > kMaxKeys)
        maxKeys = kMaxKeys;

    QByteArray contents;
    QString last;
    int listed = 0;
    bool truncated = false;
    // Starts strictly after the marker, so passing NextMarker back repeats no key. With keys a, b,
    // c and max-keys 2 the first page holds a and b with NextMarker b, and the second starts at c.
    for (auto it = objects_.upperBound(marker); it != objects_.constEnd(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        // Tested only once another key with the prefix is found. A page that is exactly full is
        // therefore not marked truncated when nothing matching follows.
        if (listed == maxKeys) {
            truncated = true;
            break;
        }
        contents += "<Contents><Key>" + escapeXml(it.key()) + "</Key><LastModified>"
            + it->lastModified.toString(Qt::ISODateWithMs).toUtf8() + "</LastModified><ETag>&quot;"
            + QCryptographicHash::hash(it->bytes, QCryptographicHash::Md5).toHex() + "&quot;</ETag><Size>"
            + QByteArray::number(it->bytes.size())
            + "</Size><Owner><ID>1250000000</ID></Owner><StorageClass>STANDARD</StorageClass></Contents>";
        last = it.key();
        ++listed;
    }
    LocalCosResponse response;
    response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>"
        + escapeXml(defaultBucket()) + "</Name><Prefix>" + escapeXml(prefix) + "</Prefix><Marker>"
        + escapeXml(marker) + "</Marker><MaxKeys>" + QByteArray::number(maxKeys) + "</MaxKeys><IsTruncated>"
        + (truncated ? "true" : "false") + "</IsTruncated>"
        + (truncated ? "<NextMarker>" + escapeXml(last) + "</NextMarker>" : QByteArray()) + contents
        + "</ListBucketResult>";
    return response;
}

// Comes last in handling a request, as it may close the socket and so drop its buffer. The failure
// modes are tested first, which means stall wins over drop, and both win over the other settings.
void LocalCosServer::answer(QSslSocket* socket, const LocalCosResponse& response)
{
    // The socket stays open and in buffers_ until the client hangs up or the server is destroyed.
    if (response.stall)
        return;
    if (response.drop) {
        socket->abort();
        return;
    }
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (response.endlessHead) {
        socket->write(head);
        // Owned by the socket, so the timer goes away with it. No blank line is ever written, so
        // the client never sees the end of the head.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // Some 3 MiB a second, far below what a client would notice as silence.
            socket->write("X-Padding: " + QByteArray(16 * 1024, 'p') + "\r\n");
        });
        timer->start(5);
        return;
    }
    // A 204 has no body, so neither its type nor its length is announced, and no body is written
    // below.
    if (response.status != 204) {
        head += "Content-Type: " + response.contentType + "\r\n";
        if (response.announceLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    for (const QByteArray& line : response.headers)
        head += line + "\r\n";
    head += "Server: tencent-cos\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (response.trickleMs > 0 && !response.body.isEmpty()) {
        // One byte at a time, each well within any inactivity limit, until the body is out or
        // the client hangs up.
        auto* timer = new QTimer(socket);
        // The lambda keeps its own copy of the body and its position, since the response is gone
        // when the timer fires. A body of 3 bytes at 100 ms goes out at about 100, 200 and 300 ms,
        // then the connection closes.
        QObject::connect(
            timer, &QTimer::timeout, socket, [socket, timer, body = response.body, sent = 0]() mutable {
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                    return;
                }
                socket->write(body.mid(sent, 1));
                if (++sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
        timer->start(response.trickleMs);
        return;
    }
    if (response.status != 204)
        socket->write(response.body);
    // Closes only after the queued bytes are written, where abort() would discard them. The close
    // also marks the end of a body sent without Content-Length.
    socket->disconnectFromHost();
}
