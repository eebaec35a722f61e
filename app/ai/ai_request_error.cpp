/*
 * Builds the error value for a failed exchange and renders it as text on demand. Callers may fill
 * in further public fields after construction, and text() uses only the kind, message and cause,
 * so the body and server never reach what().
 */
#include "ai/ai_request_error.h"

// Inside the parentheses the names mean the parameters, not the members they initialize.
AiRequestError::AiRequestError(Kind kind, std::optional<QString> message, std::optional<QString> cause)
    : kind(kind)
    , message(std::move(message))
    , cause(std::move(cause))
{
}

AiRequestError AiRequestError::badResponse(int statusCode, std::optional<Json> body)
{
    AiRequestError error(Kind::BadResponse,
        QStringLiteral("The request was answered with a status code of %1, which is not a success.")
            .arg(statusCode));
    error.statusCode = statusCode;
    error.body = std::move(body);
    return error;
}

AiRequestError AiRequestError::refused(const QString& consentText)
{
    return AiRequestError(Kind::Unknown, consentText);
}

QString AiRequestError::kindDescription(Kind kind)
{
    switch (kind) {
    case Kind::ConnectionTimeout:
        return QStringLiteral("connection timeout");
    case Kind::SendTimeout:
        return QStringLiteral("send timeout");
    case Kind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case Kind::BadResponse:
        return QStringLiteral("bad response");
    case Kind::RequestCancelled:
        return QStringLiteral("request cancelled");
    case Kind::ConnectionError:
        return QStringLiteral("connection error");
    case Kind::Unknown:
        break;
    }
    // Reached for Unknown and for a value outside the enum.
    return QStringLiteral("unknown");
}

QString AiRequestError::text() const
{
    QString result = QStringLiteral("AiRequestError [") + kindDescription(kind) + QStringLiteral("]");
    // Absent and empty are treated alike, so no bare ": " is left after the kind.
    if (message && !message->isEmpty())
        result += QStringLiteral(": ") + *message;
    if (cause && !cause->isEmpty())
        result += QLatin1Char('\n') + *cause;
    return result;
}

const char* AiRequestError::what() const noexcept
{
    // Fields are public values, so the text is built when asked for rather than at construction.
    m_what = text().toStdString();
    // The pointer refers to m_what, so it holds only until the next what() call on this object or
    // its destruction.
    return m_what.c_str();
}
