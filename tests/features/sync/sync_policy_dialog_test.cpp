/*
 * Puts sync questions to the gate and checks how the host shows them, from registration and
 * agreement to the chosen answer. An Asker starts a coroutine that waits on the gate; the host
 * shows the gate's current question once it is registered and the agreement is accepted; choosing
 * an option answers the gate and resumes the coroutine. Showing and hiding are checked right after
 * the call that causes them, while registration and the arrival of an answer need the event loop.
 * Container, gate and root window are shared by each test's helpers, and hosts must go before the
 * container they point to.
 */
#include "base/di/provider_container.h"
#include "features/compliance/data/agreement_providers.h"
#include "features/sync/ui/sync_policy_dialog.h"
#include "features/sync/ui/sync_policy_dialog_host.h"
#include "support/qt_helpers.h"
#include "support/text_fit.h"
#include "sync/sync_policy_gate.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/kit_paint.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

// One question and the answer it gets. The coroutine writes through a pointer to the answer
// member, so an Asker must stay where it is until the question has ended.
struct Asker {
    std::optional<SyncPolicy> answer;
    // Set once a question has been asked. Dropping a QCoro task does not end its coroutine, which
    // is why the destructor has to wait.
    std::optional<QCoro::Task<void>> task;
    std::function<void()> expire;
    // A question the test leaves open runs out of time here, so the asking coroutine ends
    // while the answer it writes still exists.
    ~Asker()
    {
        // There is nothing to end when no question was asked, when it has its answer, or when the
        // gate never scheduled a time-out.
        if (task && !answer && expire) {
            expire();
            waitUntil([&] { return answer.has_value(); });
        }
    }
    // The gate's time-out is kept rather than left to a three-minute timer.
    void keepTimeout(SyncPolicyGate& gate)
    {
        // The duration is ignored, so time runs out only when the destructor calls expire. The
        // scheduler captures this Asker and replaces the gate's previous one, so the gate must not
        // call it after the Asker is gone.
        gate.setTimeoutScheduler(
            [this](std::chrono::milliseconds, std::function<void()> fire) { expire = std::move(fire); });
    }
    void conflict(SyncPolicyGate& gate, QString title, QString detail)
    {
        keepTimeout(gate);
        // The lambda captures nothing and takes the strings by value, so they live in the
        // coroutine's frame for as long as the question is open.
        auto run = [](SyncPolicyGate* g, QString t, QString d,
                       std::optional<SyncPolicy>* out) -> QCoro::Task<void> {
            auto asking = g->askConflict(t, d, SyncMethod::cos);
            *out = co_await std::move(asking);
        };
        // The task runs up to its first suspension here, so the question has reached the gate when
        // this returns.
        task.emplace(run(&gate, title, detail, &answer));
    }
    void error(SyncPolicyGate& gate, QString title, QString detail, SyncMethod method)
    {
        keepTimeout(gate);
        auto run = [](SyncPolicyGate* g, QString t, QString d, SyncMethod m,
                       std::optional<SyncPolicy>* out) -> QCoro::Task<void> {
            auto asking = g->askOnError(t, d, m);
            *out = co_await std::move(asking);
        };
        task.emplace(run(&gate, title, detail, method, &answer));
    }
};

class SyncPolicyDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<di::ProviderContainer>();
        gate = container->read(syncPolicyGateProvider);
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        applyPalette(AppPalette::light());
        root->show();
    }

    void TearDown() override
    {
        // The widgets go first, and their deferred deletions are carried out, while the container
        // that a host points to still exists.
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The active palette is shared by the whole process, so a dark one left by a test would
        // reach the next.
        ActiveTheme::setPalette(AppPalette::light());
    }

    void applyPalette(const AppPalette& palette)
    {
        // Both steps are needed: one sets the palette that painting code looks up, the other
        // styles this window.
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    SyncPolicyDialogHost* makeHost()
    {
        auto* host = new SyncPolicyDialogHost(container.get(), root.get());
        // The host takes the window's size as it is now, so a test that wants another size resizes
        // root before calling this. Root owns the host unless the test deletes it.
        host->setGeometry(root->rect());
        return host;
    }

    static QStringList texts(QWidget* widget)
    {
        QStringList out;
        // The search covers all descendants and includes hidden labels, so a match shows that the
        // text exists, not that it is on screen.
        for (QLabel* label : widget->findChildren<QLabel*>())
            out << label->text();
        return out;
    }

    static void click(QWidget* widget)
    {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        // Events go straight to the widget, so it gets the click wherever it lies in the window.
        // On release the set of held buttons is empty, as Qt reports the state after the event.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<SyncPolicyGate> gate;
    std::unique_ptr<QWidget> root;
};

TEST_F(SyncPolicyDialogTest, AQuestionFromStartUpWaitsForTheHostAndTheAgreement)
{
    Asker asker;
    asker.conflict(*gate, QStringLiteral("设备 A"), QStringLiteral("两端默认方案不同"));
    SyncPolicyDialogHost* host = makeHost();
    // Registration happens after construction, in the event loop, so the question asked earlier is
    // not yet the gate's state.
    EXPECT_FALSE(host->isRegistered());
    EXPECT_FALSE(gate->state());
    ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
    ASSERT_TRUE(gate->state());
    EXPECT_FALSE(host->isVisible()); // the agreement is not accepted yet
    EXPECT_FALSE(host->dialog());

    host->setAgreementAccepted(true);
    EXPECT_TRUE(host->isVisible());
    ASSERT_TRUE(host->dialog());
    const QStringList shown = texts(host->dialog());
    EXPECT_TRUE(shown.contains(QStringLiteral("两端同步方案冲突，请选择本次方案")));
    EXPECT_TRUE(shown.contains(QStringLiteral("冲突来源：设备 A")));
    EXPECT_TRUE(shown.contains(QStringLiteral("冲突详情：两端默认方案不同")));
    // A conflict is asked with the method cos, yet the dialog must not name a failed method, which
    // belongs to error questions.
    for (const QString& text : shown)
        EXPECT_FALSE(text.startsWith(QStringLiteral("出错的同步方式："))) << text.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("以本机为准")));
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "提示：覆盖会删除另一端的部分对话，操作不可撤销。不确定的话选「智能合并」或「不同步」。")));
    EXPECT_LE(host->dialog()->width(), SyncPolicyDialog::kMaxWidth);
    EXPECT_LE(host->dialog()->height(), SyncPolicyDialog::kMaxHeight);

    click(host->dialog()->option(SyncPolicy::remoteWins));
    // The gate and the host change within the click. The asking coroutine may resume later, so its
    // answer is waited for.
    EXPECT_FALSE(gate->state());
    EXPECT_FALSE(host->isVisible());
    ASSERT_TRUE(waitUntil([&] { return asker.answer.has_value(); }));
    EXPECT_EQ(asker.answer, SyncPolicy::remoteWins);
}

TEST_F(SyncPolicyDialogTest, AcceptingTheAgreementShowsTheWaitingQuestionAtOnce)
{
    SyncPolicyDialogHost* host = makeHost();
    ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
    Asker asker;
    asker.conflict(*gate, QStringLiteral("设备 A"), QStringLiteral("两端默认方案不同"));
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(host->isVisible());
    // Saved through the container and not set on the host, so the host has to notice the change by
    // itself.
    await(saveAgreementAccepted(container.get()));
    ASSERT_TRUE(waitUntil([&] { return host->isVisible(); }));
    EXPECT_TRUE(host->dialog());
}

