/*
 * Builds the Authorization text in steps: the secret key signs the time window to give the sign
 * key, the request's text is hashed, and the sign key signs that hash together with the window.
 * The method, path, headers and parameters passed in must match the request sent, or the signature
 * will not fit it.
 */
#include "sync/cos_signature.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QStringList>

namespace {

QByteArray hmacSha1Hex(const QByteArray& key, const QByteArray& message)
{
    // Qt takes the message before the key, the reverse of this function's order.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex();
}

struct SignedList {
    QString keys;
    QString pairs;
};

SignedList signedList(const CosSignature::Fields& fields)
{
    QStringList keys;
    QStringList pairs;
    // One pass over the sorted map keeps both lists in the same order: marker "" and prefix "a/b"
    // give "marker;prefix" and "marker=&prefix=a%2Fb".
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        keys.append(it.key());
        pairs.append(
            CosSignature::urlEncode(it.key()) + QLatin1Char('=') + CosSignature::urlEncode(it.value()));
    }
    return { keys.join(QLatin1Char(';')), pairs.join(QLatin1Char('&')) };
}

} // namespace

QString CosSignature::urlEncode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("-_.~", {}, '%'));
}

QString CosSignature::keyTime(qint64 nowSeconds)
{
    // For 1000 this gives "940;1600".
    return QString::number(nowSeconds - validBeforeSeconds) + QLatin1Char(';')
        + QString::number(nowSeconds + validAfterSeconds);
}

QString CosSignature::authorization(const QString& secretId, const QString& secretKey, const Fields& headers,
    const QString& host, const QString& method, const Fields& params, const QString& path, qint64 nowSeconds)
{
    // Made once, because the same text goes into the sign key, the string to sign and both time
    // fields.
    const QString time = keyTime(nowSeconds);
    const QByteArray signKey = hmacSha1Hex(secretKey.toUtf8(), time.toUtf8());

    Fields allHeaders = headers;
    // Replaces a "host" entry already in the caller's headers, so the signed host is the one
    // passed as host.
    allHeaders.insert(QStringLiteral("host"), host);
    const SignedList headerList = signedList(allHeaders);
    const SignedList paramList = signedList(params);

    // Without parameters their line stays empty but keeps its newline; dropping it would change
    // the digest.
    const QString httpString = method.toLower() + QLatin1Char('\n') + path + QLatin1Char('\n')
        + paramList.pairs + QLatin1Char('\n') + headerList.pairs + QLatin1Char('\n');
    const QByteArray httpDigest
        = QCryptographicHash::hash(httpString.toUtf8(), QCryptographicHash::Sha1).toHex();
    const QByteArray stringToSign = "sha1\n" + time.toUtf8() + '\n' + httpDigest + '\n';
    // The sign key's hexadecimal text is the key here, not its raw digest.
    const QByteArray signature = hmacSha1Hex(signKey, stringToSign);

    return QStringLiteral("q-sign-algorithm=sha1&q-ak=") + secretId + QStringLiteral("&q-sign-time=") + time
        + QStringLiteral("&q-key-time=") + time + QStringLiteral("&q-header-list=") + headerList.keys
        + QStringLiteral("&q-url-param-list=") + paramList.keys + QStringLiteral("&q-signature=")
        + QString::fromLatin1(signature);
}
