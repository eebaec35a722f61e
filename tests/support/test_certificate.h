#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl tool into a folder
// of its own. It is its own authority: a client that trusts its PEM file accepts a server
// presenting it, and only on this machine's addresses.
class TestCertificate {
public:
    // One certificate per test process, made on first use. Throws std::runtime_error when the
    // tool is missing or fails.
    static std::shared_ptr<const TestCertificate> shared();

    QString certificatePath() const { return dir_.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return dir_.filePath(QStringLiteral("key.pem")); }
    const QSslCertificate& certificate() const { return certificate_; }
    const QSslKey& key() const { return key_; }

private:
    TestCertificate();

    QTemporaryDir dir_;
    QSslCertificate certificate_;
    QSslKey key_;
};
