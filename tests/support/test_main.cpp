#include "core/database_jobs.h"
#include "platform/extra_ca_certificates.h"
#include "support/test_home.h"
#include "ui/animations.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char** argv)
{
    // Suites expect the offscreen platform and a pinned time zone also when run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    QApplication app(argc, argv);
    // A suite run against endpoints with their own certificate authority, as the app would be.
    ExtraCaCertificates::install();
    // Every sheet, fade and toast reaches its end state at once: no test waits for motion.
    ui::Animations::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestHomeListener());
    const int result = RUN_ALL_TESTS();
    // Database work a test left queued finishes while the application object still exists.
    DatabaseJobs::settle(std::chrono::seconds(10));
    return result;
}
