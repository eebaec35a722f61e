#pragma once

#include <QString>

#include <stdexcept>

// A failure whose message is already written for the user, in their words, and is shown exactly
// as it stands (for example the request for the AI data-sharing consent). Error wording passes it
// through untouched instead of dressing it up as a network or service problem.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
