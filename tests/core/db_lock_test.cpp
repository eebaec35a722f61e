/*
 * Tests a lock that runs asynchronous jobs one after another and gives each caller the result or
 * exception of its own job. The jobs are small coroutines that log, count, return a number or
 * throw. One test submits three jobs without waiting, so that they have to queue; the other job
 * tests await the lock directly.
 */
#include "base/di/provider_container.h"
#include "core/db_lock.h"
#include "support/qt_helpers.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

namespace {

struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A job that logs its start and end around a short pause, then yields `value` or throws.
QCoro::Task<int> loggedJob(QStringList* log, QString name, int value, bool fail)
{
    log->append(name + QStringLiteral(" start"));
    // The pause suspends the job halfway, so a second job that was let in too early would log its
    // start before this one's end.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    log->append(name + QStringLiteral(" end"));
    if (fail)
        throw JobError(name.toStdString());
    co_return value;
}

// Submits without awaiting; the outcome is captured for the test to read.
struct Outcome {
    std::optional<int> value;
    QString error;
    bool done = false;
};

QCoro::Task<void> submit(DbLock* lock, QStringList* log, QString name, int value, bool fail, Outcome* outcome)
{
    try {
        auto job = lock->run([log, name, value, fail] { return loggedJob(log, name, value, fail); });
        outcome->value = co_await std::move(job);
    } catch (const JobError& error) {
        outcome->error = QString::fromStdString(error.what());
    }
    // Set last, so value or error is in place once this is true. An exception of another type
    // skips the line, and the waiting test then fails.
    outcome->done = true;
}

TEST(DbLockTest, AFailedFirstJobGivesItsErrorOnlyToItsCaller)
{
    DbLock lock;
    QStringList log;
    Outcome first;
    Outcome second;
    Outcome third;
    auto a = submit(&lock, &log, QStringLiteral("a"), 1, true, &first);
    auto b = submit(&lock, &log, QStringLiteral("b"), 2, false, &second);
    auto c = submit(&lock, &log, QStringLiteral("c"), 3, false, &third);
    ASSERT_TRUE(waitUntil([&] { return first.done && second.done && third.done; }));

    EXPECT_EQ(first.error, QStringLiteral("a"));
    EXPECT_FALSE(first.value);
    EXPECT_EQ(second.value, 2);
    EXPECT_EQ(third.value, 3);
    EXPECT_EQ(log,
        (QStringList { QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b start"),
            QStringLiteral("b end"), QStringLiteral("c start"), QStringLiteral("c end") }))
        << "jobs never overlap and start in the order submitted";
}

TEST(DbLockTest, AJobThatThrowsAtOnceStillReleasesTheLock)
{
    DbLock lock;
    // Without co_return or co_await this lambda is a plain function, so it throws from the call
    // itself before any task exists. The next one is a coroutine, whose exception is stored in its
    // task. Both must free the lock, or the final run would wait forever.
    auto throwsAtOnce = []() -> QCoro::Task<int> { throw JobError("at once"); };
    EXPECT_THROW(await(lock.run(throwsAtOnce)), JobError);

    auto failsBeforeSuspending = []() -> QCoro::Task<int> {
        throw JobError("inside");
        co_return 0;
    };
    EXPECT_THROW(await(lock.run(failsBeforeSuspending)), JobError);

    EXPECT_EQ(await(lock.run([]() -> QCoro::Task<int> { co_return 9; })), 9);
}

TEST(DbLockTest, VoidJobsAndLaterJobsAfterIdle)
{
    DbLock lock;
    int runs = 0;
    auto job = [](int* runs) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++*runs;
    };
    await(lock.run([&runs, job] { return job(&runs); }));
    // Gives the lock time to become idle, so the second job starts afresh and not from a queue.
    pumpEvents(std::chrono::milliseconds(5));
    await(lock.run([&runs, job] { return job(&runs); }));
    EXPECT_EQ(runs, 2);
}

TEST(DbLockTest, ProviderYieldsOneLock)
{
    di::ProviderContainer container;
    EXPECT_EQ(container.read(dbLockProvider), container.read(dbLockProvider));
}

} // namespace
