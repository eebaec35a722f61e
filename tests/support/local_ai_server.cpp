/*
 * Turns bytes from loopback sockets into captured requests and writes scripted answers back, all
 * from the event loop. onReadable() collects bytes per connection, processBuffer() takes one
 * request from them, choose() picks the answer and answer() writes it, at once, through timed
 * steps or through a writer handed to a producer. A connection is busy from the moment a request
 * is taken until finishAnswer(), so requests sent ahead wait in the buffer and answers keep their
 * order. Answers that end by closing never clear the flag; the disconnected handler drops the
 * connection's entry instead. Delayed work holds sockets through QPointer, because a client can
 * leave in between.
 */
#include "support/local_ai_server.h"

#include "support/raw_http_request.h"

#include <QHostAddress>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// One chunk of a chunked body; nothing for no bytes (an empty chunk would end the body).
QByteArray chunk(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // The size is in hexadecimal and leaves out both line breaks: 26 bytes are announced as "1a".
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// The value of `key="..."` inside a header value such as Content-Disposition.
QByteArray quotedParameter(const QByteArray& header, const QByteArray& key)
{
    const QByteArray marker = key + "=\"";
    qsizetype at = 0;
    // In `filename="a.txt"; name="f"` the search for `name="` first hits inside "filename", where
    // an 'e' stands before it, and goes on to the second one.
    while ((at = header.indexOf(marker, at)) >= 0) {
        // Skip "filename=" when looking for "name=".
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';')
            break;
        at += marker.size();
    }
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = header.indexOf('"', start);
    // A value without its closing quote counts as missing.
    return end < 0 ? QByteArray() : header.mid(start, end - start);
}

} // namespace

// Walks from delimiter to delimiter, with pos on the "--" of one at the top of each round. A part
// that is cut off ends the walk, and the fields read before it are still returned.
QList<LocalAiRequest::Field> LocalAiRequest::multipartFields() const
{
    QList<Field> fields;
    const QByteArray type = header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return fields;
    QByteArray boundary = type.mid(at + 9);
    // The boundary may be quoted: for "abc" the closing quote is at 4, so three characters are
    // taken from 1.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the last one; no part follows.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            break;
        const QList<QByteArray> lines = body.mid(pos, headerEnd - pos).split('\n');
        // The line break before a delimiter belongs to the delimiter, not to the part, so a body
        // that itself ends in a line break keeps it. An empty body puts next at headerEnd + 4 and
        // gives zero bytes.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            break;
        Field field;
        for (QByteArray line : lines) {
            line = line.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                field.name = quotedParameter(value, "name");
                field.fileName = quotedParameter(value, "filename");
            } else if (name == "content-type") {
                field.contentType = value;
            }
        }
        field.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        fields.append(field);
        // Steps over the line break only, to stand on the delimiter again.
        pos = next + 2;
    }
    return fields;
}

LocalAiStreamWriter::LocalAiStreamWriter(QTcpSocket* socket, bool chunked, std::function<void()> onFinished)
    : m_socket(socket)
    , m_onFinished(std::move(onFinished))
    , m_chunked(chunked)
{
}

// Does nothing once the body has ended or the client has gone, so a producer may keep calling it.
void LocalAiStreamWriter::write(const QByteArray& bytes)
{
    if (!isOpen() || bytes.isEmpty())
        return;
    m_socket->write(m_chunked ? chunk(bytes) : bytes);
    m_socket->flush();
}

void LocalAiStreamWriter::finish()
{
    if (!isOpen())
        return;
    // Set before anything else happens, so a second finish() or a later drop() has no effect.
    m_done = true;
    // Without chunks only the close tells the client that the body is over. The connection is not
    // used again, so m_onFinished is not called.
    if (!m_chunked) {
        m_socket->disconnectFromHost();
        return;
    }
    // The chunk of size zero ends the body and leaves the connection open for the next request.
    m_socket->write("0\r\n\r\n");
    m_socket->flush();
    if (m_onFinished)
        m_onFinished();
}

