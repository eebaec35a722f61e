// A sync's question seen through the whole window: the root view with its shell, the app's own
// gate, and a paired device whose default sync behaviour clashes with this one's. Whatever is
// open in the window, the question is on screen, on top and under the keyboard the moment the
// gate takes it, the device row says the sync waits for the user, and the answer typed on the
// keyboard is what the sync does.
#include "app.h"
#include "base/di/provider_container.h"
#include "core/database_jobs.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/sync/ui/sync_policy_dialog.h"
#include "features/sync/ui/sync_policy_dialog_host.h"
#include "shell/routes/app_router.h"
#include "sync/engine/engine_fixture.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "ui/app_toast.h"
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
    MorrowickApp* openWindow()
    {
        container = std::make_unique<di::ProviderContainer>();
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

} // namespace
