/*
 * Drives the sync mode and sync behaviour sections through their own buttons and checks what
 * follows from a choice: labels, toasts, stored preferences, provider states and calls on the
 * scripted engine. openSections puts both sections on the test's page, so compliance or a provider
 * state that must hold from the start is set before it is called. The sections finish their work
 * asynchronously and signal the end; runToEnd turns such an action into one blocking step, and the
 * expectations after it rely on that. Engine calls show up only as the counters of the scripted
 * engine from the base fixture.
 */
#include "pairing_screen_fixture.h"

#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/sync_behavior_option.h"
#include "features/sync/ui/sync_behavior_section.h"
#include "features/sync/ui/sync_mode_section.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/modal_layer.h"
#include "ui/page_layer.h"
#include "ui/sheet_header.h"

#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;

// The section pointers are null until openSections has run, and they own nothing: the layouts hand
// the sections to their parent widgets, which delete them.
class SyncSettingsSectionsTest : public PairingScreenTest {
protected:
    // Both sections as the settings list shows them, in a column of its width.
    void openSections()
    {
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 16, 24, 16);
        column->setSpacing(16);
        // Made without a parent; column->addWidget below places it under the page. The fixed width
        // keeps line breaks, and with them the grabbed pictures, the same from run to run.
        auto* holder = new QWidget;
        holder->setFixedWidth(560);
        auto* inner = new QVBoxLayout(holder);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(16);
        mode = new SyncModeSection(container.get());
        behavior = new SyncBehaviorSection(container.get());
        inner->addWidget(mode);
        inner->addWidget(new ui::Divider);
        inner->addWidget(behavior);
        column->addWidget(holder);
        column->addStretch(1);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return mode->isVisible() && behavior->isVisible(); }));
    }

    // The spy is connected before the action runs, so a signal sent while the action is still on
    // the stack counts too. Signals come as SIGNAL() strings, which lets one helper serve both
    // section classes. On a timeout the expectation fails, but the test goes on.
    void runToEnd(QObject* sender, const char* signal, const std::function<void()>& action)
    {
        QSignalSpy done(sender, signal);
        action();
        EXPECT_TRUE(waitUntil([&] { return done.count() > 0; }, 10s));
    }

    // Needs a configuration that allows cloud sync: without it segment() returns nullptr and the
    // click would dereference it.
    void switchTo(SyncMode target)
    {
        runToEnd(mode, SIGNAL(actionFinished()), [&] { mode->segment(target)->click(); });
    }

    SyncModeSection* mode = nullptr;
    SyncBehaviorSection* behavior = nullptr;
};

