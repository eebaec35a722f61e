/*
 * Drives the pairing panel mostly through its own controls and reads back what it shows: state
 * cards, code entry, consent, the device list, toasts and stored data. A test that pairs calls
 * startServer(), then openPanel(), and then either lets a second device type this side's code
 * through meetWithThisSideShowingTheCode() or types the other device's code here. Tests about
 * paired devices seed them before the panel opens and feed peer states through the fixture's
 * engine, by publishing to its live stream or by scripting a run. Work ends asynchronously, so
 * checks wait on a condition or a signal count before they read results.
 */
#include "pairing_screen_fixture.h"

#include "features/sync/application/sync_run_watch.h"
#include "features/sync/ui/device_status_row.h"
#include "features/sync/ui/paired_devices_section.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/pairing_state_view.h"
#include "support/real_double_click.h"
#include "support/text_fit.h"
#include "sync/merge_confirmation.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy.h"
#include "sync/sync_refusal.h"
#include "sync/transport/peer_transport.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"
#include "ui/greyscale_effect.h"
#include "ui/label.h"
#include "ui/modal_layer.h"
#include "ui/text_field.h"
#include "ui/tinted_box.h"

#include <QHBoxLayout>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

// Adds one open panel and shortcuts for reading it to the shared pairing fixture. The helpers
// below openPanel() dereference the panel member or the first pairing service, so a test must open
// the panel before it uses them.
class PairingPanelTest : public PairingScreenTest {
protected:
    // The panel as the desktop shell shows it: in the middle pane beside the rest.
    PairingPanel* openPanel()
    {
        // The layout is installed on the page, so the panel and the divider become children of the
        // page and are deleted with it. The trailing stretch takes the remaining width, which
        // keeps the panel at the left at its fixed 400 px.
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        panel = new PairingPanel(container.get());
        panel->setFixedWidth(400);
        row->addWidget(panel);
        row->addWidget(new ui::Divider(Qt::Vertical));
        row->addStretch(1);
        page->show();
        // Waits for the one pairing service as well as for visibility, because later steps
        // subscribe through services.front(). EXPECT is used since the ASSERT macros return
        // without a value and cannot stand in a function that returns a pointer.
        EXPECT_TRUE(waitUntil([&] { return services.size() == 1 && panel->isVisible(); }));
        return panel;
    }

    // Gives null when the panel is in another state, so it serves both as a test of the state and
    // as access to its fields. The pointer leads into the state held by the panel: copy what is
    // needed before anything can move the panel on.
    template <class S> const S* shown() const { return std::get_if<S>(&panel->state()); }

    bool waitShown(const QString& name) const
    {
        // States are compared by name, so callers can wait for one without naming its type, and
        // the name doubles as readable output when a check fails.
        return waitLong([&] { return pairingStateName(panel->state()) == name; });
    }

    QStringList texts(QWidget* root) const
    {
        // Collects the labels below the given widget, at whatever depth. Hidden labels are
        // included, because findChildren() does not look at visibility; where it matters that a
        // text can be seen, the label's isVisible() has to be checked too. The parameter hides the
        // fixture's own root here.
        QStringList out;
        for (auto* label : root->findChildren<ui::Label*>())
            out << label->text();
        return out;
    }

    // Looks the button up in the card currently shown. A text the card does not offer gives null,
    // which tests use to check that a control is there; after a state change the lookup has to be
    // repeated.
    ui::Button* stateButton(const QString& text) const { return panel->stateView()->button(text); }

    // This side shows a code; the other device types it in; both see each other.
    void meetWithThisSideShowingTheCode(bool grabCode = false)
    {
        // The code is shown once when made and again once it is registered; the other side
        // dials only then.
        auto stream = services.front()->states();
        // Declared before the context object, so that on return the context goes first and its
        // connection is cut while this list still exists.
        QStringList seen;
        QObject context;
        // One change signal may stand for several queued states, so the stream is drained until it
        // is empty. Taking a single state per signal could leave the last one unread.
        QObject::connect(stream.get(), &peer_rtc::EventStreamBase::changed, &context, [&] {
            while (stream->hasNext())
                seen << pairingStateName(stream->takeNext());
        });
        // Clicked only after the stream is connected, otherwise the first states of the run could
        // pass unrecorded.
        stateButton(QStringLiteral("生成配对码"))->click();
        // A first PairingCodeGenerated alone is not enough. With seen = [CodeGenerated] the first
        // part fails, with [CodeGenerated, Working] the second fails, and with [CodeGenerated,
        // Working, CodeGenerated] both hold. The check for PairingWorking also guards last(),
        // which must not be called on an empty list. The third part makes sure the panel itself
        // has caught up with the service.
        ASSERT_TRUE(waitLong([&] {
            return seen.contains(QStringLiteral("PairingWorking"))
                && seen.last() == QStringLiteral("PairingCodeGenerated") && shown<PairingCodeGenerated>();
        })) << seen.join('|').toStdString();
        // Copied out of the state, since the panel leaves this state as soon as the other device
        // uses the code.
        const QString code = shown<PairingCodeGenerated>()->code;
        auto* shownCode = panel->findChild<ui::Label*>(QStringLiteral("PairingCode"));
        ASSERT_NE(shownCode, nullptr);
        EXPECT_EQ(shownCode->text(), code);
        EXPECT_TRUE(texts(panel).contains(QStringLiteral("把此配对码告诉对方：")));
        if (grabCode) {
            grabToPng(root.get(), QStringLiteral("pairing_panel_code_light"));
            applyPalette(AppPalette::dark());
            grabToPng(root.get(), QStringLiteral("pairing_panel_code_dark"));
            applyPalette(AppPalette::light());
        }
        // The other device enters the code directly on its service, without a panel of its own.
        // Both sides are then waited for, so on success a caller finds two confirmation cards open
        // and can let either side act first.
        await(otherDevice().service->enterCode(code));
        ASSERT_TRUE(waitShown(QStringLiteral("PairingAwaitingPeerConfirm")));
        ASSERT_TRUE(
            otherDevice().waitFor([&] { return otherDevice().current<PairingAwaitingPeerConfirm>(); }));
    }

    // Null until openPanel() has run; the page owns the widget through the layout.
    PairingPanel* panel = nullptr;
};

