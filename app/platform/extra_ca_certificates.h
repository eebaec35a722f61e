#pragma once

#include <QString>

// The one hook through which a test endpoint with its own certificate authority is trusted:
// the environment variable MORROWICK_EXTRA_CA names one PEM file whose certificates every TLS
// client of the app trusts besides the system's. Certificate checks stay on.
class ExtraCaCertificates {
public:
    static QString environmentVariable() { return QStringLiteral("MORROWICK_EXTRA_CA"); }

    // Adds the named file's certificates to the process-wide TLS configuration that every
    // websocket and HTTP client starts from. Without the variable nothing changes; a file that
    // holds no certificate is reported on the debug console and ignored. Safe to call again
    // (a certificate already trusted is not added twice). True when the variable's
    // certificates are trusted after the call.
    static bool install();
};
