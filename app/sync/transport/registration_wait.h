#pragma once

#include "sync/timeout_scheduler.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

class QObject;

namespace peer_rtc {
class Peer;
}

// What the signalling server said to a Peer's registration.
enum class RegistrationOutcome {
    confirmed,
    // Someone else holds the id.
    taken,
    // The server refused it otherwise or went away, or the time ran out.
    failed,
};

// The server's word on `peer`'s registration at `peerId`, waited for at most `limit` (by
// `scheduler`); listens through `context`. A Peer that goes meanwhile ends the wait as failed.
QCoro::Task<RegistrationOutcome> awaitRegistration(peer_rtc::Peer& peer, QString peerId, QObject* context,
    TimeoutScheduler scheduler, std::chrono::milliseconds limit);

// What a Peer reports when the server refuses `peerId` as taken.
QString registrationTakenText(const QString& peerId);