// Walks a complete pairing in which the other device confirms first, and checks the card at each
// stage, the stored device in the list and the count of syncs. Only this user's own confirmation
// may complete the pairing here, so the earlier confirmation from the other side must leave the
// card waiting.
TEST_F(PairingPanelTest, TheOtherSideConfirmsFirstThenThisUserPairsAndOneSyncStarts)
{
    startServer();
    openPanel();
    EXPECT_TRUE(stateButton(QStringLiteral("生成配对码")));
    EXPECT_EQ(panel->devicesSection()->listNote(),
        QStringLiteral("尚未配对任何设备。生成配对码给对方，或在下方输入对方的配对码。"));
    meetWithThisSideShowingTheCode(true);
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("Laptop")));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("设备 ID: dev-other")));

    // Both confirmation cards show the same six digits for the users to compare, above
    // "确认配对".
    const QString code = shown<PairingAwaitingPeerConfirm>()->comparisonCode;
    // The length is asserted first because the expected text is cut from it: a code of 123456
    // reads as "核对码：123 456，请确认两台设备显示相同", with left(3) giving 123 and mid(3) giving 456.
    ASSERT_EQ(code.size(), 6);
    const QString expected = QStringLiteral("核对码：") + code.left(3) + QLatin1Char(' ') + code.mid(3)
        + QStringLiteral("，请确认两台设备显示相同");
    auto* shownHere = panel->findChild<ui::Label*>(QStringLiteral("ComparisonCode"));
    ASSERT_NE(shownHere, nullptr);
    EXPECT_EQ(shownHere->text(), expected);
    // A bare state view built from the other service's state stands in for that device's screen.
    // Comparing its label with the same expected text proves that both users see the same digits,
    // not merely that each sees six.
    PairingStateView otherCard(otherDevice().service->state());
    auto* shownThere = otherCard.findChild<ui::Label*>(QStringLiteral("ComparisonCode"));
    ASSERT_NE(shownThere, nullptr);
    EXPECT_EQ(shownThere->text(), expected);
    // Both positions are mapped into the panel's coordinates, because y() alone is relative to
    // each widget's own parent and the two could not be compared.
    EXPECT_LT(shownHere->mapTo(panel, QPoint()).y(),
        stateButton(QStringLiteral("确认配对"))->mapTo(panel, QPoint()).y());
    grabToPng(root.get(), QStringLiteral("pairing_panel_comparison_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_comparison_dark"));
    applyPalette(AppPalette::light());
    // A narrow window: the panel takes the whole 700 px.
    root->resize(700, 720);
    // Sized from the outside in: the page layer takes the root's new rectangle and the page takes
    // the layer's. In another order a widget would copy the old size. The same steps bring
    // everything back to 1280 px further down.
    pageLayer->setGeometry(root->rect());
    page->setGeometry(pageLayer->rect());
    panel->setFixedWidth(700);
    pumpEvents(50ms);
    // visibleRegion() leaves out what parents clip away, so this catches a label that counts as
    // visible but has been pushed out of view.
    EXPECT_FALSE(shownHere->visibleRegion().isEmpty());
    grabToPng(root.get(), QStringLiteral("pairing_panel_comparison_700_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_comparison_700_dark"));
    applyPalette(AppPalette::light());
    root->resize(1280, 720);
    pageLayer->setGeometry(root->rect());
    page->setGeometry(pageLayer->rect());
    panel->setFixedWidth(400);
    pumpEvents(50ms);

    await(otherDevice().service->confirm());
    // The state's type does not change when the other side confirms, only its confirmedThere flag
    // does, so waiting for the state name would succeed too early. The null check covers the panel
    // having moved to another state in the meantime.
    ASSERT_TRUE(waitLong([&] {
        const auto* awaiting = shown<PairingAwaitingPeerConfirm>();
        return awaiting && awaiting->confirmedThere;
    }));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("对方已确认，请确认配对")));
    grabToPng(root.get(), QStringLiteral("pairing_panel_peer_confirmed_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_peer_confirmed_dark"));
    applyPalette(AppPalette::light());

    stateButton(QStringLiteral("确认配对"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingPaired")));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("配对成功")));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("已配对设备: Laptop")));
    // The list is read again and shows the new device; one sync starts.
    ASSERT_TRUE(waitLong([&] { return panel->devicesSection()->rows().size() == 1; }));
    EXPECT_EQ(panel->devicesSection()->rows().first()->device().deviceName, QStringLiteral("Laptop"));
    // Pairing alone gives the new device no sync state. The row starts at "未连接" even though a sync
    // has been asked for, because the fixture's engine has published nothing about this device.
    EXPECT_EQ(panel->devicesSection()->rows().first()->statusText(), QStringLiteral("未连接"));
    EXPECT_TRUE(waitUntil([&] { return engine->syncs == 1; }));
    ASSERT_TRUE(otherDevice().waitFor([&] { return otherDevice().current<PairingPaired>(); }));
    grabToPng(root.get(), QStringLiteral("pairing_panel_paired_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_paired_dark"));
    applyPalette(AppPalette::light());

    // Further states in the same run start nothing; a new pairing after a reset would.
    pumpEvents(100ms);
    EXPECT_EQ(engine->syncs, 1);
    stateButton(QStringLiteral("重新配对"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingIdle")));
    EXPECT_EQ(engine->syncs, 1);
}

// The mirror of the case above: this user confirms first and then calls it off while the other
// side has not answered. Each side must get the wording that fits its role, and neither may keep
// anything of the attempt.
TEST_F(PairingPanelTest, ConfirmingHereFirstWaitsAndCancelEndsItOnBothSides)
{
    startServer();
    openPanel();
    meetWithThisSideShowingTheCode();
    stateButton(QStringLiteral("确认配对"))->click();
    ASSERT_TRUE(waitLong([&] {
        const auto* awaiting = shown<PairingAwaitingPeerConfirm>();
        return awaiting && awaiting->confirmedHere;
    }));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("已确认，等待对方确认…")));
    // Once confirmed, the card may offer nothing but the way out: a remaining "确认配对" or "拒绝" would
    // make a second button.
    ASSERT_EQ(panel->stateView()->buttons().size(), 1);
    EXPECT_EQ(panel->stateView()->buttons().first()->text(), QStringLiteral("取消"));
    grabToPng(root.get(), QStringLiteral("pairing_panel_waiting_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_waiting_dark"));
    applyPalette(AppPalette::light());

    // A cancel reads as one on both sides, not as a refusal.
    stateButton(QStringLiteral("取消"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingRejected")));
    EXPECT_EQ(shown<PairingRejected>()->reason, QStringLiteral("已取消配对"));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("已取消配对")));
    ASSERT_TRUE(otherDevice().waitFor([&] { return otherDevice().current<PairingRejected>(); }));
    EXPECT_EQ(otherDevice().current<PairingRejected>()->reason, QStringLiteral("对方已取消配对"));
    // Three widths in two palettes give six grabs, named for example pairing_cancelled_640_dark.
    // No text in the whole window may be clipped in any of them, and the palette is put back to
    // light after each width so that the next one starts alike.
    for (const int width : { 1280, 700, 640 }) {
        root->resize(width, 720);
        pumpEvents(20ms);
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                << clippedTexts(root.get()).join('\n').toStdString();
            grabToPng(root.get(),
                QStringLiteral("pairing_cancelled_%1_%2")
                    .arg(width)
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        applyPalette(AppPalette::light());
    }
    root->resize(1280, 720);
    // Nothing is stored on either side, and no sync starts.
    EXPECT_TRUE(await(SharedPrefsPairedDeviceStore(prefs).loadAll()).isEmpty());
    EXPECT_TRUE(otherDevice().paired().isEmpty());
    EXPECT_EQ(engine->syncs, 0);
}

// Each control of the card gives way, when pressed, to another in the same place: "确认配对" to
// "取消", "取消" to "重试", "重试" to "生成配对码". A double click does what one click does; the
// second press never reaches the control that took the first one's place.
TEST_F(PairingPanelTest, ADoubleClickOnACardsButtonDoesWhatOneClickDoes)
{
    startServer();
    openPanel();
    meetWithThisSideShowingTheCode();
    // These conditions ask for the state and for the button that belongs to it, because the next
    // press can only be aimed once the card has put its new control in place.
    auto confirmedHere = [&] {
        const auto* awaiting = shown<PairingAwaitingPeerConfirm>();
        return awaiting && awaiting->confirmedHere && stateButton(QStringLiteral("取消"));
    };
    auto rejected = [&] { return shown<PairingRejected>() && stateButton(QStringLiteral("重试")); };
    auto idle = [&] { return shown<PairingIdle>() && stateButton(QStringLiteral("生成配对码")); };
    struct Case {
        const char* pressed;
        std::function<bool()> oneClickShows;
    };
    const Case cases[] = {
        { "确认配对", confirmedHere },
        { "取消", rejected },
        { "重试", idle },
    };
    // The order of the cases matters: each starts on the card the one before it left. "确认配对" leads
    // to the waiting card with "取消", that leads to the rejected card with "重试", and that leads
    // back to idle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        ui::Button* button = stateButton(QString::fromUtf8(c.pressed));
        ASSERT_NE(button, nullptr);
        // Near the left end, where the replacing control (left-aligned, or as wide) stands too.
        realDoubleClick(
            button, QPoint(24, button->height() / 2), [&] { ASSERT_TRUE(waitLong(c.oneClickShows)); });
        // Leaves time for an unwanted second action to show its effect. The same condition is then
        // asked again: had the second press on "确认配对" landed on "取消", confirmedHere would no
        // longer hold.
        pumpEvents(300ms);
        EXPECT_TRUE(c.oneClickShows()) << pairingStateName(panel->state()).toStdString();
        if (QString::fromUtf8(c.pressed) == QStringLiteral("确认配对")) {
            // The other side still waits for its own user: nothing was called off.
            EXPECT_TRUE(otherDevice().current<PairingAwaitingPeerConfirm>());
            for (int width : { 1280, 700 }) {
                root->resize(width, 720);
                pumpEvents(20ms);
                for (bool dark : { false, true }) {
                    applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                    grabToPng(root.get(),
                        QStringLiteral("pairing_card_confirmed_%1_%2")
                            .arg(width)
                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
                }
                applyPalette(AppPalette::light());
            }
            root->resize(1280, 720);
            pumpEvents(20ms);
        }
    }
    EXPECT_TRUE(await(SharedPrefsPairedDeviceStore(prefs).loadAll()).isEmpty());
}

// The opposite direction to the helper: here the other device shows the code and this side types
// it. Blanks around the code must be ignored, the button must show the join while it runs, and a
// refusal by the other user must lead back to idle through "重试".
TEST_F(PairingPanelTest, ATypedCodeWithSpacesJoinsAndTheOtherSidesRejectShowsWithRetry)
{
    startServer();
    openPanel();
    await(otherDevice().service->generateCode());
    const auto* code = otherDevice().current<PairingCodeGenerated>();
    ASSERT_NE(code, nullptr) << otherDevice().reasons().join('|').toStdString();
    // For a code of 123456 the field holds two blanks, the digits and one blank. Blanks inside the
    // code are a different matter and are refused, as a later test checks.
    panel->codeField()->setText(QStringLiteral("  ") + code->code + QStringLiteral(" "));
    QSignalSpy joined(panel, &PairingPanel::joinFinished);
    panel->joinButton()->click();
    // Read straight after the click with no events pumped between, so the button must be locked
    // within the click itself. Otherwise a quick second click could start another join.
    EXPECT_TRUE(panel->isJoining());
    EXPECT_EQ(panel->joinButton()->text(), QStringLiteral("正在连接…"));
    EXPECT_FALSE(panel->joinButton()->isEnabled());
    // The join ends where the attempt reaches the card.
    ASSERT_TRUE(waitLong([&] { return joined.count() == 1; }));
    EXPECT_EQ(panel->joinButton()->text(), QStringLiteral("输入配对码并连接"));
    EXPECT_TRUE(panel->joinButton()->isEnabled());
    ASSERT_NE(shown<PairingAwaitingPeerConfirm>(), nullptr) << pairingStateName(panel->state()).toStdString();
    EXPECT_EQ(shown<PairingAwaitingPeerConfirm>()->peer.deviceName, QStringLiteral("Laptop"));

    // The other device may reach its card later than this one, and it has to be there before its
    // user can reject, so its state is waited for separately.
    ASSERT_TRUE(otherDevice().waitFor([&] { return otherDevice().current<PairingAwaitingPeerConfirm>(); }));
    otherDevice().service->reject();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingRejected")));
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("用户拒绝配对")));
    ui::Button* retry = stateButton(QStringLiteral("重试"));
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingIdle")));
    EXPECT_EQ(engine->syncs, 0);
}

