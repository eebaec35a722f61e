#pragma once

#include <QCoro/QCoroTask>

// Which sync path the loaded sync mode leads to.
enum class BootstrapSyncPath { peerToPeer, cloud };

// The services that start-up brings up, one call per step, so that the order and the failure
// rules of the sequence can be exercised with fakes. Each call reads its provider once.
class BootstrapSteps {
public:
    virtual ~BootstrapSteps() = default;

    virtual QCoro::Task<void> openPreferences() = 0;
    virtual void readComplianceRecord() = 0;
    virtual QCoro::Task<void> openSecretStore() = 0;
    virtual QCoro::Task<void> loadDeletionLog() = 0;
    // Opens the database and the conversation store with its tables.
    virtual QCoro::Task<void> openConversationStore() = 0;
    virtual QCoro::Task<bool> hasConversations() = 0;
    // Creates the conversation "新对话" and waits until it is stored.
    virtual QCoro::Task<void> createFirstConversation() = 0;
    // Loads the sync mode and publishes it to the sync-mode provider.
    virtual BootstrapSyncPath publishSyncMode() = 0;
    // Loads the default sync behaviour and publishes it to its provider.
    virtual void publishSyncBehavior() = 0;

    virtual bool isDeviceSyncAllowed() = 0;
    virtual bool isCloudSyncAllowed() = 0;
    // Obtains the peer-to-peer engine and starts it without waiting for the start.
    virtual QCoro::Task<void> startSyncEngine() = 0;
    virtual void restartCloudScheduler() = 0;
    virtual QCoro::Task<void> autoSyncOnStartup() = 0;
    virtual void refreshConversationList() = 0;
};
