#pragma once

#include "base/live_value.h"
#include "data/store/store_list_watch.h"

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

// Waits for the store, then forwards every list that the store's watch yields.
template <class Store, class T>
QCoro::Task<void> forwardWatch(QCoro::Task<std::shared_ptr<Store>> opening,
    std::weak_ptr<LiveValue<QList<T>>> entry,
    std::function<std::unique_ptr<StoreListWatch<T>>(Store&)> startWatch)
{
    std::shared_ptr<Store> store;
    try {
        store = co_await std::move(opening);
    } catch (...) {
        if (auto live = entry.lock())
            live->fail(std::current_exception());
        co_return;
    }
    auto live = entry.lock();
    if (!live || live->isClosed())
        co_return;
    std::shared_ptr<StoreListWatch<T>> watch(startWatch(*store).release());
    StoreListWatch<T>* source = watch.get();
    LiveValue<QList<T>>* target = live.get();
    QObject::connect(
        source, &StoreWatch::changed, target, [source, target] { target->publish(source->value()); });
    QObject::connect(source, &StoreWatch::failed, target,
        [target](const QString& message) { target->fail(watchError(message)); });
    live->holdSource(std::move(watch));
}

// Waits for the store, then publishes the one answer that `read` gives.
template <class Store, class T>
QCoro::Task<void> publishOnce(QCoro::Task<std::shared_ptr<Store>> opening, std::weak_ptr<LiveValue<T>> entry,
    std::function<QCoro::Task<T>(std::shared_ptr<Store>)> read)
{
    std::exception_ptr error;
    try {
        std::shared_ptr<Store> store = co_await std::move(opening);
        if (entry.expired())
            co_return;
        auto reading = read(store);
        T value = co_await std::move(reading);
        if (auto live = entry.lock())
            live->publish(std::move(value));
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (auto live = entry.lock())
        live->fail(error);
}

} // namespace LiveBinding