// Goes from peer to peer to cloud and back, checking after each switch that the preference, the
// provider, the scheduler, the engine and the visible texts agree.
TEST_F(SyncSettingsSectionsTest, SwitchingToCosRunsTheSchedulerAndLetsTheEngineGoAndBack)
{
    openSections();
    EXPECT_EQ(mode->shownMode(), SyncMode::p2p);
    EXPECT_TRUE(mode->segment(SyncMode::p2p)->isChecked());
    EXPECT_FALSE(mode->segment(SyncMode::cos)->isChecked());
    EXPECT_EQ(mode->statusLine()->text(), QStringLiteral("当前：P2P 设备直连，需配对后同步。"));
    EXPECT_EQ(mode->openButton()->text(), QStringLiteral("打开配对/同步设置"));
    grabToPng(root.get(), QStringLiteral("sync_sections_p2p_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("sync_sections_p2p_dark"));
    applyPalette(AppPalette::light());
    // Start-up has read the preferences long before anyone can switch.
    await(container->readAsync(sharedPrefsProvider));
    // Held across both switches, so isActive() is asked of the same scheduler: true after the
    // switch to COS, false after the way back.
    std::shared_ptr<CosAutoSyncScheduler> scheduler = container->read(cosAutoSyncSchedulerProvider);

    switchTo(SyncMode::cos);
    EXPECT_EQ(prefs->getString(syncModeKey()).value_or(QString()), QStringLiteral("cos"));
    EXPECT_EQ(container->read(syncModeProvider), SyncMode::cos);
    EXPECT_TRUE(scheduler->isActive());
    // The engine leaves the signalling server; nothing starts it.
    EXPECT_EQ(engine->releases, 1);
    EXPECT_EQ(engine->starts, 0);
    EXPECT_EQ(toastText(), QStringLiteral("已切换到 COS，P2P 直连已关闭"));
    EXPECT_TRUE(mode->segment(SyncMode::cos)->isChecked());
    EXPECT_FALSE(mode->segment(SyncMode::p2p)->isChecked());
    EXPECT_EQ(mode->statusLine()->text(),
        QStringLiteral("当前：COS 云同步。对话每 5 轮自动备份到云端，也可手动上传。"));
    EXPECT_EQ(mode->openButton()->text(), QStringLiteral("打开云同步设置"));
    grabToPng(root.get(), QStringLiteral("sync_sections_cos_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("sync_sections_cos_dark"));
    applyPalette(AppPalette::light());

    // The chosen segment again changes nothing.
    mode->segment(SyncMode::cos)->click();
    // There is no finishing signal to wait for when nothing is meant to happen, so a short pump
    // gives a wrongly started switch time to show up in the release count.
    pumpEvents(50ms);
    EXPECT_TRUE(mode->segment(SyncMode::cos)->isChecked());
    EXPECT_EQ(engine->releases, 1);

    // The way back starts the engine once and releases nothing more: starts goes from 0 to 1 while
    // releases stays at 1.
    switchTo(SyncMode::p2p);
    EXPECT_EQ(prefs->getString(syncModeKey()).value_or(QString()), QStringLiteral("p2p"));
    EXPECT_EQ(container->read(syncModeProvider), SyncMode::p2p);
    EXPECT_FALSE(scheduler->isActive());
    EXPECT_EQ(engine->starts, 1);
    EXPECT_EQ(engine->releases, 1);
    EXPECT_EQ(toastText(), QStringLiteral("已切换到 P2P 直连"));
}

TEST_F(SyncSettingsSectionsTest, WithoutCloudSyncThereIsNoSwitchAndOnlyThePeerToPeerTexts)
{
    // Set before the sections are built, together with a mode of cos, to show that the compliance
    // setting overrules the mode held in the provider: the section still shows p2p.
    compliance.cloudSyncAllowed = false;
    container->setState(syncModeProvider, SyncMode::cos);
    openSections();
    EXPECT_EQ(mode->segment(SyncMode::p2p), nullptr);
    EXPECT_EQ(mode->segment(SyncMode::cos), nullptr);
    EXPECT_TRUE(mode->findChildren<ui::Chip*>().isEmpty());
    EXPECT_EQ(mode->shownMode(), SyncMode::p2p);
    EXPECT_EQ(mode->statusLine()->text(), QStringLiteral("当前：P2P 设备直连，需配对后同步。"));
    EXPECT_EQ(mode->openButton()->text(), QStringLiteral("打开配对/同步设置"));
    EXPECT_EQ(behavior->noteText(), QStringLiteral("同步时按此行为自动执行，不再每次询问。"));
    mode->openButton()->click();
    // Read straight after the click without waiting, so the page has to be pushed within the click
    // itself.
    auto* opened = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->header()->title(), QStringLiteral("设备配对与同步"));
}

TEST_F(SyncSettingsSectionsTest, TheOpenButtonPushesThePageOfTheShownMode)
{
    openSections();
    mode->openButton()->click();
    auto* opened = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->header()->title(), QStringLiteral("设备配对与同步"));
    EXPECT_NE(opened->content()->findChild<PairingPanel*>(), nullptr);
    pumpEvents(50ms);
    grabToPng(root.get(), QStringLiteral("sync_mode_pairing_page_light"));
    // The first page has to be gone before the second half, or top() could return it again and the
    // later checks would look at the wrong page.
    opened->goBack();
    ASSERT_TRUE(waitUntil([&] { return ui::ModalLayer::top() == nullptr; }));

    container->setState(syncModeProvider, SyncMode::cos);
    // The maker is static and outlives this test, so it is cleared right after the click that uses
    // it. The object name proves that the page's content is the very widget the maker returned.
    SyncModeSection::setCloudPageMaker([](di::ProviderContainer*) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("CloudPanelFromMaker"));
        return page;
    });
    mode->openButton()->click();
    SyncModeSection::setCloudPageMaker({});
    opened = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->header()->title(), QStringLiteral("云同步"));
    EXPECT_EQ(opened->content()->objectName(), QStringLiteral("CloudPanelFromMaker"));
}