// While a join connects its button says so and takes no click, until the attempt reaches the
// card or ends; an attempt that ended leaves the code field empty.
TEST_F(PairingPanelTest, AJoinShowsItIsWorkingUntilTheCardAndAnEndedAttemptClearsTheCode)
{
    startServer();
    openPanel();
    struct Case {
        const char* name;
        std::function<void()> end;
        QString shownAfter;
    };
    // Both cases run on the same panel and the same two services. The second therefore starts from
    // the rejected state that the first leaves behind, which also shows that a new join needs no
    // reset in between.
    const Case cases[] = {
        { "the other side rejects", [this] { otherDevice().service->reject(); },
            QStringLiteral("PairingRejected") },
        { "both confirm",
            [this] {
                await(otherDevice().service->confirm());
                stateButton(QStringLiteral("确认配对"))->click();
            },
            QStringLiteral("PairingPaired") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(otherDevice().service->generateCode());
        const auto* shownThere = otherDevice().current<PairingCodeGenerated>();
        ASSERT_NE(shownThere, nullptr) << otherDevice().reasons().join('|').toStdString();
        // Taken by value, because the pointer leads into the other service's state and that state
        // is replaced once the join reaches it.
        const QString code = shownThere->code;
        panel->codeField()->setText(code);

        // What the button looked like as each state arrived, seen after the panel took it.
        struct Seen {
            QString state;
            bool joining;
            bool enabled;
            QString text;
        };
        QList<Seen> seen;
        auto watch = services.front()->states();
        QObject context;
        // Records the button together with each state at the moment the state arrives. Looking
        // only after the wait would show the end result and miss a button that was unlocked for a
        // short while on the way.
        QObject::connect(watch.get(), &peer_rtc::EventStreamBase::changed, &context, [&] {
            while (watch->hasNext())
                seen.push_back({ pairingStateName(watch->takeNext()), panel->isJoining(),
                    panel->joinButton()->isEnabled(), panel->joinButton()->text() });
        });
        QSignalSpy joined(panel, &PairingPanel::joinFinished);
        QStringList endedIn;
        // Notes the state in which the join ended. The signal count alone would not tell whether
        // the button was released at the card or already while the connection was being made.
        QObject::connect(panel, &PairingPanel::joinFinished, &context,
            [&] { endedIn << pairingStateName(panel->state()); });
        panel->joinButton()->click();
        // Looked at all the way, not only as states arrive: the dial is under way well before
        // the other side answers.
        bool clickableBeforeTheCard = false;
        // The condition has a side effect: each poll before the card adds to the flag, so one
        // moment of an enabled button is enough to set it for good. The check for the card comes
        // first because the button is rightly enabled again from then on.
        ASSERT_TRUE(waitLong([&] {
            if (shown<PairingAwaitingPeerConfirm>())
                return true;
            clickableBeforeTheCard |= panel->joinButton()->isEnabled();
            return false;
        }));
        EXPECT_FALSE(clickableBeforeTheCard);
        EXPECT_EQ(endedIn, QStringList({ "PairingAwaitingPeerConfirm" }));
        pumpEvents(20ms);
        // Exactly three states are expected: two of PairingWorking, for which the button must be
        // locked, and then the card, by which it must be free again. The size is asserted first
        // because the lines below index into the list.
        ASSERT_EQ(seen.size(), 3);
        for (const Seen& s : seen.mid(0, 2)) {
            EXPECT_EQ(s.state, QStringLiteral("PairingWorking"));
            EXPECT_TRUE(s.joining);
            EXPECT_FALSE(s.enabled);
            EXPECT_EQ(s.text, QStringLiteral("正在连接…"));
        }
        EXPECT_EQ(seen[2].state, QStringLiteral("PairingAwaitingPeerConfirm"));
        EXPECT_FALSE(seen[2].joining);
        EXPECT_TRUE(seen[2].enabled);
        EXPECT_EQ(seen[2].text, QStringLiteral("输入配对码并连接"));
        EXPECT_EQ(joined.count(), 1);
        // On the card the code is still there; once the attempt ends it is gone.
        EXPECT_EQ(panel->codeField()->text(), code);

        ASSERT_TRUE(
            otherDevice().waitFor([&] { return otherDevice().current<PairingAwaitingPeerConfirm>(); }));
        c.end();
        ASSERT_TRUE(waitShown(c.shownAfter));
        // The field is emptied by the end of the attempt, whether it was rejected or paired, and
        // joinFinished must not be sent a second time for it.
        EXPECT_EQ(panel->codeField()->text(), QString());
        EXPECT_EQ(joined.count(), 1);
    }
}

// The confirmation card keeps the room of "对方已确认，请确认配对" from the start: when the
// other side confirms first, "确认配对" and "拒绝" stay exactly where the pointer is.
TEST_F(PairingPanelTest, TheCardsButtonsStayPutWhenTheOtherSideConfirms)
{
    startServer();
    openPanel();
    // One panel serves both widths. This works because the loop ends by rejecting and retrying:
    // meetWithThisSideShowingTheCode() needs "生成配对码", which the idle card offers.
    for (const int width : { 400, 700 }) {
        SCOPED_TRACE(width);
        panel->setFixedWidth(width);
        meetWithThisSideShowingTheCode();
        pumpEvents(50ms);
        // Gives the button's rectangle in panel coordinates, so a shift of any parent inside the
        // panel counts as well. A missing button gives an empty rectangle, and the assertion on
        // confirmBefore keeps two empty ones from passing as equal.
        auto where = [&](const QString& text) {
            ui::Button* button = stateButton(text);
            return button ? QRect(button->mapTo(panel, QPoint()), button->size()) : QRect();
        };
        const QRect confirmBefore = where(QStringLiteral("确认配对"));
        const QRect rejectBefore = where(QStringLiteral("拒绝"));
        ASSERT_FALSE(confirmBefore.isEmpty());
        // The note's line is there, empty to the eye.
        auto* hidden = panel->stateView()->findChild<ui::Label*>(QStringLiteral("PairingNote"));
        EXPECT_TRUE(hidden && !hidden->isVisible());

        await(otherDevice().service->confirm());
        ASSERT_TRUE(waitLong([&] {
            const auto* awaiting = shown<PairingAwaitingPeerConfirm>();
            return awaiting && awaiting->confirmedThere;
        }));
        pumpEvents(50ms);
        // Looked up afresh instead of reusing the earlier pointer, so the check does not depend on
        // whether the card kept its widgets when the state changed.
        auto* note = panel->stateView()->findChild<ui::Label*>(QStringLiteral("PairingNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QStringLiteral("对方已确认，请确认配对"));
        EXPECT_LT(note->mapTo(panel, QPoint()).y() + note->height(), where(QStringLiteral("确认配对")).top());
        EXPECT_EQ(where(QStringLiteral("确认配对")), confirmBefore);
        EXPECT_EQ(where(QStringLiteral("拒绝")), rejectBefore);

        stateButton(QStringLiteral("拒绝"))->click();
        ASSERT_TRUE(waitShown(QStringLiteral("PairingRejected")));
        stateButton(QStringLiteral("重试"))->click();
        ASSERT_TRUE(waitShown(QStringLiteral("PairingIdle")));
    }
}

// A code is checked on this side before any connection, so the test needs no server. The refusal
// must come at once, say what is expected, and leave the pairing service untouched.
TEST_F(PairingPanelTest, AnythingButSixDigitsIsRefusedBeforeAnythingIsSent)
{
    openPanel();
    // Length alone would let several of these through: "-12345", "+12345" and "12 456" are six
    // characters long, and a number parser accepts the first two. The full-width digits are six
    // characters that Unicode classes as decimal digits, so a test with QChar::isDigit() would
    // accept them too.
    for (const QString& typed : { QStringLiteral("12345"), QStringLiteral("1234567"),
             QStringLiteral("12a456"), QStringLiteral("-12345"), QStringLiteral("+12345"),
             QStringLiteral("12 456"), QStringLiteral("１２３４５６"), QString() }) {
        // Clears the toast of the previous input. The text is the same for all inputs, so an old
        // toast would hide that no new one was shown.
        AppToast::dismissCurrent();
        panel->codeField()->setText(typed);
        QSignalSpy joined(panel, &PairingPanel::joinFinished);
        panel->joinButton()->click();
        // Counted right after the click without waiting: joinFinished is sent within the click
        // even for a refused code, so whoever waits for the end of a join is not left waiting.
        ASSERT_EQ(joined.count(), 1) << typed.toStdString();
        EXPECT_EQ(toastText(), QStringLiteral("请输入 6 位数字配对码")) << typed.toStdString();
        ASSERT_TRUE(AppToast::current());
        EXPECT_TRUE(AppToast::current()->isError()) << "a refused code looks like an error";
        EXPECT_FALSE(panel->isJoining());
    }
    pumpEvents(100ms);
    // The service was never asked: it is idle and announced nothing.
    EXPECT_TRUE(std::holds_alternative<PairingIdle>(services.front()->state()));
    EXPECT_TRUE(std::holds_alternative<PairingIdle>(panel->state()));
}

// With consent required per recipient, the controls are disabled and grey and a single target
// takes the press instead. Granting consent there must undo all three: the disabling, the effect
// and the target.
TEST_F(PairingPanelTest, WithoutConsentTheControlsAreGreyAndOneTargetAsksForIt)
{
    compliance.perRecipientConsent = true;
    openPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->consentTarget()->isEnabled(); }));
    EXPECT_FALSE(panel->isPairingAllowed());
    EXPECT_FALSE(panel->controls()->isEnabled());
    EXPECT_FALSE(panel->codeField()->isEnabled());
    EXPECT_NE(qobject_cast<ui::GreyscaleEffect*>(panel->controls()->graphicsEffect()), nullptr);
    EXPECT_TRUE(panel->consentTarget()->isVisible());
    EXPECT_EQ(panel->consentTarget()->accessibleName(), QStringLiteral("授权后使用设备配对和同步"));
    // The target has the same geometry as the box two levels above the controls, so a press on a
    // disabled control lands on the question about consent and is not lost.
    EXPECT_EQ(
        panel->consentTarget()->geometry(), panel->controls()->parentWidget()->parentWidget()->geometry());
    grabToPng(root.get(), QStringLiteral("pairing_panel_no_consent_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("pairing_panel_no_consent_dark"));
    applyPalette(AppPalette::light());

    panel->consentTarget()->click();
    ui::ConfirmDialog* ask = openConfirm();
    ASSERT_TRUE(ask);
    // A second tap while the question is open does nothing.
    EXPECT_FALSE(panel->consentTarget()->isEnabled());
    ask->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->isPairingAllowed(); }));
    EXPECT_TRUE(panel->controls()->isEnabled());
    EXPECT_EQ(panel->controls()->graphicsEffect(), nullptr);
    EXPECT_FALSE(panel->consentTarget()->isVisible());
}

