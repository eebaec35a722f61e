// The pairing panel in the wired desktop shell, through a whole pairing in either role, at the
// widths a user meets: nothing shows a partial character at any step, and the grabs of every
// step in both palettes are there to look at.

#include "core/secret_store.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/pairing_state_view.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "shell/stand_in_engine.h"
#include "shell/windows_shell.h"
#include "support/text_fit.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_fixture.h"
#include "sync/sync_providers.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Plays whole pairings between the shell's panel and a second device, `other`, over one local
// signalling server. The overridden provider builds the shell's service and leaves a share of it
// in `service`, so that a test can listen to its states and TearDown can dispose of it. Both ends
// use the same `signaling` settings.
class PairingWidthsTest : public ShellTest {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(server.start());
        // The settings carry the server's port, so they are made after it has started and before
        // either end is built.
        signaling = localSignaling(server.port());
        container->overrideProvider(peerSyncEnginePortProvider,
            [this](di::Ref) -> std::shared_ptr<PeerSyncEnginePort> { return engine; });
        // Runs when the container first resolves the service, which is after the shell has been
        // built. Identity, device store and secrets are the container's own; only the signalling
        // and the connection settings belong to the test.
        container->overrideProvider(
            pairingServiceProvider, [this](di::Ref ref) -> QCoro::Task<std::shared_ptr<PairingService>> {
                const LocalIdentity identity = co_await ref.watchAsync(localIdentityProvider);
                std::shared_ptr<PairedDeviceStore> store = co_await ref.watchAsync(pairedDeviceStoreProvider);
                std::shared_ptr<SecretStore> secrets = co_await ref.watchAsync(secretStoreProvider);
                PairingService::Options options;
                options.signaling = signaling;
                options.connectionFactory
                    = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
                auto made = std::make_shared<PairingService>(identity, store, secrets, options);
                // The extra share keeps the service alive beyond the container, until TearDown has
                // disposed of it and lets go.
                service = made;
                co_return made;
            });
        hooks = makeShellHooks(container.get());
    }

    // The order matters. The shell goes first, since its panel shows the service's states; then
    // both ends are disposed of and the container is taken down. After that the last shares are
    // dropped and the event loop runs briefly for deletions still pending. The final wait fails
    // the test if a connection's teardown isn't over within 20 s, which keeps it from running on
    // into the next test.
    void TearDown() override
    {
        delete shell;
        if (other)
            other->service->dispose();
        if (service)
            service->dispose();
        ShellTest::TearDown();
        other.reset();
        service.reset();
        pumpEvents(50ms);
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(20s));
    }

    void setWidth(int width) { resizeWindow(width, shell); }

    // Lays out what changed without delivering anything else: a step that lasts only until the
    // next network message stays on screen.
    static void layOut()
    {
        // Polish goes first, because it can change fonts and margins and so the size hints that
        // the layout works with. A null receiver means the posted events of these two types for
        // all objects; timers, network messages and other events stay queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::Polish);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    // Every text of the window reads whole, then the window is grabbed in both palettes.
    // `passing` steps are looked at as they are, without turning the event loop.
    void look(const QString& step, bool passing = false)
    {
        const auto wait = [passing] { passing ? layOut() : settle(); };
        wait();
        const QStringList faults = clippedTexts(root.get());
        EXPECT_TRUE(faults.isEmpty())
            << step.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        // The texts are checked once, above; this loop only takes the pictures. The second wait
        // lets the new palette reach the widgets before the grab.
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            wait();
            grabToPng(root.get(), step + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        applyPalette(AppPalette::light());
    }

    PairingPanel* openPanel()
    {
        shell = new WindowsShell(container.get(), hooks, page);
        shell->setGeometry(page->rect());
        shell->show();
        shell->setRailIndex(1);
        PairingPanel* panel = nullptr;
        // The panel can be on screen before the provider's coroutine has finished, and the test
        // calls service->states() right after this returns, so `service` has to be set as well. If
        // the panel isn't found the result is null, which the caller checks.
        EXPECT_TRUE(waitUntil(
            [&] { return (panel = root->findChild<PairingPanel*>()) && panel->isVisible() && service; }));
        settle();
        return panel;
    }

    // Made on first use and kept until TearDown, so the later pairings meet the same device again
    // and not a new one.
    PairingDevice& otherDevice()
    {
        if (!other)
            other = std::make_unique<PairingDevice>(
                QStringLiteral("dev-laptop"), QStringLiteral("书房的笔记本电脑"), signaling);
        return *other;
    }

    static QString shownName(PairingPanel* panel) { return pairingStateName(panel->state()); }

    PeerServerProcess server;
    peer_rtc::SignalingSettings signaling;
    std::shared_ptr<StandInEngine> engine = std::make_shared<StandInEngine>();
    std::shared_ptr<PairingService> service;
    std::unique_ptr<PairingDevice> other;
    QPointer<WindowsShell> shell;
};

TEST_F(PairingWidthsTest, EveryStepOfAPairingShowsWholeInEitherRole)
{
    // One panel serves all the widths. A pass pairs twice, first showing a code and then typing
    // one, and has to end in PairingIdle, because the next pass begins with the button for making
    // a code.
    PairingPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    for (const int width : { 640, 700, 1280 }) {
        SCOPED_TRACE(width);
        const QString at = QStringLiteral("pairing_") + QString::number(width);
        setWidth(width);
        // Asks the state view anew at each call, since the buttons on show change with the state
        // and a kept pointer could belong to a step that is over.
        auto button = [&](const QString& text) { return panel->stateView()->button(text); };

        // This side shows the code; the other device types it in once it is registered, when
        // the code is shown the second time.
        auto states = service->states();
        QStringList seen;
        // Declared after `seen`, so it is destroyed first; that cuts the connection before the
        // list the lambda writes to is gone. The connection is made before the click, so that
        // short steps are recorded too.
        QObject context;
        QObject::connect(states.get(), &peer_rtc::EventStreamBase::changed, &context, [&] {
            // One signal may stand for several queued states, so the queue is emptied each time
            // and `seen` keeps them in order.
            while (states->hasNext())
                seen << pairingStateName(states->takeNext());
        });
        ASSERT_NE(button(QStringLiteral("生成配对码")), nullptr) << shownName(panel).toStdString();
        button(QStringLiteral("生成配对码"))->click();
        // The first showing of the code doesn't count. With only PairingCodeGenerated in `seen`
        // the first test fails, with PairingWorking after it the second fails, and the code shown
        // again after that passes. contains() comes first, so last() isn't called on an empty
        // list. The panel must have caught up too, since the code is read from its state next.
        ASSERT_TRUE(waitLong([&] {
            return seen.contains(QStringLiteral("PairingWorking"))
                && seen.last() == QStringLiteral("PairingCodeGenerated")
                && shownName(panel) == QStringLiteral("PairingCodeGenerated");
        })) << seen.join('|').toStdString();
        const QString code = std::get<PairingCodeGenerated>(panel->state()).code;
        look(at + QStringLiteral("_a_code"));
        await(otherDevice().service->enterCode(code));
        ASSERT_TRUE(waitLong([&] {
            return shownName(panel) == QStringLiteral("PairingAwaitingPeerConfirm");
        })) << shownName(panel).toStdString();
        look(at + QStringLiteral("_a_card"));
        // The card on the panel says nothing about the other device, which may still be a message
        // behind. It has to be at the same step before it confirms.
        ASSERT_TRUE(
            otherDevice().waitFor([&] { return otherDevice().current<PairingAwaitingPeerConfirm>(); }));
        await(otherDevice().service->confirm());
        // The state keeps its name when the other side confirms and only the flag inside it
        // changes, so comparing names, as the waits around this one do, would not notice.
        ASSERT_TRUE(waitLong([&] {
            const auto* awaiting = std::get_if<PairingAwaitingPeerConfirm>(&panel->state());
            return awaiting && awaiting->confirmedThere;
        }));
        look(at + QStringLiteral("_a_card_confirmed_there"));
        button(QStringLiteral("确认配对"))->click();
        ASSERT_TRUE(waitLong([&] { return shownName(panel) == QStringLiteral("PairingPaired"); }));
        look(at + QStringLiteral("_a_paired"));
        button(QStringLiteral("重新配对"))->click();
        ASSERT_TRUE(waitLong([&] { return shownName(panel) == QStringLiteral("PairingIdle"); }));

        // This side types the other device's code in.
        await(otherDevice().service->generateCode());
        // current() gives null when the device is in a different state; the code is read through
        // the pointer on the next line.
        ASSERT_NE(otherDevice().current<PairingCodeGenerated>(), nullptr);
        panel->codeField()->setText(otherDevice().current<PairingCodeGenerated>()->code);
        look(at + QStringLiteral("_b_code_typed"));
        panel->joinButton()->click();
        // The first look at the join under way, whichever of its steps shows.
        bool seenJoining = false;
        // The look is taken inside the condition, because the step may be over by the time a wait
        // for it has returned. `seenJoining` limits it to the first sight, and `passing` keeps the
        // look from delivering the message that would end the step.
        ASSERT_TRUE(waitLong([&] {
            if (!seenJoining && std::holds_alternative<PairingWorking>(panel->state())) {
                seenJoining = true;
                EXPECT_FALSE(panel->joinButton()->isEnabled());
                look(at + QStringLiteral("_b_joining"), true);
            }
            return shownName(panel) == QStringLiteral("PairingAwaitingPeerConfirm");
        }));
        // Fails if the join went by without PairingWorking being met by the condition, in which
        // case the step was neither checked nor grabbed.
        EXPECT_TRUE(seenJoining);
        look(at + QStringLiteral("_b_card"));
        button(QStringLiteral("确认配对"))->click();
        // The reverse of the first half: this side confirms first, so the card is seen with its
        // own confirmation given and the other's still to come.
        ASSERT_TRUE(waitLong([&] {
            const auto* awaiting = std::get_if<PairingAwaitingPeerConfirm>(&panel->state());
            return awaiting && awaiting->confirmedHere;
        }));
        look(at + QStringLiteral("_b_confirmed_here"));
        // Waits until this side's confirmation has reached the other device. Its own confirmation
        // then is the last one needed, and the pairing completes.
        ASSERT_TRUE(otherDevice().waitFor([&] {
            const auto* awaiting = otherDevice().current<PairingAwaitingPeerConfirm>();
            return awaiting && awaiting->confirmedThere;
        }));
        await(otherDevice().service->confirm());
        ASSERT_TRUE(waitLong([&] { return shownName(panel) == QStringLiteral("PairingPaired"); }));
        look(at + QStringLiteral("_b_paired"));
        button(QStringLiteral("重新配对"))->click();
        ASSERT_TRUE(waitLong([&] { return shownName(panel) == QStringLiteral("PairingIdle"); }));
    }
}

} // namespace
