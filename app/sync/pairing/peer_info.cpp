#include "sync/pairing/peer_info.h"

#include "sync/pairing/pairing_format_error.h"

namespace {

QString textMember(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw PairingFormatError(QStringLiteral("Missing text \"%1\" in peer info").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Json PeerInfo::toJson() const
{
    Json json = Json::object();
    json["deviceId"] = deviceId.toStdString();
    json["deviceName"] = deviceName.toStdString();
    return json;
}

PeerInfo PeerInfo::fromJson(const Json& json)
{
    if (!json.is_object())
        throw PairingFormatError(QStringLiteral("Peer info is not an object"));
    return PeerInfo { textMember(json, "deviceId"), textMember(json, "deviceName") };
}