// Covers a sync that is refused for want of consent and the same call after consent was given. The
// first must not reach the engine at all, which engine->syncs staying 0 shows.
TEST_F(PairingPanelTest, ManualSyncAsksForConsentFirstAndThenStartsTheEngine)
{
    compliance.perRecipientConsent = true;
    openPanel();
    QSignalSpy done(panel->devicesSection(), &PairedDevicesSection::actionFinished);
    // Compares with the count from before the call, so the helper can be used repeatedly on one
    // spy. A refused sync also ends with actionFinished, and without that the first use would
    // never get past the wait.
    auto sync = [&] {
        const int before = done.count();
        panel->devicesSection()->syncNow();
        EXPECT_TRUE(waitUntil([&] { return done.count() > before; }));
    };
    sync();
    EXPECT_EQ(
        toastText(), QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 配对设备和 WebRTC 服务。"));
    EXPECT_EQ(engine->syncs, 0);

    // Consent is written straight to the preferences while the panel is open, so the next sync has
    // to read it anew.
    await(DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, true));
    engine->run = { PeerSyncState::connecting(QStringLiteral("dev-laptop")),
        PeerSyncState::exchanging(QStringLiteral("dev-laptop")),
        PeerSyncState::synced(QStringLiteral("dev-laptop")) };
    sync();
    EXPECT_EQ(engine->syncs, 1);
    EXPECT_EQ(toastText(), QStringLiteral("已发起同步，稍候查看下方状态"));
}

