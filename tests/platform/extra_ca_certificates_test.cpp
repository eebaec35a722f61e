/*
 * Exercises how an extra certificate authority named by an environment variable joins the system's
 * own. One fixture covers install(), which changes the process-wide default SSL configuration, so
 * it saves that configuration before a test and restores it after. The other covers
 * certificates(), configuration() and applyTo(), whose results are returned or set on a single
 * request. The code under test takes its path from the environment, so the variable has to be set
 * before the call.
 */
#include "platform/extra_ca_certificates.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Puts the variable back and the process-wide trust as it was, whatever the test did.
class ExtraCaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = QSslConfiguration::defaultConfiguration();
        previous_ = qgetenv("MORROWICK_EXTRA_CA");
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(saved_);
        qputenv("MORROWICK_EXTRA_CA", previous_);
    }

    // Counts exact matches in the process-wide list: 0 means not trusted, 1 trusted, and 2 would
    // show a duplicate left by a repeated install().
    static int countOf(const QSslCertificate& certificate)
    {
        return int(QSslConfiguration::defaultConfiguration().caCertificates().count(certificate));
    }

private:
    QSslConfiguration saved_;
    QByteArray previous_;
};

} // namespace

TEST_F(ExtraCaTest, TrustsTheNamedAuthorityBesidesTheSystemsOnce)
{
    const QString path = TestCertificates::files().caCert;
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(path);
    // A PEM file can hold several certificates or none. The count below looks at ours.first()
    // alone, so exactly one is required.
    ASSERT_EQ(ours.size(), 1);
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty()) << "the system has no CA certificates to keep";

    qputenv("MORROWICK_EXTRA_CA", path.toUtf8());
    EXPECT_TRUE(ExtraCaCertificates::install());
    // The second call must still report success while adding nothing, which the counts of 1 below
    // confirm for the new authority and for the system's roots.
    EXPECT_TRUE(ExtraCaCertificates::install());
    EXPECT_EQ(countOf(ours.first()), 1);
    for (const QSslCertificate& root : system)
        EXPECT_EQ(countOf(root), 1) << root.subjectDisplayName().toStdString();
    // Checks stay on.
    EXPECT_NE(QSslConfiguration::defaultConfiguration().peerVerifyMode(), QSslSocket::VerifyNone);
}

TEST_F(ExtraCaTest, WithoutAUsableFileNothingChanges)
{
    // Taken before the first call, so the comparison at the end covers the three failing inputs
    // together: an empty variable, a file without PEM data and a missing file.
    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    qputenv("MORROWICK_EXTRA_CA", QByteArray());
    EXPECT_FALSE(ExtraCaCertificates::install());
    QTemporaryDir dir;
    const QString notPem = dir.filePath(QStringLiteral("not.pem"));
    QFile file(notPem);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no certificate\n");
    file.close();
    for (const QString& path : { notPem, dir.filePath(QStringLiteral("missing.pem")) }) {
        qputenv("MORROWICK_EXTRA_CA", path.toUtf8());
        EXPECT_FALSE(ExtraCaCertificates::install()) << path.toStdString();
    }
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}

namespace {

// Sets the variable for one test and clears it afterwards.
class ExtraCaRequestTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv(ExtraCaCertificates::environmentVariable().constData()); }

    void point(const QString& path)
    {
        qputenv(ExtraCaCertificates::environmentVariable().constData(), path.toUtf8());
    }
};

} // namespace

TEST_F(ExtraCaRequestTest, WithoutTheVariableTheSystemsAuthoritiesAloneAreTrusted)
{
    // The variable may be inherited from the shell that runs the suite, so it is cleared here
    // rather than assumed absent.
    qunsetenv(ExtraCaCertificates::environmentVariable().constData());
    EXPECT_TRUE(ExtraCaCertificates::certificates().isEmpty());
    EXPECT_EQ(ExtraCaCertificates::configuration(), QSslConfiguration::defaultConfiguration());
}

TEST_F(ExtraCaRequestTest, TheNamedCertificateIsTrustedBesideTheSystemsOwn)
{
    const QString path = TestCertificates::files().caCert;
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(path);
    ASSERT_EQ(ours.size(), 1);
    point(path);
    ASSERT_EQ(ExtraCaCertificates::certificates(), ours);

    QNetworkRequest request;
    ExtraCaCertificates::applyTo(request);
    // Setting a CA list on an SSL configuration replaces the previous one, so the system's roots
    // are looked up one by one besides the new certificate.
    const QList<QSslCertificate> trusted = request.sslConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(ours.first()));
    for (const QSslCertificate& system : QSslConfiguration::systemCaCertificates())
        ASSERT_TRUE(trusted.contains(system));
    // Checks stay on.
    EXPECT_NE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyNone);
}

TEST_F(ExtraCaRequestTest, AnUnreadableOrEmptyFileAddsNothing)
{
    QTemporaryDir dir;
    // The file does have content, but no PEM block; what stays empty is the list of certificates
    // read from it.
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
