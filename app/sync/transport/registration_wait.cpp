/*
 * Turns a Peer's signals and a time limit into one awaited result. The signal handlers and the
 * timer share an outcome and a flag on the heap; each ending other than a confirmed registration
 * reads the flag, which tells an id that is taken from other failures.
 */
#include "sync/transport/registration_wait.h"

#include "peer_rtc/peer.h"
#include "sync/one_shot_wait.h"

#include <QObject>

#include <memory>

// Compared letter for letter with the Peer's error text below, so this wording must stay the same
// as the one the Peer reports.
QString registrationTakenText(const QString& peerId)
{
    return QStringLiteral("ID ") + peerId + QStringLiteral(" is taken");
}

QCoro::Task<RegistrationOutcome> awaitRegistration(peer_rtc::Peer& peer, QString peerId, QObject* context,
    TimeoutScheduler scheduler, std::chrono::milliseconds limit)
{
    const auto outcome = std::make_shared<OneShotWait<RegistrationOutcome>>();
    // Told before the Peer disconnects: the refusal comes first.
    const auto taken = std::make_shared<bool>(false);
    QObject::connect(&peer, &peer_rtc::Peer::open, context,
        [outcome] { outcome->finish(RegistrationOutcome::confirmed); });
    QObject::connect(&peer, &peer_rtc::Peer::disconnected, context, [outcome, taken] {
        outcome->finish(*taken ? RegistrationOutcome::taken : RegistrationOutcome::failed);
    });
    // Only notes the refusal; an error alone does not end the wait.
    QObject::connect(&peer, &peer_rtc::Peer::error, context,
        [taken, text = registrationTakenText(peerId)](const QString& message) {
            if (message == text)
                *taken = true;
        });
    QObject::connect(&peer, &QObject::destroyed, context, [outcome, taken] {
        outcome->finish(*taken ? RegistrationOutcome::taken : RegistrationOutcome::failed);
    });
    // Weak, so that a timer still pending does not itself keep the wait alive.
    const std::weak_ptr<OneShotWait<RegistrationOutcome>> weak = outcome;
    scheduler(limit, [weak, taken] {
        if (const auto wait = weak.lock())
            wait->finish(*taken ? RegistrationOutcome::taken : RegistrationOutcome::failed);
    });
    auto waiting = OneShotWait<RegistrationOutcome>::Awaiter { outcome };
    co_return co_await waiting;
}
