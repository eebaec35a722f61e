/*
 * Keeps one repeating timer that starts the automatic cloud runs. restart() drops the old timer
 * and lets _scheduleNext() make a new one if the platform, the settings and the mode allow it.
 * Each tick goes through _trigger(), which reads platform, mode and behaviour afresh. The stored
 * interval is read while scheduling, so a change needs another restart().
 */
#include "sync/cos_auto_sync_scheduler.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"
#include "settings/sync_mode.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/sync_policy.h"

#include <QDebug>

#include <algorithm>

CosAutoSyncScheduler::CosAutoSyncScheduler(di::ProviderContainer* container, PeriodicTimerFactory timers)
    : container_(container)
    , timers_(std::move(timers))
{
}

CosAutoSyncScheduler::~CosAutoSyncScheduler()
{
    stop();
}

std::chrono::milliseconds CosAutoSyncScheduler::periodFor(qint64 minutes)
{
    // Bounded before the conversion, so a huge stored number cannot overflow: 0 gives 60000 ms and
    // 5000 gives 1440 minutes, 86400000 ms.
    const qint64 bounded
        = std::clamp(minutes, CosAutoSyncConfig::minIntervalMinutes, CosAutoSyncConfig::maxIntervalMinutes);
    return std::chrono::minutes(bounded);
}

void CosAutoSyncScheduler::restart()
{
    stop();
    _scheduleNext();
}

void CosAutoSyncScheduler::stop()
{
    timer_.reset();
    period_ = std::chrono::milliseconds(0);
}

void CosAutoSyncScheduler::_scheduleNext()
{
    if (!container_ || !timers_)
        return;
    if (!container_->read(platformComplianceProvider).cloudSyncAllowed)
        return;
    const std::optional<std::shared_ptr<SharedPreferences>> prefs
        = container_->readLoaded(sharedPrefsProvider);
    // No retry is set up: without loaded preferences the scheduler stays idle until the next
    // restart().
    if (!prefs || !*prefs)
        return;
    const CosAutoSyncConfig config = CosAutoSyncConfig::fromPrefs(**prefs);
    if (!config.intervalEnabled || container_->read(syncModeProvider) != SyncMode::cos)
        return;
    period_ = periodFor(config.intervalMinutes);
    // The callback holds a bare this, so the timer must not outlive the scheduler that owns it.
    timer_ = timers_(period_, [this] { _trigger(); });
}

void CosAutoSyncScheduler::_trigger()
{
    if (!container_)
        return;
    try {
        di::ProviderContainer& providers = *container_;
        if (!providers.read(platformComplianceProvider).cloudSyncAllowed)
            return;
        if (providers.read(syncModeProvider) != SyncMode::cos
            || providers.read(syncBehaviorProvider) == SyncPolicy::none)
            return;
        // The task is not awaited: a QCoro coroutine starts at the call and runs on without it.
        runAutomaticSync(providers.read(cosSyncCoordinatorProvider));
    } catch (const std::exception& e) {
        qDebug("Timed cloud sync did not start: %s", e.what());
    }
}

const di::Provider<std::shared_ptr<CosAutoSyncScheduler>> cosAutoSyncSchedulerProvider(
    "cosAutoSyncSchedulerProvider", [](di::Ref ref) {
        auto scheduler = std::make_shared<CosAutoSyncScheduler>(
            &ref.container(), ref.watch(periodicTimerFactoryProvider));
        // A shared pointer in the callback would let the callback itself keep the scheduler alive.
        std::weak_ptr<CosAutoSyncScheduler> weak = scheduler;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        return scheduler;
    });
