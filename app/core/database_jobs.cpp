#include "core/database_jobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>

namespace DatabaseJobs {

namespace {
std::atomic<int> pending { 0 };
} // namespace

Pending::Pending()
{
    pending.fetch_add(1);
}

Pending::Pending(const Pending&)
{
    pending.fetch_add(1);
}

Pending::~Pending()
{
    pending.fetch_sub(1);
}

int pendingCount()
{
    return pending.load();
}

bool settle(std::chrono::milliseconds limit)
{
    if (pendingCount() == 0)
        return true;
    if (!QCoreApplication::instance())
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the wait below while a worker is still busy and nothing else arrives.
    QTimer tick;
    tick.start(5);
    while (pendingCount() > 0) {
        if (elapsed.elapsed() >= limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace DatabaseJobs
