#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Gives every test its own empty MORROWICK_HOME and no session bus (so no real keyring), and
// restores the system clock afterwards.
class TestHomeListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;

    // The current test's data root.
    static QString home();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};
