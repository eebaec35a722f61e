#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// One request as the local AI server received it.
struct LocalAiRequest {
    QByteArray method;
    // Without the query, e.g. "/chat/completions".
    QString path;
    // The raw query text without "?", e.g. "type=text".
    QString query;
    // Header names lower-cased; values as sent.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The body as JSON; throws JsonParseError when it is not JSON.
    Json json() const { return jsonParse(body); }

    struct Field {
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
        QByteArray body;
    };
    // The parts of a multipart/form-data body, in order.
    QList<Field> multipartFields() const;
    // A chat request that asks for a streamed answer ("stream": true in its JSON body).
    bool isStreamed() const;
};

// Lets a test (or a benchmark) write a streamed body piece by piece, at its own pace.
class LocalAiStreamWriter {
public:
    LocalAiStreamWriter(QTcpSocket* socket, bool chunked, std::function<void()> onFinished);
    // Sends `bytes` as one chunk of the body and flushes it to the socket.
    void write(const QByteArray& bytes);
    // Ends the body properly.
    void finish();
    // Closes the connection in the middle of the body.
    void drop();
    // False once the client went away or the body ended.
    bool isOpen() const;

private:
    QPointer<QTcpSocket> m_socket;
    std::function<void()> m_onFinished;
    bool m_chunked = true;
    bool m_done = false;
};

// A scripted answer of the local AI server.
struct LocalAiResponse {
    struct Step {
        QByteArray bytes;
        // Waited before these bytes are written.
        int delayMs = 0;
    };

    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Waited before the header is written.
    int headerDelayMs = 0;
    // When set, the body is streamed ("text/event-stream") step by step, framed as `chunked` says.
    std::optional<QList<Step>> steps;
    // After the last step, close the connection instead of ending the body.
    bool dropAtEnd = false;
    // When set, the header is written and this function drives the body itself.
    std::function<void(std::shared_ptr<LocalAiStreamWriter>)> producer;
    // Streamed bodies use chunked transfer encoding; false sends them raw, ended by closing the
    // connection (a drop then looks like a normal end).
    bool chunked = true;
    // Close the connection without answering at all.
    bool closeWithoutAnswer = false;
    // Announced as the body's Content-Length instead of its real size; the connection closes
    // after the body, so a larger value makes an answer that breaks off.
    std::optional<qint64> announcedLength;
    // Written as it stands instead of an HTTP answer (e.g. a service that does not speak HTTP);
    // the connection is closed after it.
    std::optional<QByteArray> raw;

    static LocalAiResponse json(const Json& value, int status = 200);
    static LocalAiResponse text(
        const QByteArray& body, int status, QByteArray contentType = "text/plain; charset=utf-8");
    static LocalAiResponse events(QList<Step> steps, bool dropAtEnd = false);
    static LocalAiResponse streamed(std::function<void(std::shared_ptr<LocalAiStreamWriter>)> producer);
    // A service under load: a blank every `everyMs`, never an answer, until the client goes; then
    // `letGo` (when given) is called. Its timer is a child of `owner`.
    static LocalAiResponse trickle(QObject* owner, int everyMs, std::function<void()> letGo = {});
};

// A real HTTP/1.1 server on 127.0.0.1 that speaks enough of the OpenAI-compatible and DeepSeek APIs
// for the clients under test: every request is captured, every answer is scripted.
//
// An answer is chosen by: the handler (when set and it returns one), else the next queued answer
// for the request's path, else the standing answer for the path, else 404 with a JSON error.
class LocalAiServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<LocalAiResponse>(const LocalAiRequest&)>;

    explicit LocalAiServer(QObject* parent = nullptr);
    ~LocalAiServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool start();
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    quint16 port() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers the next request to `path` (queued answers are used in order, once each).
    void enqueue(const QString& path, LocalAiResponse response);
    // Answers every request to `path` that finds no queued answer.
    void setStanding(const QString& path, LocalAiResponse response);

    const QList<LocalAiRequest>& requests() const { return m_requests; }
    QList<LocalAiRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // Connections the clients closed (or that we dropped) so far.
    int closedConnections() const { return m_closedConnections; }
    int openConnections() const;

    // Stream helpers: one "data:" event line and its blank line.
    static QByteArray event(const Json& value);
    static QByteArray done();
    // {"choices":[{"index":0,"delta":{"reasoning_content"?,"content"?}}]}
    static Json deltaEvent(const std::optional<QString>& reasoning, const std::optional<QString>& content);
    // {"choices":[{"index":0,"delta":{},"message":{"annotations":[...]}}]}
    static Json annotationsEvent(const Json& annotations);
    // A non-streamed chat completion whose answer is `content`.
    static Json completion(const QString& content);

Q_SIGNALS:
    void requestReceived(const LocalAiRequest& request);

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool busy = false;
    };

    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    LocalAiResponse choose(const LocalAiRequest& request);
    void answer(QTcpSocket* socket, LocalAiResponse response);
    void writeSteps(QPointer<QTcpSocket> socket, std::shared_ptr<QList<LocalAiResponse::Step>> steps,
        int index, bool dropAtEnd, bool chunked);
    void finishAnswer(QTcpSocket* socket);

    QTcpServer m_server;
    Handler m_handler;
    QHash<QString, std::deque<LocalAiResponse>> m_queued;
    QHash<QString, LocalAiResponse> m_standing;
    QList<LocalAiRequest> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
    int m_closedConnections = 0;
};
