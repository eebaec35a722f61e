#include "base/run_in_background.h"

#include "support/qt_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Work that ends at once ends while its caller is still setting up the wait: the wait must hear
// it however the two threads interleave. Many such runs in a row, each of which would stay
// waiting for ever if its end were missed.
TEST(RunInBackground, WorkThatEndsAtOnceIsAlwaysHeard)
{
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(await(runInBackground<int>([i] { return i; })), i);

    auto several = []() -> QCoro::Task<int> {
        std::vector<QCoro::Task<int>> started;
        for (int i = 0; i < 64; ++i)
            started.push_back(runInBackground<int>([i] { return i; }));
        int sum = 0;
        for (QCoro::Task<int>& task : started)
            sum += co_await std::move(task);
        co_return sum;
    };
    EXPECT_EQ(await(several()), 63 * 64 / 2);
}

TEST(RunInBackground, WhatTheWorkThrowsReachesTheCaller)
{
    EXPECT_THROW(
        await(runInBackground<int>([]() -> int { throw std::runtime_error("损坏"); })), std::runtime_error);
}
