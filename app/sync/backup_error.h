#pragma once

#include <QString>

#include <stdexcept>

// A backup, restore or full-data transfer that did not happen. The text is meant for the user
// and is shown unchanged; it never holds a secret.
class BackupError : public std::runtime_error {
public:
    explicit BackupError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};
