#pragma once

#include "peer_rtc/log_level.h"

#include <QString>

namespace peer_rtc {

// The one diagnostic logger of the signalling and WebRTC layer. Every Peer sets it to Disabled,
// where it writes nothing; nothing sets another level.
class PeerLogger {
public:
    static PeerLogger& instance();

    LogLevel logLevel() const { return level_; }
    void setLogLevel(LogLevel level) { level_ = level; }

    void error(const QString& text) const;
    void warn(const QString& text) const;
    void log(const QString& text) const;

private:
    LogLevel level_ = LogLevel::Disabled;
};

} // namespace peer_rtc
