#pragma once

#include <QString>

#include <optional>

namespace peer_rtc {

// How a data connection encodes what it sends. Only JSON is ever used by this program.
enum class SerializationType { Binary, JSON };

QString wireText(SerializationType type);
std::optional<SerializationType> serializationTypeFromWire(const QString& text);

} // namespace peer_rtc
