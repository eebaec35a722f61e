#include "base/inbound_queue.h"
#include "support/qt_helpers.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A text of about `bytes` bytes: an object of one long string, numbered.
QByteArray textOf(int number, qsizetype bytes)
{
    const QByteArray head = R"({"n":)" + QByteArray::number(number) + R"(,"s":")";
    return head + QByteArray(std::max<qsizetype>(0, bytes - head.size() - 2), 'x') + "\"}";
}

struct Received {
    QList<int> numbers;
    QList<Qt::HANDLE> threads;
    QStringList errors;
};

InboundQueue::Deliver recordInto(Received& received)
{
    return [&received](InboundQueue::Parsed parsed) {
        received.threads << QThread::currentThreadId();
        if (parsed.value)
            received.numbers << parsed.value->value("n", -1);
        else
            received.errors << parsed.error;
    };
}

} // namespace

// Short and long texts, values and broken texts mixed: each is handed on once, in the order it
// came, on the caller's thread, whichever of them was parsed in the background.
TEST(InboundQueueTest, EveryTextArrivesInItsOrderOnTheCallersThread)
{
    InboundQueue queue({ .maxTextBytes = 1024 * 1024, .maxPendingBytes = 64 * 1024 * 1024 });
    Received received;
    const QList<qsizetype> sizes { 100, 200 * 1024, 50, 900 * 1024, 10, 300 * 1024, 4096, 4097, 20 };
    int number = 0;
    for (const qsizetype size : sizes)
        queue.push(textOf(number++, size), recordInto(received));
    queue.pushValue(Json { { "n", number++ } }, recordInto(received));
    queue.push("not json {", recordInto(received));
    queue.push(textOf(number++, 30), recordInto(received));
    ASSERT_TRUE(waitUntil([&] { return received.threads.size() == sizes.size() + 3; }, 20s));
    QList<int> expected;
    for (int i = 0; i < number; ++i)
        expected << i;
    EXPECT_EQ(received.numbers, expected);
    EXPECT_EQ(received.errors.size(), 1);
    for (const Qt::HANDLE thread : received.threads)
        EXPECT_EQ(thread, QThread::currentThreadId());
    EXPECT_EQ(queue.pendingBytes(), 0);
    EXPECT_TRUE(queue.isEmpty());
}

// A long text is never parsed on the caller's thread: the push returns before it is read.
TEST(InboundQueueTest, ALongTextIsParsedOffTheCallersThread)
{
    InboundQueue queue({});
    Received received;
    queue.push(textOf(1, InboundQueue::kInlineBytes), recordInto(received));
    EXPECT_EQ(received.numbers, QList<int> { 1 }); // short: at once
    queue.push(textOf(2, InboundQueue::kInlineBytes + 1), recordInto(received));
    queue.push(textOf(3, 10), recordInto(received));
    EXPECT_EQ(received.numbers, QList<int> { 1 }); // the short one waits behind the long one
    ASSERT_TRUE(waitUntil([&] { return received.numbers.size() == 3; }));
    EXPECT_EQ(received.numbers, (QList<int> { 1, 2, 3 }));
}

// A text over the cap, or past the bytes waiting or the bytes per second, is dropped unread
// and said to be; what came before and after goes on.
TEST(InboundQueueTest, WhatASourceMayNotSendIsDroppedUnread)
{
    InboundQueue queue({ .maxTextBytes = 16 * 1024, .maxPendingBytes = 40 * 1024 });
    QList<InboundQueue::Taken> drops;
    QObject::connect(
        &queue, &InboundQueue::dropped, &queue, [&](qsizetype, InboundQueue::Taken why) { drops << why; });
    Received received;
    EXPECT_EQ(queue.push(textOf(0, 16 * 1024 + 1), recordInto(received)), InboundQueue::Taken::tooLong);
    // Three of 15 KiB waiting for their parse would be more than 40 KiB: the third goes.
    EXPECT_EQ(queue.push(textOf(1, 15 * 1024), recordInto(received)), InboundQueue::Taken::queued);
    EXPECT_EQ(queue.push(textOf(2, 15 * 1024), recordInto(received)), InboundQueue::Taken::queued);
    EXPECT_EQ(queue.push(textOf(3, 15 * 1024), recordInto(received)), InboundQueue::Taken::overBudget);
    ASSERT_TRUE(waitUntil([&] { return received.numbers.size() == 2; }));
    EXPECT_EQ(queue.push(textOf(4, 15 * 1024), recordInto(received)), InboundQueue::Taken::queued);
    ASSERT_TRUE(waitUntil([&] { return received.numbers.size() == 3; }));
    EXPECT_EQ(received.numbers, (QList<int> { 1, 2, 4 }));
    EXPECT_EQ(drops,
        (QList<InboundQueue::Taken> { InboundQueue::Taken::tooLong, InboundQueue::Taken::overBudget }));

    // Short texts are parsed at once; within one second no more than its bytes are taken: three
    // of these. The pushes take a moment here, and a second that ended meanwhile lets the next
    // one take its own three, so the bound is three per second the pushing took, measured.
    InboundQueue paced({ .maxBytesPerSecond = 10 * 1024 });
    Received pacedIn;
    QList<InboundQueue::Taken> taken;
    QElapsedTimer pushing;
    pushing.start();
    for (int i = 0; i < 5; ++i)
        taken << paced.push(textOf(i, 3 * 1024), recordInto(pacedIn));
    const qint64 seconds = 1 + pushing.elapsed() / 1000;
    EXPECT_EQ(taken.mid(0, 3), QList<InboundQueue::Taken>(3, InboundQueue::Taken::queued));
    EXPECT_LE(taken.count(InboundQueue::Taken::queued), 3 * seconds);
    QList<int> expected;
    for (int i = 0; i < taken.size(); ++i)
        if (taken[i] == InboundQueue::Taken::queued)
            expected << i;
    // A second later the budget is whole again.
    pumpEvents(1100ms);
    EXPECT_EQ(paced.push(textOf(5, 3 * 1024), recordInto(pacedIn)), InboundQueue::Taken::queued);
    expected << 5;
    EXPECT_EQ(pacedIn.numbers, expected);
}

