// A sync's question seen through the whole window: the root view with its shell, the app's own
// gate, and a paired device whose default sync behaviour clashes with this one's. Whatever is
// open in the window, the question is on screen, on top and under the keyboard the moment the
// gate takes it, the device row says the sync waits for the user, and the answer typed on the
// keyboard is what the sync does.
#include "app.h"
#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/database_jobs.h"
#include "core/shared_prefs_provider.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/sync/ui/device_status_row.h"
#include "features/sync/ui/paired_devices_section.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/sync_policy_dialog.h"
#include "features/sync/ui/sync_policy_dialog_host.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "shell/routes/app_router.h"
#include "shell/windows_shell.h"
#include "support/text_fit.h"
#include "sync/engine/engine_fixture.h"
#include "sync/paired_device_store.h"
#include "sync/peer_question_texts.h"
#include "sync/sync_providers.h"
#include "sync/sync_status_book.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/page_layer.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {

using namespace std::chrono_literals;

class QuestionInWindowTest : public EngineTest {
protected:
    void TearDown() override
    {
        closeWindow();
        EngineTest::TearDown();
        appRouter().go("/");
    }

    // The app as its user starts it, the agreement accepted long ago; the gate of its
    // container is the one A's sync asks through.
    MorrowickApp* openWindow(const std::function<void(di::ProviderContainer&)>& prepare = {})
    {
        container = std::make_unique<di::ProviderContainer>();
        if (prepare)
            prepare(*container);
        await(saveAgreementAccepted(container.get()));
        app = std::make_unique<MorrowickApp>(container.get(), QStringList {});
        app->resize(1280, 800);
        app->show();
        QApplication::setActiveWindow(app.get());
        EXPECT_TRUE(waitUntil([&] { return !app->isStarting() && app->page(); }, 30s));
        QApplication::setActiveWindow(app.get());
        EXPECT_TRUE(waitUntil([&] { return app->isActiveWindow(); }));
        // By the time a sync runs, the agreement gate has read the flag once.
        EXPECT_TRUE(await(container->readAsync(agreementAcceptedProvider)));
        return app.get();
    }

    void closeWindow()
    {
        AppToast::dismissCurrent();
        app.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DatabaseJobs::settle(5s);
        ActiveTheme::setPalette(AppPalette::light());
    }

    SyncPolicyDialogHost* host() const { return app->findChild<SyncPolicyDialogHost*>(); }

    // What the user sees at the middle of `widget`: the widget the window would hand a click to.
    QWidget* seenAt(QWidget* widget) const
    {
        return app->childAt(widget->mapTo(app.get(), widget->rect().center()));
    }

    static bool within(const QWidget* outer, const QWidget* inner)
    {
        return inner && (inner == outer || outer->isAncestorOf(inner));
    }

    static QStringList texts(QWidget* widget)
    {
        QStringList out;
        for (QLabel* label : widget->findChildren<QLabel*>())
            out << label->text();
        return out;
    }

    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<MorrowickApp> app;
};

TEST_F(QuestionInWindowTest, TheClashIsAskedOnScreenAndTheTypedAnswerIsWhatTheSyncDoes)
{
    // What the user has open when the question comes: nothing over the shell, a page pushed
    // over it before the sync, or a page pushed while the question is already on screen.
    enum class Open { shellOnly, pageBefore, pageAfter };
    struct Case {
        const char* name;
        Open open;
    };
    for (const Case& c : { Case { "shell", Open::shellOnly }, Case { "page before", Open::pageBefore },
             Case { "page after", Open::pageAfter } }) {
        SCOPED_TRACE(c.name);
        restart();
        MorrowickApp* root = openWindow();
        ASSERT_FALSE(HasFatalFailure());
        const std::shared_ptr<SyncPolicyGate> gate = container->read(syncPolicyGateProvider);
        a->gate = gate;
        if (c.open == Open::pageBefore)
            ui::PageLayer::push(
                root->page(), QStringLiteral("设备配对与同步"), new QLabel(QStringLiteral("配对")));

        // The host draws the question in the same turn the gate takes it.
        bool onScreenAtOnce = false;
        bool asked = false;
        QObject::connect(gate.get(), &SyncPolicyGate::stateChanged, root, [&] {
            if (!gate->state() || asked)
                return;
            asked = true;
            onScreenAtOnce = host()->isVisible() && host()->dialog() && host()->dialog()->isVisible();
        });

        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
        a->behaviour = SyncPolicy::localWins;
        b->behaviour = SyncPolicy::merge;
        buildBoth();
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        await(a->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return asked; }, 30s)) << a->describe().toStdString();
        EXPECT_TRUE(onScreenAtOnce);
        EXPECT_TRUE(std::any_of(a->reports.begin(), a->reports.end(), [](const PeerSyncState& s) {
            return s.info == QStringLiteral("两端方案冲突，等待你选择本次方案");
        }));
        if (c.open == Open::pageAfter) {
            ui::PageLayer::push(
                root->page(), QStringLiteral("设备配对与同步"), new QLabel(QStringLiteral("配对")));
            pumpEvents(300ms);
        }

        SyncPolicyDialogHost* shown = host();
        ASSERT_TRUE(shown->isVisible());
        SyncPolicyDialog* dialog = shown->dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(texts(dialog).contains(
            QStringLiteral("冲突详情：本机默认「以本机为准」，对端「智能合并（推荐）」")));
        // On top of the page and of whatever was pushed over it: every option gets the click.
        for (SyncPolicy policy : kAllSyncPolicies)
            EXPECT_TRUE(within(dialog->option(policy), seenAt(dialog->option(policy))))
                << syncPolicyName(policy).toStdString();
        // Under the keyboard.
        ASSERT_TRUE(within(dialog, QApplication::focusWidget()))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing")
            << " has the keyboard; active window: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                             : "none");
        grabToPng(
            root, QStringLiteral("question_in_window_") + QString::fromLatin1(c.name).replace(' ', '_'));

        // The user tabs once, from the recommended merge to this device's data, and presses Enter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), dialog->option(SyncPolicy::localWins));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(gate->state(), nullptr);
        EXPECT_FALSE(shown->isVisible());

        ASSERT_TRUE(a->waitSettled(b->id()) && b->waitSettled(a->id()))
            << a->describe().toStdString() << b->describe().toStdString();
        EXPECT_EQ(b->liveMessages(), a->liveMessages());
        EXPECT_EQ(b->liveMessages(), QStringList { QStringLiteral("a1") });
        EXPECT_EQ(b->infoOrError(a->id()), SyncEngine::overwrittenText());
        EXPECT_EQ(a->infoOrError(b->id()), SyncEngine::overwroteText());
        // A choice for this sync; the default stays as the user set it.
        EXPECT_EQ(a->behaviour, SyncPolicy::localWins);
        closeWindow();
    }
}

