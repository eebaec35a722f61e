#include "sync/sync_engine_reach.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "settings/sync_mode.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy.h"
#include "sync/sync_providers.h"

#include <QDebug>
#include <QTimer>

SyncEngineReach::SyncEngineReach(di::ProviderContainer* container, QObject* parent)
    : QObject(parent)
    , container_(container)
    , settle_(new QTimer(this))
{
    // Several rebuilds in a row (an import drops one provider after another) make one engine.
    settle_->setSingleShot(true);
    settle_->setInterval(kSettlePause);
    QObject::connect(settle_, &QTimer::timeout, this, [this] {
        auto reaching = reach(true);
        Q_UNUSED(reaching);
    });
    if (!container_)
        return;
    container_->onInvalidated(syncEngineProvider, this, [this](const QString&) { engineLetGo(); });
    container_->onInvalidated(syncBehaviorProvider, this, [this](const QString&) {
        auto reaching = reach(false);
        Q_UNUSED(reaching);
    });
}

void SyncEngineReach::engineLetGo()
{
    // Not from inside the invalidation: the container is still dropping what hung on the engine.
    settle_->start();
}

void SyncEngineReach::networkReturned()
{
    if (!container_)
        return;
    if (std::optional<std::shared_ptr<SyncEngine>> engine = container_->readLoaded(syncEngineProvider))
        (*engine)->networkReturned();
}

QCoro::Task<void> SyncEngineReach::reach(bool build)
{
    const QPointer<SyncEngineReach> self(this);
    const QPointer<di::ProviderContainer> container = container_;
    if (!container || container->read(syncModeProvider) != SyncMode::p2p)
        co_return;
    std::shared_ptr<SyncEngine> engine;
    if (std::optional<std::shared_ptr<SyncEngine>> loaded = container->readLoaded(syncEngineProvider)) {
        engine = *loaded;
    } else if (build) {
        try {
            auto reading = container->readAsync(syncEngineProvider);
            engine = co_await std::move(reading);
        } catch (...) {
            // The user's next sync builds it, and says what stands in the way.
            qWarning().noquote() << "Peer sync engine not built again:"
                                 << errorText(std::current_exception());
            co_return;
        }
    }
    if (!self || !engine)
        co_return;
    auto staying = engine->stayReachable();
    co_await std::move(staying);
}