// Writes no closing chunk, which is how a client reading a chunked body can tell the break from a
// normal end.
void LocalAiStreamWriter::drop()
{
    if (!isOpen())
        return;
    m_done = true;
    m_socket->flush();
    m_socket->disconnectFromHost();
}

bool LocalAiStreamWriter::isOpen() const
{
    // The state check also refuses a socket that is still sending its last bytes after
    // disconnectFromHost().
    return !m_done && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

LocalAiResponse LocalAiResponse::json(const Json& value, int status)
{
    LocalAiResponse response;
    response.status = status;
    response.body = jsonDump(value);
    return response;
}

LocalAiResponse LocalAiResponse::text(const QByteArray& body, int status, QByteArray contentType)
{
    LocalAiResponse response;
    response.status = status;
    response.body = body;
    response.contentType = std::move(contentType);
    return response;
}

LocalAiResponse LocalAiResponse::events(QList<Step> steps, bool dropAtEnd)
{
    LocalAiResponse response;
    response.contentType = "text/event-stream";
    response.steps = std::move(steps);
    response.dropAtEnd = dropAtEnd;
    return response;
}

LocalAiResponse LocalAiResponse::streamed(std::function<void(std::shared_ptr<LocalAiStreamWriter>)> producer)
{
    LocalAiResponse response;
    response.contentType = "text/event-stream";
    response.producer = std::move(producer);
    return response;
}

LocalAiResponse LocalAiResponse::trickle(QObject* owner, int everyMs, std::function<void()> letGo)
{
    // The answer can be kept and used after its owner is gone. Then no timer is made, and the
    // client gets the header and nothing more.
    QPointer<QObject> guard(owner);
    return streamed([guard, everyMs, letGo](std::shared_ptr<LocalAiStreamWriter> writer) {
        if (!guard)
            return;
        auto* timer = new QTimer(guard.data());
        // The lambda keeps the writer alive as long as the timer. A client's leaving is noticed at
        // the next tick, so letGo can come up to everyMs late, and it is not called if the owner
        // is destroyed first.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, writer, letGo] {
            if (!writer->isOpen()) {
                // Deleted later because this runs inside the timer's own signal.
                timer->deleteLater();
                if (letGo)
                    letGo();
                return;
            }
            writer->write(" ");
        });
        timer->start(everyMs);
    });
}

LocalAiServer::LocalAiServer(QObject* parent)
    : QObject(parent)
    , m_server(this) // parented so that moveToThread() takes the listening socket along
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalAiServer::onNewConnection);
}

LocalAiServer::~LocalAiServer()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->socket) {
            // abort() emits disconnected, whose handler would remove the entry from m_connections
            // during this loop, so the signals are cut first.
            it->socket->disconnect(this);
            it->socket->abort();
        }
    }
}

bool LocalAiServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LocalAiServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

quint16 LocalAiServer::port() const
{
    return m_server.serverPort();
}

void LocalAiServer::enqueue(const QString& path, LocalAiResponse response)
{
    m_queued[path].push_back(std::move(response));
}

void LocalAiServer::setStanding(const QString& path, LocalAiResponse response)
{
    m_standing.insert(path, std::move(response));
}

