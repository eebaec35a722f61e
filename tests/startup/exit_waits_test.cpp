// Every kind of wait of ours, one row each, left pending when the event loop has stopped for good:
// the end of the process ends it without the loop, so that no coroutine stays suspended (holding
// what it holds: a snapshot being sent, a reply being read) when main returns.

#include "ai/ai_http_client.h"
#include "base/exit_waits.h"
#include "base/run_in_background.h"
#include "base/signal_wait.h"
#include "base/time_limit.h"
#include "base/timed_pause.h"
#include "core/database.h"
#include "core/db_lock.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "startup/process_end.h"
#include "support/qt_helpers.h"
#include "sync/one_shot_wait.h"
#include "sync/transport/chunked_payload_sender.h"

#include <QTcpServer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace exit_waits_test {

namespace {

using namespace std::chrono_literals;

// How one waiting coroutine ended.
struct Ending {
    // Set after `how`, so once it is true the text is final.
    bool ended = false;
    // "value", or the failure it ended with.
    QString how;
};

// Runs `wait` as a coroutine of its own and records how it ends.
QCoro::Task<void> watch(std::function<QCoro::Task<QString>()> wait, std::shared_ptr<Ending> ending)
{
    // Both parameters are taken by value, so the coroutine's frame keeps the callable with its
    // captures and the Ending alive while it is suspended. The std::exception handler stands last
    // because it would otherwise catch any type derived from it first.
    try {
        auto waiting = wait();
        ending->how = co_await std::move(waiting);
    } catch (const ProcessEnding&) {
        ending->how = QStringLiteral("process ending");
    } catch (const WaitCancelled&) {
        ending->how = QStringLiteral("cancelled");
    } catch (const AiRequestError& error) {
        ending->how = AiRequestError::kindDescription(error.kind);
    } catch (const std::exception& error) {
        ending->how = QString::fromUtf8(error.what());
    }
    ending->ended = true;
}

// What a row left pending, kept until its check is done.
struct Pending {
    std::shared_ptr<Ending> ending;
    // Keeps alive whatever the wait needs after start() has returned; it is typed void because
    // only the lifetime matters. Empty when the row needs no such owner.
    std::shared_ptr<void> hold;
    QString expected;
};

// A QCoro task runs at once up to its first suspension, so the wait is already pending when this
// returns. Dropping the task object does not stop the coroutine, which reports through the shared
// Ending.
Pending start(std::function<QCoro::Task<QString>()> wait, QString expected, std::shared_ptr<void> hold = {})
{
    auto ending = std::make_shared<Ending>();
    // Started, not awaited: it waits until the end of the process ends it.
    auto watching = watch(std::move(wait), ending);
    return { ending, std::move(hold), std::move(expected) };
}

QCoro::Task<QString> afterPause(std::chrono::milliseconds delay)
{
    auto pausing = pauseFor(delay);
    co_await std::move(pausing);
    co_return QStringLiteral("value");
}

// With finish(3) this gives "value 3"; a wait that is cancelled throws instead and ends in
// watch().
QCoro::Task<QString> oneShot(std::shared_ptr<OneShotWait<int>> wait)
{
    OneShotWait<int>::Awaiter waiting { wait };
    const int value = co_await waiting;
    co_return QStringLiteral("value %1").arg(value);
}

// The object is a raw pointer, so the caller must keep it alive until the wait has ended. "no
// signal" is expected by no row: it would mean that signalWait returned false instead of throwing.
QCoro::Task<QString> signalled(QObject* object)
{
    auto waiting = signalWait(object, &QObject::objectNameChanged);
    const bool came = co_await std::move(waiting);
    co_return came ? QStringLiteral("value") : QStringLiteral("no signal");
}

// Occupies the turn of a queue for as long as `release` is unfinished.
QCoro::Task<int> heldJob(std::shared_ptr<OneShotWait<int>> release)
{
    OneShotWait<int>::Awaiter waiting { release };
    const int value = co_await waiting;
    co_return value;
}

using Run = std::function<QCoro::Task<int>(std::function<QCoro::Task<int>()>)>;

// Two jobs of one queue: the first waits for ever, the second for its turn behind it.
QCoro::Task<QString> twoTurns(Run run)
{
    // Nobody finishes this wait, so the first job can end only by cancellation.
    const auto release = std::make_shared<OneShotWait<int>>();
    auto first = run([release] { return heldJob(release); });
    // Queued before the first job is awaited, so it really stands behind it. The lambda is itself
    // a coroutine and captures nothing, so it does not matter that the closure may be gone when
    // the job runs.
    auto second = run([]() -> QCoro::Task<int> { co_return 2; });
    QString how;
    // The text is built in two parts, one per job. If ending the first job let the second one
    // start, the result would be "first cancelled, second ran" and the row would fail.
    try {
        co_await std::move(first);
    } catch (const WaitCancelled&) {
        how += QStringLiteral("first cancelled");
    }
    try {
        co_await std::move(second);
        how += QStringLiteral(", second ran");
    } catch (const ProcessEnding&) {
        how += QStringLiteral(", second not started");
    }
    co_return how;
}

QCoro::Task<QString> limitedJob()
{
    // Pause and limit are both ten minutes, far beyond the 20 s given to the end of the process,
    // so neither can run out during the test.
    auto limited = withinTimeLimit<QString>(afterPause(10min), 10min);
    QString value = co_await std::move(limited);
    co_return value;
}

// Finishes without suspending, so the transfer is held up only by its own pause and not by the
// sending.
QCoro::Task<void> countSent(std::shared_ptr<int> sent)
{
    ++*sent;
    co_return;
}

QCoro::Task<QString> chunked(std::shared_ptr<int> sent)
{
    // 17 chunks: 16 go out, then the pause before the last.
    const QByteArray payload(ChunkedPayloadSender::kChunkBytes * 16 + 1, 'x');
    // Lives in this coroutine's frame, like the payload, and so stays valid while the transfer is
    // suspended.
    const ChunkedPayloadSender sender;
    auto sending = sender.sendBytes(
        payload, [](const QString& chunk, bool) { return chunk.toLatin1(); },
        [sent](QByteArray) { return countSent(sent); });
    // Reached only if all chunks go out; the row expects the pause to throw first.
    const int chunks = co_await std::move(sending);
    co_return QStringLiteral("sent %1").arg(chunks);
}

QCoro::Task<QString> databaseResult(std::shared_ptr<Database> db)
{
    auto asking = db->run([](SqlExecutor&) { return 7; });
    const int value = co_await std::move(asking);
    co_return QStringLiteral("value %1").arg(value);
}

QCoro::Task<QString> backgroundResult()
{
    auto running = runInBackground<int>([] { return 5; });
    const int value = co_await std::move(running);
    co_return QStringLiteral("value %1").arg(value);
}

// Waits on this thread, without the event loop, until a worker has handed its result over:
// however slowly the worker runs here, only the hand-over to the window's thread is left then.
bool awaitHandOver()
{
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Relies on the count being 0 when the row starts, which the check at the end of each earlier
    // row establishes. It sleeps instead of pumping events, because running the loop would deliver
    // the result and leave nothing pending.
    while (ExitWaits::pendingCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    // Looks at the count again, so a hand-over right at the deadline still counts as one.
    return ExitWaits::pendingCount() > 0;
}

QCoro::Task<QString> silentService(std::shared_ptr<AiHttpClient> http)
{
    AiHttpRequest request;
    request.path = QStringLiteral("/models");
    // Long enough that the request cannot time out by itself, which would end it with another
    // failure than "request cancelled".
    request.receiveTimeout = 10min;
    auto fetching = http->fetch(std::move(request));
    co_await std::move(fetching);
    co_return QStringLiteral("value");
}

} // namespace

TEST(ExitWaitsTest, EveryKindOfWaitEndsWithoutTheEventLoop)
{
    auto finishedWait = std::make_shared<OneShotWait<int>>();
    auto signalling = std::make_shared<QObject>();
    auto silentObject = std::make_shared<QObject>();
    auto sent = std::make_shared<int>(0);
    auto lock = std::make_shared<DbLock>();
    const std::shared_ptr<Database> db = await(Database::open(QStringLiteral(":memory:")));
    // A service that takes the connection and never says a word.
    auto silent = std::make_shared<QTcpServer>();
    ASSERT_TRUE(silent->listen(QHostAddress::LocalHost));
    auto http = std::make_shared<AiHttpClient>(AiHttpClient::Settings {
        QStringLiteral("http://127.0.0.1:%1").arg(silent->serverPort()), QStringLiteral("sk"), {}, 10min });
    // The last time the test body runs the event loop; from here on the rows must end without it.
    pumpEvents(20ms);

    // Rows hold functions rather than started waits, because each call of finish() ends whatever
    // is pending at that moment, later rows included.
    struct Row {
        const char* name;
        std::function<Pending()> start;
    };
    const std::vector<Row> rows {
        { "a timed pause",
            [] { return start([] { return afterPause(10min); }, QStringLiteral("process ending")); } },
        { "a chunked transfer between two groups of chunks",
            [sent] { return start([sent] { return chunked(sent); }, QStringLiteral("process ending")); } },
        { "a one-shot wait that nobody finishes",
            [] {
                auto wait = std::make_shared<OneShotWait<int>>();
                return start([wait] { return oneShot(wait); }, QStringLiteral("cancelled"), wait);
            } },
        { "a one-shot wait finished, its resumption not yet delivered",
            [finishedWait] {
                Pending pending
                    = start([finishedWait] { return oneShot(finishedWait); }, QStringLiteral("value 3"));
                // The value is there but the coroutine has not resumed, since no loop runs.
                // Expecting "value 3" shows that a result already given is delivered and not
                // replaced by a cancellation.
                finishedWait->finish(3);
                return pending;
            } },
        { "a signal that never comes",
            [silentObject] {
                return start([silentObject] { return signalled(silentObject.get()); },
                    QStringLiteral("process ending"));
            } },
        { "a signal that came, its resumption not yet delivered",
            [signalling] {
                Pending pending
                    = start([signalling] { return signalled(signalling.get()); }, QStringLiteral("value"));
                // Qt emits objectNameChanged only when the name really changes, as it does here
                // from no name to "said".
                signalling->setObjectName(QStringLiteral("said"));
                return pending;
            } },
        { "the turns of a conversation's memory queue",
            [] {
                return start(
                    [] {
                        return twoTurns([](std::function<QCoro::Task<int>()> job) {
                            // Both jobs use the same conversation id and therefore share one
                            // queue.
                            return ConversationMemoryMutex::run(QStringLiteral("conv-exit"), std::move(job));
                        });
                    },
                    QStringLiteral("first cancelled, second not started"));
            } },
        { "the turns of the database lock",
            [lock] {
                return start(
                    [lock] {
                        return twoTurns([lock](std::function<QCoro::Task<int>()> job) {
                            return lock->run(std::move(job));
                        });
                    },
                    QStringLiteral("first cancelled, second not started"));
            } },
        { "a job within its time limit", [] { return start(limitedJob, QStringLiteral("process ending")); } },
        { "a database job's result",
            [db] {
                Pending pending = start([db] { return databaseResult(db); }, QStringLiteral("value 7"));
                // Without this the worker might still be computing when the end begins, and the
                // row would not test an undelivered result.
                EXPECT_TRUE(awaitHandOver());
                return pending;
            } },
        { "a background run's result",
            [] {
                Pending pending = start(backgroundResult, QStringLiteral("value 5"));
                EXPECT_TRUE(awaitHandOver());
                return pending;
            } },
        { "an AI service that never answers",
            [http] {
                return start([http] { return silentService(http); }, QStringLiteral("request cancelled"));
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Pending pending = row.start();
        // Shows that the wait was really suspended; one that had already ended would pass the
        // later checks without testing anything.
        EXPECT_FALSE(pending.ending->ended);
        // An empty list means that nothing was left unfinished within the 20 s.
        EXPECT_EQ(ProcessEnd::finish(20s), QStringList());
        EXPECT_TRUE(pending.ending->ended);
        EXPECT_EQ(pending.ending->how, pending.expected);
        EXPECT_EQ(ExitWaits::pendingCount(), 0);
    }
    // Just the first group of chunks went out: the end broke off the pause, and the remaining
    // chunk was not sent.
    EXPECT_EQ(*sent, ChunkedPayloadSender::kChunksPerPause);
}

} // namespace exit_waits_test
