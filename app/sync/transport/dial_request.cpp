/*
 * Builds, encodes, parses and checks a dial request. The sender goes through make and toPayload,
 * the receiver through fromPayload and then verify. Both ends compute the proof in proofOf, so a
 * change to its byte layout makes each side refuse the other's requests. Parsing checks shape
 * only: nothing in a parsed request is proven until verify returns true.
 */
#include "sync/transport/dial_request.h"

#include "sync/transport/fixed_bytes_field.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>

DialRequest DialRequest::make(
    const QByteArray& secret, const QString& fromDeviceId, const QString& toDeviceId, qint64 nowMs)
{
    DialRequest request;
    request.nonce = QByteArray(kNonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(request.nonce.begin(), request.nonce.end());
    request.atMs = nowMs;
    request.proof = proofOf(secret, fromDeviceId, toDeviceId, request.nonce, nowMs);
    return request;
}

Json DialRequest::toPayload() const
{
    Json payload = Json::object();
    payload["nonce"] = nonce.toBase64().toStdString();
    payload["at"] = atMs;
    payload["proof"] = proof.toBase64().toStdString();
    return payload;
}

std::optional<DialRequest> DialRequest::fromPayload(const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    const auto at = payload.find("at");
    if (at == payload.end() || !at->is_number_integer())
        return std::nullopt;
    std::optional<QByteArray> nonce = fixedBytesField(payload, "nonce", kNonceBytes);
    std::optional<QByteArray> proof = fixedBytesField(payload, "proof", kProofBytes);
    if (!nonce || !proof)
        return std::nullopt;
    DialRequest request;
    request.nonce = std::move(*nonce);
    request.atMs = at->get<qint64>();
    request.proof = std::move(*proof);
    return request;
}

bool DialRequest::verify(
    const QByteArray& secret, const QString& fromDeviceId, const QString& toDeviceId, qint64 nowMs) const
{
    // The fields are public, so the size is checked here again: the compare below reads
    // kProofBytes from proof.
    if (secret.isEmpty() || proof.size() != kProofBytes)
        return false;
    const QByteArray expected = proofOf(secret, fromDeviceId, toDeviceId, nonce, atMs);
    if (CRYPTO_memcmp(proof.constData(), expected.constData(), size_t(kProofBytes)) != 0)
        return false;
    // Both ends count: at nowMs 1,000,000 an atMs from 400,000 to 1,600,000 passes. Only nowMs is
    // shifted, so an extreme received atMs cannot overflow.
    return atMs >= nowMs - kFreshnessMs && atMs <= nowMs + kFreshnessMs;
}

QByteArray DialRequest::proofOf(const QByteArray& secret, const QString& fromDeviceId,
    const QString& toDeviceId, const QByteArray& nonce, qint64 atMs)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    mac.addData("morrowick dial request v1");
    // The zero byte keeps neighbouring texts apart: without it the ids "ab" and "c" would hash
    // like "a" and "bc".
    mac.addData("\0", 1);
    mac.addData(fromDeviceId.toUtf8());
    mac.addData("\0", 1);
    mac.addData(toDeviceId.toUtf8());
    mac.addData("\0", 1);
    // No separator follows, since make and fromPayload both give a nonce of kNonceBytes.
    mac.addData(nonce);
    mac.addData(QByteArray::number(atMs));
    return mac.result();
}
