// The tests' local COS server on its own, for trying cloud sync by hand against an empty bucket
// (`./dev.sh cos-server`). It points the app's data root (MORROWICK_HOME, else the user's) at
// itself and at cloud mode, then prints what to type into the cloud-sync panel and how to start
// the app so that it trusts the server's certificate. Runs until interrupted.
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/sync_mode.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "sync/cos_config.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LocalCosServer server;
    if (!server.start()) {
        std::fprintf(stderr, "The local COS server could not start (is openssl installed?)\n");
        return 1;
    }
    // Only the hidden endpoint and the mode; the keys and the bucket are for the person to type.
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    await(prefs->setString(CosConfig::endpointKey(), server.endpoint()));
    await(prefs->setString(syncModeKey(), QStringLiteral("cos")));
    std::printf("Local COS server at %s (data root %s)\n\n", qPrintable(server.endpoint()),
        qPrintable(AppPaths::dataRoot()));
    // The app must read the same data root and trust the server's authority.
    const QString home = qEnvironmentVariable("MORROWICK_HOME");
    const QString homePart
        = home.isEmpty() ? QString() : QStringLiteral("MORROWICK_HOME=") + home + QLatin1Char(' ');
    std::printf("Start the app so that it trusts the server:\n  %sMORROWICK_EXTRA_CA=%s ./dev.sh run\n\n",
        qPrintable(homePart), qPrintable(TestCertificates::files().caCert));
    std::printf(
        "Then fill in the cloud-sync panel:\n  SecretId  %s\n  SecretKey %s\n  Bucket    %s\n  Region    "
        "ap-guangzhou\n\nCtrl+C stops the server.\n",
        qPrintable(LocalCosServer::defaultSecretId()), qPrintable(LocalCosServer::defaultSecretKey()),
        qPrintable(LocalCosServer::defaultBucket()));
    std::fflush(stdout);
    return app.exec();
}
