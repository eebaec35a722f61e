/*
 * Builds the client's upgrade request from a URL and checks the server's answer against the key
 * sent with it. The constructor makes the key, request() formats the text, and read() is called
 * with each arriving piece until it returns something other than Waiting. read() gathers the
 * pieces in answer_ and, once the blank line is there, hands the head to check() and the bytes
 * behind it back to the caller.
 */
#include "peer_rtc/web_socket_handshake.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace peer_rtc {

namespace {

const QByteArray kAcceptSuffix = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// Matches whole list items without regard to case: "keep-alive, Upgrade" holds the token
// "upgrade", "upgraded" does not.
bool hasToken(const QByteArray& value, const QByteArray& token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

WebSocketHandshake::WebSocketHandshake(QUrl url)
    : url_(std::move(url))
{
    // Sixteen random bytes, which base64 turns into a 24-character key.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    key_ = nonce.toBase64();
}

QByteArray WebSocketHandshake::acceptFor(const QByteArray& key)
{
    return QCryptographicHash::hash(key + kAcceptSuffix, QCryptographicHash::Sha1).toBase64();
}

QByteArray WebSocketHandshake::request() const
{
    QByteArray target = url_.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url_.hasQuery())
        target += '?' + url_.query(QUrl::FullyEncoded).toUtf8();
    const int port = url_.port(443);
    QByteArray host = url_.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without its brackets, and the port would run into it: ::1 with port
    // 8443 must read [::1]:8443.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (port != 443)
        host += ':' + QByteArray::number(port);
    return "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

WebSocketHandshake::Progress WebSocketHandshake::read(const QByteArray& bytes, QByteArray& rest)
{
    // Only the new bytes and the three before them can complete the blank line.
    const qsizetype from = std::max<qsizetype>(0, answer_.size() - 3);
    answer_ += bytes;
    const qsizetype end = answer_.indexOf("\r\n\r\n", from);
    if (end < 0) {
        // While no end is in sight, the cap keeps the server's bytes from piling up without limit.
        if (answer_.size() > kMaxAnswerBytes) {
            failure_ = QStringLiteral("The server's websocket answer is too long");
            return Progress::Failed;
        }
        return Progress::Waiting;
    }
    // A single large piece can bring the end of the head too late. Only the head and its blank
    // line count here, so frames behind them may pass the cap.
    if (end + 4 > kMaxAnswerBytes) {
        failure_ = QStringLiteral("The server's websocket answer is too long");
        return Progress::Failed;
    }
    rest = answer_.mid(end + 4);
    const Progress progress = check(answer_.left(end));
    answer_.clear();
    return progress;
}

WebSocketHandshake::Progress WebSocketHandshake::check(const QByteArray& head)
{
    const QByteArrayList lines = head.split('\n');
    // Splitting at the line feed leaves the carriage return on the line; trimmed() takes it off.
    const QByteArrayList status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "101") {
        const QByteArray code = status.value(1).left(3);
        failure_
            = QStringLiteral("The server refused the websocket (HTTP %1)").arg(QString::fromLatin1(code));
        return Progress::Failed;
    }
    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    bool agreedToMore = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = value;
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            agreedToMore = agreedToMore || !value.isEmpty();
    }
    // The accept value is compared with case, as base64 needs. A header that did not come is still
    // empty and fails here.
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade")
        || accept != acceptFor(key_) || agreedToMore) {
        failure_ = QStringLiteral("The server's websocket answer does not match the request");
        return Progress::Failed;
    }
    return Progress::Done;
}

} // namespace peer_rtc
