/*
 * Drives the real root view through the agreement gate and checks what blocks the window, what
 * lifts the block and what ends up in the preferences. A typical test starts the app on the
 * fixture's container, waits until the gate blocks, works the card's check box and buttons, then
 * reads the result from the gate, the stored flag or the fixture's log of exit calls. Tests that
 * need another edition or a failing provider change the config or override the provider before the
 * app is built.
 */
#include "compliance_fixture.h"

#include "core/shared_prefs_provider.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/compliance/ui/agreement_dialog.h"
#include "features/compliance/ui/agreement_gate.h"
#include "features/compliance/ui/legal_markdown_body.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "startup/bootstrap_run.h"
#include "theme/active_theme.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/spinner.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// Spelled out here so that a changed key in the app fails these tests. The version suffix matters:
// a flag stored under the v0_9_0 key must not count.
const QString kAcceptedKey = QStringLiteral("morrowick.agreement_accepted_v1_0_0");

class AgreementGateTest : public ComplianceTest {
protected:
    // Looked up afresh on each call, because tests that restart replace the app and a pointer kept
    // from before would dangle.
    AgreementGate* gate() { return app->findChild<AgreementGate*>(); }

    // The gate of a started app, once it has read the flag.
    AgreementGate* startAndWaitForGate()
    {
        makeApp();
        // EXPECT is used because ASSERT cannot return from a function with a value. After a
        // time-out the helper therefore still goes on to the next line.
        EXPECT_TRUE(waitUntil([&] { return !app->isStarting(); }));
        EXPECT_TRUE(waitUntil([&] { return gate()->isBlocking(); }));
        return gate();
    }

    void switchToDark()
    {
        // Storing the mode is not enough: the provider must be invalidated to read it again, and
        // the new palette is waited for before a capture. A failed ASSERT leaves only this helper,
        // not the calling test.
        auto repo = await(container->readAsync(settingsRepositoryProvider));
        ASSERT_TRUE(await(repo->setThemeMode(ThemeMode::dark)));
        container->invalidate(themeModeProvider);
        ASSERT_TRUE(waitUntil([] { return ActiveTheme::palette().isDark(); }));
        pumpEvents(20ms);
    }

    bool storedAcceptance()
    {
        // Goes to the preferences and not to agreementAcceptedProvider, so the tests see what was
        // stored, not what the app believes. A key that was never written counts as not accepted.
        auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
        return prefs->getBool(kAcceptedKey).value_or(false);
    }
};

TEST_F(AgreementGateTest, FirstStartShowsTheGateOverEveryPage)
{
    AgreementGate* shown = startAndWaitForGate();
    ASSERT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->geometry(), app->rect());
    AgreementDialog* dialog = shown->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->width(), 480);
    EXPECT_LE(dialog->height(), 560);
    // The card is centred and whatever lies outside it is the gate's, not the page's.
    EXPECT_EQ(dialog->geometry().center(), app->rect().center());
    // Even at its full 480 × 560 the centred card spans x 400 to 880 and y 80 to 640 of the 1280 ×
    // 720 window, so all three points fall outside it; the last is level with its middle.
    for (const QPoint p : { QPoint(10, 10), QPoint(1270, 710), QPoint(200, 360) }) {
        QWidget* hit = app->childAt(p);
        EXPECT_EQ(hit, shown) << p.x() << "," << p.y();
    }
    // The agreement text arrives and the box starts unticked.
    ASSERT_TRUE(waitUntil([&] { return !dialog->disclaimerText().isEmpty(); }));
    EXPECT_TRUE(dialog->disclaimerText().contains("免责条款"));
    EXPECT_FALSE(dialog->body()->blocks().empty());
    EXPECT_FALSE(dialog->confirmBox()->isChecked());
    EXPECT_FALSE(dialog->acceptButton()->isEnabled());
    EXPECT_EQ(dialog->confirmBox()->text(), "我已完整阅读并同意上述免责声明");
    EXPECT_EQ(dialog->acceptButton()->text(), "我已阅读并同意，继续使用");
    ASSERT_NE(dialog->exitButton(), nullptr);
    EXPECT_EQ(dialog->exitButton()->text(), "不同意，退出软件");

    grabToPng(app.get(), "agreement_gate_light");
    switchToDark();
    grabToPng(app.get(), "agreement_gate_dark");
}

