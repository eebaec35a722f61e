/*
 * Makes one elliptic-curve key and a self-signed certificate with the openssl tool, then loads
 * both from the temporary folder into Qt objects. Each failing step throws, so a caller of
 * shared() gets either a complete certificate or an exception.
 */
#include "support/test_certificate.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace

std::shared_ptr<const TestCertificate> TestCertificate::shared()
{
    // A constructor that throws leaves the static uninitialised, so the next call tries again. The
    // folder and its files last as long as this pointer or a copy of it.
    static std::shared_ptr<const TestCertificate> certificate(new TestCertificate());
    return certificate;
}

TestCertificate::TestCertificate()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the test certificate");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), keyPath(),
            QStringLiteral("-out"), certificatePath() });
    // waitForFinished() is also false when the tool could not be started, so a missing openssl
    // ends up here too.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0)
        throw std::runtime_error(
            "openssl could not make a test certificate: " + openssl.readAll().toStdString());
    certificate_ = QSslCertificate(readAll(certificatePath()), QSsl::Pem);
    // The algorithm must match the "ec" key requested above, or the key reads back as null.
    key_ = QSslKey(readAll(keyPath()), QSsl::Ec, QSsl::Pem);
    if (certificate_.isNull() || key_.isNull())
        throw std::runtime_error("the test certificate could not be read back");
}
