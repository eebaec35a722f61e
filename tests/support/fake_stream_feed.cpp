/*
 * Queues scripted stream pieces and hands them to one reader at a time. The push side appends
 * items and calls notify(); take() is the reading coroutine, which pops items or sleeps until it
 * is woken. Cancelling and destroying the stream go the same way: they store a failure, then wake
 * the reader to raise it. Wake-ups pass through the event loop, so a reader never runs inside the
 * call that woke it.
 */
#include "support/fake_stream_feed.h"

#include "ai/ai_request_error.h"

#include <QMetaObject>
#include <QTimer>

#include <stdexcept>

FakeStreamFeed::FakeStreamFeed() = default;

FakeStreamFeed::~FakeStreamFeed() = default;

FakeStreamFeed& FakeStreamFeed::append(Item item)
{
    m_items.push_back(std::move(item));
    notify();
    return *this;
}

FakeStreamFeed& FakeStreamFeed::push(AiStreamChunk chunk, std::chrono::milliseconds after)
{
    return append(Item { std::move(chunk), after });
}

FakeStreamFeed& FakeStreamFeed::thinking(const QString& text, std::chrono::milliseconds after)
{
    return push(ThinkingChunk { text }, after);
}

FakeStreamFeed& FakeStreamFeed::answer(const QString& text, std::chrono::milliseconds after)
{
    return push(AnswerChunk { text }, after);
}

FakeStreamFeed& FakeStreamFeed::citations(const QList<AiCitation>& citations, std::chrono::milliseconds after)
{
    return push(CitationsChunk { citations }, after);
}

FakeStreamFeed& FakeStreamFeed::finish(std::chrono::milliseconds after)
{
    return append(Item { End {}, after });
}

FakeStreamFeed& FakeStreamFeed::fail(std::exception_ptr error, std::chrono::milliseconds after)
{
    return append(Item { std::move(error), after });
}

void FakeStreamFeed::notify()
{
    // Several pushes before the loop runs share one wake-up. With no reader waiting nothing is
    // posted, and the item stays queued for the next take().
    if (m_waiter && !m_resumePosted) {
        m_resumePosted = true;
        QMetaObject::invokeMethod(this, &FakeStreamFeed::resumeWaiter, Qt::QueuedConnection);
    }
}

void FakeStreamFeed::resumeWaiter()
{
    m_resumePosted = false;
    // The handle is cleared before resuming, because the reader runs on inside resume() and may
    // wait again; clearing it afterwards would lose the new waiter.
    if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

void FakeStreamFeed::cancelFromStream()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    // Like the real stream: a failure already delivered stays the stream's error.
    if (!m_failure)
        m_failure = std::make_exception_ptr(AiRequestError(
            AiRequestError::Kind::RequestCancelled, QStringLiteral("The request was cancelled.")));
    notify();
}

void FakeStreamFeed::streamDestroyed()
{
    m_destroyed = true;
    // After an earlier cancel or scripted failure, that first error stays.
    if (!m_failure)
        m_failure = std::make_exception_ptr(AiRequestError(AiRequestError::Kind::RequestCancelled,
            QStringLiteral("The request was cancelled: the stream was closed while a piece was awaited.")));
    notify();
}

// Takes the feed by value: the coroutine's copy keeps it alive when the stream that started the
// read is destroyed meanwhile.
QCoro::Task<std::optional<AiStreamChunk>> FakeStreamFeed::take(std::shared_ptr<FakeStreamFeed> feed)
{
    if (feed->m_reading)
        throw std::logic_error("AiChunkStream::next() called while another next() is pending");
    feed->m_started = true;
    while (true) {
        // Checked ahead of the queue, so pieces still waiting are not delivered after a cancel. A
        // scripted failure is raised again on every later read.
        if (feed->m_cancelled || feed->m_destroyed || (feed->m_over && feed->m_failure)) {
            feed->m_over = true;
            std::rethrow_exception(feed->m_failure);
        }
        if (feed->m_over)
            co_return std::nullopt;
        if (!feed->m_items.empty()) {
            Item& item = feed->m_items.front();
            // A delay counts from when a reader first reaches the item, not from the push: with
            // "a" and then "b" after 50 ms, the 50 ms start once "a" is taken and the next read
            // begins.
            if (item.after.count() > 0) {
                // A push during the delay wakes the reader, which finds the same item in front;
                // the flag keeps it from starting a second timer.
                if (!item.timerArmed) {
                    item.timerArmed = true;
                    QTimer::singleShot(item.after, feed.get(), [raw = feed.get()] {
                        // Only clears the delay; the woken reader takes the item itself. It is
                        // still in front, as take() doesn't pop an item while its delay stands.
                        if (!raw->m_items.empty())
                            raw->m_items.front().after = {};
                        raw->notify();
                    });
                }
            } else {
                // Moved out first, since `item` refers into the queue and dies with pop_front().
                Item taken = std::move(item);
                feed->m_items.pop_front();
                if (auto* chunk = std::get_if<AiStreamChunk>(&taken.what)) {
                    ++feed->m_taken;
                    co_return std::optional<AiStreamChunk>(std::move(*chunk));
                }
                feed->m_over = true;
                if (auto* error = std::get_if<std::exception_ptr>(&taken.what)) {
                    feed->m_failure = *error;
                    std::rethrow_exception(feed->m_failure);
                }
                co_return std::nullopt;
            }
        }
        // Set only around the wait, so an overlapping take() throws. The loop then checks
        // everything anew, because a wake-up may mean an item, an expired delay or a cancel.
        feed->m_reading = true;
        co_await feed->wake();
        feed->m_reading = false;
    }
}
