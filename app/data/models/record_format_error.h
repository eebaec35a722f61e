#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// Raised when a stored row or a received map cannot be read as a record: a required key is
// missing, a value has the wrong kind or lies outside its range, or embedded JSON text is
// malformed. The text names the record and the key, in English, for logs and protocol errors.
class RecordFormatError : public std::runtime_error {
public:
    explicit RecordFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit RecordFormatError(const std::string& message)
        : std::runtime_error(message)
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};