TEST_F(AgreementGateTest, AcceptingStoresTheFlagAndTheGateStaysGoneAfterARestart)
{
    AgreementGate* shown = startAndWaitForGate();
    AgreementDialog* dialog = shown->dialog();
    // Ticking the box enables the accept button only once the text is there, so the wait has to
    // come before the clicks.
    ASSERT_TRUE(waitUntil([&] { return !dialog->disclaimerText().isEmpty(); }));
    dialog->confirmBox()->click();
    EXPECT_TRUE(dialog->acceptButton()->isEnabled());
    dialog->acceptButton()->click();

    ASSERT_TRUE(waitUntil([&] { return !gate()->isBlocking(); }));
    EXPECT_FALSE(gate()->isVisible());
    EXPECT_TRUE(storedAcceptance());

    // A new process on the same data root: the flag is read again and the gate stays away.
    app.reset();
    // The app must be gone before this assignment destroys the old container, to which it was
    // given a raw pointer. The new container holds no value yet, so the flag has to come from
    // storage.
    container = makeContainer();
    makeApp();
    ASSERT_TRUE(waitUntil([&] { return !app->isStarting(); }));
    // The gate is also unblocked before the flag is read; without this wait the checks below could
    // pass too early.
    ASSERT_TRUE(waitUntil([&] { return container->hasValue(agreementAcceptedProvider); }));
    pumpEvents(30ms);
    EXPECT_FALSE(gate()->isBlocking());
    EXPECT_FALSE(gate()->isVisible());
}

TEST_F(AgreementGateTest, OnlyTheAcceptanceOfThisVersionCounts)
{
    {
        auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
        ASSERT_TRUE(await(prefs->setBool("morrowick.agreement_accepted_v0_9_0", true)));
    }
    EXPECT_TRUE(startAndWaitForGate()->isBlocking());
    app.reset();

    {
        auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
        ASSERT_TRUE(await(prefs->setBool(kAcceptedKey, true)));
    }
    // The first container has already read the flag as not accepted, so a fresh one is needed to
    // see the value just stored.
    container = makeContainer();
    makeApp();
    ASSERT_TRUE(waitUntil([&] { return container->hasValue(agreementAcceptedProvider); }));
    pumpEvents(30ms);
    EXPECT_FALSE(gate()->isBlocking());
}

TEST_F(AgreementGateTest, DecliningExitsWhereTheEditionAllowsIt)
{
    AgreementDialog* dialog = startAndWaitForGate()->dialog();
    // The fixture's exit only counts the call, so the process lives on and the same button can be
    // pressed twice.
    dialog->exitButton()->click();
    EXPECT_EQ(log->exits, 1);

    // A refused exit request changes nothing: the gate stays.
    log->exitThrows = true;
    // The exit callback looks at the shared log on each call, so exitThrows takes effect in the
    // running app. It counts before it throws, hence 2.
    dialog->exitButton()->click();
    EXPECT_EQ(log->exits, 2);
    EXPECT_TRUE(gate()->isBlocking());
    EXPECT_FALSE(storedAcceptance());
}

TEST_F(AgreementGateTest, WithoutExitAllowedTheCardOnlyAccepts)
{
    // Has to be set before the app starts, because the provider hands out a copy of the record.
    config->allowExitOnDecline = false;
    AgreementDialog* dialog = startAndWaitForGate()->dialog();
    EXPECT_EQ(dialog->exitButton(), nullptr);
    // Catches a further button that exitButton() would not report.
    for (ui::Button* button : dialog->findChildren<ui::Button*>())
        EXPECT_EQ(button, dialog->acceptButton()) << button->text().toStdString();
    // Escape, the desktop's "back", does not get past it either.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(gate()->isBlocking());
    EXPECT_EQ(log->exits, 0);
}

