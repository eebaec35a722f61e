#include "sync/pairing/pairing_wire_message.h"

#include "sync/pairing/pairing_format_error.h"

namespace {

void checkLength(const QString& value, const char* field)
{
    if (value.isEmpty() || value.size() > HelloMessage::kMaxFieldLength)
        throw PairingFormatError(
            QStringLiteral("Invalid hello: %1 must be 1 to 64 characters").arg(QLatin1String(field)));
}

QByteArray readNonce(const Json& json)
{
    const auto it = json.find("pairNonce");
    if (it == json.end() || !it->is_string())
        throw PairingFormatError(QStringLiteral("Invalid hello: missing pairNonce"));
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(it->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != HelloMessage::kNonceBytes)
        throw PairingFormatError(QStringLiteral("Invalid hello: pairNonce must be 32 bytes in base64"));
    return decoded.decoded;
}

} // namespace

Json HelloMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = "hello";
    json["peer"] = peer.toJson();
    json["pairNonce"] = pairNonce.toBase64().toStdString();
    return json;
}

Json ConfirmMessage::toJson() const
{
    return Json { { "type", "confirm" } };
}

Json RejectMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = "reject";
    json["reason"] = reason.toStdString();
    return json;
}

namespace PairingWire {

PairingWireMessage parse(const Json& json)
{
    const auto typeIt = json.is_object() ? json.find("type") : json.end();
    if (typeIt == json.end() || !typeIt->is_string())
        throw PairingFormatError(QStringLiteral("Pairing message without a text type"));
    const QString type = QString::fromStdString(typeIt->get<std::string>());
    if (type == QLatin1String("hello")) {
        const auto peerIt = json.find("peer");
        if (peerIt == json.end())
            throw PairingFormatError(QStringLiteral("Invalid hello: missing peer"));
        HelloMessage hello { PeerInfo::fromJson(*peerIt), {} };
        checkLength(hello.peer.deviceId, "deviceId");
        checkLength(hello.peer.deviceName, "deviceName");
        hello.pairNonce = readNonce(json);
        return hello;
    }
    if (type == QLatin1String("confirm"))
        return ConfirmMessage {};
    if (type == QLatin1String("reject")) {
        const auto reasonIt = json.find("reason");
        if (reasonIt == json.end() || reasonIt->is_null())
            return RejectMessage { RejectMessage::defaultReason() };
        if (!reasonIt->is_string())
            throw PairingFormatError(QStringLiteral("Reject reason is not text"));
        return RejectMessage { QString::fromStdString(reasonIt->get<std::string>()) };
    }
    throw PairingFormatError(QStringLiteral("Unknown pairing wire type: ") + type);
}

Json toJson(const PairingWireMessage& message)
{
    return std::visit([](const auto& m) { return m.toJson(); }, message);
}

} // namespace PairingWire
