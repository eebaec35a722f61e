#pragma once

#include <QString>

namespace peer_rtc {

// Small helpers shared by the signalling and WebRTC layer; one instance, made on first use.
class Util {
public:
    static Util& instance();

    // Five characters drawn from the 62 letters and digits and lower-cased: a-z and 0-9, each
    // letter twice as likely as each digit. Tokens and connection ids; not a secret.
    QString randomToken() const;
};

} // namespace peer_rtc
