/*
 * Converts a SerializationType to its wire text and back; reading matches exactly and by case, so
 * "JSON" gives none rather than a default.
 */
#include "peer_rtc/serialization_type.h"

namespace peer_rtc {

QString wireText(SerializationType type)
{
    return type == SerializationType::Binary ? QStringLiteral("binary") : QStringLiteral("json");
}

std::optional<SerializationType> serializationTypeFromWire(const QString& text)
{
    if (text == QLatin1String("binary"))
        return SerializationType::Binary;
    if (text == QLatin1String("json"))
        return SerializationType::JSON;
    return std::nullopt;
}

} // namespace peer_rtc
