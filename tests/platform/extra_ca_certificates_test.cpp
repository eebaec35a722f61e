#include "platform/extra_ca_certificates.h"
#include "support/test_certificate.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Sets the variable for one test and clears it afterwards.
class ExtraCaCertificatesTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv(ExtraCaCertificates::environmentVariable().constData()); }

    void point(const QString& path)
    {
        qputenv(ExtraCaCertificates::environmentVariable().constData(), path.toUtf8());
    }
};

} // namespace

TEST_F(ExtraCaCertificatesTest, WithoutTheVariableTheSystemsAuthoritiesAloneAreTrusted)
{
    qunsetenv(ExtraCaCertificates::environmentVariable().constData());
    EXPECT_TRUE(ExtraCaCertificates::certificates().isEmpty());
    EXPECT_EQ(ExtraCaCertificates::configuration(), QSslConfiguration::defaultConfiguration());
}

TEST_F(ExtraCaCertificatesTest, TheNamedCertificateIsTrustedBesideTheSystemsOwn)
{
    const auto certificate = TestCertificate::shared();
    point(certificate->certificatePath());
    ASSERT_EQ(ExtraCaCertificates::certificates(), QList<QSslCertificate> { certificate->certificate() });

    QNetworkRequest request;
    ExtraCaCertificates::applyTo(request);
    const QList<QSslCertificate> trusted = request.sslConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(certificate->certificate()));
    for (const QSslCertificate& system : QSslConfiguration::systemCaCertificates())
        ASSERT_TRUE(trusted.contains(system));
    // Checks stay on.
    EXPECT_NE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyNone);
}

TEST_F(ExtraCaCertificatesTest, AnUnreadableOrEmptyFileAddsNothing)
{
    QTemporaryDir dir;
    QFile empty(dir.filePath(QStringLiteral("empty.pem")));
    empty.open(QIODevice::WriteOnly);
    empty.write("not a certificate");
    empty.close();
    for (const QString& path : { dir.filePath(QStringLiteral("missing.pem")), empty.fileName() }) {
        point(path);
        EXPECT_TRUE(ExtraCaCertificates::certificates().isEmpty()) << path.toStdString();
        EXPECT_EQ(ExtraCaCertificates::configuration(), QSslConfiguration::defaultConfiguration());
    }
}