// What "立即同步" says follows what the run came to: it says a sync began only once a device
// syncs; a run in which none did says why, as the device's row does, and the row's status says
// the same as its note.
TEST_F(PairingPanelTest, ManualSyncSaysWhatTheRunCameTo)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
    const QString laptop = QStringLiteral("dev-laptop-0001");
    const QString phone = QStringLiteral("dev-phone-0002");
    seedDevices({ { laptop, QStringLiteral("Laptop"), at }, { phone, QStringLiteral("Phone"), at } });
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 2; }));
    const QString started = QStringLiteral("已发起同步，稍候查看下方状态");
    struct Case {
        const char* name;
        QList<PeerSyncState> run;
        QString toast;
        bool error;
        QString laptopStatus;
        QColor laptopColor;
        const char* grab;
    };
    // Read while the light palette is on. The loop puts that palette back after its grabs, which
    // is why the colours stored in the table still match in the later cases.
    const QColor secondary = ui::color(ui::ColorRole::textSecondary);
    const Case cases[] = {
        { "the other device has paused sync",
            { PeerSyncState::connecting(laptop),
                PeerSyncState::failed(laptop, PeerTransport::remotePausedText()) },
            PeerTransport::remotePausedText(), true, QStringLiteral("对方已暂停"), secondary, "peer_paused" },
        { "the other device is offline",
            { PeerSyncState::connecting(laptop),
                PeerSyncState::failed(laptop, PeerTransport::offlineText()) },
            PeerTransport::offlineText(), true, QStringLiteral("离线"), secondary, "peer_offline" },
        { "two devices, two reasons",
            { PeerSyncState::connecting(laptop),
                PeerSyncState::failed(laptop, PeerTransport::remotePausedText()),
                PeerSyncState::connecting(phone), PeerSyncState::failed(phone, SyncEngine::timeoutText()) },
            SyncRunWatch::seeRowsText(), true, QStringLiteral("对方已暂停"), secondary, nullptr },
        { "the other device syncs",
            { PeerSyncState::connecting(laptop), PeerSyncState::exchanging(laptop),
                PeerSyncState::synced(laptop, QStringLiteral("已合并对端快照：新增 1 条")) },
            started, false, QStringLiteral("已同步"), ui::successColor(), nullptr },
    };
    QSignalSpy done(section, &PairedDevicesSection::actionFinished);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the states of the previous case. Without it the row could still show the last
        // outcome, and a run that changed nothing might pass.
        engine->release();
        // The section follows the new engine's statuses on its next turn.
        pumpEvents(50ms);
        ASSERT_TRUE(
            waitUntil([&] { return section->rows().at(0)->statusText() == QStringLiteral("未连接"); }));
        AppToast::dismissCurrent();
        QStringList toasts;
        engine->run = c.run;
        // Notes the toast after each step of the scripted run. The final toast alone would not
        // show that "已发起同步" had appeared first and was then replaced by the reason.
        engine->afterEach = [&] { toasts << toastText(); };
        const int before = done.count();
        section->syncNowButton()->click();
        ASSERT_TRUE(waitUntil([&] { return done.count() > before; }));
        EXPECT_EQ(toastText(), c.toast);
        AppToast* toast = AppToast::current(root.get());
        EXPECT_EQ(toast && toast->isError(), c.error);
        if (c.toast != started) {
            EXPECT_FALSE(toasts.contains(started)) << toasts.join('|').toStdString();
        }
        DeviceStatusRow* row = section->rows().at(0);
        EXPECT_EQ(row->statusText(), c.laptopStatus);
        EXPECT_EQ(row->statusColor(), c.laptopColor);
        // Derives the expected note from the script. In the failing cases the second state is the
        // laptop's failure and its error is the note, also with two devices. In the last case the
        // second state is an exchange without an error, so the info of the final state is taken:
        // "已合并对端快照：新增 1 条".
        EXPECT_EQ(row->noteText(), c.run.at(1).error.value_or(c.run.last().info.value_or(QString())));
        if (!c.grab)
            continue;
        // What the user sees, in the shell's middle pane at three window widths.
        for (const int width : { 1280, 700, 640 }) {
            root->resize(width, 720);
            pumpEvents(20ms);
            for (const bool dark : { false, true }) {
                // The expected grey is asked for again under each palette, since the value stored
                // in the table belongs to the light one.
                applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                // Grey in either palette, never the colour of a failure.
                EXPECT_EQ(row->statusColor(), ui::color(ui::ColorRole::textSecondary));
                EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                    << clippedTexts(root.get()).join('\n').toStdString();
                grabToPng(root.get(),
                    QStringLiteral("pairing_sync_%1_%2_%3")
                        .arg(QString::fromUtf8(c.grab))
                        .arg(width)
                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
            applyPalette(AppPalette::light());
        }
        root->resize(1280, 720);
        pumpEvents(20ms);
    }
}

