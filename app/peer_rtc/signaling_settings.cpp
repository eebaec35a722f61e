/*
 * Builds the signalling settings from stored preferences laid over the built-in defaults, and
 * turns the STUN hosts into the ICE configuration. Each stored value is checked on its own, so one
 * bad value leaves its default in place without touching the others. The STUN hosts count as a
 * single value.
 */
#include "peer_rtc/signaling_settings.h"

#include "platform/shared_preferences.h"

#include <QRegularExpression>

namespace peer_rtc {

namespace {

// A host name or IPv4 address and nothing more: the value becomes part of a URL, so "/", "@",
// ":", "?" or "#" must never let it point elsewhere.
bool isPlainHost(const QString& host)
{
    // One letter or digit, then at most 252 more characters, so 253 in all; an empty host fails.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252})$"));
    return pattern.match(host).hasMatch();
}

bool isPlainPath(const QString& path)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9/._~-]{0,200}$"));
    return pattern.match(path).hasMatch();
}

// None makes read() keep the default hosts, while an empty list is a valid answer and turns STUN
// off.
std::optional<QStringList> readStunHosts(const SharedPreferences& prefs)
{
    std::optional<QStringList> hosts = prefs.getStringList(SignalingSettings::stunHostsKey());
    if (!hosts) {
        // Also accepted: the list written as JSON text.
        const auto text = prefs.getString(SignalingSettings::stunHostsKey());
        if (!text)
            return std::nullopt;
        try {
            const Json parsed = jsonParse(*text);
            if (!parsed.is_array())
                return std::nullopt;
            QStringList list;
            for (const Json& item : parsed) {
                if (!item.is_string())
                    return std::nullopt;
                list << fromStd(item.get<std::string>());
            }
            hosts = list;
        } catch (const JsonParseError&) {
            return std::nullopt;
        }
    }
    // One bad host refuses the whole list, even a fifth one that the cut to four would have
    // removed.
    for (const QString& host : *hosts) {
        if (!isPlainHost(host))
            return std::nullopt;
    }
    return hosts->mid(0, 4);
}

} // namespace

SignalingSettings SignalingSettings::defaults()
{
    SignalingSettings settings;
    settings.host = QStringLiteral("0.peerjs.com");
    settings.port = 443;
    settings.path = QStringLiteral("/");
    settings.key = QStringLiteral("peerjs");
    settings.stunHosts = { QStringLiteral("stun.cloudflare.com"), QStringLiteral("global.stun.twilio.com"),
        QStringLiteral("stun.nextcloud.com"), QStringLiteral("stun.l.google.com") };
    return settings;
}

SignalingSettings SignalingSettings::read(const SharedPreferences& prefs)
{
    SignalingSettings settings = defaults();
    if (const auto host = prefs.getString(hostKey()); host && isPlainHost(*host))
        settings.host = *host;
    // The range is checked before the cast to int: 0 or 65536 leaves 443 in place.
    if (const auto port = prefs.getInt(portKey()); port && *port > 0 && *port <= 65535)
        settings.port = int(*port);
    if (const auto path = prefs.getString(pathKey()); path && isPlainPath(*path))
        settings.path = *path;
    // Needs no character check as host and path do: Socket percent-encodes the key when it builds
    // the URL.
    if (const auto key = prefs.getString(apiKeyKey()); key && !key->isEmpty() && key->size() <= 200)
        settings.key = *key;
    if (const auto hosts = readStunHosts(prefs))
        settings.stunHosts = *hosts;
    return settings;
}

Json SignalingSettings::iceConfig() const
{
    Json servers = Json::array();
    for (int i = 0; i < stunHosts.size() && i < 4; ++i) {
        // The port follows the position, not the host: the fourth default becomes
        // "stun:stun.l.google.com:19302", but the same host stored first would be asked on 3478.
        const int port = i < 3 ? 3478 : 19302;
        servers.push_back(Json { { "urls", QStringLiteral("stun:%1:%2").arg(stunHosts.at(i)).arg(port) } });
    }
    return Json {
        { "iceServers", servers },
        { "sdpSemantics", "unified-plan" },
        { "iceCandidatePoolSize", 0 },
    };
}

} // namespace peer_rtc
