/*
 * Joins a LiveValue entry to a store watch once two things are there, in either order: the window
 * a view asks for and the opened store. Both setRequest() and attach() lead to startWatch(), which
 * does nothing until it has the two. The provider returns the feed at once, and a coroutine hands
 * it the store later through a weak pointer.
 */
#include "features/chat/message_window_feed.h"

#include "base/di/provider_container.h"
#include "data/store/message_store.h"
#include "providers/live_binding.h"
#include "providers/store_providers.h"

#include <QCoro/QCoroTask>

MessageWindowFeed::MessageWindowFeed() = default;

MessageWindowFeed::~MessageWindowFeed() = default;

void MessageWindowFeed::setRequest(MessageWindowRequest request)
{
    if (request_ == request)
        return;
    request_ = std::move(request);
    if (watch_)
        watch_->setRequest(*request_);
    else
        startWatch();
}

void MessageWindowFeed::reload()
{
    if (watch_)
        watch_->refresh();
}

void MessageWindowFeed::attach(std::shared_ptr<MessageStore> store, QString conversationId)
{
    store_ = std::move(store);
    conversationId_ = std::move(conversationId);
    startWatch();
}

void MessageWindowFeed::startWatch()
{
    // A feed may be closed while the store is still opening, and a store that arrives after that
    // must not start a watch.
    if (watch_ || !store_ || !request_ || isClosed())
        return;
    std::shared_ptr<MessageWindowWatch> watch(store_->watchWindow(conversationId_, *request_).release());
    // A plain pointer for later setRequest() and reload() calls; the shared pointer that keeps the
    // watch alive goes to holdSource() below.
    watch_ = watch.get();
    MessageWindowWatch* source = watch_;
    // The feed is the context object of these connections, so Qt drops them when it is destroyed
    // and the captured `this` is not used afterwards.
    QObject::connect(source, &StoreWatch::changed, this,
        [this, source] { publish(source->value(), source->isSettled()); });
    QObject::connect(source, &StoreWatch::failed, this, [this, source](const QString& message) {
        fail(LiveBinding::watchError(message), source->isSettled());
    });
    QObject::connect(source, &StoreWatch::changeAnnounced, this, [this] { markStale(); });
    // A watch that finished before its first value (the store closed) leaves the feed loading;
    // the rebuilt store brings a new entry.
    holdSource(std::move(watch));
    // The feed needs the store only to create the watch. With watch_ set, startWatch() returns
    // early from now on and does not miss it.
    store_.reset();
}

namespace {

QCoro::Task<void> bindWindow(QCoro::Task<std::shared_ptr<MessageStore>> opening,
    std::weak_ptr<MessageWindowFeed> entry, QString conversationId)
{
    std::shared_ptr<MessageStore> store;
    try {
        store = co_await std::move(opening);
    } catch (...) {
        if (auto feed = entry.lock())
            feed->fail(std::current_exception());
        co_return;
    }
    // Locked only after the wait, so a slow store opening does not keep alive a feed that its
    // holders have let go.
    if (auto feed = entry.lock())
        feed->attach(std::move(store), conversationId);
}

} // namespace

const di::Family<MessageWindowFeed> messageWindowProvider(
    "messageWindowProvider", [](di::Ref ref, const QString& id) {
        auto feed = std::make_shared<MessageWindowFeed>();
        std::weak_ptr<MessageWindowFeed> weak = feed;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->close();
        });
        auto opening = ref.watchAsync(messageStoreProvider);
        // Not awaited: a QCoro task starts at once and goes on after this lambda has returned, so
        // its arguments are taken by value.
        bindWindow(std::move(opening), weak, id);
        return feed;
    });
