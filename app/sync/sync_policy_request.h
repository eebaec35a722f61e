#pragma once

#include "sync/one_shot_wait.h"
#include "sync/sync_policy.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The sync path that raised a question.
enum class SyncMethod { p2p, cos };

// One question for the user: where it comes from, what clashes or failed, and the answer once
// given. Everything but the answer is fixed when it is made.
class SyncPolicyRequest {
public:
    SyncPolicyRequest(QString title, SyncMethod method, QString detail, bool isConflict);

    const QString& title() const { return title_; }
    SyncMethod method() const { return method_; }
    const QString& detail() const { return detail_; }
    // True for a clash of policies or settings, false for a sync that failed.
    bool isConflict() const { return isConflict_; }

    bool isCompleted() const { return answer_.has_value(); }
    const std::optional<SyncPolicy>& answer() const { return answer_; }
    // Keeps the first answer; later ones change nothing. Each asker's wait ends with it unless
    // its time ran out before.
    void complete(SyncPolicy policy);

    // An asker's side: ends with the answer, or with none when the asker's time ran out first.
    using Wait = OneShotWait<std::optional<SyncPolicy>>;

    // The first asker's wait.
    std::shared_ptr<Wait> wait() const { return waits_.front(); }
    // Every asker's wait: the first one's and those of askers who asked the same again.
    const std::vector<std::shared_ptr<Wait>>& waits() const { return waits_; }
    // One more asker of this very question; it is answered with everyone else.
    std::shared_ptr<Wait> addWait();
    // Whether some asker still waits for the answer.
    bool hasWaitingAsker() const;

    // Who asked, as a tag only (never followed): the gate withdraws an owner's questions when it
    // goes. Null for questions that live as long as the gate.
    const void* owner() const { return owner_; }
    void setOwner(const void* owner) { owner_ = owner; }

private:
    QString title_;
    SyncMethod method_;
    QString detail_;
    bool isConflict_;
    std::optional<SyncPolicy> answer_;
    std::vector<std::shared_ptr<Wait>> waits_ { std::make_shared<Wait>() };
    const void* owner_ = nullptr;
};
