#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

class SharedPreferences;

namespace peer_rtc {

// Where the signalling server and the STUN servers are. Stored as preferences that no screen
// shows (tests point them at local servers); anything missing, of the wrong kind or unusable
// reads as the default: the public PeerJS-protocol server and well-known public STUN servers.
struct SignalingSettings {
    QString host;
    int port = 443;
    QString path;
    QString key;
    // Up to four STUN host names: the first three are asked on port 3478, the fourth on 19302.
    // Empty: no STUN server.
    QStringList stunHosts;

    static SignalingSettings defaults();
    static SignalingSettings read(const SharedPreferences& prefs);

    static QString hostKey() { return QStringLiteral("morrowick.signaling.host"); }
    static QString portKey() { return QStringLiteral("morrowick.signaling.port"); }
    static QString pathKey() { return QStringLiteral("morrowick.signaling.path"); }
    static QString apiKeyKey() { return QStringLiteral("morrowick.signaling.key"); }
    static QString stunHostsKey() { return QStringLiteral("morrowick.stun.hosts"); }

    // The ICE configuration of every peer connection:
    // {"iceServers": [{"urls": "stun:<host>:<port>"}, ...], "sdpSemantics": "unified-plan",
    //  "iceCandidatePoolSize": 0}.
    Json iceConfig() const;
};

} // namespace peer_rtc
