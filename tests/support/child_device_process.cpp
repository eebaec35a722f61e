#include "support/child_device_process.h"

#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// Long enough for a whole sync in a sanitizer build on a busy machine.
constexpr auto kCommandTimeout = std::chrono::seconds(120);
// Longer than every bound a device's own way out has (its database work, then its connections
// and runs), so a device that is slow to end says so itself, by its exit code and its words.
constexpr auto kQuitTimeout = std::chrono::seconds(90);

// Where every thread of a device that does not end stands, when a debugger is at hand: the one
// clue a hang on a busy build machine leaves.
QByteArray threadsOf(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty() || pid <= 0)
        return {};
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb,
        { QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"), QStringLiteral("-ex"),
            QStringLiteral("thread apply all bt 30") });
    if (!debugger.waitForFinished(30000)) {
        debugger.kill();
        debugger.waitForFinished();
    }
    return "\n--- threads of the device that did not end ---\n" + debugger.readAll();
}

} // namespace

ChildDeviceProcess::ChildDeviceProcess(
    QString name, const QProcessEnvironment& env, const QString& gtestFilter, const QString& program)
    : name_(std::move(name))
    , process_(std::make_unique<QProcess>())
{
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program,
        { QStringLiteral("--gtest_filter=") + gtestFilter });
    started_ = process_->waitForStarted() && waitFor("@@ready\n");
}

ChildDeviceProcess::~ChildDeviceProcess()
{
    quit();
}

bool ChildDeviceProcess::quit()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->write("quit\n");
        // The local servers live on this process's event loop and may be what a device still
        // finishes with as it closes down (a reply, a request under way), so the loop runs while
        // the device ends. Past every bound the device keeps on its own way out.
        const bool ended = waitUntil(
            [&] {
                output_ += process_->readAllStandardOutput();
                return process_->state() == QProcess::NotRunning;
            },
            kQuitTimeout);
        output_ += process_->readAllStandardOutput();
        if (!ended) {
            output_ += threadsOf(process_->processId());
            process_->kill();
            process_->waitForFinished();
            return false;
        }
    }
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

void ChildDeviceProcess::kill()
{
    process_->kill();
    process_->waitForFinished();
}

bool ChildDeviceProcess::waitFor(const QByteArray& marker)
{
    return waitUntil(
               [&] {
                   output_ += process_->readAllStandardOutput();
                   return output_.indexOf(marker, consumed_) >= 0
                       || process_->state() == QProcess::NotRunning;
               },
               kCommandTimeout)
        && output_.indexOf(marker, consumed_) >= 0;
}

bool ChildDeviceProcess::runUntilGone(const QString& command, int exitCode)
{
    const qsizetype from = output_.size();
    consumed_ = from;
    process_->write(command.toUtf8() + '\n');
    const bool gone = waitUntil(
        [&] {
            output_ += process_->readAllStandardOutput();
            return process_->state() == QProcess::NotRunning;
        },
        kCommandTimeout);
    output_ += process_->readAllStandardOutput();
    return gone && !output_.mid(from).contains("@@done\n") && process_->exitStatus() == QProcess::NormalExit
        && process_->exitCode() == exitCode;
}

QStringList ChildDeviceProcess::run(const QString& command)
{
    const qsizetype from = output_.size();
    consumed_ = from;
    process_->write(command.toUtf8() + '\n');
    const bool done = waitUntil(
        [&] {
            output_ += process_->readAllStandardOutput();
            return output_.indexOf("@@done\n", from) >= 0 || output_.indexOf("@@fail", from) >= 0
                || process_->state() == QProcess::NotRunning;
        },
        kCommandTimeout);
    const QByteArray answer = output_.mid(from);
    if (!done || !answer.contains("@@done\n"))
        throw std::runtime_error(
            (name_ + QStringLiteral(": ") + command + QStringLiteral(" failed:\n")).toStdString()
            + answer.toStdString());
    return QString::fromUtf8(answer.left(answer.indexOf("@@done\n"))).split('\n', Qt::SkipEmptyParts);
}
