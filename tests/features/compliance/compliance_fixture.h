/*
 * Common ground for the compliance tests: a provider container whose start-up steps do nothing and
 * whose URL opener and exit only write to a log. A test shows its widgets either in the real root
 * view or on a bare page, and TearDown dismantles both before the container. The overrides share
 * config and log with the test: a change to log reaches a running app at the next call, while
 * config is copied when its provider runs and so has to be set beforehand.
 */
#pragma once

#include "app.h"
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/app_exit.h"
#include "platform/url_opener.h"
#include "startup/bootstrap_provider.h"
#include "startup/bootstrap_steps.h"
#include "support/qt_helpers.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/modal_layer.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

// Start-up that has nothing to do: the compliance screens need only the preferences.
class NoStartupSteps : public BootstrapSteps {
public:
    // The bare co_return makes this a coroutine that finishes without waiting for anything; the
    // other tasks here work the same way.
    QCoro::Task<void> openPreferences() override { co_return; }
    void readComplianceRecord() override { }
    QCoro::Task<void> openSecretStore() override { co_return; }
    QCoro::Task<void> loadDeletionLog() override { co_return; }
    QCoro::Task<void> openConversationStore() override { co_return; }
    // Reports an existing conversation, so start-up has no reason to ask for a first one.
    QCoro::Task<bool> hasConversations() override { co_return true; }
    QCoro::Task<void> createFirstConversation() override { co_return; }
    BootstrapSyncPath publishSyncMode() override { return BootstrapSyncPath::peerToPeer; }
    void publishSyncBehavior() override { }
    bool isDeviceSyncAllowed() override { return false; }
    bool isCloudSyncAllowed() override { return false; }
    QCoro::Task<void> startSyncEngine() override { co_return; }
    void restartCloudScheduler() override { }
    QCoro::Task<void> autoSyncOnStartup() override { co_return; }
    void refreshConversationList() override { }
};

// What the screens asked the platform to do.
struct PlatformLog {
    // Holds failed requests too: the URL is added before openSucceeds is returned.
    QList<QUrl> opened;
    bool openSucceeds = true;
    int exits = 0;
    bool exitThrows = false;
};

// A container over the test's own data root, with the platform's URL opener and exit replaced
// and the compliance record chosen per test.
class ComplianceTest : public ::testing::Test {
protected:
    void SetUp() override { container = makeContainer(); }

    void TearDown() override
    {
        // The toast goes while its host still exists, and the widgets go before the container they
        // were built on.
        AppToast::dismissCurrent();
        app.reset();
        root.reset();
        container.reset();
        // Objects released with deleteLater() are destroyed here, so that none of them lives on
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The active palette is global; a test that switched to dark would otherwise colour the
        // next one.
        ActiveTheme::setPalette(AppPalette::light());
    }

    std::unique_ptr<di::ProviderContainer> makeContainer()
    {
        auto made = std::make_unique<di::ProviderContainer>();
        made->overrideProvider(bootstrapStepsProvider,
            [](di::Ref) -> std::shared_ptr<BootstrapSteps> { return std::make_shared<NoStartupSteps>(); });
        // Captures the shared pointer, not the record, so a test can still edit config after SetUp
        // has built the container.
        made->overrideProvider(platformComplianceProvider, [c = config](di::Ref) { return *c; });
        made->overrideProvider(urlOpenerProvider, [log = log](di::Ref) -> UrlOpener {
            return [log](const QUrl& url) {
                log->opened << url;
                return log->openSucceeds;
            };
        });
        made->overrideProvider(appExitProvider, [log = log](di::Ref) -> AppExit {
            return [log] {
                // Counted before the throw, so refused exits show up in the log as well.
                ++log->exits;
                if (log->exitThrows)
                    throw std::runtime_error("refused");
            };
        });
        return made;
    }

    // The real root view at 1280 × 720.
    MorrowickApp* makeApp()
    {
        // The new app is built before the assignment frees the old one; a test that restarts calls
        // app.reset() first so that two never coexist.
        app = std::make_unique<MorrowickApp>(container.get(), QStringList {});
        app->resize(1280, 720);
        app->show();
        // Focus and shortcuts work only in the active window.
        QApplication::setActiveWindow(app.get());
        return app.get();
    }

    // A stand-in root for screens placed without the whole app: hosts toasts, with a page
    // layer that hosts sheets and dialogs.
    QWidget* makePage()
    {
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        auto* pageLayer = new QWidget(root.get());
        pageLayer->setGeometry(root->rect());
        ui::markOverlayHost(pageLayer);
        auto* page = new QWidget(pageLayer);
        page->setGeometry(pageLayer->rect());
        // The constructor installs the layout on the page; tests add their widgets through
        // page->layout().
        new QVBoxLayout(page);
        applyPalette(AppPalette::light());
        root->show();
        QApplication::setActiveWindow(root.get());
        return page;
    }

    void applyPalette(const AppPalette& palette)
    {
        ActiveTheme::setPalette(palette);
        if (root)
            AppTheme::build(palette).applyTo(root.get());
    }

    template <class Dialog> Dialog* topDialog()
    {
        // The result of the wait is ignored: after a time-out the cast below returns null, which
        // the caller has to check.
        waitUntil([] { return qobject_cast<Dialog*>(ui::ModalLayer::top()) != nullptr; });
        return qobject_cast<Dialog*>(ui::ModalLayer::top());
    }

    std::shared_ptr<PlatformComplianceConfig> config = std::make_shared<PlatformComplianceConfig>();
    std::shared_ptr<PlatformLog> log = std::make_shared<PlatformLog>();
    // Declared before app and so destroyed after it. A test that replaces the container must reset
    // the app first.
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<MorrowickApp> app;
    std::unique_ptr<QWidget> root;
};
