#pragma once

#include <QString>

#include <stdexcept>

// A pairing message that cannot be read; the text names what is wrong, in English.
class PairingFormatError : public std::runtime_error {
public:
    explicit PairingFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
};
