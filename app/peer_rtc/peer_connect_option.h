#pragma once

#include "core/json.h"
#include "peer_rtc/serialization_type.h"

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace peer_rtc {

// An offer payload that cannot be read: a field of the wrong JSON type, or a serialization
// that names neither kind.
class PeerConnectOptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options of one connection. Every field may be absent.
struct PeerConnectOption {
    std::optional<QString> connectionId;
    std::optional<QString> label;
    // Any JSON value; absent and null are the same.
    std::optional<Json> metadata;
    std::optional<SerializationType> serialization;
    std::optional<bool> reliable;
    // The offer's content for an answering connection.
    std::shared_ptr<const PeerConnectOption> payload;
    // True for the side that makes the offer.
    std::optional<bool> originator;
    // The remote session description: {"sdp": text, "type": text}.
    std::optional<Json> sdp;

    // Reads an offer payload: "label", "metadata", "serialization", "reliable", "sdp",
    // "payload" (recursively) and "originator"; "connectionId" is not read. Absent and null
    // fields stay absent. Throws PeerConnectOptionError for a field of the wrong type or an
    // unknown serialization.
    static PeerConnectOption fromMap(const Json& map);
};

} // namespace peer_rtc
