#pragma once

#include "base/signal_wait.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace peer_rtc {

// The untyped half of EventStream: the signal, so that one moc'ed class serves every item type.
class EventStreamBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isEnded() const { return ended_; }
    // No further items arrive; those already queued can still be taken.
    void end();

Q_SIGNALS:
    // An item arrived or the stream ended.
    void changed();

protected:
    bool ended_ = false;
};

// A subscription to one named event of an emitter: it queues every event emitted after it was
// made, in order, until the emitter closes its events (or goes away). UI thread only.
template <class T> class EventStream : public EventStreamBase {
public:
    void push(T item)
    {
        if (ended_)
            return;
        items_.push_back(std::move(item));
        Q_EMIT changed();
    }
    bool hasNext() const { return !items_.empty(); }
    // The oldest queued item; only when hasNext().
    T takeNext()
    {
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::size_t pendingCount() const { return items_.size(); }

private:
    std::deque<T> items_;
};

// An event that carries no value ("open", "close").
using NoValue = std::monostate;

// Subscribes a new stream to `signal` of `sender`; the stream ends on `endSignal` and when the
// sender is destroyed. The item type T must be constructible from the signal's arguments
// (none for NoValue).
template <class T, class Sender, class Signal, class EndSignal>
std::shared_ptr<EventStream<T>> subscribeEvents(
    Sender* sender, Signal signal, EndSignal endSignal, bool alreadyEnded)
{
    auto stream = std::make_shared<EventStream<T>>();
    if (alreadyEnded || !sender) {
        stream->end();
        return stream;
    }
    EventStream<T>* raw = stream.get();
    QObject::connect(sender, signal, raw, [raw](auto&&... args) {
        if constexpr (std::is_same_v<T, NoValue>)
            raw->push(NoValue {});
        else
            raw->push(T(std::forward<decltype(args)>(args)...));
    });
    QObject::connect(sender, endSignal, raw, [raw] { raw->end(); });
    QObject::connect(sender, &QObject::destroyed, raw, [raw] { raw->end(); });
    return stream;
}

// The next item, waiting for it when none is queued. None when the stream ended with nothing
// left, or when `timeout` (if positive) passed first.
template <class T>
QCoro::Task<std::optional<T>> nextEvent(
    std::shared_ptr<EventStream<T>> stream, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stream->hasNext()) {
        if (stream->isEnded())
            co_return std::nullopt;
        if (timeout.count() < 0) {
            SignalWait next(stream.get(), &EventStreamBase::changed);
            co_await std::move(next);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return std::nullopt;
        SignalWait next(stream.get(), &EventStreamBase::changed, left);
        if (!co_await std::move(next))
            co_return std::nullopt;
    }
    co_return stream->takeNext();
}

} // namespace peer_rtc
