/*
 * Sends requests under one base URL and key, and collects whole replies for non-streamed calls.
 * start() checks consent, deadline and address before anything is sent, then returns the running
 * exchange. fetch() builds on start(): it reads that exchange to its end or to a size limit, then
 * turns the outcome into a result or an exception.
 */
#include "ai/ai_http_client.h"

#include "ai/ai_client_error.h"
#include "base/inbound_queue.h"
#include "base/run_in_background.h"
#include "platform/extra_ca_certificates.h"

#include <QNetworkRequest>
#include <QUrl>

AiHttpClient::AiHttpClient(Settings settings)
    : m_settings(std::move(settings))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // Never follow a redirect from https down to http: the key travels with the request.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

AiHttpClient::~AiHttpClient() = default;

void AiHttpClient::checkConsent() const
{
    // Without a hook, requests are not held back.
    if (!m_settings.authorizationCheck)
        return;
    if (std::optional<QString> refusal = m_settings.authorizationCheck())
        throw AiRequestError::refused(*refusal);
}

std::unique_ptr<AiHttpExchange> AiHttpClient::start(AiHttpRequest request)
{
    checkConsent();
    // A deadline that passed before sending fails with the same error as one that passes during
    // the exchange.
    if (request.deadline.hasExpired())
        throw AiHttpExchange::deadlineFailure();

    // Plain joining: a base ending in "/" plus the path "/chat/completions" would give a double
    // slash.
    QUrl url(m_settings.baseUrl + request.path);
    // Qt would also open file: and data: addresses, or fail on a missing scheme in a way that
    // looks like an empty answer: only a web address is a chat service.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw AiRequestError(AiRequestError::Kind::ConnectionError,
            QStringLiteral("The connection errored: The service address is not an http or https URL"),
            QStringLiteral("ArgumentError: The service address is not an http or https URL"));
    // Setting an empty query would remove one already contained in the address.
    if (!request.query.isEmpty())
        url.setQuery(request.query);
    QNetworkRequest networkRequest(url);
    networkRequest.setRawHeader("Authorization", "Bearer " + m_settings.apiKey.toUtf8());
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ExtraCaCertificates::applyTo(networkRequest);

    QNetworkReply* reply = nullptr;
    if (request.multipart) {
        // The network manager does not take ownership of a multipart body, yet reads from it while
        // sending. It is therefore released here and made a child of the reply, which deletes it
        // along with itself.
        QHttpMultiPart* multipart = request.multipart.release();
        reply = m_network->sendCustomRequest(networkRequest, request.method, multipart);
        multipart->setParent(reply);
    } else {
        // Not set for multipart: Qt adds a content type with the boundary only when none is given,
        // and the service needs that boundary to split the parts.
        networkRequest.setRawHeader("Content-Type", "application/json");
        if (request.jsonBody)
            reply = m_network->sendCustomRequest(networkRequest, request.method, *request.jsonBody);
        else
            reply = m_network->sendCustomRequest(networkRequest, request.method);
    }
    return std::make_unique<AiHttpExchange>(reply,
        AiHttpExchange::Timeouts {
            m_settings.connectTimeout, request.sendTimeout, request.receiveTimeout, request.deadline });
}

QCoro::Task<AiHttpResult> AiHttpClient::fetch(AiHttpRequest request)
{
    std::unique_ptr<AiHttpExchange> exchange = start(std::move(request));
    // Evaluated anew on each pass, as the status may become known only while waiting.
    auto refused = [&exchange] {
        const std::optional<int> status = exchange->statusCode();
        return status && (*status < 200 || *status > 299);
    };
    QByteArray body;
    // An error answer is read for its message: its head is enough, and the rest is not waited for.
    bool headRead = false;
    while (!exchange->isFinished()) {
        co_await exchange->nextChange();
        body += exchange->readAll();
        if (refused() && body.size() >= AiRequestError::kMaxBodyBytes) {
            headRead = true;
            break;
        }
        // Leaves the loop without waiting for the rest; the length is judged below, after the
        // status.
        if (body.size() > kMaxReplyBytes)
            break;
    }
    if (!headRead && body.size() <= kMaxReplyBytes) {
        // Picks up bytes not yet taken, including the whole body if the exchange had finished
        // before the loop began. A broken exchange is reported before its status is looked at,
        // unless the read stopped early at a limit.
        body += exchange->readAll();
        if (exchange->failure())
            throw AiRequestError(*exchange->failure());
    }
    // An exchange that ended without a status counts as 0 and so fails the range check below.
    const int status = exchange->statusCode().value_or(0);
    // The body is cut to the limit because the last read may have gone past it. JSON that no
    // longer parses after the cut is passed on as text.
    if (status < 200 || status > 299)
        throw AiRequestError::badResponse(
            status, decodeErrorBody(body.first(std::min(body.size(), AiRequestError::kMaxBodyBytes))));
    if (body.size() > kMaxReplyBytes) {
        exchange->cancel();
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the reply is longer than any reply this client reads"));
    }
    AiHttpResult result { status, body, std::nullopt };
    // Short bodies are parsed right here, sparing them the trip to a background thread. A body
    // that is not JSON leaves result.json unset and is not a failure of the call.
    if (body.size() <= InboundQueue::kInlineBytes) {
        result.json = InboundQueue::parse(body).value;
    } else {
        // The lambda holds its own QByteArray, which shares the bytes, so the background work does
        // not depend on this coroutine's variables.
        auto parsing
            = runInBackground<std::optional<Json>>([body] { return InboundQueue::parse(body).value; });
        result.json = co_await std::move(parsing);
    }
    co_return result;
}

std::optional<Json> AiHttpClient::decodeErrorBody(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    try {
        return jsonParse(body);
    } catch (const JsonParseError&) {
        // Text that is not JSON, such as an HTML error page, is kept as a JSON string so its
        // message is not lost.
        return Json(QString::fromUtf8(body));
    }
}
