#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the device that does not dial sends, through the signalling server, to ask the paired
// device that does to dial it now: the dialler's own sync never comes when only the other side's
// user pressed "立即同步". It carries no description and no candidate, so it tells nothing about
// either device's addresses, and its receiver builds nothing for it. The request proves the pair
// secret: an HMAC-SHA256 under it over both device ids (sender first), a fresh nonce and the
// sending time, so nobody without the secret can make a device dial, and a captured request is
// good only once and only for a short while.
class DialRequest {
public:
    static constexpr int kNonceBytes = 16;
    static constexpr int kProofBytes = 32;
    // How far the sending time may lie from the receiver's clock, either way.
    static constexpr qint64 kFreshnessMs = 10 * 60 * 1000;

    QByteArray nonce;
    qint64 atMs = 0;
    QByteArray proof;

    // A new request from `fromDeviceId` to `toDeviceId`, sent at `nowMs`, with a fresh nonce.
    static DialRequest make(
        const QByteArray& secret, const QString& fromDeviceId, const QString& toDeviceId, qint64 nowMs);
    // The payload of the signalling OFFER that carries it ("type" is added by the Peer).
    Json toPayload() const;
    // Reads a received payload; none when a field is missing, of the wrong JSON type or of the
    // wrong size. Nothing longer than the fields' fixed sizes is decoded.
    static std::optional<DialRequest> fromPayload(const Json& payload);
    // The proof checks (in constant time) under `secret` for a request from `fromDeviceId` to
    // `toDeviceId`, and was sent within the freshness window around `nowMs`. An empty secret
    // checks nothing.
    bool verify(
        const QByteArray& secret, const QString& fromDeviceId, const QString& toDeviceId, qint64 nowMs) const;

    static QByteArray proofOf(const QByteArray& secret, const QString& fromDeviceId,
        const QString& toDeviceId, const QByteArray& nonce, qint64 atMs);
};
