#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace peer_rtc {

// The client's side of the websocket opening handshake (RFC 6455, section 4): the request, and
// the reading of the server's answer, which must switch protocols, accept our key and agree to
// nothing we did not offer (no extension, no subprotocol).
class WebSocketHandshake {
public:
    // The server's answer ends within this many bytes, or it is refused.
    static constexpr qsizetype kMaxAnswerBytes = 8 * 1024;

    // A fresh random key for the given URL ("wss://host:port/path?query").
    explicit WebSocketHandshake(QUrl url);

    const QByteArray& key() const { return key_; }
    QByteArray request() const;

    // The accept value a server must give for a key.
    static QByteArray acceptFor(const QByteArray& key);

    enum class Progress { Waiting, Done, Failed };
    // Reads answer bytes. Done: `rest` gets the bytes after the answer (the first frames).
    // Failed: failure() says why.
    Progress read(const QByteArray& bytes, QByteArray& rest);
    const QString& failure() const { return failure_; }

private:
    Progress check(const QByteArray& head);

    QUrl url_;
    QByteArray key_;
    QByteArray answer_;
    QString failure_;
};

} // namespace peer_rtc
