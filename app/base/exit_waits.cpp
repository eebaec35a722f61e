#include "base/exit_waits.h"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <utility>

ProcessEnding::ProcessEnding()
    : std::runtime_error("程序正在退出，未完成的等待已结束")
{
}

namespace ExitWaits {
namespace {

struct Registry {
    std::mutex mutex;
    // By ticket, so the oldest comes first.
    std::map<quint64, std::function<void()>> pending;
    quint64 lastTicket = 0;
    bool ending = false;
};

Registry& registry()
{
    // Never destroyed: a worker thread may still post while the exit handlers run.
    static Registry* instance = new Registry;
    return *instance;
}

quint64 insert(std::function<void()> entry)
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const quint64 ticket = ++all.lastTicket;
    all.pending.emplace(ticket, std::move(entry));
    return ticket;
}

std::function<void()> take(quint64 ticket)
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto found = all.pending.find(ticket);
    if (found == all.pending.end())
        return {};
    std::function<void()> entry = std::move(found->second);
    all.pending.erase(found);
    return entry;
}

std::function<void()> takeOldest()
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    if (all.pending.empty())
        return {};
    std::function<void()> entry = std::move(all.pending.begin()->second);
    all.pending.erase(all.pending.begin());
    return entry;
}

} // namespace

void post(std::function<void()> call)
{
    const quint64 ticket = insert(std::move(call));
    // Without an application object nothing would deliver it: the end of the process will.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [ticket] {
                if (const std::function<void()> run = take(ticket))
                    run();
            },
            Qt::QueuedConnection);
}

quint64 add(std::function<void()> end)
{
    return insert(std::move(end));
}

void drop(quint64 ticket)
{
    if (ticket != 0)
        take(ticket);
}

bool ending()
{
    return registry().ending;
}

int endAll()
{
    Registry& all = registry();
    all.ending = true;
    // Far more than any real end needs; only a loop that starts a wait for every one ended
    // would reach it.
    constexpr int kCap = 1'000'000;
    for (int ended = 0; ended < kCap; ++ended) {
        const std::function<void()> end = takeOldest();
        if (!end)
            break;
        end();
    }
    all.ending = false;
    return pendingCount();
}

int pendingCount()
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return int(all.pending.size());
}

} // namespace ExitWaits
