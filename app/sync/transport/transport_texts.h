#pragma once

#include <QString>

// What the transport tells the user, in Chinese.
class TransportTexts {
public:
    static QString unreachable(const QString& host);
    static QString signalingErrorPrefix();
    static QString parseFailedPrefix();
    // The other device answered, proven, that it does not sync now.
    static QString remotePaused();
    // The server said nobody holds the peer ids the device may be at.
    static QString offline();
    // Whoever holds them did not prove the pair secret in time: nothing was sent to it.
    static QString noProof();
    // The server says someone else holds this device's id, even after a move to a new one, or
    // holds its old form, which cannot move.
    static QString idTaken();
    // The server still holds this device's registration from before its signalling connection
    // was lost; it lets go after its alive time-out.
    static QString idStillHeld();
};
