/*
 * Turns QtKeychain jobs into awaitable calls that report an Outcome. Each public call first checks
 * reachable(), then creates a job for its service and key and hands it to run(), which starts it,
 * waits for its signal and takes over its deletion. Keychain errors and time-outs come back as
 * results; only ProcessEnding is passed on as an exception.
 */
#include "platform/keychain_access.h"

#include "base/exit_waits.h"
#include "base/signal_wait.h"

#include <qt6keychain/keychain.h>

#include <QtGlobal>

namespace keychain_access {
namespace {

Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Outcome::ok;
    case QKeychain::EntryNotFound:
        return Outcome::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Outcome::unavailable;
    default:
        return Outcome::failed;
    }
}

// Runs one job; a job that outlives its time-out deletes itself whenever it finishes.
QCoro::Task<Result> run(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    // Deletion is left to this function, because the error and the data are read after the job has
    // finished.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    bool finished = false;
    try {
        auto waiting = signalWait(job, &QKeychain::Job::finished, timeout);
        finished = co_await std::move(waiting);
    } catch (const ProcessEnding&) {
        // The job is the keychain's until it answers; it goes when it does.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        throw;
    }
    Result result;
    if (!finished) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        result.outcome = Outcome::failed;
        co_return result;
    }
    result.outcome = outcomeOf(job->error());
    // Only a read job passes this cast; write and delete jobs leave the data empty.
    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(job);
        reader && result.outcome == Outcome::ok)
        result.data = reader->binaryData();
    // Deferred deletion keeps the job alive even if this coroutine was resumed from the job's own
    // signal.
    job->deleteLater();
    co_return result;
}

} // namespace

bool reachable()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // Only the variable is checked; a bus that is named but does not answer is left to the
    // time-out.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
#else
    return true;
#endif
}

QCoro::Task<Result> read(QString service, QString key, std::chrono::milliseconds timeout)
{
    if (!reachable())
        co_return Result { Outcome::unavailable, {} };
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    co_return co_await run(job, timeout);
}

QCoro::Task<Result> write(QString service, QString key, QByteArray data, std::chrono::milliseconds timeout)
{
    if (!reachable())
        co_return Result { Outcome::unavailable, {} };
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setBinaryData(data);
    co_return co_await run(job, timeout);
}

QCoro::Task<Result> remove(QString service, QString key, std::chrono::milliseconds timeout)
{
    if (!reachable())
        co_return Result { Outcome::unavailable, {} };
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    co_return co_await run(job, timeout);
}

} // namespace keychain_access