// Checks how peer states are matched to rows. Rows keep the order in which the devices were
// seeded, while the states are published in another order, so the match must go by device id. A
// published set replaces the previous one as a whole.
TEST_F(PairingPanelTest, DeviceRowsFollowTheStatusStream)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
    seedDevices({ { QStringLiteral("dev-aaaaaaaa-1111"), QStringLiteral("书房电脑"), at },
        { QStringLiteral("abcde"), QStringLiteral("Laptop"), at },
        { QStringLiteral("dev-cccccccc-3333"), QStringLiteral("Phone"), at },
        { QStringLiteral("dev-dddddddd-4444"), QStringLiteral("Tablet"), at },
        { QStringLiteral("dev-eeeeeeee-5555"), QStringLiteral("家里的电脑"), at },
        { QStringLiteral("dev-ffffffff-6666"), QStringLiteral("旧手机"), at } });
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 6; }));
    for (DeviceStatusRow* row : section->rows())
        EXPECT_EQ(row->statusText(), QStringLiteral("未连接"));

    engine->live->publish({ PeerSyncState::connecting(QStringLiteral("dev-cccccccc-3333")),
        PeerSyncState::synced(
            QStringLiteral("dev-aaaaaaaa-1111"), QStringLiteral("已合并对端快照：新增 3 条")),
        PeerSyncState::failed(QStringLiteral("abcde"), QStringLiteral("对方无响应（可能离线或网络不通）")),
        PeerSyncState { QStringLiteral("dev-dddddddd-4444"), PeerSyncStatus::offline, {}, {} },
        PeerSyncState::failed(QStringLiteral("dev-eeeeeeee-5555"), PeerTransport::remotePausedText()),
        PeerSyncState::failed(QStringLiteral("dev-ffffffff-6666"), PeerTransport::offlineText()) });
    struct Expected {
        QString label;
        QColor color;
        QString id;
        QString note;
    };
    const QList<Expected> expected {
        { QStringLiteral("已同步"), ui::successColor(), QStringLiteral("ID dev-aaaaaaaa-1111"),
            QStringLiteral("已合并对端快照：新增 3 条") },
        { QStringLiteral("连接失败"), ui::color(ui::ColorRole::danger), QStringLiteral("ID abcde"),
            QStringLiteral("对方无响应（可能离线或网络不通）") },
        { QStringLiteral("连接中…"), ui::color(ui::ColorRole::primary),
            QStringLiteral("ID dev-cccccccc-3333"), QString() },
        { QStringLiteral("离线"), ui::color(ui::ColorRole::textSecondary),
            QStringLiteral("ID dev-dddddddd-4444"), QString() },
        // A peer that is paused or away is not a failed connection: the status says what the note
        // says.
        { QStringLiteral("对方已暂停"), ui::color(ui::ColorRole::textSecondary),
            QStringLiteral("ID dev-eeeeeeee-5555"), PeerTransport::remotePausedText() },
        { QStringLiteral("离线"), ui::color(ui::ColorRole::textSecondary),
            QStringLiteral("ID dev-ffffffff-6666"), PeerTransport::offlineText() },
    };
    // Guards the at(i) calls below; the expected entries follow the order of the rows, not that of
    // the published states.
    ASSERT_EQ(section->rows().size(), 6);
    for (int i = 0; i < 6; ++i) {
        DeviceStatusRow* row = section->rows().at(i);
        EXPECT_EQ(row->statusText(), expected[i].label) << i;
        EXPECT_EQ(row->statusColor(), expected[i].color) << i;
        EXPECT_EQ(row->idText(), expected[i].id) << i;
        EXPECT_EQ(row->noteText(), expected[i].note) << i;
    }
    // Only one device is in this set. The first row was "已同步" a moment ago and must fall back to
    // "未连接", because a device missing from the latest set has no state. The rows are read without
    // a wait, so they must follow a publish at once.
    engine->live->publish(
        { PeerSyncState::exchanging(QStringLiteral("abcde"), QStringLiteral("正在交换快照")) });
    EXPECT_EQ(section->rows().at(1)->statusText(), QStringLiteral("同步中…"));
    EXPECT_EQ(section->rows().at(1)->noteText(), QStringLiteral("正在交换快照"));
    EXPECT_EQ(section->rows().at(0)->statusText(), QStringLiteral("未连接"));

    engine->live->publish({ PeerSyncState::synced(QStringLiteral("dev-aaaaaaaa-1111")),
        PeerSyncState::failed(QStringLiteral("abcde"), QStringLiteral("连接已断开，同步未完成")),
        PeerSyncState::exchanging(QStringLiteral("dev-cccccccc-3333")) });
    grabToPng(root.get(), QStringLiteral("pairing_panel_devices_light"));
    applyPalette(AppPalette::dark());
    // The colour is compared with the dark palette's success colour although nothing was published
    // since the change, so the row must not hold on to the colour it had when its state arrived.
    EXPECT_EQ(section->rows().at(0)->statusColor(), ui::successColor());
    grabToPng(root.get(), QStringLiteral("pairing_panel_devices_dark"));

    // A released engine starts again from no states.
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return section->rows().at(0)->statusText() == QStringLiteral("未连接"); }));
}

