/*
 * Limits, proves and deduplicates incoming dial requests. A request is charged to its device
 * before it is parsed, and its nonce is stored only after verify accepts it, so unproven requests
 * take no room in seen_. Each charge is taken back by its own scheduled callback.
 */
#include "sync/transport/dial_request_gate.h"

#include "sync/transport/dial_request.h"

DialRequestGate::DialRequestGate(TimeoutScheduler scheduler, std::chrono::milliseconds window)
    : scheduler_(std::move(scheduler))
    , window_(window)
    , read_(std::make_shared<QHash<QString, int>>())
{
}

bool DialRequestGate::hear(const QString& deviceId, const QString& ownDeviceId, const QByteArray& secret,
    const Json& payload, qint64 nowMs)
{
    if (secret.isEmpty() || read_->value(deviceId) >= kMaxPerWindow)
        return false;
    ++(*read_)[deviceId];
    const std::weak_ptr<QHash<QString, int>> weak = read_;
    scheduler_(window_, [weak, deviceId] {
        const auto held = weak.lock();
        if (!held)
            return;
        const auto it = held->find(deviceId);
        if (it != held->end() && --it.value() <= 0)
            held->erase(it);
    });
    const std::optional<DialRequest> request = DialRequest::fromPayload(payload);
    if (!request || !request->verify(secret, deviceId, ownDeviceId, nowMs))
        return false;
    for (auto it = seen_.begin(); it != seen_.end();)
        it = it.value() < nowMs ? seen_.erase(it) : std::next(it);
    // When full, new requests are refused rather than old nonces dropped, which would let those be
    // replayed.
    if (seen_.contains(request->nonce) || seen_.size() >= kMaxSeenNonces)
        return false;
    // The last moment verify would accept it: atMs 1,000,000 is kept through 1,600,000, as the
    // pruning above removes only earlier expiries.
    seen_.insert(request->nonce, request->atMs + DialRequest::kFreshnessMs);
    return true;
}

void DialRequestGate::clear()
{
    read_->clear();
    seen_.clear();
}
