/*
 * Keeps at most one current registration per device in held_ and moves those that are done to
 * lingering_ until a timer or the size limit removes them. open() replaces the device's
 * registration and waits for the server; close() silences it and decides whether it lingers;
 * leave() closes it for good and hands its Peer to the retired ones. A registration is owned by
 * one container at a time, so code that resumes later compares its pointer with what is held
 * before acting.
 */
#include "sync/transport/one_use_registrations.h"

#include "peer_rtc/peer.h"
#include "sync/transport/retired_peers.h"

#include <QPointer>

#include <algorithm>

OneUseRegistrations::OneUseRegistrations(PeerTransportOptions options, TimeoutScheduler scheduler,
    int connectionTimeoutMs, RetiredPeers& retired, Listen listen, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , scheduler_(std::move(scheduler))
    , connectionTimeoutMs_(connectionTimeoutMs)
    , retired_(retired)
    , listen_(std::move(listen))
{
    if (!scheduler_)
        scheduler_ = qtTimeoutScheduler(this);
}

OneUseRegistrations::~OneUseRegistrations()
{
    releaseAll();
}

QCoro::Task<OneUseRegistration*> OneUseRegistrations::open(QString deviceId)
{
    close(deviceId);
    retired_.prune();
    OneUseRegistration::Options o;
    o.signaling = options_.signaling;
    o.connectionFactory = options_.connectionFactory;
    o.scheduler = scheduler_;
    o.registrationTimeout = options_.registrationTimeout;
    o.lifetime = options_.oneUseLifetime;
    o.connectionTimeoutMs = connectionTimeoutMs_;
    auto made = std::make_unique<OneUseRegistration>(deviceId, std::move(o));
    OneUseRegistration* seat = made.get();
    // Attached before the first wait, with the registration as context, so that its quiet() also
    // cuts these listeners off.
    if (listen_)
        listen_(*seat->peer(), seat->peerId(), seat);
    // A lingering registration can still reach the end of its lifetime and emit this. Without the
    // pointer check it would close the newer one held for the same device.
    QObject::connect(seat, &OneUseRegistration::ended, this, [this, deviceId, seat] {
        const auto it = held_.find(deviceId);
        if (it != held_.end() && it->second.get() == seat)
            close(deviceId);
    });
    held_[deviceId] = std::move(made);
    const QPointer<OneUseRegistrations> self(this);
    auto opening = seat->open();
    const bool open = co_await std::move(opening);
    if (!self || stopped_)
        co_return nullptr;
    // Another open() for the device may have replaced this registration during the wait; the
    // pointer is only compared here, and the newer one is left alone.
    const auto it = held_.find(deviceId);
    if (it == held_.end() || it->second.get() != seat)
        co_return nullptr;
    if (!open) {
        close(deviceId);
        co_return nullptr;
    }
    co_return seat;
}

void OneUseRegistrations::close(const QString& deviceId)
{
    const auto it = held_.find(deviceId);
    if (it == held_.end())
        return;
    std::unique_ptr<OneUseRegistration> seat = std::move(it->second);
    // Taken out of the map first, so lookups by device or peer id no longer find it while it
    // lingers.
    held_.erase(it);
    seat->quiet();
    if (options_.oneUseLinger <= std::chrono::milliseconds::zero() || !seat->wasConfirmed()) {
        leave(std::move(seat));
        return;
    }
    // New ones are added at the back, so the front is the oldest. With 8 lingering, a ninth pushes
    // that one out and the count stays at 8.
    if (lingering_.size() >= kMaxLingering) {
        std::unique_ptr<OneUseRegistration> oldest = std::move(lingering_.front());
        lingering_.erase(lingering_.begin());
        leave(std::move(oldest));
    }
    OneUseRegistration* raw = seat.get();
    lingering_.push_back(std::move(seat));
    const QPointer<OneUseRegistrations> self(this);
    scheduler_(options_.oneUseLinger, [self, raw] {
        if (!self)
            return;
        // The registration may already have been pushed out or released, so the raw pointer serves
        // only for comparison and is not followed unless found.
        const auto found = std::find_if(self->lingering_.begin(), self->lingering_.end(),
            [raw](const std::unique_ptr<OneUseRegistration>& held) { return held.get() == raw; });
        if (found == self->lingering_.end())
            return;
        std::unique_ptr<OneUseRegistration> seat = std::move(*found);
        self->lingering_.erase(found);
        self->leave(std::move(seat));
    });
}

void OneUseRegistrations::leave(std::unique_ptr<OneUseRegistration> seat)
{
    // Kept, left, while a channel opened through it is still open.
    retired_.keep(seat->close());
    // Deleted from the event loop rather than here, because close() can be reached from this
    // object's own ended() signal.
    seat.release()->deleteLater();
}

void OneUseRegistrations::closeIfAt(const QString& deviceId, const QString& at)
{
    const auto it = held_.find(deviceId);
    // A failure on a channel from an earlier sync names an older id, does not match, and leaves
    // the current registration running.
    if (it != held_.end() && !at.isEmpty() && it->second->peerId() == at)
        close(deviceId);
}

void OneUseRegistrations::tellWhenLeft(const QString& at, const QString& remote)
{
    for (const auto& [deviceId, seat] : held_)
        if (!at.isEmpty() && seat->peerId() == at)
            seat->tellWhenLeft(remote);
}

QString OneUseRegistrations::peerIdOf(const QString& deviceId) const
{
    const auto it = held_.find(deviceId);
    // Being held is not enough: the id is also empty before the server confirms it and while its
    // Peer is disconnected.
    return it != held_.end() && it->second->isOpen() ? it->second->peerId() : QString();
}

peer_rtc::Peer* OneUseRegistrations::peerAt(const QString& peerId) const
{
    for (const auto& [deviceId, seat] : held_)
        if (!peerId.isEmpty() && seat->peerId() == peerId)
            return seat->peer();
    return nullptr;
}

void OneUseRegistrations::releaseAll()
{
    // Set before anything is closed, since closing ends the wait of a pending open(), which then
    // returns null without looking into the map.
    stopped_ = true;
    for (auto& [deviceId, seat] : held_)
        RetiredPeers::release(seat->close());
    held_.clear();
    for (auto& seat : lingering_)
        RetiredPeers::release(seat->close());
    lingering_.clear();
}
