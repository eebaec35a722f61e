/*
 * Turns an untyped JSON offer into a PeerConnectOption. The public entry point starts a recursive
 * reader at depth 0, which fetches typed fields through one checking lookup and calls itself for a
 * nested payload. A problem at any level throws, so a caller never gets a half-read offer.
 */
#include "peer_rtc/peer_connect_option.h"

#include <string>

namespace peer_rtc {

namespace {

// The member's value when present and not null; throws when it has another JSON kind.
const Json* member(const Json& map, const char* name, Json::value_t kind)
{
    const auto it = map.find(name);
    if (it == map.end() || it->is_null())
        return nullptr;
    // Kinds must match exactly and nothing is converted: "reliable": "true" is a string, so it
    // throws instead of counting as true.
    if (it->type() != kind)
        throw PeerConnectOptionError(std::string("Offer field \"") + name + "\" has the wrong type");
    // Points into `map`, so the result is usable only while that JSON value lives unchanged.
    return &*it;
}

QString textOf(const Json& value)
{
    return fromStd(value.get<std::string>());
}

// Offers nest one level; anything much deeper is not from a real client and would only cost
// stack.
constexpr int kMaxNesting = 8;

PeerConnectOption read(const Json& map, int depth);

} // namespace

PeerConnectOption PeerConnectOption::fromMap(const Json& map)
{
    return read(map, 0);
}

namespace {

PeerConnectOption read(const Json& map, int depth)
{
    // The outermost offer has depth 0, so eight payloads nested inside it still pass and the ninth
    // throws.
    if (depth > kMaxNesting)
        throw PeerConnectOptionError("Offer payload is nested too deeply");
    if (!map.is_object())
        throw PeerConnectOptionError("Offer payload is not an object");
    PeerConnectOption option;
    if (const Json* label = member(map, "label", Json::value_t::string))
        option.label = textOf(*label);
    // Looked up directly because member() would insist on a single JSON kind.
    if (const auto metadata = map.find("metadata"); metadata != map.end() && !metadata->is_null())
        option.metadata = *metadata;
    if (const Json* serialization = member(map, "serialization", Json::value_t::string)) {
        option.serialization = serializationTypeFromWire(textOf(*serialization));
        if (!option.serialization)
            throw PeerConnectOptionError("Unknown serialization: " + serialization->get<std::string>());
    }
    if (const Json* reliable = member(map, "reliable", Json::value_t::boolean))
        option.reliable = reliable->get<bool>();
    if (const Json* sdp = member(map, "sdp", Json::value_t::object))
        option.sdp = *sdp;
    if (const Json* payload = member(map, "payload", Json::value_t::object))
        option.payload = std::make_shared<const PeerConnectOption>(read(*payload, depth + 1));
    if (const Json* originator = member(map, "originator", Json::value_t::boolean))
        option.originator = originator->get<bool>();
    return option;
}

} // namespace

} // namespace peer_rtc
