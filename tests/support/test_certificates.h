#pragma once

#include <QSslConfiguration>
#include <QString>

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command once per test process, for local TLS servers. trust() points
// MORROWICK_EXTRA_CA at the authority and installs it, as the app does at start.
class TestCertificates {
public:
    struct Files {
        QString caCert;
        QString serverCert;
        QString serverKey;
    };

    // Made on first use; fails the calling test (ADD_FAILURE) and returns empty paths when
    // openssl is missing or refuses.
    static const Files& files();
    // A second, unrelated authority with its own server certificate: never trusted.
    static const Files& untrustedFiles();

    // What a local TLS server presents: `files`' server certificate and key; it asks no client for
    // one.
    static QSslConfiguration serverConfiguration(const Files& files);

    // The app trusts files().caCert from now on in this process.
    static void trust();
};
