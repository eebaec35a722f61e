/*
 * Connects the screens to the sync engine through the container's providers. The calls that need
 * the engine read it afresh and hold it only while they run, so the port does not keep a released
 * engine alive. Statuses take another path: statuses() hands out a value of the port's own, and
 * follow() copies the provider's lists into it until the source closes. Once that value has
 * closed, the next statuses() call starts over with a new one.
 */
#include "features/sync/application/peer_sync_engine_port.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "sync/one_shot_wait.h"
#include "sync/sync_engine.h"
#include "sync/sync_providers.h"
#include "sync/sync_queue_scheduler.h"
#include "sync/sync_refusal.h"

#include <QDebug>
#include <QPointer>

namespace {

// The screens' way to the engine of the container: each call reads the engine's provider, so a
// released engine is replaced by a new one on the next use.
class EnginePort : public PeerSyncEnginePort {
public:
    explicit EnginePort(di::ProviderContainer* container)
        : container_(container)
    {
    }

    QCoro::Task<std::optional<QString>> syncNow() override
    {
        // The port can outlive its container; the guarded pointer is then null and the caller gets
        // a refusal to show instead of an exception.
        if (!container_)
            co_return SyncRefusal::stopping();
        auto reading = container_->readAsync(syncEngineProvider);
        std::shared_ptr<SyncEngine> engine = co_await std::move(reading);
        auto syncing = engine->syncNow();
        std::optional<QString> refused = co_await std::move(syncing);
        co_return refused;
    }

    QCoro::Task<void> untilSettled() override
    {
        if (!container_)
            co_return;
        auto reading = container_->readAsync(syncEngineProvider);
        std::shared_ptr<SyncEngine> engine = co_await std::move(reading);
        if (!engine->isSyncing())
            co_return;
        // Ends with the run, or with the engine when it is let go first. The engine is not held:
        // a released engine goes as it always did.
        auto ended = std::make_shared<OneShotWait<bool>>();
        // Receiver of the three connections below. It lives in the coroutine's frame, so they are
        // cut as soon as the wait is over or the coroutine is destroyed.
        QObject context;
        SyncQueueScheduler* scheduler = &engine->scheduler();
        // Nothing suspends between the isSyncing() check and these connections, so no other work
        // on this thread can end the run unnoticed in between.
        QObject::connect(scheduler, &SyncQueueScheduler::drained, &context, [ended] { ended->finish(true); });
        QObject::connect(scheduler, &QObject::destroyed, &context, [ended] { ended->finish(false); });
        QObject::connect(
            engine.get(), &SyncEngine::statusesClosed, &context, [ended] { ended->finish(false); });
        // Must come before the wait: a local shared pointer stays in the suspended coroutine's
        // frame and would keep the engine alive until the run ended.
        engine.reset();
        OneShotWait<bool>::Awaiter waiting { ended };
        co_await waiting;
    }

    QCoro::Task<void> start() override
    {
        if (!container_)
            co_return;
        auto reading = container_->readAsync(syncEngineProvider);
        std::shared_ptr<SyncEngine> engine = co_await std::move(reading);
        auto starting = engine->start();
        co_await std::move(starting);
    }

    void release() override
    {
        // current_ is left as it is; statuses() replaces it only after follow() has passed the
        // closing on.
        if (container_)
            container_->invalidate(syncEngineProvider);
    }

    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses() override
    {
        // Callers share one value while it is open, so a single follower serves them all.
        if (current_ && !current_->isClosed())
            return current_;
        // Starts with an empty list because the provider is read asynchronously, while the caller
        // needs a value at once.
        current_ = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
        follow(container_, current_);
        return current_;
    }

private:
    // Passes the statuses of the engine in use on to `target` and closes it with them.
    static QCoro::Task<void> follow(
        QPointer<di::ProviderContainer> container, std::shared_ptr<LiveValue<QList<PeerSyncState>>> target)
    {
        if (!container)
            co_return;
        std::shared_ptr<LiveValue<QList<PeerSyncState>>> source;
        try {
            auto reading = container->readAsync(syncStatusesProvider);
            source = co_await std::move(reading);
        } catch (...) {
            qWarning().noquote() << "Peer sync statuses unavailable:" << errorText(std::current_exception());
            co_return;
        }
        if (target->isClosed())
            co_return;
        // The target is captured weakly because it is given the source to hold below; a shared
        // pointer here would close a cycle and neither would be freed. The source is captured raw
        // because a shared pointer stored in its own connection would keep it alive by itself.
        auto forward = [raw = source.get(), weak = std::weak_ptr(target)] {
            const auto held = weak.lock();
            if (!held || held->isClosed())
                return;
            // Closing is checked first, so a closed source ends the target without publishing its
            // last list again.
            if (raw->isClosed())
                held->close();
            else if (raw->hasValue())
                held->publish(raw->value());
        };
        QObject::connect(source.get(), &LiveValueBase::changed, target.get(), forward);
        target->holdSource(source);
        // The source may have had a value, or have closed, before the connection was made; this
        // first call passes that on.
        forward();
    }

    QPointer<di::ProviderContainer> container_;
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> current_;
};

} // namespace

// Default for ports that have no run to wait for: it completes at once.
QCoro::Task<void> PeerSyncEnginePort::untilSettled()
{
    co_return;
}

const di::Provider<std::shared_ptr<PeerSyncEnginePort>> peerSyncEnginePortProvider(
    "peerSyncEnginePortProvider", [](di::Ref ref) -> std::shared_ptr<PeerSyncEnginePort> {
        // Only the container's address is taken here, so creating the port does not build the
        // engine; the first call that reads its provider does.
        return std::make_shared<EnginePort>(&ref.container());
    });
