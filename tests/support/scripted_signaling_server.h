#pragma once

#include "core/json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

// A websocket server over TLS on 127.0.0.1 that says only what the test tells it to: for the
// signalling frames a real server never sends (or sends only in rare states), garbage,
// silence and closes mid-session. Records every client's request URL and frames.
class ScriptedSignalingServer : public QObject {
    Q_OBJECT
public:
    struct Client {
        QPointer<QWebSocket> socket;
        QUrl requestUrl;
        QStringList frames;
        bool closed = false;
    };

    // With `untrusted`, the server presents a certificate from an authority the app never
    // trusts.
    explicit ScriptedSignalingServer(bool untrusted = false);
    ~ScriptedSignalingServer() override;

    bool isListening() const;
    int port() const;

    // Every client that connected, in order.
    int clientCount() const { return int(clients_.size()); }
    const Client& client(int index) const { return *clients_.at(index); }
    // The frames one client sent that decode to JSON objects.
    QList<Json> jsonFrames(int index) const;

    // When set, each new client is greeted with {"type":"OPEN"} at once.
    void setAutoOpen(bool on) { autoOpen_ = on; }

    void sendText(int index, const QString& text);
    void sendJson(int index, const Json& message);
    // Ends one client's websocket from the server side.
    void closeClient(int index);

Q_SIGNALS:
    void clientConnected(int index);

private:
    void onNewConnection();

    std::unique_ptr<QWebSocketServer> server_;
    QList<std::shared_ptr<Client>> clients_;
    bool autoOpen_ = false;
};
