#pragma once

#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "features/sync/ui/cos_delete_confirmation.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "platform/shared_preferences.h"
#include "platform/url_opener.h"
#include "settings/sync_mode.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "sync/cos_config.h"
#include "sync/sync_policy.h"
#include "ui/app_toast.h"
#include "ui/kit_fixture.h"

#include <QUrl>

#include <memory>

// The kit's window stand-in with a provider container over the test's own database and
// preferences, pointed at a local COS server holding an empty bucket, in cloud mode. Every case
// starts with the delete question asked again.
class CosPanelTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        CosDeleteConfirmation::resetSkipping();
        ASSERT_TRUE(server.start());
        container.overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        container.overrideProvider(urlOpenerProvider, [this](di::Ref) -> UrlOpener {
            return [this](const QUrl& url) {
                opened << url;
                return true;
            };
        });
        useTestDatabase(container, db, deletionLog, QStringLiteral("dev-local"));
        prefs = await(container.readAsync(sharedPrefsProvider));
        secrets = await(container.readAsync(secretStoreProvider));
        await(deletionLog.attach(prefs));
        server.configureApp(prefs, secrets);
        await(saveCosDeviceName(prefs, QStringLiteral("PC")));
        container.setState(syncModeProvider, SyncMode::cos);
        container.setState(syncBehaviorProvider, SyncPolicy::merge);
    }

    void TearDown() override
    {
        KitTest::TearDown();
        CosDeleteConfirmation::resetSkipping();
    }

    // Shows the panel filling the window (or the side pane's 280 px) and waits for its fields.
    CosSyncPanel* showPanel(bool showAppBar = true, int width = 0)
    {
        auto* panel = new CosSyncPanel(&container, showAppBar, page);
        panel->setGeometry(0, 0, width > 0 ? width : page->width(), page->height());
        panel->show();
        EXPECT_TRUE(waitUntil([&] { return panel->isLoaded(); }));
        return panel;
    }

    // Runs `action` and waits until the panel reports that `name` has ended.
    static void finishing(CosSyncPanel* panel, const QString& name, const std::function<void()>& action)
    {
        bool done = false;
        auto connection = QObject::connect(panel, &CosSyncPanel::actionFinished,
            [&](const QString& finished) { done = done || finished == name; });
        action();
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10))) << name.toStdString();
        QObject::disconnect(connection);
    }

    // A stored configuration without anything in it, so the panel opens empty.
    void forgetConfiguration() { await(CosConfig {}.save(prefs, secrets)); }

    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    bool toastIsError() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast && toast->isError();
    }

    int requestsOf(const QByteArray& method) const
    {
        int n = 0;
        for (const LocalCosRequest& request : server.requests())
            n += request.method == method ? 1 : 0;
        return n;
    }

    LocalCosServer server;
    PlatformComplianceConfig compliance;
    QList<QUrl> opened;
    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
};
