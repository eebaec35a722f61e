#include "core/database_jobs.h"
#include "platform/extra_ca_certificates.h"
#include "platform/tls_library_state.h"
#include "startup/process_end.h"
#include "support/test_home.h"
#include "ui/animations.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv)
{
    // As the app does, before anything starts the TLS library.
    TlsLibraryState::keepForTheWholeProcess();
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
    // As the app does: nothing a test (or a device child) left running, a peer connection's
    // pipeline above all, may still run while the exit handlers free what it uses. Generous:
    // each pipeline may wait seconds for its channels, slower still under the sanitizers.
    const QStringList unfinished = ProcessEnd::finish(std::chrono::seconds(60));
    if (!unfinished.isEmpty()) {
        // On both: a device child's parent reads only its standard output.
        for (std::FILE* stream : { stderr, stdout }) {
            std::fprintf(
                stream, "Still running at exit: %s\n", qPrintable(unfinished.join(QStringLiteral(", "))));
            std::fflush(stream);
        }
        return result == 0 ? 1 : result;
    }
    return result;
}