// What a merge comes to reads in the device's row with its own words: synced once both sides
// confirmed, waiting for the other device's user, unknown with a peer that never confirms,
// not finished when only one half was done. Nothing of it is clipped at any width.
TEST_F(PairingPanelTest, MergeOutcomesReadInTheirRows)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
    const QStringList ids { QStringLiteral("dev-aaaaaaaa-1111"), QStringLiteral("dev-bbbbbbbb-2222"),
        QStringLiteral("dev-cccccccc-3333"), QStringLiteral("dev-dddddddd-4444"),
        QStringLiteral("dev-eeeeeeee-5555") };
    seedDevices({ { ids[0], QStringLiteral("书房电脑"), at }, { ids[1], QStringLiteral("乙的电脑"), at },
        { ids[2], QStringLiteral("旧笔记本"), at }, { ids[3], QStringLiteral("家里的电脑"), at },
        { ids[4], QStringLiteral("办公室电脑"), at } });
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 5; }));
    const QString waiting = QStringLiteral("等待对端「乙的电脑」选择本次同步方案（3 分钟后默认智能合并）");
    // The last three devices all get a failed state and differ only in the text that comes with
    // it, yet the labels below are "结果未知" once and "未完成" twice. The status therefore depends on
    // the text as well, and changing one of these texts must not part it from its label.
    engine->live->publish({ PeerSyncState::synced(ids[0], QStringLiteral("已合并对端快照：新增 3 条")),
        PeerSyncState::exchanging(ids[1], waiting),
        PeerSyncState::failed(ids[2], MergeConfirmation::olderPeerText()),
        PeerSyncState::failed(ids[3], MergeConfirmation::notReceivedInTimeText()),
        PeerSyncState::failed(ids[4], MergeConfirmation::neitherInTimeText()) });
    const QStringList labels { QStringLiteral("已同步"), QStringLiteral("同步中…"),
        QStringLiteral("结果未知"), QStringLiteral("未完成"), QStringLiteral("未完成") };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(section->rows().at(i)->statusText(), labels.at(i)) << i;
    EXPECT_EQ(section->rows().at(1)->noteText(), waiting);
    for (const int width : { 1280, 700, 640 }) {
        root->resize(width, 720);
        pumpEvents(20ms);
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                << clippedTexts(root.get()).join('\n').toStdString();
            grabToPng(root.get(),
                QStringLiteral("pairing_merge_outcomes_%1_%2")
                    .arg(width)
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        applyPalette(AppPalette::light());
    }
    root->resize(1280, 720);
}

// Two devices whose ids share their start stay apart in the narrow pane: the id is cut in the
// middle and the whole id is its tooltip; a long note wraps whole instead of ending in "…".
TEST_F(PairingPanelTest, NarrowRowsKeepIdsApartAndNotesWhole)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
    // The two ids agree up to their last two characters, 81 and 94, and the devices share a name.
    // An id cut at its end would make the rows look the same.
    seedDevices({ { QStringLiteral("dev-hp40k2x9a7q3mzw81"), QStringLiteral("笔记本"), at },
        { QStringLiteral("dev-hp40k2x9a7q3mzw94"), QStringLiteral("笔记本"), at } });
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 2; }));
    const QString note
        = QStringLiteral("快照：自动合并 0 条消息、0 条记忆点，已上传本机最新快照，等待对方确认");
    engine->live->publish({ PeerSyncState::synced(QStringLiteral("dev-hp40k2x9a7q3mzw81"), note) });
    panel->resize(280, panel->height());
    QCoreApplication::processEvents();
    QStringList shownIds;
    for (DeviceStatusRow* row : section->rows()) {
        ui::Label* id = row->idLabel();
        ASSERT_TRUE(id->isVisible());
        // Reads the text as drawn after shortening, where text() could give the full id. value(0)
        // gives an empty string when there is no line, so the checks below fail cleanly instead of
        // indexing out of range.
        const QString shown = id->shownLines().value(0);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("ID dev-"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(row->device().deviceId.right(2))) << shown.toStdString();
        EXPECT_EQ(id->toolTip(), row->device().deviceId);
        shownIds << shown;
    }
    EXPECT_NE(shownIds.at(0), shownIds.at(1));
    auto* noteLabel = section->rows().at(0)->findChild<ui::Label*>(QStringLiteral("DeviceNote"));
    ASSERT_TRUE(noteLabel);
    EXPECT_EQ(noteLabel->text(), note);
    // heightForWidth() is the height the wrapped note needs at its present width. The label must
    // be at least that high, with one pixel allowed for rounding; a smaller one would cut off the
    // last line.
    EXPECT_GE(noteLabel->height() + 1, noteLabel->heightForWidth(noteLabel->width()))
        << "the whole note shows";
}

