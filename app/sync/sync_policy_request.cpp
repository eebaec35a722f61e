/*
 * Keeps the single answer to one question and shares it with the waits of those who asked it.
 */
#include "sync/sync_policy_request.h"

#include <utility>

SyncPolicyRequest::SyncPolicyRequest(QString title, SyncMethod method, QString detail, bool isConflict)
    : title_(std::move(title))
    , method_(method)
    , detail_(std::move(detail))
    , isConflict_(isConflict)
{
}

void SyncPolicyRequest::complete(SyncPolicy policy)
{
    if (answer_)
        return;
    // Stored before the waits finish, so an asker resumed by finish() already finds the request
    // completed.
    answer_ = policy;
    for (const std::shared_ptr<Wait>& wait : waits_)
        wait->finish(policy);
}

std::shared_ptr<SyncPolicyRequest::Wait> SyncPolicyRequest::addWait()
{
    // Has to come before the answer, because complete() finishes just the waits listed when it
    // runs.
    waits_.push_back(std::make_shared<Wait>());
    return waits_.back();
}

bool SyncPolicyRequest::hasWaitingAsker() const
{
    for (const std::shared_ptr<Wait>& wait : waits_)
        if (!wait->isFinished())
            return true;
    return false;
}
