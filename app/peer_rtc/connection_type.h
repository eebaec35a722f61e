#pragma once

#include <QString>

#include <optional>

namespace peer_rtc {

// The kind of a connection, as its offer names it under "type".
enum class ConnectionType { Data, Media };

QString wireText(ConnectionType type);
std::optional<ConnectionType> connectionTypeFromWire(const QString& text);

} // namespace peer_rtc
