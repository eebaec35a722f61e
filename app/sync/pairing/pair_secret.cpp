#include "sync/pairing/pair_secret.h"

#include "sync/pairing/pairing_wire_message.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QByteArray PairSecret::derive(
    const QString& ownId, const QByteArray& ownNonce, const QString& otherId, const QByteArray& otherNonce)
{
    const bool ownFirst = QString::compare(ownId, otherId, Qt::CaseSensitive) < 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(ownFirst ? ownNonce : otherNonce);
    hash.addData(ownFirst ? otherNonce : ownNonce);
    return hash.result();
}

QByteArray PairSecret::newNonce()
{
    QByteArray bytes(HelloMessage::kNonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}
