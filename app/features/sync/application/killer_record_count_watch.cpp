/*
 * Follows the live count behind a provider and hands each value to a callback. Each invalidation
 * of the provider starts another follow(), which swaps the watched value for the new one. Reads
 * can overlap, so a generation number lets only the latest take effect.
 */
#include "features/sync/application/killer_record_count_watch.h"

#include "base/di/provider_container.h"
#include "sync/sync_providers.h"

KillerRecordCountWatch::KillerRecordCountWatch(
    di::ProviderContainer* container, QObject* parent, std::function<void(int)> show)
    : QObject(parent)
    , container_(container)
    , show_(std::move(show))
{
    // The callback already runs inside the constructor, so whatever it touches must exist before
    // the watch is created.
    show_(0);
    if (container_)
        container_->onInvalidated(killerRecordCountProvider, this, [this](const QString&) { follow(); });
    follow();
}

QCoro::Task<void> KillerRecordCountWatch::follow()
{
    if (!container_)
        co_return;
    QPointer<KillerRecordCountWatch> self(this);
    const int generation = ++generation_;
    std::shared_ptr<LiveValue<int>> count;
    try {
        auto reading = container_->readAsync(killerRecordCountProvider);
        count = co_await std::move(reading);
    } catch (const std::exception& e) {
        // The button keeps the last count it showed.
        qWarning("Deletion-log count unavailable: %s", e.what());
        co_return;
    }
    // If a second follow() starts while the first still waits, generation_ is 2 when the first
    // resumes with 1, and its outdated value is dropped.
    if (!self || generation != generation_)
        co_return;
    // Someone else may still hold the old value; without this its changes would keep calling
    // show_.
    if (count_)
        disconnect(count_.get(), nullptr, this, nullptr);
    count_ = count;
    connect(count_.get(), &LiveValueBase::changed, this, [this] {
        if (count_->hasValue())
            show_(count_->value());
    });
    // A value that was there before the connection sends no signal for it, so it is shown here.
    if (count_->hasValue())
        show_(count_->value());
}
