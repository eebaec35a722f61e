#pragma once

#include <QString>

#include <stdexcept>

namespace peer_rtc {

// A failure of the signalling layer thrown to a caller; its text is also what the "error"
// event carried.
class PeerError : public std::runtime_error {
public:
    explicit PeerError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace peer_rtc
