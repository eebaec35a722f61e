/*
 * Listens with TLS on a free loopback port and turns each accepted websocket into a Client record,
 * whose place in clients_ is the index the other calls take. Socket signals fill in the record's
 * frames and closed flag; sending, closing and reading go through the same index. Records are
 * never removed, so an index stays valid after its client has gone.
 */
#include "support/scripted_signaling_server.h"

#include "support/test_certificates.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>

ScriptedSignalingServer::ScriptedSignalingServer(bool untrusted)
    : server_(std::make_unique<QWebSocketServer>(QStringLiteral("scripted"), QWebSocketServer::SecureMode))
{
    server_->setSslConfiguration(TestCertificates::serverConfiguration(
        untrusted ? TestCertificates::untrustedFiles() : TestCertificates::files()));
    QObject::connect(
        server_.get(), &QWebSocketServer::newConnection, this, &ScriptedSignalingServer::onNewConnection);
    server_->listen(QHostAddress::LocalHost, 0);
}

ScriptedSignalingServer::~ScriptedSignalingServer()
{
    // Disconnects first, so that aborting a socket does not call back into an object that is being
    // destroyed.
    for (const auto& client : clients_) {
        if (client->socket) {
            QObject::disconnect(client->socket, nullptr, this, nullptr);
            client->socket->abort();
            client->socket->deleteLater();
        }
    }
    server_->close();
}

bool ScriptedSignalingServer::isListening() const
{
    return server_->isListening();
}

int ScriptedSignalingServer::port() const
{
    return server_->serverPort();
}

QList<Json> ScriptedSignalingServer::jsonFrames(int index) const
{
    QList<Json> frames;
    // Frames that fail to parse or are not objects are skipped, so a position in this list can
    // differ from the one in the client's frames.
    for (const QString& text : clients_.at(index)->frames) {
        try {
            const Json value = jsonParse(text);
            if (value.is_object())
                frames << value;
        } catch (const JsonParseError&) {
        }
    }
    return frames;
}

void ScriptedSignalingServer::sendText(int index, const QString& text)
{
    // The QPointer is null once the socket has been deleted, and the text is then dropped. The
    // index itself must be in range.
    if (const auto& socket = clients_.at(index)->socket)
        socket->sendTextMessage(text);
}

void ScriptedSignalingServer::sendJson(int index, const Json& message)
{
    sendText(index, jsonDumpString(message));
}

void ScriptedSignalingServer::closeClient(int index)
{
    if (const auto& socket = clients_.at(index)->socket)
        socket->close();
}

void ScriptedSignalingServer::onNewConnection()
{
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->requestUrl = socket->requestUrl();
        socket->setParent(this);
        // The handlers may hold a plain pointer because clients_ keeps the record alive as long as
        // this object.
        Client* raw = client.get();
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
            [raw](const QString& text) { raw->frames << text; });
        QObject::connect(socket, &QWebSocket::disconnected, this, [raw] { raw->closed = true; });
        clients_ << client;
        // The greeting goes out before the signal, so whatever a handler of clientConnected sends
        // comes after OPEN.
        const int index = int(clients_.size()) - 1;
        if (autoOpen_)
            sendJson(index, Json { { "type", "OPEN" } });
        Q_EMIT clientConnected(index);
    }
}
