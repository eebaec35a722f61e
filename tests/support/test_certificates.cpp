/*
 * Builds two separate certificate authorities with the openssl tool, each with a server
 * certificate for the loopback address, and turns their files into TLS settings for test servers.
 * trust() registers only the first authority with the app, so a server using the second one's
 * files is refused. Each set is made on first use and then shared by the whole process.
 */
#include "support/test_certificates.h"

#include "platform/extra_ca_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs in workDir, which lets the callers name their files without a path. A failure is recorded
// in the running test along with the tool's output, and the caller gets false.
bool runOpenssl(const QStringList& arguments, const QString& workDir)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "openssl could not be started (./dev.sh installs it)";
        return false;
    }
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

TestCertificates::Files makeAuthority(const QString& name)
{
    // Both authorities get a subfolder of this one folder, which has to stay until the process
    // ends because the returned paths point into it.
    static std::unique_ptr<QTemporaryDir> root;
    if (!root)
        root = std::make_unique<QTemporaryDir>();
    const QString dir = root->filePath(name);
    QDir().mkpath(dir);
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return {};
    // Clients compare the address they dialled with subjectAltName, so both the IP and the name
    // are listed.
    ext.write("basicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // The order matters: the authority comes first, then the server's key and request, and last
    // the signature that needs them both. The first failure stops the chain.
    const bool made = runOpenssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                     "/CN=Morrowick test CA " + name, "-keyout", "ca.key", "-out", "ca.pem",
                                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign" },
                          dir)
        && runOpenssl({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                          "server.key", "-out", "server.csr" },
            dir)
        && runOpenssl({ "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem" },
            dir);
    if (!made)
        return {};
    return { dir + QStringLiteral("/ca.pem"), dir + QStringLiteral("/server.pem"),
        dir + QStringLiteral("/server.key") };
}

} // namespace

const TestCertificates::Files& TestCertificates::files()
{
    // The result is kept even when it is empty, so a failed attempt is not repeated in this
    // process.
    static const Files made = makeAuthority(QStringLiteral("trusted"));
    return made;
}

const TestCertificates::Files& TestCertificates::untrustedFiles()
{
    static const Files made = makeAuthority(QStringLiteral("untrusted"));
    return made;
}

void TestCertificates::trust()
{
    // Names the CA of files() alone, which leaves the authority behind untrustedFiles() out.
    qputenv(ExtraCaCertificates::environmentVariable().constData(), files().caCert.toUtf8());
    ExtraCaCertificates::install();
}

QSslConfiguration TestCertificates::serverConfiguration(const Files& files)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QFile certFile(files.serverCert);
    QFile keyFile(files.serverKey);
    // A file that cannot be opened, such as one with an empty path after a failed run, leaves its
    // part of the configuration unset.
    if (certFile.open(QIODevice::ReadOnly))
        config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    // The algorithm has to match the rsa:2048 key made above.
    if (keyFile.open(QIODevice::ReadOnly))
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}
