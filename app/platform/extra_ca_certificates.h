#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

class QNetworkRequest;

// The one hook through which a test endpoint with its own certificate authority is trusted:
// the environment variable MORROWICK_EXTRA_CA names one PEM file whose certificates every TLS
// client of the app trusts besides the system's. Nothing here turns a certificate check off;
// without the variable every client trusts exactly what the system trusts.
class ExtraCaCertificates {
public:
    static QByteArray environmentVariable() { return QByteArrayLiteral("MORROWICK_EXTRA_CA"); }

    // Adds the named file's certificates to the process-wide TLS configuration that every
    // websocket and HTTP client starts from. Without the variable nothing changes; a file that
    // holds no certificate is reported on the debug console and ignored. Safe to call again
    // (a certificate already trusted is not added twice). True when the variable's
    // certificates are trusted after the call.
    static bool install();

    // The certificates of the named file, read anew on each call (tests point the variable at a
    // file of their own); none when the variable is unset or the file holds no certificate.
    static QList<QSslCertificate> certificates();

    // The default TLS configuration, extended by the extra certificates when there are any.
    static QSslConfiguration configuration();

    // Gives the request the configuration above, for clients that may run before install().
    static void applyTo(QNetworkRequest& request);
};
