#pragma once

#include <QString>

#include <stdexcept>

// A sync message that cannot be read. A type error means a key holds the wrong kind of JSON
// value (or a required list is missing); a format error means the kind itself is unknown. The
// text is English and names the kind and the key; the transport shows it after its Chinese lead.
class SyncWireError : public std::runtime_error {
public:
    enum class Kind { Type, Format };

    SyncWireError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , kind_(kind)
    {
    }

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
