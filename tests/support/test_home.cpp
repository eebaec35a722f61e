#include "support/test_home.h"

#include "core/clock.h"

namespace {
QString g_home;
}

void TestHomeListener::OnTestStart(const ::testing::TestInfo&)
{
    dir_ = std::make_unique<QTemporaryDir>();
    g_home = dir_->path();
    qputenv("MORROWICK_HOME", g_home.toUtf8());
}

void TestHomeListener::OnTestEnd(const ::testing::TestInfo&)
{
    Clock::setInstance(nullptr);
    qunsetenv("MORROWICK_HOME");
    dir_.reset();
    g_home.clear();
}

QString TestHomeListener::home()
{
    return g_home;
}
