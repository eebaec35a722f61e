#include "sync/pairing/peer_info.h"

#include "base/outside_text.h"
#include "sync/pairing/pairing_format_error.h"

namespace {

QString textMember(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw PairingFormatError(QStringLiteral("Missing text \"%1\" in peer info").arg(QLatin1String(key)));
    // Cut where it is read: a name over its length is refused by the hello's check, and a
    // megabyte of it is never decoded.
    return outside_text::cutUtf8(it->get_ref<const std::string&>(), outside_text::kNameLength);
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