TEST_F(AgreementGateTest, TheBoxAloneDoesNotEnableAcceptingUntilTheTextHasArrived)
{
    // Used here only as an object with a signal: the text provider stays suspended until settled
    // is emitted, which holds the card in its loading state.
    auto textGate = std::make_shared<BootstrapRun>();
    container->overrideProvider(disclaimerTextProvider, [textGate](di::Ref) -> QCoro::Task<QString> {
        auto released = qCoro(textGate.get(), &BootstrapRun::settled);
        co_await std::move(released);
        co_return QStringLiteral("# 协议\n内容");
    });
    AgreementDialog* dialog = startAndWaitForGate()->dialog();
    // isVisibleTo(dialog) looks only at the widgets up to the dialog, so the answer does not
    // depend on whether the window itself is shown.
    EXPECT_TRUE(dialog->spinner()->isVisibleTo(dialog));
    dialog->confirmBox()->click();
    EXPECT_TRUE(dialog->confirmBox()->isChecked());
    EXPECT_FALSE(dialog->acceptButton()->isEnabled());
    dialog->acceptButton()->click();
    // Gives a write wrongly started by the click time to land before the flag is read.
    pumpEvents(20ms);
    EXPECT_FALSE(storedAcceptance());

    // A signal is not remembered. The provider must already be waiting when it is emitted, or the
    // text would never arrive.
    Q_EMIT textGate->settled();
    ASSERT_TRUE(waitUntil([&] { return dialog->acceptButton()->isEnabled(); }));
    EXPECT_FALSE(dialog->spinner()->isVisibleTo(dialog));
    // The second click unticks the box, which must disable accepting again although the text is
    // loaded.
    dialog->confirmBox()->click();
    EXPECT_FALSE(dialog->acceptButton()->isEnabled());
}

TEST_F(AgreementGateTest, AnUnloadableTextLeavesOnlyTheExit)
{
    container->overrideProvider(disclaimerTextProvider, [](di::Ref) -> QCoro::Task<QString> {
        throw std::runtime_error("missing asset");
        // Never reached, but it makes the lambda a coroutine, so the exception is delivered
        // through the awaited task and not thrown straight at the caller.
        co_return QString();
    });
    AgreementDialog* dialog = startAndWaitForGate()->dialog();
    pumpEvents(30ms);
    dialog->confirmBox()->click();
    EXPECT_FALSE(dialog->acceptButton()->isEnabled());
    EXPECT_TRUE(dialog->spinner()->isVisibleTo(dialog));
    dialog->exitButton()->click();
    EXPECT_EQ(log->exits, 1);
}

// A first start puts the window on screen before the card: the flag (and the card's layout)
// is read once a frame has been shown, or after a second if the window never appears.
TEST_F(AgreementGateTest, TheCardFollowsTheFirstFrameOnScreen)
{
    int reads = 0;
    container->overrideProvider(agreementAcceptedProvider, [&reads](di::Ref) -> QCoro::Task<bool> {
        ++reads;
        co_return false;
    });
    // Built by hand because makeApp() would show the window at once.
    app = std::make_unique<MorrowickApp>(container.get(), QStringList {});
    app->resize(1280, 720);
    // 300 ms stays well inside the one-second fallback, so a read in this time would mean that the
    // flag did not wait for the frame.
    pumpEvents(300ms);
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(gate()->isBlocking());
    app->show();
    ASSERT_TRUE(waitUntil([&] { return gate()->isBlocking(); }));
    EXPECT_EQ(reads, 1);

    app.reset();
    // The container still holds the value from the first run; unless it is invalidated, the
    // provider would not run again and reads would stay 0.
    container->invalidate(agreementAcceptedProvider);
    reads = 0;
    app = std::make_unique<MorrowickApp>(container.get(), QStringList {});
    pumpEvents(300ms);
    EXPECT_EQ(reads, 0);
    // The window is never shown here, so only the fallback can bring up the card, and the wait
    // must allow for longer than that second.
    EXPECT_TRUE(waitUntil([&] { return gate()->isBlocking(); }));
    EXPECT_EQ(reads, 1);
}

