#pragma once

#include <QByteArray>
#include <QString>

// The secret two paired devices share: SHA-256 over both hellos' nonces, the nonce of the device
// whose id sorts first (UTF-16 order) first, so both sides compute the same bytes. Kept in the
// secret store under a per-device key, as base64.
class PairSecret {
public:
    static QByteArray derive(const QString& ownId, const QByteArray& ownNonce, const QString& otherId,
        const QByteArray& otherNonce);
    // 32 bytes from the secure random source.
    static QByteArray newNonce();
};