QList<LocalAiRequest> LocalAiServer::requestsTo(const QString& path) const
{
    QList<LocalAiRequest> result;
    for (const LocalAiRequest& request : m_requests) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

int LocalAiServer::openConnections() const
{
    int open = 0;
    for (const Connection& connection : m_connections) {
        // A socket that is closing is still in the table but does not count as open.
        if (connection.socket && connection.socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

QByteArray LocalAiServer::event(const Json& value)
{
    return "data: " + jsonDump(value) + "\n\n";
}

QByteArray LocalAiServer::done()
{
    return "data: [DONE]\n\n";
}

// An absent value leaves its key out, while an empty string still writes the key.
Json LocalAiServer::deltaEvent(const std::optional<QString>& reasoning, const std::optional<QString>& content)
{
    Json delta = Json::object();
    if (reasoning)
        delta["reasoning_content"] = *reasoning;
    if (content)
        delta["content"] = *content;
    Json choice = Json::object();
    choice["index"] = 0;
    choice["delta"] = std::move(delta);
    Json event = Json::object();
    event["choices"] = Json::array({ std::move(choice) });
    return event;
}

Json LocalAiServer::annotationsEvent(const Json& annotations)
{
    Json message = Json::object();
    message["annotations"] = annotations;
    Json choice = Json::object();
    choice["index"] = 0;
    choice["delta"] = Json::object();
    choice["message"] = std::move(message);
    Json event = Json::object();
    event["choices"] = Json::array({ std::move(choice) });
    return event;
}

Json LocalAiServer::completion(const QString& content)
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    Json choice = Json::object();
    choice["index"] = 0;
    choice["message"] = std::move(message);
    choice["finish_reason"] = "stop";
    Json reply = Json::object();
    reply["id"] = "chatcmpl-local";
    reply["object"] = "chat.completion";
    reply["choices"] = Json::array({ std::move(choice) });
    return reply;
}

void LocalAiServer::onNewConnection()
{
    // Several connections can be waiting when the slot runs, so all are taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Small pieces go out at once instead of being gathered, which keeps the scripted timing
        // visible to the client.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_connections.insert(socket, Connection { socket, {}, false });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++m_closedConnections;
            m_connections.remove(socket);
            // Deleted later, as the socket is still emitting the signal that brought us here.
            socket->deleteLater();
        });
    }
}

void LocalAiServer::onReadable(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Bytes are collected even while an answer is under way; finishAnswer() comes back for them.
    it->buffer += socket->readAll();
    processBuffer(socket);
}

void LocalAiServer::processBuffer(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->busy)
        return;
    std::optional<RawHttpRequest> raw = RawHttpRequest::take(it->buffer);
    // With no request to take, the next readyRead tries again.
    if (!raw)
        return;
    LocalAiRequest request;
    request.method = raw->method;
    request.path = QString::fromUtf8(raw->path);
    request.query = QString::fromUtf8(raw->query);
    request.headers = std::move(raw->headers);
    request.body = std::move(raw->body);
    // The last use of `it`: the signal's slots, the handler and the answer can run code that
    // changes m_connections.
    it->busy = true;
    m_requests.append(request);
    // Emitted after the request is recorded and before its answer is chosen, so a directly
    // connected slot finds it in requests() and can still enqueue the answer to it.
    Q_EMIT requestReceived(request);
    answer(socket, choose(request));
}

LocalAiResponse LocalAiServer::choose(const LocalAiRequest& request)
{
    if (m_handler) {
        if (std::optional<LocalAiResponse> response = m_handler(request))
            return std::move(*response);
    }
    auto queued = m_queued.find(request.path);
    // A queue that has been used up stays in the hash, so finding the path is not enough.
    if (queued != m_queued.end() && !queued->empty()) {
        LocalAiResponse response = std::move(queued->front());
        queued->pop_front();
        return response;
    }
    auto standing = m_standing.constFind(request.path);
    // Returned as a copy, so it serves the next request too.
    if (standing != m_standing.constEnd())
        return *standing;
    Json error = Json::object();
    error["error"] = Json::object({ { "message", "nothing scripted for " + request.path.toStdString() } });
    return LocalAiResponse::json(error, 404);
}

