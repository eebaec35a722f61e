#pragma once

#include "peer_rtc/signaling_settings.h"
#include "sync/timeout_scheduler.h"
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"
#include "sync/transport/registration_retry_schedule.h"

#include <chrono>
#include <memory>

class MeetingBook;

namespace peer_rtc {
class ConnectionFactory;
}

// What a PeerTransport works with besides its identity and the engine's callbacks. Tests
// shorten the waits and lower the transfer limit.
struct PeerTransportOptions {
    peer_rtc::SignalingSettings signaling = peer_rtc::SignalingSettings::defaults();
    // Makes the WebRTC connections; the real one when null.
    std::shared_ptr<peer_rtc::ConnectionFactory> connectionFactory;
    // The event loop's timer when null.
    TimeoutScheduler scheduler;
    // Pause between groups of sent chunks; the event loop's timer when null.
    ChunkedPayloadSender::Pause pause;
    // How long a registration may take to be confirmed.
    std::chrono::milliseconds registrationTimeout { 10'000 };
    // How long a challenge waits for the other device's proven answer before the sync ends
    // without anything sent to whoever holds its peer id.
    std::chrono::milliseconds challengeTimeout { 10'000 };
    // How long a new channel may take to prove who is on the other end.
    std::chrono::milliseconds authenticationTimeout { 10'000 };
    // How long a channel whose proof was refused stays open, nothing of it read, so that this
    // side's own proof, sent just before, still reaches the other end and tells it the same.
    std::chrono::milliseconds refusalGrace { 3'000 };
    // How long a connection may take, from the moment it is bound, to open and prove who is on
    // the other end: one that never opens is ended too.
    std::chrono::milliseconds bindTimeout { 20'000 };
    // The window in which a device's offers are counted at admission.
    std::chrono::milliseconds admissionWindow { 20'000 };
    // How long the registration a sync's challenge goes out from is kept at most; it is done as
    // soon as the sync's channel proved itself or the sync failed.
    std::chrono::milliseconds oneUseLifetime { 40'000 };
    // How long such a registration, done, stays on the server, hearing nothing, before it is
    // left: the server hands back to an id what it could not deliver for it within its expire
    // time (5 s, and up to 1 s more before it looks), and a note the other device sent before it
    // heard that the registration leaves arrives meanwhile; neither may reach the id's next
    // holder.
    std::chrono::milliseconds oneUseLinger { 8'000 };
    // After the server answered that our id is taken (it still holds a registration it has not
    // seen die), the registration is tried again once this has passed: the server's alive
    // time-out.
    std::chrono::milliseconds idTakenRetryDelay { 60'000 };
    // How a lasting registration the server lost is tried again, for as long as the transport
    // runs.
    RegistrationRetrySchedule retry;
    // Where this device and its paired devices meet. Without it the transport knows only the
    // old form "MW-<device id>", as builds before meeting ids did.
    std::shared_ptr<MeetingBook> meetings;
    // The largest decoded transfer accepted from a peer.
    qint64 maxTransferBytes = ChunkedBytesReceiver::kDefaultMaxBytes;
};
