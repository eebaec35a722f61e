#pragma once

#include "base/inbound_queue.h"
#include "base/json.h"

#include <QMetaObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ChannelAuthenticator;

namespace peer_rtc {
class DataConnection;
} // namespace peer_rtc

// One bound connection: whose it is, whether this device dialled it, and how far the proof of
// the other end has come. The engine hears of it only once it is authenticated.
struct ChannelBinding {
    ChannelBinding();
    ~ChannelBinding();

    QString deviceId;
    std::weak_ptr<peer_rtc::DataConnection> connection;
    bool dialled = false;
    // The peer id of this device's registration the connection came through, when known.
    QString at;
    std::unique_ptr<ChannelAuthenticator> authenticator;
    bool authenticated = false;
    bool refused = false;
    // The other end said, in its nonce, that it knows meeting ids; only then does "meeting" go
    // to it (an earlier build would take it for a sync message it cannot read).
    bool peerMeets = false;
    // The last "meeting" message sent on this channel.
    std::optional<Json> meetingSent;
    // The proven messages in their order, a message sent as JSON text parsed in its turn.
    std::unique_ptr<InboundQueue> wire;
    // The connection's signals this binding listens to; they go with it.
    std::vector<QMetaObject::Connection> subscriptions;
};
