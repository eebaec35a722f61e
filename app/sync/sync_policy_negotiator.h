#pragma once

#include "sync/sync_policy.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SyncPolicyGate;

// False for the three pairs of offers that settle by themselves: both merge, or each side
// letting the same device win (one says localWins, the other remoteWins).
bool policiesConflict(SyncPolicy local, SyncPolicy remote);

// Agrees with a paired device on what this sync does before any data moves. Each side offers its
// default sync behaviour; the side whose device id sorts first decides, and asks its user when
// the offers do not fit together. A policy is always meant from the side that states it:
// localWins in the decider's decision means the decider's data wins.
class SyncPolicyNegotiator {
public:
    using DefaultPolicy = std::function<SyncPolicy()>;
    // Stores a new default sync behaviour (the preference, then the behaviour in use).
    using SaveDefault = std::function<QCoro::Task<void>(SyncPolicy)>;
    // Progress text for the device being negotiated with.
    using OnInfo = std::function<void(const QString& info)>;

    SyncPolicyNegotiator(QString ownDeviceId, DefaultPolicy defaultPolicy,
        std::shared_ptr<SyncPolicyGate> gate, SaveDefault saveDefault);
    // Withdraws the questions still open.
    ~SyncPolicyNegotiator();
    SyncPolicyNegotiator(const SyncPolicyNegotiator&) = delete;
    SyncPolicyNegotiator& operator=(const SyncPolicyNegotiator&) = delete;

    const QString& ownDeviceId() const { return ownDeviceId_; }

    // True when this device's id sorts strictly before the other's (UTF-16 code units); two
    // devices with the same id both get false, so neither decides.
    bool isDecisionMaker(const QString& otherDeviceId) const;

    // The default behaviour as it is now, kept as this connection's offer to the device.
    SyncPolicy recordLocalOffer(const QString& deviceId);
    // The offer made on the device's open connection, if any.
    std::optional<SyncPolicy> offerFor(const QString& deviceId) const;
    void clearOffer(const QString& deviceId);

    // The decision for this sync, or none when the other device decides. An unknown policy
    // name from the other device counts as merge. Raises only what the gate or the save raise.
    QCoro::Task<std::optional<SyncPolicy>> negotiateAsDecisionMaker(
        OnInfo onInfo, QString deviceId, QString otherDeviceName, QString otherPolicyName);

    // Asks the user how syncs go on after one failed; an answer becomes the default sync
    // behaviour. Never raises.
    QCoro::Task<void> coordinateError(QString deviceId, QString errorText);

    // Takes back every question this negotiator asked that is still open: a negotiation then
    // raises WaitCancelled, an error question ends saving nothing.
    void withdrawQuestions();

private:
    QString ownDeviceId_;
    DefaultPolicy defaultPolicy_;
    std::shared_ptr<SyncPolicyGate> gate_;
    SaveDefault saveDefault_;
    QHash<QString, SyncPolicy> offers_;
};
