/*
 * Checks the certificate fingerprints written in SDP against the certificate a DTLS handshake
 * presented. verify takes our own digest from the local SDP, decodes the remote PEM to DER, and
 * holds the remote SDP's checkable fingerprints against a hash of that DER. Both results leave in
 * one spelling, so two pairs can be compared with plain string equality. Apart from the compiled
 * patterns the functions share no state.
 */
#include "peer_rtc/dtls_fingerprints.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <openssl/crypto.h>

namespace peer_rtc {

namespace {

// Lower case on purpose: parse and algorithmNamed lower-case the name before they compare with it.
const QLatin1String kSha256("sha-256");

std::optional<QCryptographicHash::Algorithm> algorithmNamed(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == kSha256)
        return QCryptographicHash::Sha256;
    if (lower == QLatin1String("sha-1"))
        return QCryptographicHash::Sha1;
    if (lower == QLatin1String("sha-224"))
        return QCryptographicHash::Sha224;
    if (lower == QLatin1String("sha-384"))
        return QCryptographicHash::Sha384;
    if (lower == QLatin1String("sha-512"))
        return QCryptographicHash::Sha512;
    return std::nullopt;
}

// The hash name and the digest bytes of a fingerprint value; none when it is not one.
std::optional<std::pair<QString, QByteArray>> parse(const QString& fingerprint)
{
    // Runs of white space are folded to one space first, so exactly two parts means one hash name
    // and one digest.
    const QStringList parts = fingerprint.simplified().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    // Whole bytes joined by single colons: "AB:0C" passes, "AB:C" and "AB0C" do not.
    // QByteArray::fromHex skips characters that are not hex, so malformed text has to be refused
    // before it.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})*$"));
    if (!hex.match(parts[1]).hasMatch())
        return std::nullopt;
    return std::pair { parts[0].toLower(), QByteArray::fromHex(parts[1].toLatin1().replace(':', "")) };
}

QString written(const QByteArray& digest)
{
    return kSha256 + QLatin1Char(' ') + QString::fromLatin1(digest.toHex(':').toUpper());
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // CRYPTO_memcmp reads the same length from both sides, so the sizes are compared first. Its
    // running time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QStringList DtlsFingerprints::sdpFingerprints(const QString& sdp)
{
    QStringList values;
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    for (const QString& line : sdp.split(lineBreak)) {
        if (line.startsWith(QLatin1String("a=fingerprint:")))
            values << line.mid(14).trimmed();
    }
    return values;
}

QByteArray DtlsFingerprints::certificateDer(const QByteArray& pem)
{
    const QByteArray begin("-----BEGIN CERTIFICATE-----");
    const QByteArray end("-----END CERTIFICATE-----");
    const qsizetype from = pem.indexOf(begin);
    if (from < 0)
        return {};
    // The search starts behind the BEGIN marker, so an END marker standing earlier in the text is
    // not taken for this one.
    const qsizetype to = pem.indexOf(end, from + begin.size());
    if (to < 0)
        return {};
    // The strict decoder fails on characters outside base64, line breaks among them, so these are
    // folded to spaces and removed first. A decoding error gives the same empty array as a missing
    // certificate.
    const auto decoded = QByteArray::fromBase64Encoding(
        pem.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""),
        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

QString DtlsFingerprints::of(const QByteArray& der)
{
    return written(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
}

bool DtlsFingerprints::names(const QString& fingerprint, const QByteArray& der)
{
    const auto parsed = parse(fingerprint);
    // An empty array has a valid hash too, so an absent certificate is refused before anything is
    // hashed.
    if (!parsed || der.isEmpty())
        return false;
    const auto algorithm = algorithmNamed(parsed->first);
    return algorithm && sameBytes(QCryptographicHash::hash(der, *algorithm), parsed->second);
}

std::optional<DtlsFingerprints> DtlsFingerprints::verify(
    const QString& localSdp, const QString& remoteSdp, const QByteArray& remoteCertificatePem, QString* why)
{
    const auto refuse = [why](const char* reason) -> std::optional<DtlsFingerprints> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    std::optional<QByteArray> own;
    for (const QString& value : sdpFingerprints(localSdp)) {
        const auto parsed = parse(value);
        if (!parsed || parsed->first != kSha256)
            continue;
        // Session and media level may repeat one digest; only a second, different one is a
        // contradiction.
        if (own && *own != parsed->second)
            return refuse("The local description names two certificates");
        own = parsed->second;
    }
    // parse accepts a digest of any length, so the 32 bytes of SHA-256 are checked here.
    if (!own || own->size() != 32)
        return refuse("The local description names no sha-256 certificate fingerprint");

    const QByteArray der = certificateDer(remoteCertificatePem);
    if (der.isEmpty())
        return refuse("The other side presented no DTLS certificate");
    const QStringList claimed = sdpFingerprints(remoteSdp);
    bool named = false;
    for (const QString& value : claimed) {
        const auto parsed = parse(value);
        // A hash we cannot check proves nothing either way; every one we can check must agree.
        if (!parsed || !algorithmNamed(parsed->first))
            continue;
        // One checkable line that disagrees refuses the connection, even when an earlier line
        // matched.
        if (!names(value, der))
            return refuse("The other side's DTLS certificate is not the one its description names");
        named = true;
    }
    if (!named)
        return refuse("The other side's description names no certificate fingerprint we can check");
    // The remote value is hashed anew from the DER, so it is sha-256 even when the description
    // used, say, sha-384.
    return DtlsFingerprints { written(*own), of(der) };
}

} // namespace peer_rtc
