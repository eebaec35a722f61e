#include "ai/ai_http_exchange.h"

#include <QMetaEnum>

namespace {

qint64 seconds(std::chrono::milliseconds duration)
{
    return std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Transport-level failures of QNetworkReply are numbered below 200; at 200 and above the server
// answered and only the status was unwelcome.
bool isTransportError(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && code < 200;
}

} // namespace

AiHttpExchange::AiHttpExchange(QNetworkReply* reply, Timeouts timeouts)
    : m_reply(reply)
    , m_timeouts(timeouts)
{
    reply->setParent(this);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AiHttpExchange::onTimeout);

    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (m_phase == Phase::Receive || sent <= 0)
            return;
        if (total > 0 && sent >= total)
            enterPhase(Phase::Receive);
        else if (m_phase == Phase::Connect)
            enterPhase(Phase::Send);
        else
            touch();
    });
    connect(reply, &QNetworkReply::requestSent, this, [this] { enterPhase(Phase::Receive); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        enterPhase(Phase::Receive);
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            m_headerReceived = true;
        }
        notify();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        enterPhase(Phase::Receive);
        notify();
    });
    connect(reply, &QNetworkReply::finished, this, &AiHttpExchange::onFinished);
    enterPhase(Phase::Connect);
}

AiHttpExchange::~AiHttpExchange()
{
    if (m_reply && !m_finished) {
        // Nobody listens any more: drop the connection instead of reading the rest.
        m_finished = true;
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void AiHttpExchange::notify()
{
    Q_EMIT changed();
    if (m_waiter && !m_resumePosted) {
        // Resume from the event loop, never from inside the reply's own signal: the woken reader
        // may well destroy this exchange and its reply.
        m_resumePosted = true;
        QMetaObject::invokeMethod(this, &AiHttpExchange::resumeWaiter, Qt::QueuedConnection);
    }
}

void AiHttpExchange::resumeWaiter()
{
    m_resumePosted = false;
    if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

QByteArray AiHttpExchange::readAll()
{
    return m_reply && m_reply->isOpen() ? m_reply->readAll() : QByteArray();
}

void AiHttpExchange::cancel()
{
    if (m_finished)
        return;
    failWith(
        AiRequestError(AiRequestError::Kind::RequestCancelled, QStringLiteral("The request was cancelled.")));
}

void AiHttpExchange::enterPhase(Phase phase)
{
    if (m_finished)
        return;
    if (phase != m_phase && !(m_phase == Phase::Receive))
        m_phase = phase;
    touch();
}

void AiHttpExchange::touch()
{
    if (m_finished)
        return;
    m_sinceActivity.start();
    const std::chrono::milliseconds limit = currentLimit();
    if (limit.count() <= 0) {
        m_timer.stop();
        return;
    }
    // A running timer fires no later than this limit allows; onTimeout re-arms it for the rest.
    if (!m_timer.isActive() || m_timer.remainingTimeAsDuration() > limit)
        m_timer.start(limit);
}

std::chrono::milliseconds AiHttpExchange::currentLimit() const
{
    if (m_phase == Phase::Connect)
        return m_timeouts.connect;
    if (m_phase == Phase::Send)
        return m_timeouts.send.count() > 0 ? m_timeouts.send : m_timeouts.receive;
    return m_timeouts.receive;
}

void AiHttpExchange::onTimeout()
{
    if (m_finished)
        return;
    const std::chrono::milliseconds limit = currentLimit();
    const std::chrono::milliseconds quiet(m_sinceActivity.elapsed());
    if (quiet < limit) {
        m_timer.start(limit - quiet);
        return;
    }
    switch (m_phase) {
    case Phase::Connect:
        failWith(AiRequestError(AiRequestError::Kind::ConnectionTimeout,
            QStringLiteral("The connection took longer than %1 seconds (connection timeout).")
                .arg(seconds(m_timeouts.connect))));
        break;
    case Phase::Send:
        failWith(AiRequestError(AiRequestError::Kind::SendTimeout,
            QStringLiteral("Sending the request stalled for more than %1 seconds (send timeout).")
                .arg(seconds(m_timeouts.send))));
        break;
    case Phase::Receive:
        failWith(AiRequestError(AiRequestError::Kind::ReceiveTimeout,
            QStringLiteral("No data was received for %1 seconds (receive timeout).")
                .arg(seconds(m_timeouts.receive))));
        break;
    }
}

void AiHttpExchange::failWith(AiRequestError error)
{
    if (m_failure)
        return;
    m_failure = std::move(error);
    m_bodyBroken = true;
    // abort() finishes the reply synchronously; onFinished then keeps the failure set here.
    if (m_reply)
        m_reply->abort();
    if (!m_finished)
        onFinished();
}

void AiHttpExchange::onFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (m_reply && !m_headerReceived) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            m_headerReceived = true;
        }
    }
    if (!m_failure && m_reply) {
        const QNetworkReply::NetworkError code = m_reply->error();
        if (isTransportError(code)) {
            m_bodyBroken = true;
            const bool success = m_statusCode && *m_statusCode >= 200 && *m_statusCode <= 299;
            // An error status whose body broke off is still reported by its status; only a
            // transport failure without a usable answer becomes the exchange's failure.
            if (!m_statusCode || success)
                m_failure = transportFailure(code);
        }
    }
    notify();
}

AiRequestError AiHttpExchange::transportFailure(QNetworkReply::NetworkError code) const
{
    using Kind = AiRequestError::Kind;
    // The message repeats the reason so that callers showing only the message still say what broke.
    auto connectionError = [](const QString& cause) {
        const QString reason = cause.mid(cause.indexOf(QLatin1String(": ")) + 2);
        return AiRequestError(
            Kind::ConnectionError, QStringLiteral("The connection errored: ") + reason, cause);
    };
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return connectionError(QStringLiteral("SocketException: Failed host lookup"));
    case QNetworkReply::ConnectionRefusedError:
        return connectionError(QStringLiteral("SocketException: Connection refused"));
    case QNetworkReply::RemoteHostClosedError:
        if (m_headerReceived)
            return connectionError(QStringLiteral("HttpException: Connection closed while receiving data"));
        return connectionError(
            QStringLiteral("SocketException: Connection closed before full header was received"));
    case QNetworkReply::TimeoutError:
        return AiRequestError(
            Kind::ConnectionTimeout, QStringLiteral("The connection attempt failed (connection timeout)."));
    case QNetworkReply::OperationCanceledError:
        return AiRequestError(Kind::RequestCancelled, QStringLiteral("The request was cancelled."));
    case QNetworkReply::SslHandshakeFailedError:
        return connectionError(QStringLiteral("HandshakeException: TLS handshake failed"));
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return connectionError(QStringLiteral("SocketException: Network is unreachable"));
    default:
        break;
    }
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return connectionError(QStringLiteral("SocketException: %1")
                               .arg(name ? QString::fromLatin1(name) : QString::number(int(code))));
}
