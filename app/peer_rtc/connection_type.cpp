/*
 * Maps the two connection kinds to their wire words and back; matching is exact, so "Data" or an
 * empty text gives none.
 */
#include "peer_rtc/connection_type.h"

namespace peer_rtc {

QString wireText(ConnectionType type)
{
    return type == ConnectionType::Data ? QStringLiteral("data") : QStringLiteral("media");
}

std::optional<ConnectionType> connectionTypeFromWire(const QString& text)
{
    if (text == QLatin1String("data"))
        return ConnectionType::Data;
    if (text == QLatin1String("media"))
        return ConnectionType::Media;
    return std::nullopt;
}

} // namespace peer_rtc
