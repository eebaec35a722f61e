/*
 * Runs the application's root widget with replaced start-up steps and settings, from the progress
 * layer to the shell, its overlays, routes and theme, and a file named at launch. The fixture puts
 * its overrides into a ProviderContainer before the widget is built, and tests then steer the
 * widget through shared objects: GatedSteps holds start-up back until it is released, Settings
 * supplies theme mode and accent. Much of the work happens in the event loop, so tests wait with
 * waitUntil or pumpEvents before they look.
 */
#include "app.h"
#include "base/di/provider_container.h"
#include "core/database_jobs.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/import/ui/external_file_launch_handler.h"
#include "providers/settings_providers.h"
#include "shell/routes/app_router.h"
#include "shell/routes/route_error_page.h"
#include "shell/startup_progress_layer.h"
#include "shell/windows_shell.h"
#include "startup/bootstrap_provider.h"
#include "startup/bootstrap_run.h"
#include "support/qt_helpers.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "ui/app_toast.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Start-up that waits in its first step until the test lets it go, or fails there.
class GatedSteps : public BootstrapSteps {
public:
    // Used here just for its settled signal, on which openPreferences waits.
    std::shared_ptr<BootstrapRun> gate = std::make_shared<BootstrapRun>();
    // A signal sent while nobody waits is lost. This flag lets a test call release before the app
    // exists: start-up then finds the gate open and does not wait.
    bool open = false;
    bool fail = false;
    void release()
    {
        open = true;
        Q_EMIT gate->settled();
    }

    QCoro::Task<void> openPreferences() override
    {
        if (!open) {
            auto opened = qCoro(gate.get(), &BootstrapRun::settled);
            co_await std::move(opened);
        }
        // Read after the gate, so the failure comes when the test releases it, with the window
        // already on screen.
        if (fail)
            throw std::runtime_error("preferences unreadable");
    }
    // The remaining steps do no work. Those that must answer say that conversations exist and that
    // neither device nor cloud sync is allowed, so among the steps the gate alone can hold
    // start-up back.
    void readComplianceRecord() override { }
    QCoro::Task<void> openSecretStore() override { co_return; }
    QCoro::Task<void> loadDeletionLog() override { co_return; }
    QCoro::Task<void> openConversationStore() override { co_return; }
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

// What the overridden theme providers read. The fixture and the providers share one object, so a
// test can change a field and invalidate the provider to have it read again.
struct Settings {
    ThemeMode mode = ThemeMode::system;
    std::optional<QColor> accent;
};

class MorrowickAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<di::ProviderContainer>();
        // The lambdas here copy the shared pointers, so steps and settings live for as long as the
        // container holds the overrides.
        container->overrideProvider(
            bootstrapStepsProvider, [s = steps](di::Ref) -> std::shared_ptr<BootstrapSteps> { return s; });
        // The agreement was accepted long ago: these tests are about what lies under the gate.
        container->overrideProvider(
            agreementAcceptedProvider, [](di::Ref) -> QCoro::Task<bool> { co_return true; });
        container->overrideProvider(themeModeProvider, [s = settings](di::Ref) -> QCoro::Task<ThemeMode> {
            ThemeMode mode = s->mode;
            co_return mode;
        });
        container->overrideProvider(
            accentColorProvider, [s = settings](di::Ref) -> QCoro::Task<std::optional<QColor>> {
                std::optional<QColor> accent = s->accent;
                co_return accent;
            });
    }
    void TearDown() override
    {
        // The app was given a plain pointer to the container, so it has to go first. Database work
        // is settled last, when neither of them is there to use it.
        app.reset();
        container.reset();
        DatabaseJobs::settle(std::chrono::seconds(5));
        // The router outlives the fixture. Without this, a test that stops early on another route
        // would pass that route on to the next test.
        appRouter().go("/");
    }

    // The fixture keeps ownership, so the returned pointer is good until app is reset. After 20 ms
    // of events start-up has had time to begin, but with the gate shut it is still waiting in its
    // first step.
    MorrowickApp* makeApp(QStringList launchArguments = {})
    {
        app = std::make_unique<MorrowickApp>(container.get(), std::move(launchArguments));
        // The pixel positions in the tests below depend on this size.
        app->resize(640, 420);
        app->show();
        pumpEvents(20ms);
        return app.get();
    }

    std::shared_ptr<GatedSteps> steps = std::make_shared<GatedSteps>();
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<MorrowickApp> app;
};

