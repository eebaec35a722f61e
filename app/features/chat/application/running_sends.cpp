#include "features/chat/application/running_sends.h"

#include "base/event_loop_yield.h"
#include "features/chat/application/chat_cancel_token.h"

#include <QList>

namespace RunningSends {

namespace {

// All on the UI thread, like the sends themselves.
QList<ChatCancelToken*>& running()
{
    static QList<ChatCancelToken*> tokens;
    return tokens;
}

} // namespace

Entry::Entry(std::shared_ptr<ChatCancelToken> token)
    : token_(std::move(token))
{
    running().append(token_.get());
}

Entry::~Entry()
{
    running().removeOne(token_.get());
}

int count()
{
    return int(running().size());
}

bool stopAll(std::chrono::milliseconds limit)
{
    // A cancel may end its send at once, which takes the token out of the list.
    const QList<ChatCancelToken*> tokens = running();
    for (ChatCancelToken* token : tokens) {
        if (running().contains(token))
            token->cancel();
    }
    return runEventsUntil([] { return count() == 0; }, limit);
}

} // namespace RunningSends
