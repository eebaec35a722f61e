/*
 * Turns pairing messages into JSON and back. Each struct writes its own "type" text, and parse()
 * reads that text first to decide which fields to look for and how to check them. The checks run
 * on reading only; toJson() writes the fields as they are. Nothing is remembered between calls, so
 * whether a message comes at the right moment is for the caller to judge.
 */
#include "sync/pairing/pairing_wire_message.h"

#include "base/outside_text.h"
#include "sync/meeting_book.h"
#include "sync/pairing/pairing_format_error.h"

namespace {

// The size counts UTF-16 units, so a character such as an emoji takes two of the 64.
void checkLength(const QString& value, const char* field)
{
    if (value.isEmpty() || value.size() > HelloMessage::kMaxFieldLength)
        throw PairingFormatError(
            QStringLiteral("Invalid hello: %1 must be 1 to 64 characters").arg(QLatin1String(field)));
}

// 32 bytes in standard base64 under `key`.
QByteArray readBytes(const Json& json, const char* message, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw PairingFormatError(
            QStringLiteral("Invalid %1: missing %2").arg(QLatin1String(message), QLatin1String(key)));
    // With this option a stray character fails the decoding instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(it->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
    // Valid base64 can still have the wrong size: "AAAA" decodes to 3 bytes and is refused here.
    if (!decoded || decoded.decoded.size() != HelloMessage::kNonceBytes)
        throw PairingFormatError(QStringLiteral("Invalid %1: %2 must be 32 bytes in base64")
                                     .arg(QLatin1String(message), QLatin1String(key)));
    return decoded.decoded;
}

} // namespace

Json CommitMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = "commit";
    json["pairCommit"] = pairCommit.toBase64().toStdString();
    return json;
}

Json HelloMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = "hello";
    json["peer"] = peer.toJson();
    json["pairNonce"] = pairNonce.toBase64().toStdString();
    // Written only when true, since parse() reads a missing key as false.
    if (meetsAfterConfirm)
        json["meetsAfterConfirm"] = true;
    return json;
}

Json ConfirmMessage::toJson() const
{
    Json json { { "type", "confirm" } };
    // An empty id has to be left out: parse() accepts a missing one but refuses an empty string.
    if (!meetingId.isEmpty())
        json["meetingId"] = meetingId.toStdString();
    return json;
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
    // Anything but an object counts as having no type, so the lookups further down can rely on an
    // object.
    const auto typeIt = json.is_object() ? json.find("type") : json.end();
    if (typeIt == json.end() || !typeIt->is_string())
        throw PairingFormatError(QStringLiteral("Pairing message without a text type"));
    // Cut before use because an unknown type is repeated in the error text at the end.
    const QString type
        = outside_text::cutUtf8(typeIt->get_ref<const std::string&>(), outside_text::kNameLength);
    if (type == QLatin1String("hello")) {
        const auto peerIt = json.find("peer");
        if (peerIt == json.end())
            throw PairingFormatError(QStringLiteral("Invalid hello: missing peer"));
        HelloMessage hello { PeerInfo::fromJson(*peerIt), {} };
        checkLength(hello.peer.deviceId, "deviceId");
        checkLength(hello.peer.deviceName, "deviceName");
        hello.pairNonce = readBytes(json, "hello", "pairNonce");
        const auto after = json.find("meetsAfterConfirm");
        // Only the JSON boolean true counts; 1 or "true" gives false without an error.
        hello.meetsAfterConfirm = after != json.end() && *after == true;
        return hello;
    }
    if (type == QLatin1String("commit"))
        return CommitMessage { readBytes(json, "commit", "pairCommit") };
    if (type == QLatin1String("confirm")) {
        const auto idIt = json.find("meetingId");
        // A confirm without an id is valid and yields an empty meetingId.
        if (idIt == json.end() || idIt->is_null())
            return ConfirmMessage {};
        // Checked for its length before it becomes text.
        if (!idIt->is_string() || idIt->get_ref<const std::string&>().size() != 32
            || !MeetingBook::isMeetingId(QString::fromStdString(idIt->get<std::string>())))
            throw PairingFormatError(
                QStringLiteral("Invalid confirm: meetingId must be 32 hexadecimal digits"));
        return ConfirmMessage { QString::fromStdString(idIt->get<std::string>()) };
    }
    if (type == QLatin1String("reject")) {
        const auto reasonIt = json.find("reason");
        // A missing reason does not void the refusal, it gets the default text; a reason of
        // another type throws.
        if (reasonIt == json.end() || reasonIt->is_null())
            return RejectMessage { RejectMessage::defaultReason() };
        if (!reasonIt->is_string())
            throw PairingFormatError(QStringLiteral("Reject reason is not text"));
        // Shown on the card as it stands, so held to a message's length here.
        return RejectMessage { outside_text::cutUtf8(
            reasonIt->get_ref<const std::string&>(), outside_text::kMessageLength) };
    }
    throw PairingFormatError(QStringLiteral("Unknown pairing wire type: ") + type);
}

Json toJson(const PairingWireMessage& message)
{
    // Every kind in the variant needs a toJson() or this does not compile; parse() has no such
    // guard, and a kind without a branch there ends in its last throw.
    return std::visit([](const auto& m) { return m.toJson(); }, message);
}

} // namespace PairingWire
