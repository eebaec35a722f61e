#pragma once

#include <QString>

// Author of a chat message. Stored and sent by its wire name, which equals the value name.
enum class MessageRole { user, assistant, system };

namespace MessageRoleX {
// The role whose wire name equals `wire` exactly (case-sensitive); anything else throws
// RecordFormatError "Unknown message role: " followed by the text.
MessageRole fromWire(const QString& wire);
QString wireName(MessageRole role);
} // namespace MessageRoleX

// "MessageRole." followed by the value name.
QString toString(MessageRole role);
