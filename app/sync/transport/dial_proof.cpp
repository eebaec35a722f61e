#include "sync/transport/dial_proof.h"

#include "sync/meeting_book.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/transport/challenge_messages.h"

#include <QPointer>

#include <algorithm>

using namespace challenge_messages;

DialProof::DialProof(QString ownDeviceId, Hooks hooks, Options options, QObject* parent)
    : QObject(parent)
    , ownDeviceId_(std::move(ownDeviceId))
    , hooks_(std::move(hooks))
    , options_(std::move(options))
{
    if (!options_.scheduler)
        options_.scheduler = qtTimeoutScheduler(this);
}

void DialProof::challenge(const QString& deviceId, const QString& from, const QStringList& targets)
{
    cancel(deviceId);
    const QByteArray secret = hooks_.pairSecret ? hooks_.pairSecret(deviceId) : QByteArray();
    if (secret.isEmpty() || from.isEmpty() || targets.isEmpty())
        return;
    std::vector<Asking> sent;
    for (const QString& target : targets) {
        if (target.isEmpty() || target == from)
            continue;
        Asking asking;
        asking.id = next();
        asking.deviceId = deviceId;
        asking.from = from;
        asking.target = target;
        asking.nonce = freshNonce();
        sent.push_back(asking);
    }
    if (sent.empty())
        return;
    for (const Asking& asking : sent)
        asking_.push_back(asking);
    const QPointer<DialProof> self(this);
    for (const Asking& asking : sent) {
        const Ends ends { ownDeviceId_, deviceId, from, asking.target };
        const Challenge note { asking.nonce, Challenge::tagOf(secret, ends, asking.nonce) };
        // Without an answer in time, whoever holds the id is not the device (or knows no
        // challenge): the sync ends rather than send it anything more.
        options_.scheduler(options_.answerWait, [self, id = asking.id, deviceId] {
            if (!self)
                return;
            const auto it = std::find_if(self->asking_.begin(), self->asking_.end(),
                [id](const Asking& held) { return held.id == id; });
            if (it == self->asking_.end() || it->state != Asking::State::waiting)
                return;
            it->state = Asking::State::silent;
            self->settle(deviceId);
        });
        if (hooks_.send)
            hooks_.send(from, asking.target, note.toPayload());
        if (!self)
            return;
    }
}

void DialProof::cancel(const QString& deviceId)
{
    std::erase_if(asking_, [&deviceId](const Asking& asking) { return asking.deviceId == deviceId; });
}

bool DialProof::isChallenging(const QString& deviceId) const
{
    return std::any_of(asking_.begin(), asking_.end(),
        [&deviceId](const Asking& asking) { return asking.deviceId == deviceId; });
}

void DialProof::clear()
{
    asking_.clear();
    answers_.clear();
    admissions_.clear();
    perSource_.clear();
}

void DialProof::onNote(const QString& at, const QString& src, const Json& payload)
{
    const std::optional<QString> type = noteType(payload);
    if (!type || src.isEmpty() || at.isEmpty() || src == at)
        return;
    if (*type == QLatin1String(kChallengeType)) {
        // Counted before anything of it is read: a source's flood costs a few reads per window.
        if (!countChallenge(src))
            return;
        auto reading = onChallenge(at, src, payload);
        Q_UNUSED(reading);
    } else if (*type == QLatin1String(kAnswerType)) {
        onAnswer(at, src, payload);
    } else {
        onProof(at, src, payload);
    }
}

bool DialProof::countChallenge(const QString& src)
{
    int& count = perSource_[src];
    if (count >= kMaxChallengesPerSource)
        return false;
    ++count;
    const QPointer<DialProof> self(this);
    options_.scheduler(options_.window, [self, src] {
        if (!self)
            return;
        const auto it = self->perSource_.find(src);
        if (it != self->perSource_.end() && --it.value() <= 0)
            self->perSource_.erase(it);
    });
    return true;
}

