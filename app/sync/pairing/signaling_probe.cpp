// The reachability test of the signalling server, run before every pairing attempt.
#include "base/clock.h"
#include "base/outside_text.h"
#include "sync/pairing/pairing_service.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebSocket>

namespace {

// The three ways a probe can end; `error` is filled only for `failed`, the other two push it
// empty.
struct ProbeOutcome {
    enum class Kind { connected, failed, timedOut };
    Kind kind;
    QString error;
};

// Encodes a value so that "&", "=" or "#" inside it cannot split the query: "a&b" becomes "a%26b".
// The encoded bytes are all ASCII, so reading them as Latin-1 loses nothing.
QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// Yields nothing when the server accepted the WebSocket, otherwise the text to show the user. The
// parameters are taken by value because the coroutine still uses them after it has suspended.
QCoro::Task<std::optional<QString>> PairingService::probeSignaling(
    peer_rtc::SignalingSettings settings, TimeoutScheduler scheduler, std::shared_ptr<const Clock> clock)
{
    const Clock& now = clock ? *clock : Clock::instance();
    if (!scheduler)
        scheduler = qtTimeoutScheduler(QCoreApplication::instance());
    // Ends with exactly the slashes the address needs: "app" becomes "/app/", and an empty path
    // becomes a single "/".
    QString path = settings.path;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    const QString hostPort = settings.host + QLatin1Char(':') + QString::number(settings.port);
    // The probe token is fixed: the registration is thrown away as soon as the handshake is done.
    const QString url = QStringLiteral("wss://") + hostPort + path + QStringLiteral("peerjs?key=")
        + queryValue(settings.key) + QStringLiteral("&id=MW-PROBE-") + QString::number(now.nowMicros())
        + QStringLiteral("&token=vmkta&version=1");

    // deleteLater, because the coroutine may be resumed from inside one of the socket's own
    // signals, where deleting it at once would destroy the sender.
    const std::shared_ptr<QWebSocket> socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest),
        [](QWebSocket* s) { s->deleteLater(); });
    auto outcome = std::make_shared<peer_rtc::EventStream<ProbeOutcome>>();
    peer_rtc::EventStream<ProbeOutcome>* raw = outcome.get();
    QObject::connect(socket.get(), &QWebSocket::connected, raw, [raw] {
        raw->push(ProbeOutcome { ProbeOutcome::Kind::connected, {} });
    });
    QObject::connect(socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), raw,
        [raw, s = socket.get()] {
            // The socket's text may carry what the server answered (a status line of its choosing).
            raw->push(ProbeOutcome { ProbeOutcome::Kind::failed,
                outside_text::cut(s->errorString(), outside_text::kMessageLength) });
        });
    // The timer is not cancelled when the probe ends early; holding the stream weakly lets a late
    // timeout find it gone and do nothing.
    const std::weak_ptr<peer_rtc::EventStream<ProbeOutcome>> weak = outcome;
    scheduler(kProbeTimeout, [weak] {
        if (const auto stream = weak.lock())
            stream->push(ProbeOutcome { ProbeOutcome::Kind::timedOut, {} });
    });
    // Opened only once both handlers and the timeout are in place, so whichever outcome comes
    // first is caught.
    socket->open(QUrl(url, QUrl::StrictMode));
    const std::optional<ProbeOutcome> result = co_await peer_rtc::nextEvent(outcome);
    // Cut off before abort(), so that nothing the closing socket emits reaches the stream.
    QObject::disconnect(socket.get(), nullptr, raw, nullptr);
    socket->abort();
    if (result && result->kind == ProbeOutcome::Kind::connected)
        co_return std::nullopt;
    // A stream that ended without an event counts as a timeout, which also leaves `result` set for
    // the failure text below.
    if (!result || result->kind == ProbeOutcome::Kind::timedOut) {
        co_return QStringLiteral("连接配对服务器超时（") + hostPort
            + QStringLiteral("）。\n常见原因：① 当前网络屏蔽了该域名 ② DNS 被污染 ③ 代理/VPN "
                             "拦截。\n建议：换手机热点或关闭代理后重试。");
    }
    co_return QStringLiteral("无法连接配对服务器（") + hostPort + QStringLiteral("）：") + result->error
        + QStringLiteral("\n请换一个网络（例如手机热点）后重试。");
}
