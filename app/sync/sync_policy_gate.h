#pragma once

#include "base/di/provider.h"
#include "sync/sync_policy_request.h"
#include "sync/timeout_scheduler.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

// The one queue of sync questions for the user. Questions are shown one at a time, in the
// order they were asked, by the dialog host once one has registered; each asker gets its
// answer, or merge once its time is up, so no sync ever waits for a user who is away.
//
// The user is asked each thing once: a question asked again by the same owner, with the same
// title and of the same kind, while the first still waits for the user joins it (both askers
// get its answer, each within its own time), and a queued question whose askers all stopped
// waiting leaves the queue, so failures that repeat cannot pile up questions. One on screen
// stays there until it is answered.
//
// A question whose asker goes (its engine is disposed, the app ends) is withdrawn: it leaves the
// queue or the screen and its asker's co_await throws WaitCancelled at once, so nothing stays
// suspended, or holds the gate, for ever.
class SyncPolicyGate : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnswerTimeout { 180'000 };

    // Tests replace the timer to decide when time runs out.
    using TimeoutScheduler = ::TimeoutScheduler;

    explicit SyncPolicyGate(QObject* parent = nullptr);
    // Withdraws every question still open.
    ~SyncPolicyGate() override;

    void setTimeoutScheduler(TimeoutScheduler scheduler) { scheduler_ = std::move(scheduler); }

    // `owner` tags the question for withdraw(); null for an asker that lives as long as the gate.
    QCoro::Task<SyncPolicy> askConflict(
        QString title, QString detail, SyncMethod method = SyncMethod::p2p, const void* owner = nullptr);
    QCoro::Task<SyncPolicy> askOnError(
        QString title, QString detail, SyncMethod method, const void* owner = nullptr);
    // The same questions for an asker that must tell the user's answer from the time-out: none
    // when the time ran out before the user answered.
    QCoro::Task<std::optional<SyncPolicy>> askConflictOrTimeOut(
        QString title, QString detail, SyncMethod method = SyncMethod::p2p, const void* owner = nullptr);
    QCoro::Task<std::optional<SyncPolicy>> askOnErrorOrTimeOut(
        QString title, QString detail, SyncMethod method, const void* owner = nullptr);
    // Answers the question on screen and shows the next; nothing when none is shown.
    void answer(SyncPolicy policy);

    // Withdraws the questions `owner` asked (queued or on screen); their askers resume at once
    // with WaitCancelled.
    void withdraw(const void* owner);
    // Withdraws every open question: the app is ending.
    void withdrawAll();

    void registerUI();
    // A question on screen stays the state and the next host shows it again.
    void unregisterUI();

    // The question on screen, or null.
    const std::shared_ptr<SyncPolicyRequest>& state() const { return shown_; }
    bool hasUI() const { return uiRegistered_; }
    int waitingCount() const { return int(queue_.size()); }

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<std::optional<SyncPolicy>> ask(std::shared_ptr<SyncPolicyRequest> request);
    // The question on screen or queued that `request` asks again, or null.
    std::shared_ptr<SyncPolicyRequest> sameQuestion(const SyncPolicyRequest& request) const;
    // Drops the queued questions nobody waits for any more.
    void dropAbandoned();
    // Withdraws the questions `matches` picks; null picks every one.
    void withdrawWhere(const void* owner, bool all);
    void pump();
    // Moves the first waiting question on screen when it may be shown; true when it did.
    bool takeNext();

    std::deque<std::shared_ptr<SyncPolicyRequest>> queue_;
    std::shared_ptr<SyncPolicyRequest> shown_;
    bool uiRegistered_ = false;
    TimeoutScheduler scheduler_;
};

// The gate of the app, made on first use.
extern const di::Provider<std::shared_ptr<SyncPolicyGate>> syncPolicyGateProvider;