QCoro::Task<void> DialProof::onChallenge(QString at, QString src, Json payload)
{
    const std::optional<Challenge> challenge = Challenge::fromPayload(payload);
    if (!challenge || !hooks_.pairedDevices || !hooks_.pairSecret)
        co_return;
    const QPointer<DialProof> self(this);
    QStringList devices;
    try {
        auto listing = hooks_.pairedDevices();
        devices = co_await std::move(listing);
    } catch (const std::exception&) {
        // A paired list that cannot be read knows nobody.
        co_return;
    }
    if (!self)
        co_return;
    // The tag says which pairing the challenge is of; nothing else in it names a device.
    std::optional<QString> deviceId;
    QByteArray secret;
    for (const QString& candidate : devices.mid(0, kMaxPairedLookedUp)) {
        const QByteArray held = hooks_.pairSecret(candidate);
        if (held.isEmpty() || candidate == ownDeviceId_)
            continue;
        const Ends ends { candidate, ownDeviceId_, src, at };
        if (sameProof(challenge->tag, Challenge::tagOf(held, ends, challenge->nonce))) {
            deviceId = candidate;
            secret = held;
            break;
        }
    }
    if (!deviceId) {
        // A tag none of ours matches: the two hold different secrets (one of them paired again),
        // and the asker stops waiting here at once. Where it asks from says nothing (a device asks from a
        // registration of that sync's own), so whoever asks hears it; it learns only that the id
        // it wrote to is held, and a source's challenges are read a few times per window.
        if (hooks_.send)
            hooks_.send(at, src, Answer::unknown(challenge->nonce).toPayload());
        co_return;
    }
    // A device speaks from its meeting id, or from its own old form; any other id is nobody's.
    if (!MeetingBook::meetingIdFromPeer(src) && src != PairingCodeGenerator::stablePeerId(*deviceId))
        co_return;
    const bool paused = hooks_.paused && hooks_.paused();
    Answer answer;
    answer.challenge = challenge->nonce;
    answer.nonce = freshNonce();
    answer.state = paused ? Answer::State::paused : Answer::State::sync;
    answer.proof = Answer::proofOf(
        secret, Ends { ownDeviceId_, *deviceId, at, src }, answer.challenge, answer.nonce, answer.state);
    if (!paused) {
        // The asker's proof is awaited for a while; a flood of good challenges (replayed ones)
        // pushes out the oldest.
        if (int(answers_.size()) >= kMaxOpenAnswers)
            answers_.erase(answers_.begin());
        OpenAnswer open { next(), at, src, *deviceId, answer.challenge, answer.nonce };
        answers_.push_back(open);
        options_.scheduler(options_.window, [self, id = open.id] {
            if (self)
                std::erase_if(self->answers_, [id](const OpenAnswer& held) { return held.id == id; });
        });
    }
    if (hooks_.send)
        hooks_.send(at, src, answer.toPayload());
}

void DialProof::onAnswer(const QString& at, const QString& src, const Json& payload)
{
    const std::optional<Answer> answer = Answer::fromPayload(payload);
    if (!answer)
        return;
    const auto it = std::find_if(asking_.begin(), asking_.end(), [&](const Asking& asking) {
        return asking.state == Asking::State::waiting && asking.from == at && asking.target == src
            && asking.nonce == answer->challenge;
    });
    if (it == asking_.end())
        return;
    const QString deviceId = it->deviceId;
    const QByteArray challengeNonce = it->nonce;
    const QByteArray secret = hooks_.pairSecret ? hooks_.pairSecret(deviceId) : QByteArray();
    const QByteArray expected = secret.isEmpty() || answer->state == Answer::State::unknown
        ? QByteArray()
        : Answer::proofOf(
            secret, Ends { deviceId, ownDeviceId_, src, at }, challengeNonce, answer->nonce, answer->state);
    if (!sameProof(answer->proof, expected)) {
        // Whoever holds that id did not prove the pair secret, whatever it says: as silent as one
        // that never answers, so what the user is told never rests on it (a stranger on an id the
        // device left could otherwise say the pairing failed). The device may still answer at
        // another of the ids asked at.
        it->state = Asking::State::silent;
        settle(deviceId);
        return;
    }
    cancel(deviceId);
    if (answer->state == Answer::State::paused) {
        if (hooks_.failed)
            hooks_.failed(deviceId, Outcome::paused);
        return;
    }
    const Meeting meeting { at, src };
    const Proof proof { answer->nonce,
        Proof::proofOf(secret, Ends { ownDeviceId_, deviceId, at, src }, answer->nonce, challengeNonce) };
    const QPointer<DialProof> self(this);
    if (hooks_.send)
        hooks_.send(at, src, proof.toPayload());
    if (self && hooks_.answered)
        hooks_.answered(deviceId, meeting);
}

