#pragma once

#include <QMap>
#include <QString>

// The "q-sign" Authorization value that every COS request carries (HMAC-SHA1). Maps are keyed
// by text and sorted by UTF-16 code units, the order the signature lists them in.
class CosSignature {
public:
    using Fields = QMap<QString, QString>;

    // A signature is valid from a minute before it was made until ten minutes after.
    static constexpr qint64 validBeforeSeconds = 60;
    static constexpr qint64 validAfterSeconds = 600;

    // The UTF-8 bytes of `text` with every byte but A-Z a-z 0-9 - _ . ~ written as "%XX"
    // (upper-case hex). The service signs its own decoding of the request this way, so a value
    // left partly unencoded (say a listing marker holding "(") would not match its signature.
    static QString urlEncode(const QString& text);

    // "<now - 60>;<now + 600>" in whole seconds since the epoch.
    static QString keyTime(qint64 nowSeconds);

    // The Authorization value for one request. `path` is "/" and the object key unencoded;
    // `headers` are the signed headers besides "host"; `params` the query parameters sent.
    // Keys are listed as they stand, values encoded.
    static QString authorization(const QString& secretId, const QString& secretKey, const Fields& headers,
        const QString& host, const QString& method, const Fields& params, const QString& path,
        qint64 nowSeconds);
};
