#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>
#include <optional>

// A websocket server over TLS on 127.0.0.1 that writes exactly the bytes the test gives it, for
// the frames a well-behaved server library never sends (split at odd places, masked, over the
// limits, interleaved with control frames). Answers the opening handshake as the test says and
// reads every frame a client sends, unmasking it.
class RawWebSocketServer : public QTcpServer {
    Q_OBJECT
public:
    struct ClientFrame {
        bool fin = false;
        int opcode = 0;
        bool masked = false;
        QByteArray mask;
        QByteArray payload; // unmasked
    };
    struct Client {
        QPointer<QSslSocket> socket;
        QByteArray request; // the handshake request, up to its blank line
        QByteArray buffer;
        QList<ClientFrame> frames;
        bool answered = false;
        bool closed = false;
    };

    RawWebSocketServer();
    ~RawWebSocketServer() override;

    // What the server answers to a handshake: none for the proper answer to the client's key.
    std::optional<QByteArray> answer;

    int clientCount() const { return int(clients_.size()); }
    Client& client(int index) { return *clients_.at(index); }
    // A header value of the client's handshake request.
    QByteArray requestHeader(int index, const QByteArray& name) const;

    // A server frame: not masked, FIN as given.
    static QByteArray frame(int opcode, const QByteArray& payload, bool fin = true);
    // Only the header of a frame whose payload is `length` bytes.
    static QByteArray header(int opcode, quint64 length, bool fin = true);
    void write(int index, const QByteArray& bytes);
    // Bytes written to a client that the network has not taken yet.
    qint64 unsentTo(int index) const;
    void closeClient(int index);
    // From now on nothing more of this client is read: what it writes fills the connection's
    // buffers and then waits on its own side.
    void stopReading(int index);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(int index);

    QList<std::shared_ptr<Client>> clients_;
};