QRgb pixelAt(QWidget* widget, QPoint point)
{
    // A grab is scaled by the device pixel ratio, so the point matches widget coordinates only at
    // a ratio of 1.
    return widget->grab().toImage().pixel(point);
}

TEST_F(MorrowickAppTest, ShowsTheProgressLayerThenTheShell)
{
    MorrowickApp* root = makeApp();
    EXPECT_TRUE(root->isStarting());
    EXPECT_EQ(root->page(), nullptr);
    ASSERT_NE(root->findChild<StartupProgressLayer*>(), nullptr);
    const QImage starting = QImage(grabToPng(root, "startup_progress"));
    EXPECT_EQ(starting.pixel(5, 5), AppPalette::light().background.rgb());
    // The indicator's arc crosses the vertical line through the centre.
    bool arcFound = false;
    // In a window of 640 by 420 the centre is at 320, 210, so this scans from 20 pixels above it
    // to 19 below. One hit is enough. The tolerance on blue and the limit on red leave room for
    // pixels blended at the arc's edge.
    for (int y = 190; y < 230; ++y)
        arcFound = arcFound
            || (qAbs(qBlue(starting.pixel(320, y)) - qBlue(AppPalette::light().primary.rgb())) < 20
                && qRed(starting.pixel(320, y)) < 120);
    EXPECT_TRUE(arcFound);

    steps->release();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    EXPECT_EQ(root->findChild<StartupProgressLayer*>(), nullptr);
    ASSERT_NE(qobject_cast<WindowsShell*>(root->page()), nullptr);
    const QImage shell = QImage(grabToPng(root, "startup_shell"));
    EXPECT_EQ(shell.pixel(620, 250), AppPalette::light().background.rgb());
}

TEST_F(MorrowickAppTest, StopsWaitingAtTheTimeLimit)
{
    // The gate stays shut in this test, so the 30 ms limit is what ends the waiting.
    container->overrideProvider(
        bootstrapTimeLimitProvider, [](di::Ref) { return std::chrono::milliseconds(30); });
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    EXPECT_NE(qobject_cast<WindowsShell*>(root->page()), nullptr);
    // Lets the start-up that still waits at the gate run on before the fixture is taken down.
    steps->release();
}

TEST_F(MorrowickAppTest, AFailedStartupShowsThePagesToo)
{
    steps->fail = true;
    MorrowickApp* root = makeApp();
    steps->release();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    // An error in the first step must not leave the user at the progress layer: the shell appears
    // just as after a good start.
    EXPECT_NE(qobject_cast<WindowsShell*>(root->page()), nullptr);
}

TEST_F(MorrowickAppTest, OverlaysLieAboveThePageInOrder)
{
    steps->release();
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    // Asked for from the page, the toast still becomes a child of the root, where it can lie above
    // the other overlays.
    showAppToast(root->page(), QStringLiteral("已保存"));
    QStringList order;
    // Qt keeps child widgets in stacking order with the topmost last, so this list is also the
    // order on screen.
    for (QObject* child : root->children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            order << w->objectName();
    }
    EXPECT_EQ(order,
        QStringList({ "BaseLayer", "AgreementGate", "SyncPolicyDialogHost", "ExternalFileLaunchHandler",
            "AppToast" }));
    AppToast* toast = AppToast::current(root);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), "已保存");
    EXPECT_FALSE(toast->isSnackBar());
    grabToPng(root, "toast");

    showAppToast(root, QStringLiteral("第二条"), 5s, true);
    // A replaced toast may only be marked for deletion at this point. Carrying out the deferred
    // deletions first means that the count covers living toasts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(root->findChildren<AppToast*>().size(), 1);
    EXPECT_TRUE(AppToast::current(root)->isError());
}