TEST_F(AgreementGateTest, AnUnreadableFlagLeavesTheGateHidden)
{
    container->overrideProvider(agreementAcceptedProvider, [](di::Ref) -> QCoro::Task<bool> {
        throw std::runtime_error("preferences unreadable");
        co_return false;
    });
    makeApp();
    ASSERT_TRUE(waitUntil([&] { return !app->isStarting(); }));
    // A hidden gate is also the state before the flag is read, so the failed read needs time to
    // come through for the checks to mean anything.
    pumpEvents(50ms);
    EXPECT_FALSE(gate()->isBlocking());
    EXPECT_FALSE(gate()->isVisible());
}

TEST_F(AgreementGateTest, PageShortcutsAndFocusStayBehindTheGate)
{
    AgreementGate* shown = startAndWaitForGate();
    int fired = 0;
    // A QShortcut covers its whole window by default, so it could fire even with the focus inside
    // the gate, unless the gate holds the page back.
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), app->page());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    auto* field = new QLineEdit(app->page());
    field->show();

    field->setFocus();
    // Focus given to a page field must come back into the gate; the key press then goes to
    // whichever widget has it.
    ASSERT_TRUE(waitUntil([&] { return shown->isAncestorOf(QApplication::focusWidget()); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);

    AgreementDialog* dialog = shown->dialog();
    ASSERT_TRUE(waitUntil([&] { return !dialog->disclaimerText().isEmpty(); }));
    dialog->confirmBox()->click();
    dialog->acceptButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !gate()->isBlocking(); }));
    field->setFocus();
    // The same shortcut fires now, which shows that the 0 above was the gate's doing and not a
    // dead shortcut.
    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}

TEST_F(AgreementGateTest, NothingOpenedFromTheWindowLiesAboveTheGate)
{
    // The root view as the program hosts it: a child of the main window. A sheet or a toast
    // that names the window as its place goes into the root's own layers: the sheet under the
    // gate, the toast at the top.
    AgreementGate* shown = startAndWaitForGate();
    QWidget window;
    window.resize(1280, 720);
    app->setParent(&window);
    app->setGeometry(window.rect());
    window.show();
    pumpEvents(20ms);
    auto* sheet = ui::BottomSheet::open(&window, new QLabel(QStringLiteral("会话设置")));
    pumpEvents(20ms);
    EXPECT_TRUE(app->isAncestorOf(sheet));
    // The points run along the bottom edge, where an open sheet would be hit if it lay above the
    // gate.
    for (const QPoint p : { QPoint(10, 700), QPoint(640, 700), QPoint(1270, 700) })
        EXPECT_TRUE(shown == window.childAt(p) || shown->isAncestorOf(window.childAt(p)))
            << p.x() << "," << p.y();
    showAppToast(&window, QStringLiteral("已关闭自动压缩提示，可在「上下文压缩」里重新打开"));
    AppToast* toast = AppToast::current();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->parentWidget(), app.get());
    EXPECT_LT(toast->y(), 40);
    grabToPng(&window, "agreement_gate_over_window_light");
    AppToast::dismissCurrent();
    sheet->close();
    pumpEvents(20ms);
    // The fixture's unique_ptr owns the app, but a QWidget deletes its children. Without detaching
    // it, the local window would delete the app first and the fixture would delete it again.
    app->setParent(nullptr);
}

} // namespace
