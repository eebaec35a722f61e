#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class SharedPreferences;
class SecretStore;

// One request as the local COS server received it.
struct LocalCosRequest {
    QByteArray method;
    // The object key: the path without its leading "/", percent-decoded ("" for the bucket).
    QString key;
    // The path as it was sent.
    QByteArray rawPath;
    // Query parameters, percent-decoded.
    QMap<QString, QString> params;
    // Header names lower-cased; values as sent.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    // Whether its signature matched what the server computed, within the key time.
    bool signatureValid = false;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// A scripted answer of the local COS server.
struct LocalCosResponse {
    int status = 200;
    QByteArray contentType = "application/xml";
    QByteArray body;
    // Accept the request and never answer it.
    bool stall = false;
    // Close the connection without an answer.
    bool drop = false;
    // When above 0: the head at once, then the body one byte per this many milliseconds.
    int trickleMs = 0;
    // Header lines sent besides the usual ones ("Name: value", without the line end).
    QList<QByteArray> headers;
    // Without a Content-Length the body ends when the connection closes.
    bool announceLength = true;
    // The status line, then header lines without end until the client hangs up.
    bool endlessHead = false;

    // The service's XML error body with its Code and Message.
    static LocalCosResponse error(int status, const QString& code, const QString& message);
    static LocalCosResponse text(int status, const QByteArray& body);
    static LocalCosResponse stalled();
    static LocalCosResponse dropped();
    static LocalCosResponse trickled(int status, const QByteArray& body, int everyMs);
};

// A COS-compatible HTTPS server on 127.0.0.1 (a free port) holding one bucket in memory. It
// checks every request's "q-sign" signature as the service does, with its own code: a wrong
// signature, credential or a key time that does not cover the server's clock gets 403. Listings
// page by "marker" and "max-keys" (at most 1,000) in key order and escape keys in XML; objects
// are read (404 when missing), written and deleted (204).
//
// Scripted answers (a handler, else the queue) replace the normal handling of requests whose
// signature is valid.
class LocalCosServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<LocalCosResponse>(const LocalCosRequest&)>;

    static QString defaultSecretId() { return QStringLiteral("AKIDlocalTestSecretId000000000000000"); }
    static QString defaultSecretKey() { return QStringLiteral("localTestSecretKey00000000000000"); }
    static QString defaultBucket() { return QStringLiteral("morrowick-1250000000"); }

    explicit LocalCosServer(QObject* parent = nullptr);
    ~LocalCosServer() override;

    // Which authority's certificate the server presents: the one tests trust, or one nobody does.
    enum class Authority { trusted, untrusted };

    // Listens with a server certificate of the authority; false when that failed.
    bool start(Authority authority = Authority::trusted);
    quint16 port() const;
    // Takes no more connections: the port refuses them from now on.
    void stopListening() { server_.close(); }
    // "https://127.0.0.1:<port>", the value of the app's endpoint preference.
    QString endpoint() const;
    // Points the app at this server: endpoint, bucket, region and credentials, and trusts the
    // tests' authority in this process (as MORROWICK_EXTRA_CA does for the app). Consent is left
    // to the test.
    void configureApp(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets);

    void setCredentials(QString secretId, QString secretKey);
    // Milliseconds since the epoch as the server sees them (key time checks, times of uploads).
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // Answers the next signed request (queued answers are used in order, once each).
    void enqueue(LocalCosResponse response) { queued_.push_back(std::move(response)); }

    void putObject(const QString& key, const QByteArray& bytes, const QDateTime& lastModified);
    std::optional<QByteArray> object(const QString& key) const;
    QStringList keys() const { return objects_.keys(); }
    void clearObjects() { objects_.clear(); }

    const QList<LocalCosRequest>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    // Connections accepted so far (also those that never finished a request).
    int connectionCount() const { return connectionCount_; }

    // & < > " ' as XML entities.
    static QByteArray escapeXml(const QString& text);

Q_SIGNALS:
    void requestReceived(const LocalCosRequest& request);

private:
    struct StoredObject {
        QByteArray bytes;
        QDateTime lastModified;
    };

    void onConnection();
    void onReadable(QSslSocket* socket);
    // Empty when the signature holds, else the reason for a 403.
    std::optional<LocalCosResponse> checkSignature(const LocalCosRequest& request) const;
    LocalCosResponse handle(const LocalCosRequest& request);
    LocalCosResponse listing(const LocalCosRequest& request) const;
    void answer(QSslSocket* socket, const LocalCosResponse& response);

    QSslServer server_;
    QString secretId_ = defaultSecretId();
    QString secretKey_ = defaultSecretKey();
    std::function<qint64()> nowMs_;
    Handler handler_;
    std::deque<LocalCosResponse> queued_;
    QMap<QString, StoredObject> objects_;
    QList<LocalCosRequest> requests_;
    QHash<QSslSocket*, QByteArray> buffers_;
    int connectionCount_ = 0;
};
