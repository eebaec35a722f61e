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
    answer_ = policy;
    wait_->finish(policy);
}
