#pragma once

#include <QString>

#include <optional>

namespace peer_rtc {

// The message types of the signalling protocol, each with the text it has under "type".
enum class ServerMessageType {
    Heartbeat, // "HEARTBEAT": client
    Candidate, // "CANDIDATE": both, an ICE candidate relayed to or from another peer
    Offer, // "OFFER": both, a connection offer relayed to or from another peer
    Answer, // "ANSWER": both, an answer relayed to or from another peer
    Open, // "OPEN": server, the id was registered
    Error, // "ERROR": server, its text in the payload's "msg"
    IdTaken, // "ID-TAKEN": server, another client holds the id
    InvalidKey, // "INVALID-KEY": server, the API key was refused
    Leave, // "LEAVE": server, the peer named in "src" has left
    Expire, // "EXPIRE": server, a message to the peer named in "src" could not be delivered
};

QString wireText(ServerMessageType type);
// The one type whose wire text equals the given text exactly, or none.
std::optional<ServerMessageType> serverMessageTypeFromWire(const QString& text);

} // namespace peer_rtc
