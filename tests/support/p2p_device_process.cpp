#include "support/p2p_device_process.h"

#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <stdexcept>

namespace {

// Long enough for a whole sync on a busy machine.
constexpr auto kCommandTimeout = std::chrono::seconds(120);

} // namespace

P2pDeviceProcess::P2pDeviceProcess(
    const QString& deviceId, int signalingPort, const QStringList& peers, const QString& program)
    : id_(deviceId)
    , process_(std::make_unique<QProcess>())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kIdVariable), deviceId);
    env.insert(QString::fromLatin1(kPortVariable), QString::number(signalingPort));
    env.insert(QString::fromLatin1(kPeersVariable), peers.join(QLatin1Char(',')));
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program,
        { QStringLiteral("--gtest_filter=P2pDeviceChild.*") });
    started_ = process_->waitForStarted() && waitFor("@@ready\n");
}

P2pDeviceProcess::~P2pDeviceProcess()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->write("quit\n");
    if (!process_->waitForFinished(20000)) {
        process_->kill();
        process_->waitForFinished();
    }
}

void P2pDeviceProcess::kill()
{
    process_->kill();
    process_->waitForFinished();
}

bool P2pDeviceProcess::waitFor(const QByteArray& marker)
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

QStringList P2pDeviceProcess::run(const QString& command)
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
            (id_ + QStringLiteral(": ") + command + QStringLiteral(" failed:\n")).toStdString()
            + answer.toStdString());
    return QString::fromUtf8(answer.left(answer.indexOf("@@done\n"))).split('\n', Qt::SkipEmptyParts);
}
