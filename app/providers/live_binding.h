#pragma once

#include "base/live_value.h"
#include "data/store/store_value_watch.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

// Fills provider entries (LiveValue) from the stores. Each binding runs detached: it holds the
// entry only weakly, so an entry dropped while its store is still opening is simply not filled.
namespace LiveBinding {

inline std::exception_ptr watchError(const QString& message)
{
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

// The entry while someone holds it and it is open; none otherwise.
template <class V> std::shared_ptr<LiveValue<V>> openEntry(const std::weak_ptr<LiveValue<V>>& entry)
{
    std::shared_ptr<LiveValue<V>> live = entry.lock();
    return live && !live->isClosed() ? live : nullptr;
}

// Hands a failure to the entry if someone still holds it.
template <class V> void failEntry(const std::weak_ptr<LiveValue<V>>& entry, std::exception_ptr error)
{
    if (auto live = entry.lock())
        live->fail(std::move(error));
}

// Hands every value the watch reads to the entry, and its failures; while a write it follows
// waits for its re-read, the entry is stale (firstValue waits for the new value), also when a
// read issued before that write reports first. A closed entry
// ends the watch, so that a stale entry someone still holds reads nothing more.
template <class V> void connectWatch(StoreValueWatch<V>* source, LiveValue<V>* target)
{
    QObject::connect(source, &StoreWatch::changed, target,
        [source, target] { target->publish(source->value(), source->isSettled()); });
    QObject::connect(source, &StoreWatch::failed, target,
        [source, target](const QString& message) { target->fail(watchError(message), source->isSettled()); });
    QObject::connect(source, &StoreWatch::changeAnnounced, target, [target] { target->markStale(); });
    QObject::connect(target, &LiveValueBase::changed, source, [source, target] {
        if (target->isClosed())
            source->finish();
    });
}

// Waits for the store, then forwards every value that the store's watch yields.
template <class Store, class V>
QCoro::Task<void> forwardWatch(QCoro::Task<std::shared_ptr<Store>> opening, std::weak_ptr<LiveValue<V>> entry,
    std::function<std::unique_ptr<StoreValueWatch<V>>(Store&)> startWatch)
{
    std::shared_ptr<Store> store;
    try {
        store = co_await std::move(opening);
    } catch (...) {
        failEntry(entry, std::current_exception());
        co_return;
    }
    if (auto live = openEntry(entry)) {
        std::shared_ptr<StoreValueWatch<V>> watch(startWatch(*store).release());
        connectWatch(watch.get(), live.get());
        live->holdSource(std::move(watch));
    }
}

} // namespace LiveBinding
