#include "sync/cos_device_process.h"

#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <stdexcept>

namespace {

// Long enough for a sanitizer build on a busy machine.
constexpr auto kCommandTimeout = std::chrono::seconds(120);

} // namespace

CosDeviceProcess::CosDeviceProcess(const QString& name, const QString& endpoint)
    : name_(name)
    , process_(std::make_unique<QProcess>())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kNameVariable), name);
    env.insert(QString::fromLatin1(kEndpointVariable), endpoint);
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=CosDeviceChild.*") });
    started_ = process_->waitForStarted() && waitFor("@@ready\n");
}

CosDeviceProcess::~CosDeviceProcess()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->write("quit\n");
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished();
    }
}

bool CosDeviceProcess::waitFor(const QByteArray& marker)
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

QStringList CosDeviceProcess::run(const QString& command)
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
    QStringList lines
        = QString::fromUtf8(answer.left(answer.indexOf("@@done\n"))).split('\n', Qt::SkipEmptyParts);
    return lines;
}
