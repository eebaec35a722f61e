#include "ai/ai_http_exchange.h"

#include "base/exit_waits.h"

#include <QMetaEnum>

#include <algorithm>

namespace {

// The errors Qt raises only because the server answered with an HTTP error status. They are no
// failure of the exchange when a status arrived: the status reports them. Every other error,
// listed or not, is a failure of the exchange (a protocol Qt cannot speak, a proxy, a redirect
// refused...), so nothing that went wrong can end as a normal, empty answer.
bool isHttpStatusError(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ProtocolInvalidOperationError: // 400 (and 418)
    case QNetworkReply::ProxyAuthenticationRequiredError: // 407
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

AiHttpExchange::AiHttpExchange(QNetworkReply* reply, Timeouts timeouts)
    : m_reply(reply)
    , m_timeouts(timeouts)
{
    reply->setParent(this);
    m_server = serverOf(reply->url());
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AiHttpExchange::onTimeout);
    if (!timeouts.deadline.isForever()) {
        m_deadlineTimer.setSingleShot(true);
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_deadlineTimer, &QTimer::timeout, this, &AiHttpExchange::onDeadline);
        m_deadlineTimer.start(std::max<qint64>(0, timeouts.deadline.remainingTime()));
    }

    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (m_answerStarted || sent <= 0)
            return;
        if (total > 0 && sent >= total) {
            enterPhase(Phase::Receive);
        } else if (m_phase == Phase::Send) {
            touch();
        } else {
            m_uploading = true;
            enterPhase(Phase::Send);
        }
    });
    // Qt signals "sent" once the first piece of a body went out, so during an upload only the
    // upload's own progress ends the send phase.
    connect(reply, &QNetworkReply::requestSent, this, [this] {
        if (!m_uploading)
            enterPhase(Phase::Receive);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_answerStarted = true;
        enterPhase(Phase::Receive);
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            m_headerReceived = true;
        }
        notify();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        m_answerStarted = true;
        enterPhase(Phase::Receive);
        notify();
    });
    connect(reply, &QNetworkReply::finished, this, &AiHttpExchange::onFinished);
    enterPhase(Phase::Connect);
}

AiHttpExchange::~AiHttpExchange()
{
    ExitWaits::drop(m_waitTicket);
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
        ExitWaits::post([exchange = QPointer<AiHttpExchange>(this)] {
            if (exchange)
                exchange->resumeWaiter();
        });
    }
}

void AiHttpExchange::waitFor(std::coroutine_handle<> waiter)
{
    m_waiter = waiter;
    ExitWaits::drop(std::exchange(m_waitTicket, 0));
    m_waitTicket = ExitWaits::add([exchange = QPointer<AiHttpExchange>(this)] {
        if (!exchange)
            return;
        exchange->m_waitTicket = 0;
        // Resumes the reader through notify(), like any end.
        exchange->cancel();
    });
}

