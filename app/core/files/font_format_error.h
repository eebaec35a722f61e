#pragma once

#include <QString>

#include <stdexcept>

// A file that is not a font this app can register.
class FontFormatError : public std::runtime_error {
public:
    explicit FontFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};