TEST_F(MorrowickAppTest, UnknownRouteShowsTheErrorPage)
{
    steps->release();
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    appRouter().go("/missing/page");
    // The route change takes effect within go, so the page can be read without running the event
    // loop.
    auto* error = qobject_cast<RouteErrorPage*>(root->page());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "页面未找到: /missing/page");
    appRouter().go("/");
    EXPECT_NE(qobject_cast<WindowsShell*>(root->page()), nullptr);
}

TEST_F(MorrowickAppTest, ThemeFollowsSettingsAndRestylesOpenWidgets)
{
    steps->release();
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    // Fetched before the change, so the checks below show that the page already open takes the new
    // colours.
    QWidget* page = root->page();
    EXPECT_FALSE(ActiveTheme::palette().isDark());

    settings->mode = ThemeMode::dark;
    // Changing the field has no effect by itself. Invalidating makes the provider run again, and
    // as that is asynchronous, the palette follows once events have been handled.
    container->invalidate(themeModeProvider);
    ASSERT_TRUE(waitUntil([&] { return ActiveTheme::palette().isDark(); }));
    EXPECT_EQ(page->palette().color(QPalette::Window).rgb(), AppPalette::dark().background.rgb());
    EXPECT_EQ(pixelAt(root, { 620, 250 }), AppPalette::dark().background.rgb());

    settings->accent = QColor::fromRgba(0xFF10A37F);
    container->invalidate(accentColorProvider);
    ASSERT_TRUE(waitUntil([&] { return ActiveTheme::palette().primary.rgba() == 0xFF10A37Fu; }));
    // The soft variant keeps the accent's colour and lowers its alpha to 0x38, which is 56 of 255
    // or about 22 percent.
    EXPECT_EQ(ActiveTheme::palette().primarySoft.rgba(), 0x3810A37Fu);
    EXPECT_EQ(page->palette().color(QPalette::Highlight).rgba(), 0xFF10A37Fu);
    grabToPng(root, "dark_shell");
}

TEST_F(MorrowickAppTest, SystemModeFollowsThePlatformColours)
{
    const QPalette original = QApplication::palette();
    steps->release();
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    EXPECT_EQ(root->themeMode(), ThemeMode::system);

    QPalette dark = original;
    // The application palette stands for the platform here: a window colour this dark has to make
    // system mode choose the dark theme.
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    QApplication::setPalette(dark);
    EXPECT_TRUE(waitUntil([&] { return ActiveTheme::palette().isDark(); }));

    // Checks the way back to light and also restores the palette, which the whole process shares,
    // for later tests.
    QApplication::setPalette(original);
    EXPECT_TRUE(waitUntil([&] { return !ActiveTheme::palette().isDark(); }));
}

TEST_F(MorrowickAppTest, SystemModeFollowsTheDesktopsDarkVariant)
{
    // The desktop asks for dark through its GTK theme while Qt's palette stays light.
    const QByteArray saved = qgetenv("GTK_THEME");
    // Set before the app is built and kept until start-up is over, so that it is in place when the
    // theme is first worked out.
    qputenv("GTK_THEME", "Adwaita:dark");
    steps->release();
    MorrowickApp* root = makeApp();
    ASSERT_TRUE(waitUntil([&] { return !root->isStarting(); }));
    EXPECT_EQ(root->themeMode(), ThemeMode::system);
    EXPECT_TRUE(ActiveTheme::palette().isDark());
    // A null value means that the variable was not set at all, which differs from set but empty,
    // so the two are restored differently.
    if (saved.isNull())
        qunsetenv("GTK_THEME");
    else
        qputenv("GTK_THEME", saved);
    // Told of a theme change, it follows the desktop back to light.
    QEvent change(QEvent::ThemeChange);
    // Changing the environment sends no notice to the widget, so the test delivers the event
    // itself. sendEvent returns after the event was handled, and the palette can be read at once.
    QApplication::sendEvent(root, &change);
    EXPECT_FALSE(ActiveTheme::palette().isDark());
}

