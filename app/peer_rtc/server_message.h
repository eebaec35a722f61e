#pragma once

#include "core/json.h"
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

    // Reads a decoded frame. None when it is not an object, when "type" is not one of the
    // protocol's texts, or when "src" is present but not text: such a frame is not handled.
    static std::optional<ServerMessage> fromMap(const Json& map);

    // The payload's "connectionId" when the payload is an object holding it as text.
    std::optional<QString> connectionId() const;
};

} // namespace peer_rtc
