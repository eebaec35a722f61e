// A connection closed while webrtcbin's operation thread is between the read and the set of a
// new transport bin's state: the teardown still ends with nothing of the pipeline running, and
// the end of the process comes back within its limit.

#include "peer_rtc/rtc_backend.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "receive_bin_sync_hold.h"

#include <QDir>
#include <QFile>

#include <future>
#include <thread>

using namespace peer_rtc;
using namespace std::chrono_literals;

namespace {

// The names of this process's threads whose name starts with `prefix`.
QStringList threadsNamed(const QString& prefix)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(prefix))
            names << name;
    }
    return names;
}

std::unique_ptr<RtcPeerConnection> newConnection()
{
    QString error;
    std::unique_ptr<RtcPeerConnection> pc
        = RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
    EXPECT_TRUE(pc) << error.toStdString();
    return pc;
}

// What the dialling side does: a data channel, an offer, and the offer as its own description.
QCoro::Task<RtcReply> makeOffer(RtcPeerConnection* pc)
{
    pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
    RtcReply offer = co_await pc->createOffer();
    if (offer.error)
        co_return offer;
    const RtcReply set = co_await pc->setLocalDescription(QStringLiteral("offer"), offer.sdp);
    if (set.error)
        co_return set;
    co_return offer;
}

// The end of the process's WebRTC part, on a thread of its own so that a wait without bound
// fails the test instead of holding it: back within `limit` and a little more, and what it said.
std::optional<bool> finishAllWithin(std::chrono::milliseconds limit)
{
    RtcBackend* backend = RtcBackend::loaded();
    if (!backend)
        return true;
    auto finished = std::make_shared<std::promise<bool>>();
    std::future<bool> result = finished->get_future();
    std::thread([backend, limit, finished] { finished->set_value(backend->finishAll(limit)); }).detach();
    if (result.wait_for(limit + 10s) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

struct Row {
    const char* name;
    // Starts the step that builds the held connection's transport; the connection to close is
    // `held`, made by the row.
    std::function<QCoro::Task<RtcReply>(std::unique_ptr<RtcPeerConnection>& held, ReceiveBinSyncHold& hold)>
        start;
};

TEST(GstPipelineTeardownTest, ClosedWhileWebrtcbinRaisesItsNewTransportNothingOfItRunsOn)
{
    // GStreamer runs once the first connection is made.
    {
        std::unique_ptr<RtcPeerConnection> warm = newConnection();
        ASSERT_TRUE(warm);
    }
    ASSERT_TRUE(PipelineTeardown::waitForAll(20s));
    ReceiveBinSyncHold hold;

    // Made before the hold is armed, so its own transport is not the one held.
    std::unique_ptr<RtcPeerConnection> dialler;
    RtcReply offer;

    const Row rows[] = {
        { "the answering side applying an offer",
            [&](std::unique_ptr<RtcPeerConnection>& held, ReceiveBinSyncHold& h) {
                dialler = newConnection();
                offer = await(makeOffer(dialler.get()));
                EXPECT_FALSE(offer.error.has_value());
                h.arm();
                held = newConnection();
                return held->setRemoteDescription(QStringLiteral("offer"), offer.sdp);
            } },
        { "the dialling side making its offer",
            [](std::unique_ptr<RtcPeerConnection>& held, ReceiveBinSyncHold& h) {
                h.arm();
                held = newConnection();
                return makeOffer(held.get());
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(threadsNamed(QStringLiteral("nicesrc")), QStringList());
        std::unique_ptr<RtcPeerConnection> held;
        QCoro::Task<RtcReply> step = row.start(held, hold);
        ASSERT_TRUE(held);
        ASSERT_TRUE(waitUntil([&] { return hold.holding(); }, 20s)) << "webrtcbin built no receive bin";

        held->close();
        EXPECT_TRUE(await(std::move(step)).error.has_value());
        held.reset();
        ASSERT_TRUE(waitUntil([&] { return hold.released(); }, 20s));
        EXPECT_TRUE(hold.caughtTheWayDown());
        // The other side's pipeline, which runs a nicesrc of its own, goes the ordinary way.
        dialler.reset();
        EXPECT_TRUE(PipelineTeardown::waitForAll(20s));
        // GStreamer's clean-up waits for every task still running, and lets the idle pool
        // threads go, which keep the name of the last task they ran until they end.
        const std::optional<bool> finished = finishAllWithin(10s);
        ASSERT_TRUE(finished.has_value()) << "the end of the WebRTC stack waited past its limit";
        EXPECT_TRUE(*finished);
        QStringList still;
        EXPECT_TRUE(waitUntil(
            [&] {
                still = threadsNamed(QStringLiteral("nicesrc"));
                return still.isEmpty();
            },
            10s))
            << still.join(QLatin1Char(',')).toStdString();
    }
}

} // namespace
