#include "sync/sync_policy_gate.h"

#include "base/di/provider_container.h"

SyncPolicyGate::SyncPolicyGate(QObject* parent)
    : QObject(parent)
{
    scheduler_ = qtTimeoutScheduler(this);
}

namespace {

// Most askers cannot wait for a user who is away: they go on with merge.
QCoro::Task<SyncPolicy> answerOrMerge(QCoro::Task<std::optional<SyncPolicy>> asking)
{
    const std::optional<SyncPolicy> answer = co_await std::move(asking);
    co_return answer.value_or(SyncPolicy::merge);
}

} // namespace

QCoro::Task<SyncPolicy> SyncPolicyGate::askConflict(QString title, QString detail, SyncMethod method)
{
    return answerOrMerge(askConflictOrTimeOut(std::move(title), std::move(detail), method));
}

QCoro::Task<SyncPolicy> SyncPolicyGate::askOnError(QString title, QString detail, SyncMethod method)
{
    return answerOrMerge(askOnErrorOrTimeOut(std::move(title), std::move(detail), method));
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::askConflictOrTimeOut(
    QString title, QString detail, SyncMethod method)
{
    return ask(std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), true));
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::askOnErrorOrTimeOut(
    QString title, QString detail, SyncMethod method)
{
    return ask(std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), false));
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::ask(std::shared_ptr<SyncPolicyRequest> request)
{
    const std::shared_ptr<SyncPolicyRequest::Wait> wait = request->wait();
    // The question itself stays queued or shown after its time is up; only the asker stops
    // waiting, without an answer.
    std::weak_ptr<SyncPolicyRequest::Wait> weak = wait;
    scheduler_(kAnswerTimeout, [weak] {
        if (auto alive = weak.lock())
            alive->finish(std::nullopt);
    });
    queue_.push_back(std::move(request));
    pump();
    SyncPolicyRequest::Wait::Awaiter awaiter { wait };
    const std::optional<SyncPolicy> answer = co_await awaiter;
    co_return answer;
}

void SyncPolicyGate::answer(SyncPolicy policy)
{
    if (!shown_)
        return;
    const std::shared_ptr<SyncPolicyRequest> answered = std::exchange(shown_, nullptr);
    answered->complete(policy);
    // One announcement for the answered question and the next one together, so a host goes
    // straight from one to the other without closing in between.
    takeNext();
    Q_EMIT stateChanged();
}

void SyncPolicyGate::registerUI()
{
    uiRegistered_ = true;
    pump();
}

void SyncPolicyGate::unregisterUI()
{
    uiRegistered_ = false;
}

bool SyncPolicyGate::takeNext()
{
    if (!uiRegistered_ || shown_ || queue_.empty())
        return false;
    shown_ = queue_.front();
    queue_.pop_front();
    return true;
}

void SyncPolicyGate::pump()
{
    if (takeNext())
        Q_EMIT stateChanged();
}

const di::Provider<std::shared_ptr<SyncPolicyGate>> syncPolicyGateProvider(
    "syncPolicyGateProvider", [](di::Ref) { return std::make_shared<SyncPolicyGate>(); });
