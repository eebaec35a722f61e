// Closing the program's window ends the process cleanly: the services go while the application
// object is still whole, so a registration on the signalling server ends without Qt complaining
// about objects that are already gone.

#include "engine_project.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/pairing_state_view.h"
#include "host_window.h"
#include "platform/app_paths.h"
#include "shell/windows_shell.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "ui/button.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Set for the child copy of this program that plays the app; holds the signalling port.
constexpr const char* kPortVariable = "MORROWICK_CLOSE_DOWN_SIGNALING_PORT";

void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Every message Qt or the app logs, on standard output where the parent reads it, up to the
// process's very end.
void echo(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const char* const kinds[] = { "debug", "warning", "critical", "fatal", "info" };
    say(QByteArray("@@log ") + kinds[type] + ' ' + message.toUtf8());
}

// The test's signalling server, where the pairing service registers the code it shows.
void writePreferences(int port)
{
    QJsonObject prefs;
    prefs.insert(QStringLiteral("morrowick.device_id"), QStringLiteral("dev-closing"));
    prefs.insert(QStringLiteral("morrowick.device_name"), QStringLiteral("关窗测试"));
    prefs.insert(QStringLiteral("morrowick.signaling.host"), QStringLiteral("127.0.0.1"));
    prefs.insert(QStringLiteral("morrowick.signaling.port"), port);
    prefs.insert(QStringLiteral("morrowick.signaling.key"), PeerServerProcess::Options().key);
    prefs.insert(QStringLiteral("morrowick.stun.hosts"), QStringLiteral("[]"));
    QFile file(AppPaths::preferencesFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(prefs).toJson());
}

} // namespace

// The child: the program's window, where the user shows a pairing code and then closes the window
// when the parent says so; the process ends as the program's does, the application object last.
TEST(CloseDownChild, Run)
{
    const int port = qEnvironmentVariableIntValue(kPortVariable);
    if (port <= 0)
        GTEST_SKIP() << "runs only as the program of the close-down test";
    qInstallMessageHandler(echo);
    writePreferences(port);
    HostWindow window(EngineProject::forDataFolder({}));
    ASSERT_TRUE(window.Create(QStringLiteral("morrowick"), QPoint(10, 10), QSize(1280, 720)));
    window.SetQuitOnClose(true);
    WindowsShell* shell = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (shell = window.findChild<WindowsShell*>()) != nullptr; }, 30s));
    shell->setRailIndex(1);
    PairingPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (panel = window.findChild<PairingPanel*>()) && panel->stateView()
                && panel->stateView()->button(QStringLiteral("生成配对码"));
        },
        30s));
    panel->stateView()->button(QStringLiteral("生成配对码"))->click();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0 || QByteArray(buffer, 5) == "close") {
            input.setEnabled(false);
            window.close();
        }
    });
    say("@@ready");
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(CloseDown, ClosingTheWindowLeavesTheServerWithoutAWarning)
{
    TestCertificates::trust();
    PeerServerProcess server;
    ASSERT_TRUE(server.start());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPortVariable), QString::number(server.port()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=CloseDownChild.*") });
    QByteArray output;
    auto read = [&] {
        output += child.readAll();
        return output;
    };
    ASSERT_TRUE(waitUntil([&] { return read().contains("@@ready"); }, 60s)) << output.toStdString();
    // The code shown is registered on the server.
    ASSERT_TRUE(waitUntil([&] { return server.output().contains("Client connected: MW-PAIR-"); }, 30s))
        << server.output().toStdString() << output.toStdString();

    child.write("close\n");
    ASSERT_TRUE(waitUntil([&] { return read(), child.state() == QProcess::NotRunning; }, 30s));
    read();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.output().contains("Client disconnected: MW-PAIR-"); }, 10s));
    QStringList complaints;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("@@log warning QObject::") || line.startsWith("@@log critical"))
            complaints << QString::fromUtf8(line);
    }
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
}
