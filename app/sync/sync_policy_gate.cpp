#include "sync/sync_policy_gate.h"

#include "base/di/provider_container.h"

#include <QPointer>
#include <QSignalBlocker>

#include <vector>

SyncPolicyGate::SyncPolicyGate(QObject* parent)
    : QObject(parent)
{
    scheduler_ = qtTimeoutScheduler(this);
}

SyncPolicyGate::~SyncPolicyGate()
{
    // The askers hold nothing of the gate after their wait (the gate's own ask frame only
    // returns), so they may resume while it goes.
    const QSignalBlocker quiet(this);
    withdrawAll();
}

namespace {

// Most askers cannot wait for a user who is away: they go on with merge.
QCoro::Task<SyncPolicy> answerOrMerge(QCoro::Task<std::optional<SyncPolicy>> asking)
{
    const std::optional<SyncPolicy> answer = co_await std::move(asking);
    co_return answer.value_or(SyncPolicy::merge);
}

} // namespace

QCoro::Task<SyncPolicy> SyncPolicyGate::askConflict(
    QString title, QString detail, SyncMethod method, const void* owner)
{
    return answerOrMerge(askConflictOrTimeOut(std::move(title), std::move(detail), method, owner));
}

QCoro::Task<SyncPolicy> SyncPolicyGate::askOnError(
    QString title, QString detail, SyncMethod method, const void* owner)
{
    return answerOrMerge(askOnErrorOrTimeOut(std::move(title), std::move(detail), method, owner));
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::askConflictOrTimeOut(
    QString title, QString detail, SyncMethod method, const void* owner)
{
    auto request = std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), true);
    request->setOwner(owner);
    return ask(std::move(request));
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::askOnErrorOrTimeOut(
    QString title, QString detail, SyncMethod method, const void* owner)
{
    auto request = std::make_shared<SyncPolicyRequest>(std::move(title), method, std::move(detail), false);
    request->setOwner(owner);
    return ask(std::move(request));
}

void SyncPolicyGate::withdraw(const void* owner)
{
    if (owner)
        withdrawWhere(owner, false);
}

void SyncPolicyGate::withdrawAll()
{
    withdrawWhere(nullptr, true);
}

void SyncPolicyGate::withdrawWhere(const void* owner, bool all)
{
    std::vector<std::shared_ptr<SyncPolicyRequest::Wait>> waits;
    auto picked
        = [&](const std::shared_ptr<SyncPolicyRequest>& request) { return all || request->owner() == owner; };
    bool changed = false;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (!picked(*it)) {
            ++it;
            continue;
        }
        waits.insert(waits.end(), (*it)->waits().begin(), (*it)->waits().end());
        it = queue_.erase(it);
    }
    if (shown_ && picked(shown_)) {
        waits.insert(waits.end(), shown_->waits().begin(), shown_->waits().end());
        shown_.reset();
        takeNext();
        changed = true;
    }
    if (changed)
        Q_EMIT stateChanged();
    // Last: a resumed asker may let go of the last reference to this gate.
    for (const std::shared_ptr<SyncPolicyRequest::Wait>& wait : waits)
        wait->cancel();
}

QCoro::Task<std::optional<SyncPolicy>> SyncPolicyGate::ask(std::shared_ptr<SyncPolicyRequest> request)
{
    // Asked again while the first is still open (a sync that fails over and over): this asker
    // waits for that question's answer instead of adding one more for the user.
    const std::shared_ptr<SyncPolicyRequest> same = sameQuestion(*request);
    const std::shared_ptr<SyncPolicyRequest::Wait> wait = same ? same->addWait() : request->wait();
    // Each asker stops waiting after its own time, without an answer. A question it leaves
    // queued with nobody waiting goes; one on screen stays until the user answers it.
    std::weak_ptr<SyncPolicyRequest::Wait> weak = wait;
    const QPointer<SyncPolicyGate> self(this);
    scheduler_(kAnswerTimeout, [self, weak] {
        if (auto alive = weak.lock())
            alive->finish(std::nullopt);
        if (self)
            self->dropAbandoned();
    });
    if (!same) {
        queue_.push_back(std::move(request));
        pump();
    }
    SyncPolicyRequest::Wait::Awaiter awaiter { wait };
    const std::optional<SyncPolicy> answer = co_await awaiter;
    co_return answer;
}

std::shared_ptr<SyncPolicyRequest> SyncPolicyGate::sameQuestion(const SyncPolicyRequest& request) const
{
    const auto same = [&request](const std::shared_ptr<SyncPolicyRequest>& open) {
        return open->owner() == request.owner() && open->title() == request.title()
            && open->isConflict() == request.isConflict() && !open->isCompleted();
    };
    if (shown_ && same(shown_))
        return shown_;
    for (const std::shared_ptr<SyncPolicyRequest>& queued : queue_)
        if (same(queued))
            return queued;
    return nullptr;
}

void SyncPolicyGate::dropAbandoned()
{
    std::erase_if(
        queue_, [](const std::shared_ptr<SyncPolicyRequest>& queued) { return !queued->hasWaitingAsker(); });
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
    "syncPolicyGateProvider", [](di::Ref ref) {
        auto gate = std::make_shared<SyncPolicyGate>();
        // The app is ending: whoever still waits for an answer stops waiting (and lets go of
        // the gate it holds).
        std::weak_ptr<SyncPolicyGate> weak = gate;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->withdrawAll();
        });
        return gate;
    });
