#pragma once

#include "ai/ai_http_exchange.h"
#include "base/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Asked before every request: nothing when the request may go out, or the text to refuse it with.
using AuthorizationCheck = std::function<std::optional<QString>()>;

struct AiHttpRequest {
    QByteArray method = "GET";
    // Relative to the client's base URL, e.g. "/chat/completions".
    QString path;
    QUrlQuery query;
    // Sent as "application/json" when set (and no multipart body is given).
    std::optional<QByteArray> jsonBody;
    // A multipart body; the client's JSON content type is not sent with it.
    std::unique_ptr<QHttpMultiPart> multipart;
    // 0 means: the receive time-out applies while sending too.
    std::chrono::milliseconds sendTimeout { 0 };
    std::chrono::milliseconds receiveTimeout { 0 };
    // The whole exchange ends by then, as a receive time-out, however the service keeps the
    // connection alive. Forever only for a streamed chat reply, which its user stops.
    QDeadlineTimer deadline { QDeadlineTimer::Forever };
};

struct AiHttpResult {
    int statusCode = 0;
    QByteArray body;
    // The body read as JSON, none when it is not JSON.
    std::optional<Json> json;
};

// The fixed HTTP settings of one AI client: base URL, key, consent hook, connect time-out.
// Shared by the client and its running streams so a stream outlives a dropped client safely.
class AiHttpClient {
public:
    struct Settings {
        QString baseUrl;
        QString apiKey;
        AuthorizationCheck authorizationCheck;
        std::chrono::milliseconds connectTimeout { std::chrono::seconds(30) };
    };

    explicit AiHttpClient(Settings settings);
    ~AiHttpClient();

    const Settings& settings() const { return m_settings; }

    // Runs the consent hook; throws AiRequestError (kind unknown, the hook's text as message).
    void checkConsent() const;

    // Checks consent and sends the request. Throws like checkConsent, and with the exchange's
    // time-out when the request's deadline has passed already.
    std::unique_ptr<AiHttpExchange> start(AiHttpRequest request);

    // A successful body longer than this is no reply: it is not held any further.
    static constexpr qsizetype kMaxReplyBytes = 16 * 1024 * 1024;

    // A whole exchange. Throws AiRequestError on a failure, and on a status outside 200 to 299
    // with the body decoded as JSON (or as text when it is not JSON); AiClientError on a body
    // over kMaxReplyBytes. A successful body is read as JSON off the window's thread unless it
    // is short.
    QCoro::Task<AiHttpResult> fetch(AiHttpRequest request);

    // The body of a failed non-streamed answer: its JSON value, else its text; none when empty.
    static std::optional<Json> decodeErrorBody(const QByteArray& body);

private:
    Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
