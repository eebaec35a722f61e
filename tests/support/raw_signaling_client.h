#pragma once

#include "base/json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace peer_rtc {
class Socket;
}

// Anyone on a public signalling server: registers one peer id of its choosing and sends
// whatever frames the test writes (offers of any type, LEAVE, EXPIRE), which the server relays
// with that id as their source. Keeps every frame the server delivers to it.
class RawSignalingClient : public QObject {
    Q_OBJECT
public:
    // Registers `id` on the local signalling server at `port` (the tests' key unless `key`).
    RawSignalingClient(int port, QString id, QString key = QStringLiteral("morrowick-test"));
    ~RawSignalingClient() override;

    // Waits for the server's OPEN; false when it did not come.
    bool waitOpen(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void send(const Json& frame);

    const QString& id() const { return id_; }
    // Every frame delivered so far, oldest first.
    const QList<Json>& frames() const { return frames_; }
    // How many of them have that "type".
    int countOf(const char* type) const;
    // How many of them could tell where a device is: an OFFER or ANSWER carrying a session
    // description, or a CANDIDATE.
    int addressFrames() const;
    // How many notes (OFFERs without a description) of that payload type came.
    int notesOf(const char* type) const;

Q_SIGNALS:
    // A frame the server delivered, once kept.
    void received(const Json& frame);

private:
    QString id_;
    std::unique_ptr<peer_rtc::Socket> socket_;
    QList<Json> frames_;
};
