/*
 * Runs one side of a mutual proof over a channel, as a small state machine that sends nothing
 * itself: callers pass received values in and send the returned messages. The usual path is
 * start() for the nonce, one receive() that answers the other nonce with a proof, and a second
 * that checks the other proof. Both proofs cover the same binding bytes, computed once at
 * construction. Done and Failed are final, so a new attempt needs a new object.
 */
#include "sync/transport/channel_authenticator.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace {

QByteArray secureNonce()
{
    // Left uninitialised because the next line writes all 32 bytes, one draw per byte.
    QByteArray bytes(ChannelAuthenticator::kNonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

Json typedValue(const char* type, const char* key, const QByteArray& bytes)
{
    Json json = Json::object();
    json["type"] = type;
    json[key] = bytes.toBase64().toStdString();
    return json;
}

} // namespace

ChannelAuthenticator::ChannelAuthenticator(
    QString ownDeviceId, QString otherDeviceId, QByteArray secret, peer_rtc::DtlsFingerprints channel)
    : ChannelAuthenticator(std::move(ownDeviceId), std::move(otherDeviceId), std::move(secret),
        std::move(channel), secureNonce())
{
}

ChannelAuthenticator::ChannelAuthenticator(QString ownDeviceId, QString otherDeviceId, QByteArray secret,
    peer_rtc::DtlsFingerprints channel, QByteArray nonce)
    : ownDeviceId_(std::move(ownDeviceId))
    , otherDeviceId_(std::move(otherDeviceId))
    , secret_(std::move(secret))
    , binding_(binding(ownDeviceId_, otherDeviceId_, channel))
    , ownNonce_(std::move(nonce))
{
    if (secret_.isEmpty() || channel.local.isEmpty() || channel.remote.isEmpty())
        state_ = State::Failed;
}

QByteArray ChannelAuthenticator::proof(
    const QByteArray& secret, const QString& deviceId, const QByteArray& nonce, const QByteArray& binding)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    mac.addData(deviceId.toUtf8());
    // The explicit length makes the zero byte count; it marks where the variable-length id ends
    // and the nonce begins.
    mac.addData("\0", 1);
    mac.addData(nonce);
    mac.addData(binding);
    return mac.result();
}

QByteArray ChannelAuthenticator::binding(
    const QString& ownDeviceId, const QString& otherDeviceId, const peer_rtc::DtlsFingerprints& channel)
{
    // With ids "a" and "b", "a" writes local then remote and "b" writes remote then local, so both
    // get a's fingerprint first.
    const bool ownFirst = QString::compare(ownDeviceId, otherDeviceId, Qt::CaseSensitive) < 0;
    QByteArray bytes = (ownFirst ? channel.local : channel.remote).toLatin1();
    bytes += '\n';
    bytes += (ownFirst ? channel.remote : channel.local).toLatin1();
    bytes += '\n';
    return bytes;
}

std::vector<Json> ChannelAuthenticator::start()
{
    if (started_ || state_ == State::Failed)
        return {};
    started_ = true;
    return { typedValue(kNonceType, "nonce", ownNonce_) };
}

std::vector<Json> ChannelAuthenticator::receive(const Json& value)
{
    if (state_ == State::Done)
        return {};
    if (state_ == State::Failed)
        return fail();
    // A nonce can come before our own channel reported open; ours goes out first all the same.
    std::vector<Json> out = start();
    if (!nonceReceived_) {
        const std::optional<QByteArray> nonce = field(value, kNonceType, "nonce", kNonceBytes);
        // The other side echoing our own nonce gains nothing (the id differs), but a fresh
        // handshake never does it.
        if (!nonce || *nonce == ownNonce_)
            return fail();
        nonceReceived_ = true;
        out.push_back(typedValue(kProofType, "proof", proof(secret_, ownDeviceId_, *nonce, binding_)));
        return out;
    }
    const std::optional<QByteArray> received = field(value, kProofType, "proof", 32);
    if (!received)
        return fail();
    // Swaps the roles used when sending: the other side's id with our nonce, exactly what that
    // side should have signed.
    const QByteArray expected = proof(secret_, otherDeviceId_, ownNonce_, binding_);
    // Compares in constant time, so timing does not show how many bytes matched; field() already
    // ensured 32 bytes, the length of a SHA-256 result.
    if (CRYPTO_memcmp(received->constData(), expected.constData(), size_t(expected.size())) != 0)
        return fail();
    state_ = State::Done;
    return out;
}

std::vector<Json> ChannelAuthenticator::fail()
{
    state_ = State::Failed;
    return {};
}

std::optional<QByteArray> ChannelAuthenticator::field(
    const Json& value, const char* type, const char* key, int size)
{
    if (!value.is_object())
        return std::nullopt;
    const auto typeIt = value.find("type");
    const auto fieldIt = value.find(key);
    if (typeIt == value.end() || *typeIt != type || fieldIt == value.end() || !fieldIt->is_string())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(fieldIt->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
    // Checks the decoded length, so bad base64 and a 31-byte nonce are rejected alike.
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}