// Three rounds: cancel with an empty log, cancel with one entry, confirm with one entry. Only the
// last may change the log or show a toast.
TEST_F(SyncSettingsSectionsTest, ClearingTheDeletionLogAsksEvenWhenItIsEmpty)
{
    openSections();
    ASSERT_TRUE(
        waitUntil([&] { return mode->clearButton()->text() == QStringLiteral("清空本地杀手文件（0 条）"); }));
    // The dialog is answered inside the action because the section reports its end only after the
    // answer. A failed ASSERT in the lambda leaves the lambda alone; runToEnd then waits out its
    // ten seconds and fails as well.
    runToEnd(mode, SIGNAL(actionFinished()), [&] {
        mode->clearButton()->click();
        ui::ConfirmDialog* ask = openConfirm();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->title(), QStringLiteral("清空本地杀手文件"));
        ask->cancelButton()->click();
    });
    EXPECT_EQ(toastText(), QString());

    // Written to the log directly, not through the section, so the label's step from 0 to 1 shows
    // that it follows the log.
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-1")));
    ASSERT_TRUE(
        waitUntil([&] { return mode->clearButton()->text() == QStringLiteral("清空本地杀手文件（1 条）"); }));
    runToEnd(mode, SIGNAL(actionFinished()), [&] {
        mode->clearButton()->click();
        ui::ConfirmDialog* ask = openConfirm();
        ASSERT_TRUE(ask);
        ask->cancelButton()->click();
    });
    // Cancelling also ends in actionFinished, so the signal alone doesn't tell the outcome; the
    // surviving entry and the missing toast do.
    EXPECT_EQ(deletionLog.current().size(), 1);
    EXPECT_EQ(toastText(), QString());

    runToEnd(mode, SIGNAL(actionFinished()), [&] {
        mode->clearButton()->click();
        ui::ConfirmDialog* ask = openConfirm();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->confirmButton()->text(), QStringLiteral("确认清空"));
        ask->confirmButton()->click();
    });
    EXPECT_EQ(deletionLog.current().size(), 0);
    EXPECT_EQ(toastText(), QStringLiteral("本地杀手文件已清空"));
    EXPECT_TRUE(
        waitUntil([&] { return mode->clearButton()->text() == QStringLiteral("清空本地杀手文件（0 条）"); }));
}

TEST_F(SyncSettingsSectionsTest, EachBehaviourIsStoredAndToldAlsoWhenChosenAgain)
{
    openSections();
    EXPECT_EQ(behavior->noteText(),
        QStringLiteral("同步时按此行为自动执行，不再每次询问。两个同步方案（P2P/COS）共用此设置。"));
    EXPECT_TRUE(behavior->option(SyncPolicy::merge)->isChosen());
    // The section starts on merge, so the first four choices are real changes and the fifth picks
    // what is already chosen. It must still be stored and announced.
    for (const SyncPolicy policy : { SyncPolicy::localWins, SyncPolicy::none, SyncPolicy::remoteWins,
             SyncPolicy::merge, SyncPolicy::merge }) {
        // The second merge produces the same text as the first, so an old toast left standing
        // would let that pass succeed without a new one.
        AppToast::dismissCurrent();
        runToEnd(behavior, SIGNAL(choiceFinished()), [&] {
            QWidget* option = behavior->option(policy);
            // The option is pressed and released at one point inside it, which goes through its
            // mouse handling instead of a click() call.
            const QPointF middle(option->width() / 2.0, option->height() / 2.0);
            mouse(option, QEvent::MouseButtonPress, middle);
            mouse(option, QEvent::MouseButtonRelease, middle);
        });
        EXPECT_EQ(prefs->getString(QString::fromLatin1(kSyncBehaviorKey)).value_or(QString()),
            syncPolicyName(policy));
        EXPECT_EQ(container->read(syncBehaviorProvider), policy);
        EXPECT_EQ(toastText(),
            QStringLiteral("默认同步行为已设为「") + syncPolicyLabel(policy) + QStringLiteral("」"));
        // Checks all options, not just the new one, so a former choice that stays marked is
        // caught.
        for (const SyncPolicy other : kAllSyncPolicies)
            EXPECT_EQ(behavior->option(other)->isChosen(), other == policy);
    }
    // Only the two overwrites carry the loss tag and their warning.
    for (const SyncPolicy policy : kAllSyncPolicies) {
        const bool loses = policy == SyncPolicy::localWins || policy == SyncPolicy::remoteWins;
        EXPECT_EQ(
            behavior->option(policy)->findChild<ui::Label*>(QStringLiteral("DataLossTag")) != nullptr, loses);
        EXPECT_EQ(behavior->option(policy)->findChild<ui::Label*>(QStringLiteral("OverwriteHint")) != nullptr,
            loses);
    }
}

} // namespace
