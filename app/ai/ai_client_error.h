#pragma once

#include <QString>

#include <stdexcept>

// A failure of a client that is not an HTTP exchange failing: a local file problem, an operation
// the service does not offer, or a reply (or stream event) the client cannot read.
class AiClientError : public std::runtime_error {
public:
    enum class Kind { FileSystem, UnsupportedOperation, Format };

    AiClientError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
    {
    }

    Kind kind() const { return m_kind; }
    // The printable form, searched by the chat's error wording like any other failure text.
    QString text() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};
