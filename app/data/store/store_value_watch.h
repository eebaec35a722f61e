#pragma once

#include "data/store/store_watch.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <exception>
#include <functional>
#include <utility>

// A watch of one value read from the database (see StoreWatch): value() holds the latest read
// after the first changed().
template <class V> class StoreValueWatch : public StoreWatch {
public:
    using Reader = std::function<QCoro::Task<V>()>;

    StoreValueWatch(Reader reader, int quietMs, QObject* parent = nullptr)
        : StoreWatch(quietMs, parent)
        , reader_(std::move(reader))
    {
    }

    // Starts the first read; connect to the signals before calling it.
    void start() { startReading(); }

    bool hasValue() const { return hasValue_; }
    const V& value() const { return value_; }

protected:
    void reread() override
    {
        const quint64 sequence = ++issued_;
        readInto(QPointer<StoreValueWatch>(this), reader_, sequence, announcementsHeard());
    }

private:
    // Fire and forget: the frame holds only a guarded pointer, so deleting the watch while a
    // read is in flight just drops that read's result.
    static QCoro::Task<void> readInto(
        QPointer<StoreValueWatch> self, Reader reader, quint64 sequence, quint64 heardAtIssue)
    {
        QString error;
        try {
            auto task = reader();
            V value = co_await std::move(task);
            if (self && !self->isFinished())
                self->apply(sequence, std::move(value), heardAtIssue);
            co_return;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (self && !self->isFinished())
            self->readFailed(error, heardAtIssue);
    }

    void apply(quint64 sequence, V value, quint64 heardAtIssue)
    {
        // Reads finish in the order they were issued (one worker queue); a late older result
        // must never overwrite a newer one all the same.
        if (sequence < applied_)
            return;
        applied_ = sequence;
        value_ = std::move(value);
        hasValue_ = true;
        readSucceeded(heardAtIssue);
    }

    Reader reader_;
    V value_ {};
    bool hasValue_ = false;
    quint64 issued_ = 0;
    quint64 applied_ = 0;
};