void AiHttpExchange::resumeWaiter()
{
    m_resumePosted = false;
    ExitWaits::drop(std::exchange(m_waitTicket, 0));
    if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

QByteArray AiHttpExchange::readAll()
{
    if (!m_reply || !m_reply->isOpen())
        return {};
    QByteArray bytes = m_reply->readAll();
    m_bytesRead += bytes.size();
    return bytes;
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
    // No length in these texts: the chat's error wording would read a number as an HTTP status.
    switch (m_phase) {
    case Phase::Connect:
        failWith(AiRequestError(AiRequestError::Kind::ConnectionTimeout,
            QStringLiteral("The connection was not made within its time limit (connection timeout).")));
        break;
    case Phase::Send:
        failWith(AiRequestError(AiRequestError::Kind::SendTimeout,
            QStringLiteral("Sending the request stalled beyond its time limit (send timeout).")));
        break;
    case Phase::Receive:
        failWith(AiRequestError(AiRequestError::Kind::ReceiveTimeout,
            QStringLiteral("No data was received within the time limit (receive timeout).")));
        break;
    }
}

void AiHttpExchange::onDeadline()
{
    if (!m_finished)
        failWith(deadlineFailure());
}

AiRequestError AiHttpExchange::deadlineFailure()
{
    // No length in the text: the chat's error wording would read a number as an HTTP status.
    return AiRequestError(AiRequestError::Kind::ReceiveTimeout,
        QStringLiteral("The answer did not end within its time limit (receive timeout)."));
}

void AiHttpExchange::failWith(AiRequestError error)
{
    if (m_failure)
        return;
    m_failure = std::move(error);
    m_failure->server = m_server;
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
    m_deadlineTimer.stop();
    if (m_reply && !m_headerReceived) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            m_headerReceived = true;
        }
    }
    if (!m_failure && m_reply) {
        const QNetworkReply::NetworkError code = m_reply->error();
        const bool success = m_statusCode && *m_statusCode >= 200 && *m_statusCode <= 299;
        if (code == QNetworkReply::NoError) {
            // Qt reports no error for schemes that are not HTTP at all; without a status this was
            // no answer of a chat service.
            if (!m_statusCode)
                m_failure = transportFailure(QNetworkReply::ProtocolFailure, m_headerReceived);
        } else if (!(isHttpStatusError(code) && m_statusCode && !success)) {
            m_bodyBroken = true;
            // An error status whose body broke off is still reported by its status; only a
            // failure without a usable answer becomes the exchange's failure.
            if (!m_statusCode || success)
                m_failure = transportFailure(code, m_headerReceived);
        }
        // Qt sometimes keeps the error of the status and drops the one of a body cut short when
        // both arrive together; the announced length tells. (A compressed body is counted after
        // decompression, so it is left to Qt.)
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!m_bodyBroken && announced.isValid() && m_reply->rawHeader("Content-Encoding").isEmpty()
            && m_bytesRead + m_reply->bytesAvailable() < announced.toLongLong()) {
            m_bodyBroken = true;
            if (success && !m_failure)
                m_failure = transportFailure(QNetworkReply::RemoteHostClosedError, true);
        }
    }
    if (m_failure)
        m_failure->server = m_server;
    notify();
}

AiRequestError AiHttpExchange::transportFailure(QNetworkReply::NetworkError code, bool headerReceived)
{
    using Kind = AiRequestError::Kind;
    // The message repeats the reason so that callers showing only the message still say what broke.
    using Transport = AiRequestError::Transport;
    auto connectionError = [](const QString& cause, Transport transport) {
        const QString reason = cause.mid(cause.indexOf(QLatin1String(": ")) + 2);
        AiRequestError error(
            Kind::ConnectionError, QStringLiteral("The connection errored: ") + reason, cause);
        error.transport = transport;
        return error;
    };
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return connectionError(
            QStringLiteral("SocketException: Failed host lookup"), Transport::lookupFailed);
    case QNetworkReply::ConnectionRefusedError:
        return connectionError(QStringLiteral("SocketException: Connection refused"), Transport::refused);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
        // Words the chat's error wording reads as a broken connection, never as a failed lookup.
        if (headerReceived)
            return connectionError(
                QStringLiteral("HttpException: Connection closed while receiving data"), Transport::closed);
        return connectionError(
            QStringLiteral("HttpException: Connection closed before a valid HTTP answer was received"),
            Transport::closed);
    case QNetworkReply::TimeoutError:
        return AiRequestError(
            Kind::ConnectionTimeout, QStringLiteral("The connection attempt failed (connection timeout)."));
    case QNetworkReply::OperationCanceledError:
        return AiRequestError(Kind::RequestCancelled, QStringLiteral("The request was cancelled."));
    case QNetworkReply::SslHandshakeFailedError:
        return connectionError(QStringLiteral("HandshakeException: TLS handshake failed"), Transport::tls);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return connectionError(
            QStringLiteral("SocketException: Network is unreachable"), Transport::unreachable);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return connectionError(
            QStringLiteral("ArgumentError: The service address is not an http or https URL"),
            Transport::other);
    default:
        break;
    }
    // A neutral cause: the enum's name (never its number, which the wording would take for a
    // status) under a label that none of the wording rules searches for.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return connectionError(
        QStringLiteral("NetworkException: %1")
            .arg(name ? QString::fromLatin1(name) : QStringLiteral("unknown network error")),
        Transport::other);
}

QString AiHttpExchange::serverOf(const QUrl& url)
{
    // Never the user part of the authority: it may hold a password.
    QString server = url.host();
    if (server.contains(QLatin1Char(':')))
        server = QLatin1Char('[') + server + QLatin1Char(']');
    if (url.port() != -1)
        server += QLatin1Char(':') + QString::number(url.port());
    return server;
}
