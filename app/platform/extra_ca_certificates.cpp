#include "platform/extra_ca_certificates.h"

#include <QFile>
#include <QNetworkRequest>
#include <QtDebug>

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

QSslConfiguration ExtraCaCertificates::configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> extra = certificates();
    if (extra.isEmpty())
        return configuration;
    // The default configuration usually loads the system's authorities on demand and lists
    // none yet; naming any certificate turns that loading off, so the system's are listed too.
    QList<QSslCertificate> trusted = configuration.caCertificates();
    if (trusted.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(trusted + extra);
    return configuration;
}

void ExtraCaCertificates::applyTo(QNetworkRequest& request)
{
    request.setSslConfiguration(configuration());
}
