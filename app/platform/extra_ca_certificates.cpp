#include "platform/extra_ca_certificates.h"

#include <QFile>
#include <QNetworkRequest>
#include <QtDebug>
#include <algorithm>

namespace {

// The default list may be empty while the system's roots are looked up on demand, and naming
// any certificate turns that look-up off: the system's roots are listed explicitly so that they
// stay trusted beside the extra ones.
QList<QSslCertificate> withSystemRoots(QList<QSslCertificate> trusted, const QList<QSslCertificate>& extra)
{
    for (const QSslCertificate& certificate : QSslConfiguration::systemCaCertificates()) {
        if (!trusted.contains(certificate))
            trusted << certificate;
    }
    for (const QSslCertificate& certificate : extra) {
        if (!trusted.contains(certificate))
            trusted << certificate;
    }
    return trusted;
}

} // namespace

QList<QSslCertificate> ExtraCaCertificates::certificates()
{
    const QString path = qEnvironmentVariable(environmentVariable().constData());
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("The extra CA certificate file cannot be read; only the system's are trusted.");
        return {};
    }
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

bool ExtraCaCertificates::install()
{
    const QList<QSslCertificate> extra = certificates();
    if (extra.isEmpty()) {
        if (!qEnvironmentVariable(environmentVariable().constData()).isEmpty())
            qWarning("The extra CA certificate file names no readable PEM certificate; it is ignored.");
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(withSystemRoots(config.caCertificates(), extra));
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

QSslConfiguration ExtraCaCertificates::configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> extra = certificates();
    if (extra.isEmpty())
        return configuration;
    // Once install() has run, the default list already holds the system's roots and these:
    // reading the system's roots again (a tenth of a second or more) before every request or
    // socket would change nothing.
    const QList<QSslCertificate> trusted = configuration.caCertificates();
    if (std::all_of(extra.begin(), extra.end(),
            [&trusted](const QSslCertificate& certificate) { return trusted.contains(certificate); }))
        return configuration;
    configuration.setCaCertificates(withSystemRoots(trusted, extra));
    return configuration;
}

void ExtraCaCertificates::applyTo(QNetworkRequest& request)
{
    request.setSslConfiguration(configuration());
}
