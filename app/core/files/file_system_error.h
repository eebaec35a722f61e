#pragma once

#include <QString>

#include <stdexcept>

// A file that is missing or cannot be read, copied or written. The message is shown to the
// user as it is; the path is kept for the caller.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& message, QString path)
        : std::runtime_error(message.toStdString())
        , message_(message)
        , path_(std::move(path))
    {
    }
    QString message() const { return message_; }
    QString path() const { return path_; }

private:
    QString message_;
    QString path_;
};
