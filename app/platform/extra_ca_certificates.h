#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

class QNetworkRequest;

// Certificates that every TLS client of the app trusts besides the system's: the PEM file named
// by the environment variable MORROWICK_EXTRA_CA, which lets a test server on this machine use
// a certificate authority of its own. Nothing here turns a certificate check off; without the
// variable every client trusts exactly what the system trusts.
class ExtraCaCertificates {
public:
    static QByteArray environmentVariable() { return QByteArrayLiteral("MORROWICK_EXTRA_CA"); }

    // The certificates of the named file, read anew on each call (tests point the variable at a
    // file of their own); none when the variable is unset or the file holds no certificate.
    static QList<QSslCertificate> certificates();

    // The default TLS configuration, extended by the extra certificates when there are any.
    static QSslConfiguration configuration();

    // Gives the request the configuration above.
    static void applyTo(QNetworkRequest& request);
};
