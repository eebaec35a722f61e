#include "sync/sync_policy_gate.h"

#include "base/di/provider_container.h"

#include <QPointer>
#include <QTimer>

SyncPolicyGate::SyncPolicyGate(QObject* parent)
    : QObject(parent)
{
    scheduler_ = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        QTimer::singleShot(delay, this, std::move(fire));
    };
}

QCoro::Task<SyncPolicy> SyncPolicyGate::askConflict(QString title, QString detail, SyncMethod method)
{
    return ask(std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), true));
}

QCoro::Task<SyncPolicy> SyncPolicyGate::askOnError(QString title, QString detail, SyncMethod method)
{
    return ask(std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), false));
}

QCoro::Task<SyncPolicy> SyncPolicyGate::ask(std::shared_ptr<SyncPolicyRequest> request)
{
    const std::shared_ptr<SyncPolicyRequest::Wait> wait = request->wait();
    // The question itself stays queued or shown after its time is up; only the asker stops
    // waiting, with merge.
    std::weak_ptr<SyncPolicyRequest::Wait> weak = wait;
    scheduler_(kAnswerTimeout, [weak] {
        if (auto alive = weak.lock())
            alive->finish(SyncPolicy::merge);
    });
    queue_.push_back(std::move(request));
    pump();
    SyncPolicyRequest::Wait::Awaiter awaiter { wait };
    const SyncPolicy answer = co_await awaiter;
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
