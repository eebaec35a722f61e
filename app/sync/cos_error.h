#pragma once

#include <QString>

#include <stdexcept>

class AiRequestError;

// A COS operation that did not happen. The text is written for the user and shown as it stands;
// it never holds the request's address, its headers or a credential.
class CosError : public std::runtime_error {
public:
    explicit CosError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }

    // The user's words for a request that got no usable answer (no connection, a time-out, a
    // broken certificate check or connection).
    static CosError transport(const AiRequestError& failure);
};
