/*
 * Accepts TLS clients on a local port, answers the opening request of each and decodes the frames
 * that follow. incomingConnection gives a client the next index in clients_, and the other methods
 * take that index; entries are not removed, so it stays good after the client has gone. Arriving
 * bytes gather in the client's buffer, from which onReadyRead first cuts the HTTP request and then
 * takes frames off the front. Sending is separate: header and frame only build bytes, and write
 * passes on whatever it is given.
 */
#include "raw_web_socket_server.h"

#include "peer_rtc/web_socket_handshake.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>

RawWebSocketServer::RawWebSocketServer()
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    listen(QHostAddress::LocalHost, 0);
}

RawWebSocketServer::~RawWebSocketServer()
{
    for (const auto& client : clients_) {
        if (client->socket) {
            // abort() can emit disconnected straight away, so the handlers are cut off first and
            // none runs on a server that is being destroyed.
            QObject::disconnect(client->socket, nullptr, this, nullptr);
            client->socket->abort();
            client->socket->deleteLater();
        }
    }
    close();
}

void RawWebSocketServer::incomingConnection(qintptr descriptor)
{
    auto client = std::make_shared<Client>();
    auto* socket = new QSslSocket(this);
    client->socket = socket;
    const int index = int(clients_.size());
    clients_.append(client);
    socket->setSslConfiguration(TestCertificates::serverConfiguration(TestCertificates::files()));
    // A plain pointer is enough for the handler below: clients_ owns the Client until the server
    // itself goes.
    Client* raw = client.get();
    connect(socket, &QSslSocket::readyRead, this, [this, index] { onReadyRead(index); });
    connect(socket, &QSslSocket::disconnected, this, [raw] { raw->closed = true; });
    socket->setSocketDescriptor(descriptor);
    socket->startServerEncryption();
}

QByteArray RawWebSocketServer::requestHeader(int index, const QByteArray& name) const
{
    // Lines end in CRLF, so trimming also drops the '\r' left by the split. The first match wins,
    // and a missing header gives an empty array.
    for (const QByteArray& line : clients_.at(index)->request.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray RawWebSocketServer::header(int opcode, quint64 length, bool fin)
{
    QByteArray bytes;
    bytes.append(char((fin ? 0x80 : 0) | opcode));
    // Up to 125 the length sits in this byte. Above that a marker comes first and the length
    // follows, high byte first: 300 becomes 126, 1, 44.
    if (length < 126) {
        bytes.append(char(length));
    } else if (length <= 0xFFFF) {
        bytes.append(char(126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xFF));
    } else {
        bytes.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xFF));
    }
    return bytes;
}

QByteArray RawWebSocketServer::frame(int opcode, const QByteArray& payload, bool fin)
{
    return header(opcode, quint64(payload.size()), fin) + payload;
}

void RawWebSocketServer::write(int index, const QByteArray& bytes)
{
    if (QSslSocket* socket = clients_.at(index)->socket)
        socket->write(bytes);
}

qint64 RawWebSocketServer::unsentTo(int index) const
{
    const QSslSocket* socket = clients_.at(index)->socket;
    // Sums the plain bytes still to be encrypted and the encrypted ones still to be sent; a socket
    // already deleted counts as 0.
    return socket ? socket->bytesToWrite() + socket->encryptedBytesToWrite() : 0;
}

void RawWebSocketServer::stopReading(int index)
{
    if (QSslSocket* socket = clients_.at(index)->socket) {
        // Without this, onReadyRead would go on emptying the socket's buffer and making room for
        // more.
        QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
        // Qt reads on into its own buffer only up to this, and then leaves the rest unread.
        socket->setReadBufferSize(1);
    }
}

void RawWebSocketServer::closeClient(int index)
{
    // Unlike abort(), this lets bytes already written go out before the connection closes.
    if (QSslSocket* socket = clients_.at(index)->socket)
        socket->disconnectFromHost();
}

void RawWebSocketServer::onReadyRead(int index)
{
    Client* client = clients_.at(index).get();
    client->buffer += client->socket->readAll();
    if (!client->answered) {
        const qsizetype end = client->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        client->request = client->buffer.left(end);
        // Bytes that came right behind the blank line stay in the buffer as the start of the first
        // frame.
        client->buffer.remove(0, end + 4);
        client->answered = true;
        const QByteArray accept
            = peer_rtc::WebSocketHandshake::acceptFor(requestHeader(index, "Sec-WebSocket-Key"));
        client->socket->write(answer.value_or(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: "
            + accept + "\r\n\r\n"));
    }
    // Client frames: always masked by a proper client, so the mask is read when the bit says so.
    for (;;) {
        // Nothing is removed before a frame has been stored, so an early return simply starts
        // again at the same header when more bytes arrive.
        const QByteArray& b = client->buffer;
        if (b.size() < 2)
            return;
        const auto first = quint8(b[0]);
        const auto second = quint8(b[1]);
        qsizetype at = 2;
        quint64 length = second & 0x7F;
        if (length == 126) {
            if (b.size() < 4)
                return;
            length = (quint64(quint8(b[2])) << 8) | quint8(b[3]);
            at = 4;
        } else if (length == 127) {
            if (b.size() < 10)
                return;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(b[i]);
            at = 10;
        }
        const bool masked = (second & 0x80) != 0;
        const qsizetype maskAt = at;
        if (masked)
            at += 4;
        if (quint64(b.size() - at) < length)
            return;
        ClientFrame frame;
        frame.fin = (first & 0x80) != 0;
        frame.opcode = first & 0x0F;
        frame.masked = masked;
        frame.payload = b.mid(at, qsizetype(length));
        if (masked) {
            frame.mask = b.mid(maskAt, 4);
            // The four mask bytes repeat along the payload: byte 5 is XORed with mask[1].
            for (qsizetype i = 0; i < frame.payload.size(); ++i)
                frame.payload[i] = char(frame.payload[i] ^ frame.mask[i & 3]);
        }
        client->frames.append(frame);
        // A masked 5-byte payload takes 2 + 4 + 5 = 11 bytes off the front.
        client->buffer.remove(0, at + qsizetype(length));
    }
}
