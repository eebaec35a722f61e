#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_data_channel.h"
#include "peer_rtc/rtc_peer_connection.h"
#include "rtc_pair_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include <netinet/in.h>
#include <sys/socket.h>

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

// Two peer connections of this process joined directly, without signalling: A offers a data
// channel, B answers. `rewriteOffer` may change the offer on its way to B, as a signalling
// server could. True once both ends see the channel open.
struct DirectLink {
    std::unique_ptr<RtcPeerConnection> a;
    std::unique_ptr<RtcPeerConnection> b;

    bool connect(const std::function<QString(QString)>& rewriteOffer)
    {
        QString error;
        a = RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
        b = RtcPeerConnection::create(Json::object(), testRtcSettings(), &error);
        if (!a || !b) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        QObject::connect(a.get(), &RtcPeerConnection::iceCandidate,
            [this](
                int line, const QString&, const QString& candidate) { b->addIceCandidate(line, candidate); });
        QObject::connect(b.get(), &RtcPeerConnection::iceCandidate,
            [this](
                int line, const QString&, const QString& candidate) { a->addIceCandidate(line, candidate); });
        RtcDataChannel* channel = a->createDataChannel(QStringLiteral("data"), QStringLiteral("sctp"), 0);
        const RtcReply offer = await(a->createOffer());
        if (offer.error || await(a->setLocalDescription(QStringLiteral("offer"), offer.sdp)).error
            || await(b->setRemoteDescription(QStringLiteral("offer"), rewriteOffer(offer.sdp))).error)
            return false;
        const RtcReply answer = await(b->createAnswer());
        if (answer.error || await(b->setLocalDescription(QStringLiteral("answer"), answer.sdp)).error
            || await(a->setRemoteDescription(QStringLiteral("answer"), answer.sdp)).error)
            return false;
        return waitUntil(
            [&] {
                const QList<RtcDataChannel*> announced = b->dataChannels();
                return channel && channel->state() == RtcDataChannel::State::Open && !announced.isEmpty()
                    && announced.first()->state() == RtcDataChannel::State::Open;
            },
            std::chrono::seconds(20));
    }

    ~DirectLink()
    {
        a.reset();
        b.reset();
        EXPECT_TRUE(PipelineTeardown::waitForAll(std::chrono::seconds(10)));
    }
};

// The receive buffer of each UDP socket of this process bound to 127.0.0.1, in bytes as the
// system reports them (twice what was asked for, on Linux).
QList<int> loopbackDatagramBuffers()
{
    QList<int> sizes;
    for (int fd = 0; fd < 4096; ++fd) {
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
            continue;
        sockaddr_in address {};
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || address.sin_family != AF_INET || address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        int size = 0;
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0)
            sizes << size;
    }
    return sizes;
}

} // namespace

// Each end reads its own certificate from what it sent and the other's from the handshake; both
// name the same two (webrtcbin gives every connection of a process one certificate, so here the
// two are one).
TEST(RtcPeerConnectionTest, BothEndsReadTheChannelsCertificates)
{
    DirectLink link;
    QString why;
    EXPECT_FALSE(RtcPeerConnection::create(Json::object(), testRtcSettings(), &why)->dtlsFingerprints(&why))
        << "no certificates before a handshake";
    ASSERT_TRUE(link.connect([](QString sdp) { return sdp; }));
    const auto onA = link.a->dtlsFingerprints(&why);
    ASSERT_TRUE(onA) << why.toStdString();
    const auto onB = link.b->dtlsFingerprints(&why);
    ASSERT_TRUE(onB) << why.toStdString();
    EXPECT_EQ(onA->local, onB->remote);
    EXPECT_EQ(onA->remote, onB->local);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^sha-256 [0-9A-F]{2}(:[0-9A-F]{2}){31}$"))
                    .match(onA->local)
                    .hasMatch())
        << onA->local.toStdString();
}

// webrtcbin takes whatever certificate the other end presents, whatever the description named.
// A description whose fingerprint was changed on the way (a relay claiming to be the device)
// leaves the channel open but without certificates to prove anything over.
TEST(RtcPeerConnectionTest, ACertificateTheDescriptionDoesNotNameIsRefused)
{
    DirectLink link;
    const QString forged
        = QStringLiteral("sha-256 ") + QString::fromLatin1(QByteArray(32, '\x42').toHex(':').toUpper());
    ASSERT_TRUE(link.connect([&](QString sdp) {
        static const QRegularExpression line(QStringLiteral("a=fingerprint:[^\r\n]*"));
        return sdp.replace(line, QStringLiteral("a=fingerprint:") + forged);
    }));
    QString why;
    EXPECT_FALSE(link.b->dtlsFingerprints(&why));
    EXPECT_EQ(why, QStringLiteral("The other side's DTLS certificate is not the one its description names"));
    EXPECT_TRUE(link.a->dtlsFingerprints(&why)) << why.toStdString();
}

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

// Both sides sending at once overran the system's default receive buffer of about 200 KB, and a
// lost datagram could cost a one-second SCTP retransmission timer. The socket of each side's
// selected pair is widened, as far as the system allows (other connections' sockets may be
// counted too, hence "at least").
TEST(RtcPeerConnectionTest, TheSelectedSocketsReceiveBufferIsWidened)
{
    const auto systemFigure = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    };
    const int limit = systemFigure("/proc/sys/net/core/rmem_max");
    const int standard = systemFigure("/proc/sys/net/core/rmem_default");
    // What the system gives for our request: capped at its limit, then doubled.
    const int expected = 2 * std::min(256 * 1024, limit);
    if (limit <= 0 || expected <= standard)
        GTEST_SKIP() << "the system allows no receive buffer above its default: " << limit;
    DirectLink link;
    ASSERT_TRUE(link.connect([](QString sdp) { return sdp; }));
    const QList<int> sizes = loopbackDatagramBuffers();
    EXPECT_GE(std::count(sizes.begin(), sizes.end(), expected), 2) << QDebug::toString(sizes).toStdString();
}
