#pragma once

#include "peer_rtc/dtls_fingerprints.h"

#include <QByteArray>
#include <QString>

// What two devices that pair derive from their hellos. Every input comes in pairs, one of each
// device, and goes in in device-id order (UTF-16), the device whose id sorts first first, so
// both sides compute the same bytes: the two 32-byte nonces, and the two DTLS certificate
// fingerprints of the pairing channel (each side's own and the one it saw of the other).
// A relay between the two (a signalling server that answers each side itself) runs a DTLS
// session of its own with each, so the two sides see different fingerprints, derive different
// secrets and show different comparison codes.
class PairSecret {
public:
    // SHA-256 over both nonces and both fingerprints; kept in the secret store under a
    // per-device key, as base64.
    static QByteArray derive(const QString& ownId, const QByteArray& ownNonce, const QString& otherId,
        const QByteArray& otherNonce, const peer_rtc::DtlsFingerprints& channel);
    // The six digits both users compare before they confirm ("042917").
    static QString comparisonCode(const QString& ownId, const QByteArray& ownNonce, const QString& otherId,
        const QByteArray& otherNonce, const peer_rtc::DtlsFingerprints& channel);
    // What a hello's nonce is committed to before it is shown: SHA-256 over it. Each side sends
    // its commitment first and its nonce only once the other's commitment has come, so a relay
    // has fixed both nonces of its two sessions before it learns either device's, and cannot
    // try nonces until the two codes match.
    static QByteArray commitment(const QByteArray& nonce);
    // 32 bytes from the secure random source.
    static QByteArray newNonce();
};
