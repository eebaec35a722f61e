#pragma once

#include "sync/sync_policy.h"
#include "ui/color_role.h"

// The colour every screen gives a policy: the primary colour for merging, the danger colour
// for the two overwrites, the secondary text colour for doing nothing.
inline ui::ColorRole syncPolicyRole(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge:
        return ui::ColorRole::primary;
    case SyncPolicy::localWins:
    case SyncPolicy::remoteWins:
        return ui::ColorRole::danger;
    case SyncPolicy::none:
        return ui::ColorRole::textSecondary;
    }
    return ui::ColorRole::textSecondary;
}
