// Every queue of turns that keeps writers apart gives a job a time of its own: a job that does not
// end within it fails for its caller as a time-out, and keeps its turn to its own end, so that the
// next job never reads or writes beside one that may still write.

#include "base/time_limit.h"
#include "base/turn_signal.h"
#include "core/db_lock.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "support/qt_helpers.h"
#include "sync/meeting_writes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using std::chrono::milliseconds;

using Job = std::function<QCoro::Task<int>()>;

// One queue of turns as its users reach it.
struct Queue {
    const char* name;
    // Shortens the queue's limit for the row; none puts the queue's own back.
    std::function<void(std::optional<milliseconds>)> setLimit;
    std::function<QCoro::Task<int>(Job)> run;
};

std::vector<Queue> queues()
{
    static const auto lock = std::make_shared<DbLock>();
    return {
        { "the memory work of one conversation", &ConversationMemoryMutex::setTurnLimit,
            [](Job job) {
                return ConversationMemoryMutex::run(QStringLiteral("conv-turns"), std::move(job));
            } },
        { "the meeting records of one secret store", &MeetingWrites::setTurnLimit,
            [](Job job) { return MeetingWrites::run(nullptr, std::move(job)); } },
        { "whole-database work",
            [](std::optional<milliseconds> limit) { lock->setTurnLimit(limit.value_or(DbLock::kTurnLimit)); },
            [](Job job) { return lock->run(std::move(job)); } },
    };
}

// What a caller of the queue got.
struct Outcome {
    std::optional<int> value;
    bool timedOut = false;
    bool done = false;
};

QCoro::Task<void> submit(std::function<QCoro::Task<int>(Job)> run, Job job, Outcome* outcome)
{
    try {
        auto queued = run(std::move(job));
        outcome->value = co_await std::move(queued);
    } catch (const TimeLimitExceeded&) {
        outcome->timedOut = true;
    }
    outcome->done = true;
}

// A job that waits until the test lets it go, as one waiting on a service that only trickles.
QCoro::Task<int> heldJob(std::shared_ptr<TurnSignal> release, bool* ended)
{
    TurnSignal::Awaiter released { release.get() };
    co_await released;
    *ended = true;
    co_return 1;
}

QCoro::Task<int> quickJob(bool* ran)
{
    *ran = true;
    co_return 2;
}

// A job held until the test lets it go, and a quick one queued behind it, with the limit of
// their queue set for the row; the queue's own limit again afterwards.
struct HeldAndNext {
    HeldAndNext(const Queue& queue, milliseconds limit)
        : queue(queue)
    {
        queue.setLimit(limit);
        first = submit(
            queue.run, [this] { return heldJob(release, &heldEnded); }, &held);
        second = submit(
            queue.run, [this] { return quickJob(&nextRan); }, &next);
    }
    ~HeldAndNext() { queue.setLimit(std::nullopt); }
    HeldAndNext(const HeldAndNext&) = delete;
    HeldAndNext& operator=(const HeldAndNext&) = delete;

    const Queue& queue;
    std::shared_ptr<TurnSignal> release = std::make_shared<TurnSignal>();
    bool heldEnded = false;
    bool nextRan = false;
    Outcome held;
    Outcome next;
    std::optional<QCoro::Task<void>> first;
    std::optional<QCoro::Task<void>> second;
};

TEST(QueuesOfTurnsTest, AJobPastItsTurnFailsAsATimeOutAndTheNextRunsOnlyOnceItHasEnded)
{
    for (const Queue& queue : queues()) {
        SCOPED_TRACE(queue.name);
        HeldAndNext jobs(queue, milliseconds(200));

        // The caller of the held job was told of the time-out and went on.
        EXPECT_TRUE(waitUntil([&] { return jobs.held.done; }, std::chrono::seconds(10)));
        EXPECT_TRUE(jobs.held.timedOut);
        EXPECT_FALSE(jobs.held.value);
        // The job itself may still write: the next one does not start beside it.
        pumpEvents(milliseconds(300));
        EXPECT_FALSE(jobs.heldEnded);
        EXPECT_FALSE(jobs.nextRan);
        EXPECT_FALSE(jobs.next.done);

        // The first job ends by itself later; its outcome goes nowhere, and the next job runs.
        jobs.release->complete();
        EXPECT_TRUE(waitUntil([&] { return jobs.next.done; }));
        EXPECT_TRUE(jobs.heldEnded);
        EXPECT_FALSE(jobs.held.value);
        EXPECT_TRUE(jobs.nextRan);
        EXPECT_EQ(jobs.next.value, 2);
        EXPECT_FALSE(jobs.next.timedOut);
    }
}

TEST(QueuesOfTurnsTest, AJobWithinItsTurnGivesItsOwnOutcome)
{
    for (const Queue& queue : queues()) {
        SCOPED_TRACE(queue.name);
        HeldAndNext jobs(queue, milliseconds(5'000));
        pumpEvents(milliseconds(50));
        EXPECT_FALSE(jobs.nextRan);
        jobs.release->complete();
        EXPECT_TRUE(waitUntil([&] { return jobs.held.done && jobs.next.done; }));
        EXPECT_EQ(jobs.held.value, 1);
        EXPECT_FALSE(jobs.held.timedOut);
        EXPECT_EQ(jobs.next.value, 2);
    }
}

} // namespace
