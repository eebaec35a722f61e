/*
 * Starts a child test program as a simulated device and talks to it over its standard streams. The
 * constructor waits for "@@ready", and run() then writes one command and waits for the closing
 * marker. All stdout collects in output_, and each wait searches only from an offset noted
 * beforehand, so markers of earlier commands don't count. quit() ends the child and judges its
 * exit.
 */
#include "support/device_process.h"

#include "support/qt_helpers.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

// How long the child may take to bring its device up: long enough for a sanitizer build on a
// busy machine.
constexpr auto kStartLimit = std::chrono::seconds(120);

} // namespace

DeviceProcess::DeviceProcess(QString name, const QString& childTest, const QProcessEnvironment& extra,
    std::chrono::milliseconds commandLimit, const QString& program)
    : name_(std::move(name))
    , process_(std::make_unique<QProcess>())
    , commandLimit_(commandLimit)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted after the system environment, so a variable in both takes its value from `extra`.
    env.insert(extra);
    process_->setProcessEnvironment(env);
    // The child's stderr goes straight to this process's stderr, so output_ holds only the
    // protocol and other stdout text.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program,
        { QStringLiteral("--gtest_filter=") + childTest });
    // The wait also ends when the child exits or prints another marker, so "@@ready" itself is
    // checked as well.
    started_ = process_->waitForStarted() && waitForAnswer(0, kStartLimit) && output_.contains("@@ready\n");
}

DeviceProcess::~DeviceProcess()
{
    // After an explicit quit() the process is no longer running, and this call only reads its exit
    // state again.
    quit();
}

bool DeviceProcess::quit()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->write("quit\n");
        // A child still running after 60 seconds is killed and reported as false, whatever its
        // exit code would be.
        if (!process_->waitForFinished(60000)) {
            process_->kill();
            process_->waitForFinished();
            return false;
        }
        output_ += process_->readAllStandardOutput();
    }
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

bool DeviceProcess::waitForAnswer(qsizetype from, std::chrono::milliseconds limit)
{
    return waitUntil(
        [&] {
            // Drained on every poll, since the markers are looked for in output_ and not in the
            // pipe.
            output_ += process_->readAllStandardOutput();
            return output_.indexOf("@@ready\n", from) >= 0 || output_.indexOf("@@done\n", from) >= 0
                || output_.indexOf("@@fail", from) >= 0 || process_->state() == QProcess::NotRunning;
        },
        limit);
}

QStringList DeviceProcess::run(const QString& command)
{
    // Noted before the write, so the whole answer lies behind it. Right after "@@ready\n" it is 8.
    const qsizetype from = output_.size();
    process_->write(command.toUtf8() + '\n');
    // The result isn't needed: a timeout, a "@@fail" and a dead child all leave the answer without
    // "@@done", which throws below with the text so far.
    waitForAnswer(from, commandLimit_);
    const QByteArray answer = output_.mid(from);
    const qsizetype done = answer.indexOf("@@done\n");
    if (done < 0)
        throw std::runtime_error(
            (name_ + QStringLiteral(": ") + command + QStringLiteral(" failed:\n")).toStdString()
            + answer.toStdString());
    // For the answer "a\nb\n@@done\n", `done` is 4 and the result is "a", "b"; blank lines are
    // dropped.
    return QString::fromUtf8(answer.left(done)).split('\n', Qt::SkipEmptyParts);
}
