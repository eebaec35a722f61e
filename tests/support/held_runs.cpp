/*
 * Suspends each hold() on the future of a promise kept in runs_, which end() finishes and drops.
 */
#include "support/held_runs.h"

#include <QCoro/QCoroFuture>

QCoro::Task<void> HeldRuns::hold()
{
    auto run = std::make_shared<QPromise<void>>();
    run->start();
    runs_.push_back(run);
    QFuture<void> ended = run->future();
    co_await ended;
}

void HeldRuns::end()
{
    for (const auto& run : runs_)
        run->finish();
    runs_.clear();
}