// A deliver may end the queue, clear it or put a text before everything that waits; what it
// cleared is never delivered, also when its parse was under way.
TEST(InboundQueueTest, ADeliverMayEndClearOrPutATextFirst)
{
    auto queue = std::make_unique<InboundQueue>(InboundLimits {});
    Received received;
    queue->push(textOf(1, 10), [&](InboundQueue::Parsed) {
        received.numbers << 1;
        queue->pushNext(textOf(2, 8000), recordInto(received));
    });
    queue->push(textOf(3, 10), recordInto(received));
    ASSERT_TRUE(waitUntil([&] { return received.numbers.size() == 3; }));
    EXPECT_EQ(received.numbers, (QList<int> { 1, 2, 3 }));

    queue->push(textOf(4, 100 * 1024), recordInto(received));
    queue->push(textOf(5, 10), recordInto(received));
    queue->clear();
    queue->push(textOf(6, 10), recordInto(received));
    ASSERT_TRUE(waitUntil([&] { return received.numbers.contains(6); }));
    // The parse thrown away ends by now or later; what it read never comes.
    pumpEvents(300ms);
    EXPECT_EQ(received.numbers, (QList<int> { 1, 2, 3, 6 }));

    queue->push(textOf(7, 10), [&](InboundQueue::Parsed) {
        received.numbers << 7;
        queue.reset();
    });
    EXPECT_FALSE(queue);
    EXPECT_EQ(received.numbers.last(), 7);

    // A queue gone while its background parse runs hears nothing of it.
    queue = std::make_unique<InboundQueue>(InboundLimits {});
    queue->push(textOf(8, 200 * 1024), recordInto(received));
    queue.reset();
    pumpEvents(500ms);
    EXPECT_EQ(received.numbers.last(), 7);
}

// Texts of nothing, pushed one after another within one turn (as a socket's reader hands on
// what one read held): each costs at least kTextCost of the turn, so no more than kTurnTexts are
// handed on in it, however short they are, whether they parse or not; the rest follow turn by
// turn, all of them, in order. Counted by texts, not by time.
TEST(InboundQueueTest, TextsOfNothingAreBoundedPerTurnByNumber)
{
    const struct {
        const char* name;
        QByteArray text;
        bool parses;
    } rows[] = {
        { "empty", "", false },
        { "one byte", "x", false },
        { "no JSON", R"({"type":)", false },
        { "empty objects", "{}", true },
    };
    constexpr int kTexts = 5000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InboundQueue queue({});
        int delivered = 0;
        int failed = 0;
        qint64 ticks = 0;
        qint64 tickOfLast = -1;
        int inTick = 0;
        int mostInTick = 0;
        for (int i = 0; i < kTexts; ++i) {
            queue.push(row.text, [&](InboundQueue::Parsed parsed) {
                ++delivered;
                failed += parsed.value ? 0 : 1;
                inTick = tickOfLast == ticks ? inTick + 1 : 1;
                tickOfLast = ticks;
                mostInTick = std::max(mostInTick, inTick);
            });
        }
        // Within the turn that pushed them.
        EXPECT_LE(delivered, InboundQueue::kTurnTexts);
        EXPECT_GT(delivered, 0);
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] { ++ticks; });
        tick.start();
        ASSERT_TRUE(waitUntil([&] { return delivered == kTexts; }, 30s));
        // Between two ticks of the loop, at most the turns of the queue run between them.
        EXPECT_LE(mostInTick, 2 * InboundQueue::kTurnTexts);
        EXPECT_EQ(failed, row.parses ? 0 : kTexts);
        EXPECT_TRUE(queue.isEmpty());
    }
}