// However the accepted agreement is known when the first question comes (already read, as
// the agreement gate reads it at start, or read only now), the question is on screen, under the
// keyboard, as soon as the flag is in; the next question too.
TEST_F(SyncPolicyDialogTest, TheFirstQuestionShowsWhetherTheAgreementWasReadBeforeOrNot)
{
    struct Case {
        const char* name;
        bool readBefore;
    };
    for (const Case& c : { Case { "read before", true }, Case { "read now", false } }) {
        SCOPED_TRACE(c.name);
        // A new container starts with nothing read, which keeps the two cases apart. The host of
        // the previous pass is already deleted, so none is left pointing at the old container.
        container = std::make_unique<di::ProviderContainer>();
        gate = container->read(syncPolicyGateProvider);
        await(saveAgreementAccepted(container.get()));
        // Reading here makes the flag known before the host is built; in the other case the host
        // is the first to ask for it.
        if (c.readBefore)
            ASSERT_TRUE(await(container->readAsync(agreementAcceptedProvider)));
        SyncPolicyDialogHost* host = makeHost();
        // Without an active window Qt reports no focus widget, and the focus checks below would
        // fail.
        QApplication::setActiveWindow(root.get());
        ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
        for (const QString& device : { QStringLiteral("设备 A"), QStringLiteral("设备 B") }) {
            Asker asker;
            asker.conflict(*gate, device, QStringLiteral("本机默认「以本机为准」，对端「智能合并（推荐）」"));
            ASSERT_TRUE(waitUntil([&] { return host->isVisible(); }));
            ASSERT_TRUE(host->dialog());
            EXPECT_TRUE(texts(host->dialog()).contains(QStringLiteral("冲突来源：") + device));
            // Merge has the focus without any key being pressed. The focus then moves to another
            // option, so the answer proves that Return takes the focused one and not a fixed
            // default.
            EXPECT_EQ(QApplication::focusWidget(), host->dialog()->option(SyncPolicy::merge));
            host->dialog()->option(SyncPolicy::localWins)->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &enter);
            ASSERT_TRUE(waitUntil([&] { return asker.answer.has_value(); }));
            EXPECT_EQ(asker.answer, SyncPolicy::localWins);
            EXPECT_FALSE(host->isVisible());
        }
        // Removed while its container is still alive, and before the next pass builds another host
        // in the same window.
        delete host;
    }
}

TEST_F(SyncPolicyDialogTest, AnsweringOneOfTwoShowsTheNextWithoutClosingTheLayer)
{
    SyncPolicyDialogHost* host = makeHost();
    host->setAgreementAccepted(true);
    ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
    Asker first, second;
    first.error(*gate, QStringLiteral("云同步"), QStringLiteral("上传失败"), SyncMethod::cos);
    second.error(*gate, QStringLiteral("设备 B"), QStringLiteral("连接断开"), SyncMethod::p2p);
    ASSERT_TRUE(host->dialog());
    EXPECT_TRUE(texts(host->dialog()).contains(QStringLiteral("出错的同步方式：腾讯云 COS")));
    EXPECT_TRUE(texts(host->dialog()).contains(QStringLiteral("同步未完成，请选择处理方式")));
    EXPECT_TRUE(texts(host->dialog()).contains(QStringLiteral("来源：云同步")));

    int hides = 0;
    // Adds one for each state change at which the host is hidden. Zero means the layer stayed up
    // while the first question gave way to the second.
    QObject::connect(gate.get(), &SyncPolicyGate::stateChanged, host, [&] { hides += host->isHidden(); });
    host->dialog()->option(SyncPolicy::none)->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(host->dialog()->option(SyncPolicy::none), &enter);
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(host->isVisible());
    ASSERT_TRUE(host->dialog());
    EXPECT_TRUE(texts(host->dialog()).contains(QStringLiteral("出错的同步方式：P2P 直连")));
    ASSERT_TRUE(waitUntil([&] { return first.answer.has_value(); }));
    EXPECT_EQ(first.answer, SyncPolicy::none);
    // The answer must reach its own question alone. The second is still open and is left to
    // Asker's destructor.
    EXPECT_FALSE(second.answer);
}

