#pragma once

#include "base/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

// The failure of one HTTP exchange with an AI service. Its text never holds the URL, the headers
// or the key: it is shown to users and written into notices.
class AiRequestError : public std::exception {
public:
    enum class Kind {
        ConnectionTimeout,
        SendTimeout,
        ReceiveTimeout,
        BadResponse,
        RequestCancelled,
        ConnectionError,
        Unknown,
    };

    // What broke below HTTP, for a failure that got no usable answer.
    enum class Transport {
        none,
        lookupFailed,
        refused,
        unreachable,
        tls,
        closed,
        other,
    };

    AiRequestError(Kind kind, std::optional<QString> message = std::nullopt,
        std::optional<QString> cause = std::nullopt);

    // Of an answer with a status outside 200 to 299, only this head is read: it is read for its
    // message, and the server is outside.
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;

    // An answer with a status outside 200 to 299.
    static AiRequestError badResponse(int statusCode, std::optional<Json> body);
    // A request stopped by the consent hook before anything was sent.
    static AiRequestError refused(const QString& consentText);

    Kind kind;
    std::optional<int> statusCode;
    // Non-streamed: the decoded JSON value, or a JSON string holding the text when it was not JSON.
    // Streamed: a JSON string holding the whole body as text.
    std::optional<Json> body;
    std::optional<QString> message;
    // The underlying transport failure, e.g. "SocketException: Failed host lookup".
    std::optional<QString> cause;
    Transport transport = Transport::none;
    // The server asked: its host, with the port when the address names one ("127.0.0.1:8080").
    // Never the path, the query, the user or the key. Kept out of text(): a host name holding
    // "timeout" or "400" must not steer the error wording.
    std::optional<QString> server;

    static QString kindDescription(Kind kind);
    // The kind's description, the message, and the cause on a line of its own.
    QString text() const;
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};
