#include "sync/meeting_writes.h"

#include <QCoreApplication>

void MeetingWrites::Signal::complete()
{
    if (completed_)
        return;
    completed_ = true;
    // The next writer starts from the event loop, not from inside the finishing one, so a long
    // queue never nests its jobs on one stack.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

MeetingWrites::Release::~Release()
{
    signal->complete();
    auto& all = tails();
    if (auto found = all.find(store); found != all.end() && found.value() == signal)
        all.erase(found);
}

QHash<const SecretStore*, std::shared_ptr<MeetingWrites::Signal>>& MeetingWrites::tails()
{
    static QHash<const SecretStore*, std::shared_ptr<Signal>> map;
    return map;
}