TEST(ExternalFileLaunchHandler, PicksTheFirstJsonOrZipArgument)
{
    struct Case {
        QStringList arguments;
        std::optional<QString> expected;
    };
    // The names alone decide, and no such file has to exist. The ending matches in either case,
    // and the first fitting argument wins whatever its kind, so data.zip comes before later.json.
    // A bare json has no ending, and .json.txt ends in something else.
    const Case cases[] = {
        { {}, std::nullopt },
        { { "notes.txt", "--verbose" }, std::nullopt },
        { { "notes.txt", "Export.JSON" }, QString("Export.JSON") },
        { { "data.zip", "later.json" }, QString("data.zip") },
        { { "C:\\Users\\me\\备份.Zip" }, QString("C:\\Users\\me\\备份.Zip") },
        { { "json", ".json.txt", "x.json" }, QString("x.json") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExternalFileLaunchHandler::pickLaunchFile(c.arguments), c.expected)
            << c.arguments.join(' ').toStdString();
}

// Opens the gate from the start, cuts the delay before the import to 30 ms, and puts in an
// importer that records the path it is given and reports success without reading a file.
class LaunchFileTest : public MorrowickAppTest {
protected:
    void SetUp() override
    {
        // Has to come first, because it creates the container that takes the overrides below.
        MorrowickAppTest::SetUp();
        steps->release();
        container->overrideProvider(
            launchImportDelayProvider, [](di::Ref) { return std::chrono::milliseconds(30); });
        container->overrideProvider(
            launchFileImporterProvider, [log = imported](di::Ref) -> ExternalFileImporter {
                return [log](di::ProviderContainer*, QString path) -> QCoro::Task<ExternalImportResult> {
                    log->push_back(path);
                    co_return ExternalImportResult { true, QStringLiteral("已自动导入 3 条消息") };
                };
            });
    }
    std::shared_ptr<QStringList> imported = std::make_shared<QStringList>();
};

TEST_F(LaunchFileTest, ImportsTheNamedFileAfterTheFirstFrameAndTellsTheUser)
{
    MorrowickApp* root = makeApp({ "readme.txt", "Chat.JSON", "other.zip" });

    ASSERT_TRUE(waitUntil([&] { return !imported->isEmpty(); }));
    // The first fitting argument is imported and other.zip is left alone.
    EXPECT_EQ(*imported, QStringList { "Chat.JSON" });
    ASSERT_TRUE(waitUntil([&] { return AppToast::current(root) != nullptr; }));
    EXPECT_EQ(AppToast::current(root)->message(), "已自动导入 3 条消息");
    EXPECT_FALSE(AppToast::current(root)->isError());

    // Once per handler.
    root->findChild<ExternalFileLaunchHandler*>()->check();
    // Longer than the 30 ms delay, so a second import would have shown up by the time of the
    // count.
    pumpEvents(80ms);
    EXPECT_EQ(imported->size(), 1);
}

TEST_F(LaunchFileTest, NothingHappensWithoutAMatchingArgument)
{
    MorrowickApp* root = makeApp({ "readme.txt" });
    pumpEvents(80ms);
    EXPECT_TRUE(imported->isEmpty());
    EXPECT_EQ(AppToast::current(root), nullptr);
}

TEST_F(LaunchFileTest, AHandlerRemovedDuringTheWaitImportsNothing)
{
    makeApp({ "a.zip" });
    // makeApp handles events for about 20 ms, so the app normally goes while the 30 ms delay is
    // still running. The import that was due has to notice that its handler is gone.
    app.reset();
    pumpEvents(80ms);
    EXPECT_TRUE(imported->isEmpty());
}

} // namespace

namespace {

TEST_F(MorrowickAppTest, TellsItsFirstFrameEvenWhenThePageCoversIt)
{
    steps->release();
    // Built by hand because makeApp shows the window and handles events before it returns. The
    // first frame could then be over before the test has connected to the signal.
    app = std::make_unique<MorrowickApp>(container.get(), QStringList {});
    bool framed = false;
    QObject::connect(app.get(), &MorrowickApp::firstFrameReady, [&] { framed = true; });
    app->resize(320, 200);
    app->show();
    EXPECT_TRUE(waitUntil([&] { return framed; }));
}

} // namespace