TEST_F(SyncPolicyDialogTest, EscapeDoesNotDismissAndTabStaysInside)
{
    SyncPolicyDialogHost* host = makeHost();
    host->setAgreementAccepted(true);
    ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
    Asker asker;
    asker.conflict(
        *gate, QStringLiteral("同步 · 会话设置"), QStringLiteral("快照里有 2 个会话的设置与本机不同。"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(host, &escape);
    // Escape must leave the question in the gate, since a sync is waiting for a real choice.
    EXPECT_TRUE(gate->state());
    // Three tabs lead from merge to the last option, as the next test shows, so six go past the
    // end and would expose a focus that escapes the dialog.
    for (int i = 0; i < 6; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // The window is not made active in this test, so there may be no focus widget; the key
        // then goes to the host, and the check below applies only if something has focus.
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : host, &tab);
    }
    if (QWidget* focused = QApplication::focusWidget()) {
        EXPECT_TRUE(host->isAncestorOf(focused));
    }
}

// The dialog as its user meets it, in a narrow and a wide window, light and dark: nothing of
// its text cut off, and the option under the keyboard marked from the start.
TEST_F(SyncPolicyDialogTest, GrabsInBothPalettesAtBothWidths)
{
    struct Case {
        QSize window;
        bool dark;
    };
    for (const Case& c : { Case { { 700, 760 }, false }, Case { { 700, 760 }, true },
             Case { { 1280, 720 }, false }, Case { { 1280, 720 }, true } }) {
        const QString name = QStringLiteral("%1_%2").arg(c.window.width()).arg(c.dark ? "dark" : "light");
        SCOPED_TRACE(name.toStdString());
        // Resized before the host is made, because makeHost copies the window's size once.
        root->resize(c.window);
        applyPalette(c.dark ? AppPalette::dark() : AppPalette::light());
        QApplication::setActiveWindow(root.get());
        SyncPolicyDialogHost* host = makeHost();
        host->setAgreementAccepted(true);
        ASSERT_TRUE(waitUntil([&] { return host->isRegistered(); }));
        Asker conflict;
        conflict.conflict(*gate, QStringLiteral("设备 乙的电脑"),
            QStringLiteral("本机默认「以本机为准」，对端「智能合并（推荐）」"));
        ASSERT_TRUE(host->dialog());
        // Lets pending layout and scrolling finish, so that focus, clipping and the picture are
        // checked in their final state.
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, host->dialog()->option(SyncPolicy::merge));
        EXPECT_TRUE(ui::paint::showsFocusRing(focused));
        EXPECT_EQ(clippedTexts(host->dialog()), QStringList());
        EXPECT_TRUE(QFileInfo::exists(grabToPng(root.get(), "sync_policy_dialog_" + name)));

        // Tabbed to the last option, it is scrolled into view with its ring.
        for (int i = 0; i < 3; ++i) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
        }
        QWidget* last = host->dialog()->option(SyncPolicy::none);
        ASSERT_EQ(QApplication::focusWidget(), last);
        // The two rectangles are equal only if no edge of the option is scrolled out of view; a
        // half-hidden option would give a smaller visible one.
        EXPECT_EQ(last->visibleRegion().boundingRect(), last->rect());
        EXPECT_TRUE(ui::paint::showsFocusRing(last));
        EXPECT_TRUE(QFileInfo::exists(grabToPng(root.get(), "sync_policy_dialog_tabbed_" + name)));
        // Answered through the gate, so that the conflict gives way and the error question can be
        // shown by the same host.
        gate->answer(SyncPolicy::merge);

        Asker failed;
        failed.error(*gate, QStringLiteral("腾讯云 COS 同步"), QStringLiteral("下载共享快照失败：HTTP 403"),
            SyncMethod::cos);
        QCoreApplication::processEvents();
        ASSERT_TRUE(host->dialog());
        EXPECT_EQ(clippedTexts(host->dialog()), QStringList());
        EXPECT_TRUE(QFileInfo::exists(grabToPng(root.get(), "sync_policy_dialog_error_" + name)));
        gate->answer(SyncPolicy::merge);
        // The Askers outlive the host in this pass. If an answer has not been written by then,
        // their destructors wait for it.
        delete host;
    }
}

} // namespace
