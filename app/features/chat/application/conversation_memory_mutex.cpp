#include "features/chat/application/conversation_memory_mutex.h"

#include <QCoreApplication>

void ConversationMemoryMutex::Signal::complete()
{
    if (completed_)
        return;
    completed_ = true;
    // Resume the next job from the event loop, not from inside the finishing one, so a long
    // queue never nests its jobs on one stack.
    for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

ConversationMemoryMutex::Release::~Release()
{
    signal->complete();
    auto& all = tails();
    if (auto found = all.find(conversationId); found != all.end() && found.value() == signal)
        all.erase(found);
}

QHash<QString, std::shared_ptr<ConversationMemoryMutex::Signal>>& ConversationMemoryMutex::tails()
{
    static QHash<QString, std::shared_ptr<Signal>> map;
    return map;
}
