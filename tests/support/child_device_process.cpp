#include "support/child_device_process.h"

#include "support/qt_helpers.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

// Long enough for a whole sync in a sanitizer build on a busy machine.
constexpr auto kCommandTimeout = std::chrono::seconds(120);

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
        if (!process_->waitForFinished(20000)) {
            process_->kill();
            process_->waitForFinished();
            return false;
        }
        output_ += process_->readAllStandardOutput();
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
