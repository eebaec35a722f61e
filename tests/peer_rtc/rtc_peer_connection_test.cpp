#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "rtc_pair_fixture.h"

using namespace peer_rtc;

namespace {

// The address of each local candidate a peer connection gathers for its offer.
QStringList gatheredAddresses(RtcSettings settings)
{
    QString error;
    std::unique_ptr<RtcPeerConnection> pc = RtcPeerConnection::create(Json::object(), settings, &error);
    if (!pc) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    QStringList addresses;
    QObject::connect(pc.get(), &RtcPeerConnection::iceCandidate,
        [&](int, const QString&, const QString& line) { addresses << line.section(QLatin1Char(' '), 4, 4); });
    pc->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
    const RtcReply offer = await(pc->createOffer());
    EXPECT_FALSE(offer.error.has_value());
    EXPECT_FALSE(await(pc->setLocalDescription(QStringLiteral("offer"), offer.sdp)).error.has_value());
    // Host candidates come at once; give the rest of them a moment.
    waitUntil([&] { return !addresses.isEmpty(); }, std::chrono::seconds(10));
    pumpEvents(std::chrono::milliseconds(300));
    pc.reset();
    EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(10)));
    return addresses;
}

} // namespace

// libnice leaves 127.0.0.1 out of what it gathers, so two peers on a machine without another
// interface found no path at all. It is added to every peer connection; the tests keep to it
// alone.
TEST(RtcPeerConnectionTest, CandidatesIncludeTheLoopbackAddress)
{
    RtcSettings loopbackOnly = testRtcSettings();
    const QStringList onlyLoopback = gatheredAddresses(loopbackOnly);
    ASSERT_FALSE(onlyLoopback.isEmpty());
    EXPECT_EQ(onlyLoopback.count(QStringLiteral("127.0.0.1")), onlyLoopback.size())
        << onlyLoopback.join(' ').toStdString();

    RtcSettings everywhere = testRtcSettings();
    everywhere.localAddresses = RtcSettings::LocalAddresses::InterfacesAndLoopback;
    const QStringList all = gatheredAddresses(everywhere);
    EXPECT_TRUE(all.contains(QStringLiteral("127.0.0.1"))) << all.join(' ').toStdString();
}

// Descriptions that are not SDP fail with a reason before they reach webrtcbin, which would take
// some of them without a word.
TEST(RtcPeerConnectionTest, DescriptionsThatAreNotSdpFailWithAReason)
{
    QString error;
    std::unique_ptr<RtcPeerConnection> pc
        = RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
    ASSERT_TRUE(pc) << error.toStdString();
    const struct {
        const char* type;
        const char* sdp;
    } cases[] = {
        { "offer", "" },
        { "offer", "garbage" },
        { "offer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" },
        { "pranswer", "v=0\r\n" },
    };
    for (const auto& c : cases) {
        const RtcReply reply
            = await(pc->setRemoteDescription(QString::fromLatin1(c.type), QString::fromLatin1(c.sdp)));
        EXPECT_TRUE(reply.error.has_value()) << c.sdp;
    }
    EXPECT_TRUE(pc->addIceCandidate(0, QStringLiteral("candidate:x")).has_value());
    EXPECT_TRUE(
        pc->addIceCandidate(-1, QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host")).has_value());
    pc.reset();
    EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(10)));
}
