#include "support/test_home.h"

#include "base/clock.h"

namespace {
QString g_home;
}

void TestHomeListener::OnTestStart(const ::testing::TestInfo&)
{
    dir_ = std::make_unique<QTemporaryDir>();
    g_home = dir_->path();
    qputenv("MORROWICK_HOME", g_home.toUtf8());
    // Without a session bus the app never reaches the Secret Service: a test must not read or
    // write the keyring of whoever runs it. Tests that want a bus set one of their own.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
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