// Goes through the question twice, first cancelled and then confirmed, on the same row. Only the
// confirmed round may touch the stored device, its pair secret and the engine, and the other
// device has to stay as it is.
TEST_F(PairingPanelTest, RemovingADeviceAsksFirstAndTakesItsSecretAlong)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
    seedDevices({ { QStringLiteral("dev-keep"), QStringLiteral("Phone"), at },
        { QStringLiteral("dev-gone"), QStringLiteral("Laptop"), at } });
    await(
        secrets->write(SecretStore::pairSecretKeyFor(QStringLiteral("dev-gone")), QStringLiteral("s3cret")));
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 2; }));
    QSignalSpy done(section, &PairedDevicesSection::actionFinished);

    // The question opens on a right click, made of a press and a release at the same point in the
    // row. The result is null if no dialog opens, so callers assert it before use.
    const auto askOn = [&](DeviceStatusRow* row) {
        mouse(row, QEvent::MouseButtonPress, QPointF(20, 10), Qt::RightButton);
        mouse(row, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::RightButton);
        return openConfirm();
    };
    ui::ConfirmDialog* ask = askOn(section->rows().at(1));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->title(), QStringLiteral("删除已配对设备"));
    EXPECT_TRUE(texts(ask).contains(
        QStringLiteral("确定要删除设备「Laptop」吗？\n删除后需要重新配对才能继续同步。")));
    ask->cancelButton()->click();
    // A cancelled question ends with actionFinished too. The wait therefore marks the point from
    // which the unchanged store, the missing toast and the zero releases can be relied on.
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(toastText(), QString());
    EXPECT_EQ(await(SharedPrefsPairedDeviceStore(prefs).loadAll()).size(), 2);
    EXPECT_EQ(engine->releases, 0);

    // The row is fetched from the section again, since the list may have been rebuilt after the
    // first question.
    ask = askOn(section->rows().at(1));
    ASSERT_TRUE(ask);
    ask->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
    EXPECT_EQ(toastText(), QStringLiteral("已删除设备「Laptop」"));
    const QList<PairedDevice> left = await(SharedPrefsPairedDeviceStore(prefs).loadAll());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().deviceId, QStringLiteral("dev-keep"));
    EXPECT_EQ(secrets->read(SecretStore::pairSecretKeyFor(QStringLiteral("dev-gone"))), QString());
    // The engine is released exactly once, after the confirmed removal, so that it does not go on
    // with a device that is no longer paired.
    EXPECT_EQ(engine->releases, 1);
    ASSERT_TRUE(waitUntil([&] { return section->rows().size() == 1; }));
    EXPECT_EQ(section->rows().first()->device().deviceName, QStringLiteral("Phone"));
}

// Clearing is confirmed in a dialog as well, and the button's label carries the number of entries.
// The test follows that number from the two recorded deletions down to zero.
TEST_F(PairingPanelTest, ClearingTheDeletionLogAsksFirst)
{
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-1")));
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-2")));
    openPanel();
    PairedDevicesSection* section = panel->devicesSection();
    // The count is loaded after the panel opens, so the label is waited for. Reaching "2 条" also
    // proves that both records are in place before anything is cleared.
    ASSERT_TRUE(waitUntil(
        [&] { return section->clearButton()->text() == QStringLiteral("清除本机杀手文件（2 条）"); }));
    QSignalSpy done(section, &PairedDevicesSection::actionFinished);

    section->clearButton()->click();
    ui::ConfirmDialog* ask = openConfirm();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->title(), QStringLiteral("清除本机杀手文件"));
    EXPECT_EQ(ask->confirmButton()->text(), QStringLiteral("确认清除"));
    ask->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    // Cancelling must leave both entries, so that the second round starts from the same two and
    // its drop to zero comes from the confirmation alone.
    EXPECT_EQ(deletionLog.current().size(), 2);
    EXPECT_EQ(toastText(), QString());

    section->clearButton()->click();
    ask = openConfirm();
    ASSERT_TRUE(ask);
    ask->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
    EXPECT_EQ(deletionLog.current().size(), 0);
    EXPECT_EQ(toastText(), QStringLiteral("本机杀手文件已清除"));
    EXPECT_TRUE(waitUntil(
        [&] { return section->clearButton()->text() == QStringLiteral("清除本机杀手文件（0 条）"); }));
}

} // namespace

namespace {

// The sync that follows a first pairing, while sync is paused (after a restore): the pairing
// stands, and the panel says why no sync follows, with the way to resume.
TEST_F(PairingPanelTest, APairingWhileSyncIsPausedSaysWhyNoSyncFollows)
{
    startServer();
    openPanel();
    // A restore paused sync: the scripted engine answers as the real one then does.
    container->setState(syncBehaviorProvider, SyncPolicy::none);
    // The refusal comes from the engine and not from the panel: the call still reaches it and is
    // counted, so syncs becomes 1 below although nothing is exchanged. The missing consent in the
    // earlier test is different, as it stops the call before the engine.
    engine->refusal = SyncRefusal::paused();
    meetWithThisSideShowingTheCode();
    await(otherDevice().service->confirm());
    ASSERT_TRUE(waitLong([&] {
        const auto* awaiting = shown<PairingAwaitingPeerConfirm>();
        return awaiting && awaiting->confirmedThere;
    }));
    stateButton(QStringLiteral("确认配对"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("PairingPaired")));
    ASSERT_TRUE(waitUntil([&] { return engine->syncs == 1; }));
    ASSERT_TRUE(waitUntil([&] { return toastText() == SyncRefusal::paused(); }));
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    // The note stays once the toast has gone.
    EXPECT_TRUE(panel->devicesSection()->pausedNote()->isVisible());
    for (const int width : { 1280, 700 }) {
        root->resize(width, 720);
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        // At 700 px the panel fills the window, otherwise it keeps the 400 px that openPanel()
        // gave it. The width is fixed, so resizing the page alone would not change it.
        panel->setFixedWidth(width == 700 ? 700 : 400);
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            pumpEvents(300ms);
            grabToPng(root.get(),
                QStringLiteral("pairing_panel_paired_paused_%1_%2").arg(width).arg(dark ? "dark" : "light"));
        }
    }
}

} // namespace
