/*
 * Declares the start-up steps that work on a provider container and keep what the early steps read
 * for the later ones. The object is stateful, so one instance has to serve a whole run, with its
 * steps called in the sequence's order.
 */
#pragma once

#include "core/platform_compliance_config.h"
#include "startup/bootstrap_steps.h"

#include <QPointer>

#include <memory>

namespace di {
class ProviderContainer;
}
class SharedPreferences;
class ConversationStore;

// The start-up steps over the app's providers.
class ProviderBootstrapSteps : public BootstrapSteps {
public:
    explicit ProviderBootstrapSteps(di::ProviderContainer* container);

    QCoro::Task<void> openPreferences() override;
    void readComplianceRecord() override;
    QCoro::Task<void> openSecretStore() override;
    QCoro::Task<void> loadDeletionLog() override;
    QCoro::Task<void> openConversationStore() override;
    QCoro::Task<bool> hasConversations() override;
    QCoro::Task<void> createFirstConversation() override;
    BootstrapSyncPath publishSyncMode() override;
    void publishSyncBehavior() override;
    bool isDeviceSyncAllowed() override;
    bool isCloudSyncAllowed() override;
    QCoro::Task<void> startSyncEngine() override;
    void restartCloudScheduler() override;
    QCoro::Task<void> autoSyncOnStartup() override;
    void refreshConversationList() override;

private:
    // Throws std::runtime_error once the container is gone; steps go through this instead of using
    // container_ directly.
    di::ProviderContainer& container() const;

    // Not owned. The QPointer becomes null when the container is destroyed, which a run still
    // going after the time limit may live to see.
    QPointer<di::ProviderContainer> container_;
    // Read once by the first two steps; later changes of those providers do not reach start-up.
    std::shared_ptr<SharedPreferences> prefs_;
    PlatformComplianceConfig compliance_;
    // Null until openConversationStore has completed.
    std::shared_ptr<ConversationStore> conversations_;
};
