#pragma once

#include "base/json.h"
#include "peer_rtc/dtls_fingerprints.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Proves, on one new sync channel, that both ends hold the secret of their pairing. Anyone can
// register a paired device's peer id on the public signalling server, so a name alone proves
// nothing. Each side sends a fresh nonce, then an HMAC-SHA256 under the pair secret over its own
// device id, the other side's nonce and the channel's two DTLS certificate fingerprints (its own
// and the one it saw of the other, in device-id order); the id in the proof keeps a side's own
// proof from being reflected back to it. The signalling server can answer each side itself and
// relay between the two, but then each side sees the relay's certificate, the two proofs cover
// different fingerprints and neither checks. These two message kinds are never read as sync
// messages.
class ChannelAuthenticator {
public:
    static constexpr int kNonceBytes = 32;
    static constexpr const char* kNonceType = "auth_nonce";
    static constexpr const char* kProofType = "auth_proof";

    enum class State { Waiting, Done, Failed };

    // Draws this side's nonce from the secure random source. An empty secret fails at once.
    ChannelAuthenticator(
        QString ownDeviceId, QString otherDeviceId, QByteArray secret, peer_rtc::DtlsFingerprints channel);
    // For tests: a chosen nonce.
    ChannelAuthenticator(QString ownDeviceId, QString otherDeviceId, QByteArray secret,
        peer_rtc::DtlsFingerprints channel, QByteArray nonce);

    State state() const { return state_; }

    // The messages to send when the channel opens: this side's nonce (once; nothing after a
    // failure).
    std::vector<Json> start();
    // Takes one received value; returns the messages to send in answer. Anything but the other
    // side's nonce and then its proof, in that order, fails the handshake; a proof that does not
    // check fails it too.
    std::vector<Json> receive(const Json& value);

    // HMAC-SHA256 under `secret` over the UTF-8 device id, a zero byte, the nonce and `binding`.
    static QByteArray proof(const QByteArray& secret, const QString& deviceId, const QByteArray& nonce,
        const QByteArray& binding);
    // The two fingerprints as both ends write them: the one of the device whose id sorts first
    // (UTF-16 order) first, each followed by a line feed.
    static QByteArray binding(
        const QString& ownDeviceId, const QString& otherDeviceId, const peer_rtc::DtlsFingerprints& channel);

private:
    std::vector<Json> fail();
    static std::optional<QByteArray> field(const Json& value, const char* type, const char* key, int size);

    QString ownDeviceId_;
    QString otherDeviceId_;
    QByteArray secret_;
    QByteArray binding_;
    QByteArray ownNonce_;
    State state_ = State::Waiting;
    bool started_ = false;
    bool nonceReceived_ = false;
};
