#pragma once

#include "ai/ai_citation.h"
#include "ai/ai_stream_chunk.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

// The script and the observed state of one fake streamed reply, shared by the test and the
// FakeChunkStream that reads it (which the code under test may destroy at any time).
//
// Script it before or while the stream is read: pieces, an end, a failure, each optionally after a
// wait. When nothing more is scripted and the reply has not ended, next() stalls until the test
// pushes more, or the stream is cancelled or destroyed: that is how a silent service looks.
class FakeStreamFeed : public QObject {
    Q_OBJECT
public:
    FakeStreamFeed();
    ~FakeStreamFeed() override;

    // Each returns the feed, so scripts read as chains: feed->answer("a").answer("b").finish();
    FakeStreamFeed& push(AiStreamChunk chunk, std::chrono::milliseconds after = {});
    FakeStreamFeed& thinking(const QString& text, std::chrono::milliseconds after = {});
    FakeStreamFeed& answer(const QString& text, std::chrono::milliseconds after = {});
    FakeStreamFeed& citations(const QList<AiCitation>& citations, std::chrono::milliseconds after = {});
    // The reply ends normally.
    FakeStreamFeed& finish(std::chrono::milliseconds after = {});
    // The reply ends with `error` (after the pieces scripted before it).
    FakeStreamFeed& fail(std::exception_ptr error, std::chrono::milliseconds after = {});
    template <typename E> FakeStreamFeed& fail(E error, std::chrono::milliseconds after = {})
    {
        return fail(std::make_exception_ptr(std::move(error)), after);
    }

    // What the reader did: the request went out at the first next().
    bool started() const { return m_started; }
    bool cancelled() const { return m_cancelled; }
    // The stream object was destroyed.
    bool destroyed() const { return m_destroyed; }
    // A next() is suspended right now.
    bool waiting() const { return bool(m_waiter); }
    // Pieces handed out so far.
    int taken() const { return m_taken; }
    // Whether the reader saw the end or the failure.
    bool over() const { return m_over; }

    // Used by FakeChunkStream.
    static QCoro::Task<std::optional<AiStreamChunk>> take(std::shared_ptr<FakeStreamFeed> feed);
    void cancelFromStream();
    void streamDestroyed();

private:
    struct End { };
    struct Item {
        std::variant<AiStreamChunk, std::exception_ptr, End> what;
        std::chrono::milliseconds after;
        bool timerArmed = false;
    };

    auto wake()
    {
        struct Awaiter {
            FakeStreamFeed* feed;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { feed->m_waiter = waiter; }
            void await_resume() const noexcept { }
        };
        return Awaiter { this };
    }
    FakeStreamFeed& append(Item item);
    // Resumes a suspended next() from the event loop.
    void notify();
    void resumeWaiter();

    std::deque<Item> m_items;
    std::coroutine_handle<> m_waiter;
    std::exception_ptr m_failure;
    bool m_resumePosted = false;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_destroyed = false;
    bool m_over = false;
    bool m_reading = false;
    int m_taken = 0;
};
