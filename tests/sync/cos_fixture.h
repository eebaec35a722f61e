#pragma once

#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "sync/cos_error.h"
#include "sync/cos_sync_service.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A COS client pointed at a local COS server, with the server's credentials in the secret store.
class CosFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.configureApp(prefs, secrets);
    }

    std::shared_ptr<CosSyncService> makeService(PlatformComplianceConfig compliance = {})
    {
        return std::make_shared<CosSyncService>(prefs, secrets, compliance);
    }

    // The message of the CosError that `action` fails with; a failure of another kind or none
    // at all fails the test.
    static QString failureOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const CosError& error) {
            return error.message();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a CosError: " << error.what();
            return {};
        }
        ADD_FAILURE() << "did not fail";
        return {};
    }

    // What must never show in a text for the user.
    QStringList secretsAndPlaces() const
    {
        return { LocalCosServer::defaultSecretId(), LocalCosServer::defaultSecretKey(), server.endpoint(),
            QString::number(server.port()), QStringLiteral("127.0.0.1"), QStringLiteral("q-sign"),
            QStringLiteral("Authorization"), QStringLiteral("myqcloud") };
    }

    void expectNothingSecretIn(const QString& text) const
    {
        for (const QString& secret : secretsAndPlaces())
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
    }

    LocalCosServer server;
    std::shared_ptr<SharedPreferences> prefs = SharedPreferences::open(AppPaths::preferencesFile());
    std::shared_ptr<SecretStore> secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
};
