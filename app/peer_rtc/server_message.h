#pragma once

#include "base/json.h"
#include "peer_rtc/server_message_type.h"

#include <QString>

#include <optional>

namespace peer_rtc {

// One message received from the signalling server.
struct ServerMessage {
    ServerMessageType type = ServerMessageType::Heartbeat;
    // The value under "payload"; absent when the message has none (or it is null).
    std::optional<Json> payload;
    // The peer the message comes from or is about; absent for server-only messages.
    std::optional<QString> src;

    // The longest peer id or connection id taken from the server; every id this program
    // registers or draws is far shorter.
    static constexpr qsizetype kMaxIdLength = 128;

    // Reads a decoded frame. None when it is not an object, when "type" is not one of the
    // protocol's texts, or when "src" is present but not text or longer than an id: such a frame
    // is not handled.
    static std::optional<ServerMessage> fromMap(const Json& map);

    // The payload's "connectionId" when the payload is an object holding it as text of at most
    // an id's length.
    std::optional<QString> connectionId() const;
    // The server's text of an ERROR ("msg" in the payload), cut to a message's length; empty
    // when there is none.
    QString errorText() const;
};

} // namespace peer_rtc
