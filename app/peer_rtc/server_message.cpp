/*
 * Turns a decoded JSON frame into a ServerMessage and reads single fields out of its payload on
 * request. The payload is stored without a look at its shape, so connectionId() and errorText()
 * each test it themselves before they read. The kind of a value is checked ahead of each typed
 * read, since such a read throws on a mismatch.
 */
#include "peer_rtc/server_message.h"

#include "base/outside_text.h"

namespace peer_rtc {

std::optional<ServerMessage> ServerMessage::fromMap(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    const auto type = map.find("type");
    if (type == map.end() || !type->is_string())
        return std::nullopt;
    const auto kind = serverMessageTypeFromWire(fromStd(type->get<std::string>()));
    if (!kind)
        return std::nullopt;
    ServerMessage message;
    message.type = *kind;
    if (const auto payload = map.find("payload"); payload != map.end() && !payload->is_null())
        message.payload = *payload;
    if (const auto src = map.find("src"); src != map.end() && !src->is_null()) {
        // The limit counts UTF-8 bytes, not characters: 65 two-byte letters make 130 and are
        // refused. An empty text passes.
        if (!src->is_string() || src->get_ref<const std::string&>().size() > size_t(kMaxIdLength))
            return std::nullopt;
        message.src = fromStd(src->get<std::string>());
    }
    return message;
}

std::optional<QString> ServerMessage::connectionId() const
{
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto id = payload->find("connectionId");
    if (id == payload->end() || !id->is_string()
        || id->get_ref<const std::string&>().size() > size_t(kMaxIdLength))
        return std::nullopt;
    return fromStd(id->get<std::string>());
}

QString ServerMessage::errorText() const
{
    if (!payload || !payload->is_object())
        return {};
    const auto text = payload->find("msg");
    if (text == payload->end() || !text->is_string())
        return {};
    return outside_text::cutUtf8(text->get_ref<const std::string&>(), outside_text::kMessageLength);
}

} // namespace peer_rtc