// The other side of a clash: this window is the device that does not decide (its id sorts after
// the other's), and its user pressed 立即同步. While the other device's user chooses, the row names
// that device, what its user chooses and what is taken after three minutes, and a toast says the
// same; once chosen, the row moves on to what was chosen and then to how the sync went.
TEST_F(QuestionInWindowTest, TheWaitingDeviceSaysOnScreenWhoseChoiceItWaitsFor)
{
    const QString waiting
        = QStringLiteral("等待对端「dev-a 的电脑」选择本次同步方案（3 分钟后默认智能合并）");
    a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
    a->behaviour = SyncPolicy::localWins;
    b->behaviour = SyncPolicy::merge;
    buildBoth();
    // The window's engine is B's: its reports are what the window's rows read.
    new SyncStatusBook(b->engine.get());
    std::shared_ptr<SharedPreferences> prefs;
    MorrowickApp* root = openWindow([&](di::ProviderContainer& c) {
        c.overrideProvider(syncEngineProvider,
            [engine = b->engine](di::Ref) -> QCoro::Task<std::shared_ptr<SyncEngine>> { co_return engine; });
        prefs = await(c.readAsync(sharedPrefsProvider));
        SharedPrefsPairedDeviceStore store(prefs);
        await(store.upsert(
            PairedDevice { a->id(), QStringLiteral("dev-a 的电脑"), QDateTime::currentDateTimeUtc() }));
    });
    ASSERT_FALSE(HasFatalFailure());
    // Allowed once the window is up: nothing syncs at start-up, the user's press starts it.
    await(DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, true));
    auto* shell = qobject_cast<WindowsShell*>(root->page());
    ASSERT_NE(shell, nullptr);
    shell->setRailIndex(1);
    PairingPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = root->findChild<PairingPanel*>()) && panel->isVisible(); }));
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 1; }));
    const auto row = [&] { return section->rows().value(0); };

    section->syncNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
    await(a->engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return a->gate->waitingCount() > 0 || a->gate->state(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return row() && row()->noteText() == waiting; }, 30s))
        << b->describe().toStdString() << (row() ? row()->noteText().toStdString() : std::string());
    EXPECT_EQ(row()->statusText(), QStringLiteral("同步中…"));
    AppToast* toast = AppToast::current(root);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), waiting);
    EXPECT_FALSE(toast->isError());
    // The question itself is on the other screen only.
    EXPECT_EQ(container->read(syncPolicyGateProvider)->state(), nullptr);

    // What the user sees, at two window widths, in both palettes.
    std::shared_ptr<SettingsRepository> settings = await(container->readAsync(settingsRepositoryProvider));
    for (const int width : { 1280, 700 }) {
        root->resize(width, 800);
        for (const bool dark : { false, true }) {
            await(settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
            container->invalidate(themeModeProvider);
            ASSERT_TRUE(waitUntil([&] { return ActiveTheme::palette().isDark() == dark; }));
            pumpEvents(100ms);
            EXPECT_TRUE(clippedTexts(root).isEmpty()) << clippedTexts(root).join('\n').toStdString();
            grabToPng(
                root, QStringLiteral("waiting_on_peer_choice_%1_%2").arg(width).arg(dark ? "dark" : "light"));
        }
    }
    await(settings->setThemeMode(ThemeMode::light));
    container->invalidate(themeModeProvider);

    // The other device's user chooses: the row says what, then how the sync went.
    a->gate->registerUI();
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 15s));
    a->gate->answer(SyncPolicy::merge);
    ASSERT_TRUE(waitUntil([&] { return row() && row()->statusText() == QStringLiteral("已同步"); }, 60s))
        << b->describe().toStdString();
    EXPECT_TRUE(row()->noteText().startsWith(QStringLiteral("已合并对端快照：")))
        << row()->noteText().toStdString();
    EXPECT_TRUE(std::any_of(b->reports.begin(), b->reports.end(), [](const PeerSyncState& s) {
        return s.info == QStringLiteral("对端「dev-a 的电脑」已选定：智能合并，正在同步");
    })) << b->describe().toStdString();
    EXPECT_EQ(a->liveMessages(), b->liveMessages());
    closeWindow();
}

} // namespace
