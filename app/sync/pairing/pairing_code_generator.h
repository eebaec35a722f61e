#pragma once

#include <QString>

// The six-digit pairing code and the peer ids that devices register on the signalling server.
class PairingCodeGenerator {
public:
    // Six decimal digits from the system's secure random source, padded with "0" on the left.
    static QString generate();
    // `number` (0 to 999999) as a code.
    static QString fromNumber(int number);
    // "MW-PAIR-" and the code: the id the device showing the code registers.
    static QString pairPeerId(const QString& code);
    // "MW-" and the text: a joining device's one-off id, and every device's id for sync.
    static QString stablePeerId(const QString& text);
};
