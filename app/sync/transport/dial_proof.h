#pragma once

#include "base/json.h"
#include "sync/timeout_scheduler.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The challenge and answer two paired devices trade through the signalling server before a
// sync's offer (challenge_messages): nothing revealing an address goes to a peer id before the
// one holding it proved the pair secret for this sync, either way. Whoever asks sends a
// challenge to every peer id the device may be at; the device proves itself in its answer (and
// says whether it syncs now), and the asker proves itself in return. Only the asker dials, at
// once, the registration that answered, right after its proof: the offer follows the answer on
// the spot, so whoever holds that id now is the one that just proved itself, and the asked
// device lets in one offer from exactly the registration whose proof it just checked. When the
// asked device is the one of the two that dials, it is told it was asked, and challenges the
// asker in turn before its offer. The asked device finds the pairing by the challenge's tag,
// so a device that moved to a peer id the other does not know yet is still recognised.
//
// Kept bounded: challenges are read a few times per window from one source, open answers and
// tickets are few and short-lived, and every field has a fixed size checked before decoding.
class DialProof : public QObject {
    Q_OBJECT
public:
    // Why none of a device's challenges led anywhere.
    enum class Outcome {
        // It answered, proven, that it does not sync now.
        paused,
        // The server said nobody holds any of the peer ids asked at.
        offline,
        // Somebody holds one and did not prove itself: an earlier build, which knows no
        // challenge and does not answer in time, or someone else on the device's id. An answer
        // without the pair secret (one saying it knows no such pairing among them) counts as no
        // answer: anyone holding one of the ids may send it, so it tells nothing of the device.
        silent,
    };

    // Where a proven device is met: this device's registration and the other's peer id.
    struct Meeting {
        QString at;
        QString remote;
        bool operator==(const Meeting&) const = default;
    };

    struct Hooks {
        // The paired devices, as far as a challenge's tag is looked up among them.
        std::function<QCoro::Task<QStringList>()> pairedDevices;
        // The secret of a paired device; empty when none is kept.
        std::function<QByteArray(QString deviceId)> pairSecret;
        // This device does not sync now: a proven challenge is answered so.
        std::function<bool()> paused;
        // Sends a note from this device's registration `from` to `to`.
        std::function<void(QString from, QString to, Json payload)> send;
        // The device proved itself in answer to this device's challenge and syncs now; this
        // device's proof has gone out to it, and an offer to it may follow at once.
        std::function<void(QString deviceId, Meeting meeting)> answered;
        // The device proved itself in answer to its own challenge: its offer, if it dials, is
        // let in; otherwise it asks to be dialled.
        std::function<void(QString deviceId, Meeting meeting)> asked;
        std::function<void(QString deviceId, Outcome outcome)> failed;
    };

    struct Options {
        // The event loop's timer when null.
        TimeoutScheduler scheduler;
        // How long a challenge waits for its answer.
        std::chrono::milliseconds answerWait { 10'000 };
        // How long an answer waits for the asker's proof, and the window in which one
        // source's challenges are counted.
        std::chrono::milliseconds window { 20'000 };
        // How long a proof lets in the offer that follows it.
        std::chrono::milliseconds offerWait { 10'000 };
    };

    // A paired device challenges every id this one may be at (up to three) in each sync it
    // asks for or dials, and its user may press sync every few seconds on either device: the
    // bound is well above that, so only a flood meets it.
    static constexpr int kMaxChallengesPerSource = 32;
    static constexpr int kMaxOpenAnswers = 64;
    static constexpr int kMaxTickets = 16;
    static constexpr int kMaxPairedLookedUp = 64;

    DialProof(QString ownDeviceId, Hooks hooks, Options options, QObject* parent = nullptr);

    // Challenges the device at each of `targets`, from this device's registration `from`; its
    // earlier challenges are forgotten.
    void challenge(const QString& deviceId, const QString& from, const QStringList& targets);
    // Forgets the device's open challenges without a word.
    void cancel(const QString& deviceId);
    bool isChallenging(const QString& deviceId) const;

    // A note the server relayed to this device's registration `at`.
    void onNote(const QString& at, const QString& src, const Json& payload);
    // The server could not deliver to `src` what went there from `at`.
    void onExpired(const QString& at, const QString& src);

    // The device an offer from `src` to this device's registration `at` comes from, when that
    // registration proved itself a moment ago, in answer to this device's answer; each proof
    // lets one offer in.
    std::optional<QString> admit(const QString& at, const QString& src);
    // Forgets everything.
    void clear();

    // Kept right now, for tests.
    int openAnswerCount() const { return int(answers_.size()); }
    int ticketCount() const { return int(admissions_.size()); }

private:
    struct Asking {
        quint64 id = 0;
        QString deviceId;
        QString from;
        QString target;
        QByteArray nonce;
        enum class State { waiting, expired, silent } state = State::waiting;
    };
    struct OpenAnswer {
        quint64 id = 0;
        QString at;
        QString src;
        QString deviceId;
        QByteArray challenge;
        QByteArray nonce;
    };
    struct Admission {
        quint64 id = 0;
        QString at;
        QString src;
        QString deviceId;
    };

    QCoro::Task<void> onChallenge(QString at, QString src, Json payload);
    void onAnswer(const QString& at, const QString& src, const Json& payload);
    void onProof(const QString& at, const QString& src, const Json& payload);
    // Ends the device's challenges with a report once none is waiting any more.
    void settle(const QString& deviceId);
    void ticket(const QString& deviceId, const Meeting& meeting);
    bool countChallenge(const QString& src);
    quint64 next() { return ++lastId_; }

    QString ownDeviceId_;
    Hooks hooks_;
    Options options_;
    std::vector<Asking> asking_;
    std::vector<OpenAnswer> answers_;
    std::vector<Admission> admissions_;
    // Challenges read per source in the current window.
    QHash<QString, int> perSource_;
    quint64 lastId_ = 0;
};
