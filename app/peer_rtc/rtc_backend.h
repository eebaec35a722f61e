#pragma once

#include "base/json.h"
#include "peer_rtc/rtc_settings.h"

#include <QString>

class QLibrary;

#include <chrono>
#include <memory>

namespace peer_rtc {

class RtcPeerConnection;

// The WebRTC module ("webrtc.so" beside this library): loaded once, on the first peer
// connection, and kept for the life of the process (its threads may still be ending
// connections).
class RtcBackend {
public:
    using CreateFunction
        = RtcPeerConnection* (*)(const Json* iceConfig, const RtcSettings* settings, QString* error);
    using WaitFunction = bool (*)(qint64 limitMs);

    // The loaded module, or null with why it could not be loaded in `error`.
    static RtcBackend* load(QString* error);
    // The module when some earlier call loaded it; never loads it.
    static RtcBackend* loaded();

    std::unique_ptr<RtcPeerConnection> create(
        const Json& iceConfig, const RtcSettings& settings, QString* error);
    bool waitForTeardowns(std::chrono::milliseconds limit);
    // Closes every connection still open and waits until every pipeline has ended; then
    // GStreamer's idle threads end too; all of it within `limit`. False when some pipeline had
    // not ended or some task of GStreamer's still ran at the limit.
    bool finishAll(std::chrono::milliseconds limit);

    ~RtcBackend();

private:
    RtcBackend(
        CreateFunction create, WaitFunction wait, WaitFunction finish, std::unique_ptr<QLibrary> library);

    CreateFunction create_;
    WaitFunction wait_;
    WaitFunction finish_;
    std::unique_ptr<QLibrary> library_;
};

} // namespace peer_rtc
