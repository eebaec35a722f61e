/*
 * Hashes the nonces and channel fingerprints of two pairing devices into a shared secret and a
 * short code, and hashes a single nonce into its commitment. The secret and the code both start
 * from ordered(), where only the label differs, so showing the code does not show the secret.
 */
#include "sync/pairing/pair_secret.h"

#include "sync/pairing/pairing_wire_message.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

namespace {

// Nonces and fingerprints in device-id order, after a label that keeps the secret, the code and
// the commitment apart.
QByteArray ordered(const char* label, const QString& ownId, const QByteArray& ownNonce,
    const QString& otherId, const QByteArray& otherNonce, const peer_rtc::DtlsFingerprints& channel)
{
    // For ids "a" and "b", device "a" puts its own nonce first and device "b" puts the other's
    // first, which is the same nonce. Equal ids would break this, as both sides would put the
    // other first; PairingService refuses such a hello.
    const bool ownFirst = QString::compare(ownId, otherId, Qt::CaseSensitive) < 0;
    QByteArray bytes(label);
    bytes += '\n';
    bytes += ownFirst ? ownNonce : otherNonce;
    bytes += ownFirst ? otherNonce : ownNonce;
    bytes += (ownFirst ? channel.local : channel.remote).toLatin1();
    bytes += '\n';
    bytes += (ownFirst ? channel.remote : channel.local).toLatin1();
    return bytes;
}

} // namespace

QByteArray PairSecret::derive(const QString& ownId, const QByteArray& ownNonce, const QString& otherId,
    const QByteArray& otherNonce, const peer_rtc::DtlsFingerprints& channel)
{
    return QCryptographicHash::hash(
        ordered("morrowick pair secret", ownId, ownNonce, otherId, otherNonce, channel),
        QCryptographicHash::Sha256);
}

QString PairSecret::comparisonCode(const QString& ownId, const QByteArray& ownNonce, const QString& otherId,
    const QByteArray& otherNonce, const peer_rtc::DtlsFingerprints& channel)
{
    const QByteArray digest = QCryptographicHash::hash(
        ordered("morrowick pairing code", ownId, ownNonce, otherId, otherNonce, channel),
        QCryptographicHash::Sha256);
    // Takes the first four digest bytes, big-endian on any host. Bytes 00 0F 42 69 are 1000041,
    // which leaves 41 and shows as "000041".
    const quint32 number = qFromBigEndian<quint32>(digest.constData());
    return QStringLiteral("%1").arg(number % 1'000'000u, 6, 10, QLatin1Char('0'));
}

QByteArray PairSecret::commitment(const QByteArray& nonce)
{
    return QCryptographicHash::hash(QByteArray("morrowick pair nonce\n") + nonce, QCryptographicHash::Sha256);
}

QByteArray PairSecret::newNonce()
{
    QByteArray bytes(HelloMessage::kNonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}