void LocalAiServer::answer(QTcpSocket* socket, LocalAiResponse response)
{
    QPointer<QTcpSocket> guard(socket);
    if (response.headerDelayMs > 0) {
        // Set to zero here, so that the second call gets past this branch. The delay comes first
        // and so also holds back a raw answer or a bare close.
        const int delay = std::exchange(response.headerDelayMs, 0);
        QTimer::singleShot(delay, this, [this, guard, response = std::move(response)]() mutable {
            if (guard)
                answer(guard, std::move(response));
        });
        return;
    }
    if (response.closeWithoutAnswer) {
        socket->disconnectFromHost();
        return;
    }
    if (response.raw) {
        socket->write(*response.raw);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    // Three framings follow: chunks, raw bytes ended by the close, or a body with its length
    // announced.
    const bool streamed = response.steps || response.producer;
    if (streamed && response.chunked)
        head += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n\r\n";
    else if (streamed)
        head += "Connection: close\r\nCache-Control: no-cache\r\n\r\n";
    else
        head += "Content-Length: "
            + QByteArray::number(response.announcedLength.value_or(response.body.size())) + "\r\n\r\n"
            + response.body;
    socket->write(head);
    // Flushed before the body is driven, so the client sees the header even if the first piece
    // comes much later or never.
    socket->flush();
    // A producer takes precedence when steps are set as well.
    if (response.producer) {
        response.producer(std::make_shared<LocalAiStreamWriter>(socket, response.chunked, [this, guard] {
            if (guard)
                finishAnswer(guard);
        }));
        return;
    }
    if (response.steps) {
        // Moved to a shared list because delayed steps are read after this call has returned.
        auto steps = std::make_shared<QList<LocalAiResponse::Step>>(std::move(*response.steps));
        writeSteps(guard, steps, 0, response.dropAtEnd, response.chunked);
        return;
    }
    // With 10 bytes of body and 20 announced, the client still waits for 10 when the connection
    // closes.
    if (response.announcedLength) {
        socket->disconnectFromHost();
        return;
    }
    finishAnswer(socket);
}

// Writes steps without a delay in one go; a delayed one arms a timer, which writes it and calls
// back in with the next index. With delays of 0, 50 and 0 ms the first call writes step 0 and
// returns, and 50 ms later the timer writes step 1 and its call writes step 2 and ends the body.
void LocalAiServer::writeSteps(QPointer<QTcpSocket> socket,
    std::shared_ptr<QList<LocalAiResponse::Step>> steps, int index, bool dropAtEnd, bool chunked)
{
    // An empty step writes no chunk, so it can serve as a pure pause without ending the body.
    const auto frame = [chunked](const QByteArray& bytes) { return chunked ? chunk(bytes) : bytes; };
    while (socket && socket->state() == QAbstractSocket::ConnectedState) {
        if (index >= steps->size()) {
            if (dropAtEnd || !chunked) {
                // Without chunks, closing the connection is how the body ends.
                socket->flush();
                socket->disconnectFromHost();
            } else {
                socket->write("0\r\n\r\n");
                socket->flush();
                finishAnswer(socket);
            }
            return;
        }
        const LocalAiResponse::Step& step = (*steps)[index];
        if (step.delayMs > 0) {
            QTimer::singleShot(step.delayMs, this, [this, socket, steps, index, dropAtEnd, chunked, frame] {
                if (!socket)
                    return;
                // Written here and not by the next call, which would find the same delay again.
                socket->write(frame((*steps)[index].bytes));
                socket->flush();
                writeSteps(socket, steps, index + 1, dropAtEnd, chunked);
            });
            return;
        }
        socket->write(frame(step.bytes));
        socket->flush();
        ++index;
    }
}

void LocalAiServer::finishAnswer(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->busy = false;
    // These bytes have already been read from the socket, so no further readyRead is certain to
    // announce them. The zero timer lets the current answer return first, instead of nesting one
    // answer inside another for each waiting request.
    if (!it->buffer.isEmpty())
        QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
            if (guard)
                processBuffer(guard);
        });
}

bool LocalAiRequest::isStreamed() const
{
    try {
        const Json value = json();
        // The kind is checked before each access, so an array as the body or "stream": "yes" gives
        // false; the catch below handles only text that does not parse.
        return value.is_object() && value.contains("stream") && value.at("stream").is_boolean()
            && value.at("stream").get<bool>();
    } catch (const JsonParseError&) {
        // Not JSON at all: nothing streamed was asked for.
        return false;
    }
}
