#pragma once

#include "core/db_lock.h"
#include "support/qt_helpers.h"
#include "sync/one_shot_wait.h"

#include <memory>

// Holds a database lock until let go, as a long backup or merge of another sync would: whole-
// database work queued behind it waits meanwhile.
class DbLockHolder {
public:
    explicit DbLockHolder(DbLock& lock)
        : holding_(lock.run([wait = release_]() -> QCoro::Task<void> {
            OneShotWait<bool>::Awaiter waiting { wait };
            co_await waiting;
        }))
    {
    }

    void letGo()
    {
        release_->finish(true);
        await(std::move(holding_));
    }

private:
    // Made before the job that waits on it.
    std::shared_ptr<OneShotWait<bool>> release_ = std::make_shared<OneShotWait<bool>>();
    QCoro::Task<void> holding_;
};
