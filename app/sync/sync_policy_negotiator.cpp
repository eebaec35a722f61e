#include "sync/sync_policy_negotiator.h"

#include "sync/sync_policy_gate.h"

#include <utility>

bool policiesConflict(SyncPolicy local, SyncPolicy remote)
{
    if (local == SyncPolicy::merge && remote == SyncPolicy::merge)
        return false;
    if (local == SyncPolicy::localWins && remote == SyncPolicy::remoteWins)
        return false;
    if (local == SyncPolicy::remoteWins && remote == SyncPolicy::localWins)
        return false;
    return true;
}

SyncPolicyNegotiator::SyncPolicyNegotiator(QString ownDeviceId, DefaultPolicy defaultPolicy,
    std::shared_ptr<SyncPolicyGate> gate, SaveDefault saveDefault)
    : ownDeviceId_(std::move(ownDeviceId))
    , defaultPolicy_(std::move(defaultPolicy))
    , gate_(std::move(gate))
    , saveDefault_(std::move(saveDefault))
{
}

SyncPolicyNegotiator::~SyncPolicyNegotiator()
{
    withdrawQuestions();
}

void SyncPolicyNegotiator::withdrawQuestions()
{
    if (gate_)
        gate_->withdraw(this);
}

bool SyncPolicyNegotiator::isDecisionMaker(const QString& otherDeviceId) const
{
    // QString orders by UTF-16 code units, which is the order the other device uses too.
    return QString::compare(ownDeviceId_, otherDeviceId, Qt::CaseSensitive) < 0;
}

SyncPolicy SyncPolicyNegotiator::recordLocalOffer(const QString& deviceId)
{
    const SyncPolicy offer = defaultPolicy_();
    offers_.insert(deviceId, offer);
    return offer;
}

std::optional<SyncPolicy> SyncPolicyNegotiator::offerFor(const QString& deviceId) const
{
    const auto found = offers_.constFind(deviceId);
    if (found == offers_.constEnd())
        return std::nullopt;
    return *found;
}

void SyncPolicyNegotiator::clearOffer(const QString& deviceId)
{
    offers_.remove(deviceId);
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyNegotiator::negotiateAsDecisionMaker(
    OnInfo onInfo, QString deviceId, QString otherDeviceName, QString otherPolicyName)
{
    if (!isDecisionMaker(deviceId))
        co_return std::nullopt;
    const SyncPolicy other = syncPolicyFromName(otherPolicyName).value_or(SyncPolicy::merge);
    const SyncPolicy own = offerFor(deviceId).value_or(defaultPolicy_());
    if (!policiesConflict(own, other))
        co_return own;

    // Everything used after the wait is held here: the engine may let the negotiator go while
    // the user is still choosing.
    const std::shared_ptr<SyncPolicyGate> gate = gate_;
    const SaveDefault saveDefault = saveDefault_;
    if (onInfo)
        onInfo(QStringLiteral("两端方案冲突，等待你选择本次方案"));
    const QString detail = QStringLiteral("本机默认「") + syncPolicyLabel(own) + QStringLiteral("」，对端「")
        + syncPolicyLabel(other) + QStringLiteral("」");
    auto asking = gate->askConflictOrTimeOut(
        QStringLiteral("设备 ") + otherDeviceName, detail, SyncMethod::p2p, this);
    const std::optional<SyncPolicy> answer = co_await std::move(asking);
    // Nobody chose: this sync merges, and the user's default stays as it was.
    if (!answer)
        co_return SyncPolicy::merge;
    // Choosing not to sync also turns sync off as the default.
    if (*answer == SyncPolicy::none) {
        auto saving = saveDefault(SyncPolicy::none);
        co_await std::move(saving);
    }
    co_return *answer;
}

QCoro::Task<void> SyncPolicyNegotiator::coordinateError(QString deviceId, QString errorText)
{
    const std::shared_ptr<SyncPolicyGate> gate = gate_;
    const SaveDefault saveDefault = saveDefault_;
    try {
        auto asking
            = gate->askOnErrorOrTimeOut(QStringLiteral("设备 ") + deviceId, errorText, SyncMethod::p2p, this);
        const std::optional<SyncPolicy> answer = co_await std::move(asking);
        // Only a choice the user made becomes the default; an unanswered question keeps it.
        if (!answer)
            co_return;
        auto saving = saveDefault(*answer);
        co_await std::move(saving);
    } catch (...) {
        // The failed sync has been reported already; a question or a save that fails on top of
        // it has nobody left to tell, and the default simply stays as it was.
    }
}
