#pragma once

#include <QString>

#include <stdexcept>

// A file that an importer cannot read as a chat. The message is meant for the user as it
// stands.
class ImportFormatError : public std::runtime_error {
public:
    explicit ImportFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message_(message)
    {
    }
    const QString& message() const { return message_; }

private:
    QString message_;
};
