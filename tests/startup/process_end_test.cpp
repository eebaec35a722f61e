// Everything of ours that can still run off the window's thread once the event loop has stopped,
// one row each: the end of the process ends it within its bound, so that no thread of ours is
// left working (or only then ending) while the exit handlers free what it uses.

#include "base/background_runs.h"
#include "base/run_in_background.h"
#include "held_pool_task.h"
#include "import/import_zip_archive.h"
#include "import/zip_read_ahead.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "startup/process_end.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The threads of this process by id, with their names.
QHash<QString, QString> threadsNow()
{
    QHash<QString, QString> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            threads.insert(id, QString::fromUtf8(comm.readAll()).trimmed());
    }
    return threads;
}

// What a row leaves running, kept until the row's check is done.
struct Left {
    std::shared_ptr<void> hold;
    std::function<void()> afterwards;
};

class ProcessEndTest : public RtcPairTest {
protected:
    // A dials B and both ends report open, each under an id of its own: the server may still
    // hold the ids of the last pair for a moment.
    Link freshPair()
    {
        ++pairs_;
        openPeer(a, QStringLiteral("end-a%1").arg(pairs_));
        openPeer(b, QStringLiteral("end-b%1").arg(pairs_));
        return connectPair();
    }

    // Threads started since `before` that are still there.
    static QStringList newThreads(const QHash<QString, QString>& before)
    {
        QStringList names;
        const QHash<QString, QString> now = threadsNow();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!before.contains(it.key()))
                names << it.value();
        return names;
    }

    int pairs_ = 0;
};

TEST_F(ProcessEndTest, EverythingLeftRunningEndsBeforeMainReturns)
{
    // The process-wide threads of the WebRTC stack and of Qt come with the first connection and
    // live as long as the process; one connection made and ended first keeps them out of the rows.
    {
        Link warm = freshPair();
        ASSERT_TRUE(warm.answerer);
        a.peer.reset();
        b.peer.reset();
        a.incoming.clear();
        b.incoming.clear();
        ASSERT_TRUE(ProcessEnd::finish(20s).isEmpty());
    }

    struct Row {
        const char* name;
        std::function<Left()> start;
    };
    const Row rows[] = {
        { "an open peer connection nobody let go of",
            [this] {
                auto link = std::make_shared<Link>(freshPair());
                EXPECT_TRUE(link->answerer && link->dialler->isOpen());
                return Left { link, {} };
            } },
        { "a connection just let go, its pipeline still ending",
            [this] {
                auto link = std::make_shared<Link>(freshPair());
                EXPECT_TRUE(link->answerer);
                link->dialler->dispose();
                if (link->answerer)
                    link->answerer->dispose();
                a.peer.reset();
                b.peer.reset();
                return Left { link, {} };
            } },
        { "a background run whose caller was never resumed",
            [] {
                auto task = std::make_shared<QCoro::Task<int>>(runInBackground<int>([] {
                    std::this_thread::sleep_for(500ms);
                    return 1;
                }));
                EXPECT_EQ(BackgroundRuns::running(), 1);
                return Left { task, [task] { EXPECT_EQ(await(std::move(*task)), 1); } };
            } },
        { "an import's read-ahead waiting for room",
            [] {
                QList<ZipItem> items;
                QStringList sessions;
                for (int i = 0; i < 3; ++i) {
                    sessions << QStringLiteral("s%1.json").arg(i);
                    items << ZipItem { sessions.last(), QByteArrayLiteral(R"({"messages":[]})") };
                }
                auto readAhead = std::make_shared<ZipReadAhead>(
                    ImportZipArchive::open(buildZip(items)), sessions, QString());
                return Left { readAhead, {} };
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QHash<QString, QString> before = threadsNow();
        Left left = row.start();
        EXPECT_FALSE(newThreads(before).isEmpty());

        EXPECT_EQ(ProcessEnd::finish(20s), QStringList());
        EXPECT_EQ(BackgroundRuns::running(), 0);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(0ms));
        // A thread told to end is gone moments later.
        QStringList still;
        EXPECT_TRUE(waitUntil(
            [&] {
                still = newThreads(before);
                return still.isEmpty();
            },
            3s))
            << still.join(QLatin1Char(',')).toStdString();

        if (left.afterwards)
            left.afterwards();
        a.peer.reset();
        b.peer.reset();
        a.incoming.clear();
        b.incoming.clear();
    }
}

TEST(ProcessEndLibraryThreadsTest, ATaskOfGStreamerThatNeverEndsDoesNotHoldTheEnd)
{
    // GStreamer and the WebRTC module run once a connection was made.
    {
        QString error;
        std::unique_ptr<peer_rtc::RtcPeerConnection> pc
            = peer_rtc::RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
        ASSERT_TRUE(pc) << error.toStdString();
    }
    ASSERT_EQ(ProcessEnd::finish(20s), QStringList());

    HeldPoolTask task(30s);
    ASSERT_TRUE(waitUntil([&] { return task.started(); }, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessEnd::finish(2s), QStringList { QStringLiteral("peer connections") });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1500ms);
    // Well short of the task's 30 s: it did not wait for the task, whatever the machine's load.
    EXPECT_LT(took, 20s);

    // GStreamer's clean-up, left waiting for the task, ends with it; the next end has nothing left.
    task.letGo();
    EXPECT_EQ(ProcessEnd::finish(20s), QStringList());
}

} // namespace
