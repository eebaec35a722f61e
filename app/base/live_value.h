#pragma once

#include "base/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

// The untyped half of LiveValue: the signals, so that one moc'ed class serves every value type.
class LiveValueBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isClosed() const { return closed_; }
    // A write to what the value shows is known and its new value is on its way: the last value
    // stays readable, but firstValue waits for the new one, so that a read made after a write
    // finds what was written.
    bool isStale() const { return stale_; }
    void markStale()
    {
        if (!closed_)
            stale_ = true;
    }
    bool hasError() const { return static_cast<bool>(error_); }
    std::exception_ptr error() const { return error_; }
    // The error's what(), or a fixed text for errors that are not std::exception.
    QString errorText() const;

    // Reports a failed update: the last value, if any, stays readable; the next publication
    // clears the error. A failed read that was not the last one due (`settled` false) leaves the
    // value stale: firstValue waits for the read still to come.
    void fail(std::exception_ptr error, bool settled = true);
    // Ends the stream quietly; later publications are dropped.
    void close();

    // Keeps an upstream object (a store watch, a subscription) alive as long as this value.
    void holdSource(std::shared_ptr<void> source) { source_ = std::move(source); }

Q_SIGNALS:
    // A new value was published, or the stream failed or closed.
    void changed();

protected:
    bool closed_ = false;
    bool stale_ = false;
    std::exception_ptr error_;
    std::shared_ptr<void> source_;
};

// A value that arrives later and may change: a store's watch stream, or a provider entry that
// screens watch. Starts loading (no value); each publication replaces the value and emits
// changed(). Use on the UI thread only.
template <class T> class LiveValue : public LiveValueBase {
public:
    LiveValue() = default;
    explicit LiveValue(T initial) { value_.emplace(std::move(initial)); }

    bool isLoading() const { return !value_ && !error_; }
    bool hasValue() const { return value_.has_value(); }
    // The latest value; throws when none has arrived yet.
    const T& value() const
    {
        if (!value_)
            throw std::logic_error("LiveValue read before a value arrived");
        return *value_;
    }
    const std::optional<T>& latest() const { return value_; }

    // A new value. One read before the last write heard of (`settled` false) is shown, but the
    // value stays stale until the read of that write arrives.
    void publish(T value, bool settled = true)
    {
        if (closed_)
            return;
        value_.emplace(std::move(value));
        error_ = nullptr;
        stale_ = !settled;
        Q_EMIT changed();
    }

private:
    std::optional<T> value_;
};

// The current value, or the first one to arrive (the new one while the value is stale);
// rethrows an error reported before any value, and fails with std::runtime_error when the stream
// closes without a value.
template <class T> QCoro::Task<T> firstValue(std::shared_ptr<LiveValue<T>> live)
{
    while (true) {
        if (live->hasValue() && !live->isStale()) {
            T copy = live->value();
            co_return copy;
        }
        if (live->hasError() && !live->isStale())
            std::rethrow_exception(live->error());
        if (live->isClosed())
            throw std::runtime_error("stream closed before a value arrived");
        auto next = signalWait(live.get(), &LiveValueBase::changed);
        co_await std::move(next);
    }
}
