#include "platform/extra_ca_certificates.h"

#include <QDebug>
#include <QSslCertificate>
#include <QSslConfiguration>

bool ExtraCaCertificates::install()
{
    const QString path = qEnvironmentVariable(environmentVariable().toUtf8().constData());
    if (path.isEmpty())
        return false;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning().noquote() << environmentVariable() << "names no readable PEM certificate:" << path;
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The default list may be empty while the system's roots are looked up on demand, and
    // changing the list turns that look-up off: the system's roots are named explicitly so that
    // they stay trusted beside the extra ones.
    QList<QSslCertificate> trusted = config.caCertificates();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : system) {
        if (!trusted.contains(certificate))
            trusted << certificate;
    }
    for (const QSslCertificate& certificate : extra) {
        if (!trusted.contains(certificate))
            trusted << certificate;
    }
    config.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}
