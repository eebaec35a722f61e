#pragma once

#include "features/compliance/compliance_fixture.h"

#include "ai/ai_service_config.h"
#include "features/chat/application/chat_controller.h"
#include "platform/shared_preferences.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "support/local_ai_server.h"

#include <QFile>

// The settings screens over the test's own data root, with every AI client pointed at a
// local server.
class SettingsScreenTest : public ComplianceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ComplianceTest::SetUp();
        pointAtServer();
    }

    void pointAtServer()
    {
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), AiTimeouts {} };
        });
    }

    std::shared_ptr<SettingsRepository> repository()
    {
        return await(container->readAsync(settingsRepositoryProvider));
    }

    void configure(const QString& key, const QString& baseUrl = QString(), const QString& name = QString())
    {
        await(saveApiService(container.get(), AiServiceConfig { baseUrl, key, name }));
    }

    // The text of the toast on screen, or nothing.
    QString toast() const
    {
        AppToast* current = AppToast::current();
        return current ? current->message() : QString();
    }

    // The whole preferences file as it is on disk.
    QByteArray preferencesFile()
    {
        auto prefs = repository()->prefs();
        QFile file(prefs->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    LocalAiServer server;
};