void DialProof::onProof(const QString& at, const QString& src, const Json& payload)
{
    const std::optional<Proof> proof = Proof::fromPayload(payload);
    if (!proof)
        return;
    const auto it = std::find_if(answers_.begin(), answers_.end(), [&](const OpenAnswer& open) {
        return open.at == at && open.src == src && open.nonce == proof->answer;
    });
    if (it == answers_.end())
        return;
    // One try per answer: a wrong proof ends it.
    const OpenAnswer open = *it;
    answers_.erase(it);
    const QByteArray secret = hooks_.pairSecret ? hooks_.pairSecret(open.deviceId) : QByteArray();
    if (secret.isEmpty()
        || !sameProof(proof->proof,
            Proof::proofOf(
                secret, Ends { open.deviceId, ownDeviceId_, src, at }, open.nonce, open.challenge)))
        return;
    const Meeting meeting { at, src };
    // Its offer, when it dials, follows its proof on the spot, from the registration that just
    // proved itself.
    ticket(open.deviceId, meeting);
    if (hooks_.asked)
        hooks_.asked(open.deviceId, meeting);
}

void DialProof::onExpired(const QString& at, const QString& src)
{
    QStringList devices;
    for (Asking& asking : asking_) {
        if (asking.state != Asking::State::waiting || asking.from != at || asking.target != src)
            continue;
        asking.state = Asking::State::expired;
        devices << asking.deviceId;
    }
    devices.removeDuplicates();
    const QPointer<DialProof> self(this);
    for (const QString& deviceId : devices)
        if (self)
            settle(deviceId);
}

void DialProof::settle(const QString& deviceId)
{
    bool any = false;
    bool silent = false;
    for (const Asking& asking : asking_) {
        if (asking.deviceId != deviceId)
            continue;
        if (asking.state == Asking::State::waiting)
            return;
        any = true;
        silent = silent || asking.state == Asking::State::silent;
    }
    if (!any)
        return;
    cancel(deviceId);
    const Outcome outcome = silent ? Outcome::silent : Outcome::offline;
    if (hooks_.failed)
        hooks_.failed(deviceId, outcome);
}

void DialProof::ticket(const QString& deviceId, const Meeting& meeting)
{
    const quint64 id = next();
    if (int(admissions_.size()) >= kMaxTickets)
        admissions_.erase(admissions_.begin());
    admissions_.push_back(Admission { id, meeting.at, meeting.remote, deviceId });
    const QPointer<DialProof> self(this);
    options_.scheduler(options_.offerWait, [self, id] {
        if (self)
            std::erase_if(self->admissions_, [id](const Admission& held) { return held.id == id; });
    });
}

std::optional<QString> DialProof::admit(const QString& at, const QString& src)
{
    const auto it = std::find_if(admissions_.begin(), admissions_.end(),
        [&](const Admission& held) { return held.at == at && held.src == src; });
    if (it == admissions_.end())
        return std::nullopt;
    const QString deviceId = it->deviceId;
    admissions_.erase(it);
    return deviceId;
}
