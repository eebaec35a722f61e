#include "features/sync/application/sync_run_watch.h"

#include "sync/peer_question_texts.h"
#include "sync/sync_engine.h"

SyncRunWatch::SyncRunWatch(std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses, QObject* parent)
    : QObject(parent)
    , statuses_(std::move(statuses))
{
    if (!statuses_)
        return;
    // What earlier runs left is no report of this one.
    if (statuses_->hasValue()) {
        for (const PeerSyncState& state : statuses_->value())
            last_.insert(state.deviceId, state);
    }
    connect(statuses_.get(), &LiveValueBase::changed, this, [this] { take(); });
}

void SyncRunWatch::take()
{
    if (!statuses_->hasValue())
        return;
    for (const PeerSyncState& state : statuses_->value()) {
        const auto seen = last_.constFind(state.deviceId);
        if (seen != last_.constEnd() && *seen == state)
            continue;
        last_.insert(state.deviceId, state);
        // A channel that opened is a sync under way; a device that settled as synced without one
        // seen here was synced all the same. Settled as paused by the negotiation is no sync.
        const bool syncing = state.status == PeerSyncStatus::exchanging
            || (state.status == PeerSyncStatus::synced && state.info != SyncEngine::pausedText());
        if (syncing && !begun_) {
            begun_ = true;
            Q_EMIT begun();
        }
        if (state.status == PeerSyncStatus::exchanging && state.info
            && peer_question_texts::isWaiting(*state.info))
            Q_EMIT waitingOnPeer(*state.info);
        if (state.status == PeerSyncStatus::failed && state.error && !state.error->isEmpty()
            && !reasons_.contains(*state.error))
            reasons_ << *state.error;
    }
}

QString SyncRunWatch::notBegunText() const
{
    if (reasons_.size() == 1)
        return reasons_.first();
    return seeRowsText();
}
