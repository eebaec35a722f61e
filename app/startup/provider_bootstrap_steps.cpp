/*
 * Carries out the start-up steps by reading the app's providers through one container. The steps
 * depend on their order: openPreferences and readComplianceRecord fill the fields that the
 * sync-mode, sync-behaviour and permission steps use, and openConversationStore fills the one that
 * the two conversation steps use. An error from a provider leaves the step that read it, and the
 * calling sequence decides whether start-up ends there.
 */
#include "startup/provider_bootstrap_steps.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/models/new_ids.h"
#include "data/store/conversation_store.h"
#include "platform/private_temp_folder.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/sync_mode.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy.h"
#include "sync/sync_providers.h"

#include <QDebug>

#include <stdexcept>

ProviderBootstrapSteps::ProviderBootstrapSteps(di::ProviderContainer* container)
    : container_(container)
{
}

di::ProviderContainer& ProviderBootstrapSteps::container() const
{
    // Checked at each access, because the container may be destroyed while a step is suspended.
    // The step that touches it next then fails with an exception instead of using a dead object.
    if (!container_)
        throw std::runtime_error("provider container destroyed during start-up");
    return *container_;
}

QCoro::Task<void> ProviderBootstrapSteps::openPreferences()
{
    auto reading = container().readAsync(sharedPrefsProvider);
    prefs_ = co_await std::move(reading);
    // Copies of user data that a killed run left in the private temporary folder; a day old at
    // least, so that no copy of a run beside this one is taken.
    try {
        PrivateTempFolder::sweep(Clock::instance().nowUtc().addDays(-1));
    } catch (const std::exception& e) {
        // A failed sweep leaves only a warning: old leftovers are no reason to stop start-up.
        qWarning() << "Could not sweep the private temporary folder:" << e.what();
    }
}

void ProviderBootstrapSteps::readComplianceRecord()
{
    compliance_ = container().read(platformComplianceProvider);
}

QCoro::Task<void> ProviderBootstrapSteps::openSecretStore()
{
    // The value is dropped. The wait is what counts: the store is open, or its failure has ended
    // the run, before the next step begins.
    auto reading = container().readAsync(secretStoreProvider);
    co_await std::move(reading);
}

QCoro::Task<void> ProviderBootstrapSteps::loadDeletionLog()
{
    auto reading = container().readAsync(killerFileStoreProvider);
    co_await std::move(reading);
}

BootstrapSyncPath ProviderBootstrapSteps::publishSyncMode()
{
    // Needs both earlier reads: prefs_ is null until openPreferences has completed.
    const SyncMode mode = loadSyncMode(*prefs_, compliance_);
    container().setState(syncModeProvider, mode);
    // Every mode other than cos takes the peer path, and so would a mode added later.
    return mode == SyncMode::cos ? BootstrapSyncPath::cloud : BootstrapSyncPath::peerToPeer;
}

void ProviderBootstrapSteps::publishSyncBehavior()
{
    container().setState(syncBehaviorProvider, loadSyncBehavior(*prefs_));
}

bool ProviderBootstrapSteps::isDeviceSyncAllowed()
{
    // Unlike the cloud check below, this one depends on the stored preferences as well as on the
    // compliance record.
    return DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs_, compliance_);
}

bool ProviderBootstrapSteps::isCloudSyncAllowed()
{
    return compliance_.cloudSyncAllowed;
}

QCoro::Task<void> ProviderBootstrapSteps::openConversationStore()
{
    // Opening the store creates or extends every table of the database.
    auto opening = container().readAsync(conversationStoreProvider);
    // Kept for hasConversations and createFirstConversation, which dereference it unchecked.
    conversations_ = co_await std::move(opening);
}

QCoro::Task<bool> ProviderBootstrapSteps::hasConversations()
{
    auto reading = conversations_->watchAllStreamSource();
    const QList<Conversation> all = co_await std::move(reading);
    co_return !all.isEmpty();
}

QCoro::Task<void> ProviderBootstrapSteps::createFirstConversation()
{
    auto writing
        = conversations_->upsert(Conversation::create(newConversationId(), QStringLiteral("新对话")));
    co_await std::move(writing);
}

void ProviderBootstrapSteps::refreshConversationList()
{
    // Makes the list provider load again, so that rows the cloud sync brought in are shown.
    container().invalidate(conversationsProvider);
}

void ProviderBootstrapSteps::restartCloudScheduler()
{
    container().read(cosAutoSyncSchedulerProvider)->restart();
}

QCoro::Task<void> ProviderBootstrapSteps::autoSyncOnStartup()
{
    // This local shared_ptr keeps the coordinator alive while the coroutine is suspended, even if
    // its provider lets go of it.
    std::shared_ptr<CosSyncCoordinator> coordinator = container().read(cosSyncCoordinatorProvider);
    // The run never fails; its message has nobody to go to at start-up.
    auto syncing = coordinator->autoSyncOnStartup();
    co_await std::move(syncing);
}

QCoro::Task<void> ProviderBootstrapSteps::startSyncEngine()
{
    // Both the provider and start() are awaited, so a failure of either leaves this step, and the
    // sequence swallows it there.
    auto reading = container().readAsync(syncEngineProvider);
    std::shared_ptr<SyncEngine> engine = co_await std::move(reading);
    auto starting = engine->start();
    co_await std::move(starting);
}
