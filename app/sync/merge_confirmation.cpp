#include "sync/merge_confirmation.h"

#include <atomic>
#include <stdexcept>

namespace {

[[noreturn]] void refuse(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

} // namespace

void MergeConfirmation::start(bool peerAnswers)
{
    *this = MergeConfirmation {};
    started_ = true;
    peerAnswers_ = peerAnswers;
}

std::optional<std::uint64_t> MergeConfirmation::sent()
{
    ownSent_ = true;
    // Armed also when the word came first: the other device's snapshot may still not come.
    if (!started_ || !peerAnswers_ || settled_)
        return std::nullopt;
    // Numbered across the process: a wait on a new connection is never ended by an older
    // wait's deadline.
    static std::atomic<std::uint64_t> waits { 0 };
    serial_ = ++waits;
    return serial_;
}

void MergeConfirmation::mergedHere(PeerSyncState report)
{
    here_ = std::move(report);
}

void MergeConfirmation::take(std::optional<QString> error)
{
    if (!started_ || !peerAnswers_)
        refuse(unaskedText());
    if (word_ != Word::none)
        refuse(repeatedText());
    word_ = error ? Word::failed : Word::merged;
    peerError_ = error.value_or(QString());
    // The other device can only have merged what it received whole: all of ours is out.
    ownSent_ = true;
}

std::optional<PeerSyncState> MergeConfirmation::advance(const QString& deviceId)
{
    if (!started_ || settled_)
        return std::nullopt;
    if (word_ == Word::failed) {
        settled_ = true;
        return PeerSyncState::failed(
            deviceId, (here_ ? peerFailedPrefix() : peerFailedEarlyPrefix()) + peerError_);
    }
    if (!here_)
        return std::nullopt;
    if (word_ == Word::merged) {
        settled_ = true;
        return here_;
    }
    if (!peerAnswers_) {
        if (!ownSent_)
            return std::nullopt;
        settled_ = true;
        return PeerSyncState::failed(deviceId, olderPeerText());
    }
    if (awaitingSaid_)
        return std::nullopt;
    awaitingSaid_ = true;
    return PeerSyncState::exchanging(deviceId, awaitingText());
}

std::optional<QString> MergeConfirmation::closedText() const
{
    if (!started_ || settled_)
        return std::nullopt;
    if (here_ && word_ != Word::merged)
        return ownSent_ ? unconfirmedText() : notDeliveredText();
    if (!here_ && word_ == Word::merged)
        return notReceivedText();
    return std::nullopt;
}

std::optional<PeerSyncState> MergeConfirmation::expire(const QString& deviceId, std::uint64_t serial)
{
    if (!started_ || settled_ || serial != serial_ || (here_ && word_ != Word::none))
        return std::nullopt;
    settled_ = true;
    // Never more than was done: a merge here still running when it ran out says nothing later.
    if (here_)
        return PeerSyncState::failed(deviceId, timedOutText());
    return PeerSyncState::failed(
        deviceId, word_ == Word::merged ? notReceivedInTimeText() : neitherInTimeText());
}
