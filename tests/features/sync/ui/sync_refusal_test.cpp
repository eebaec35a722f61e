// A peer-to-peer sync asked for with "立即同步" that will not run says why, with the way out,
// and nothing says it started. Through the real sync engine of the container.
#include "backup_screen_fixture.h"

#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "features/sync/ui/device_status_row.h"
#include "features/sync/ui/paired_devices_section.h"
#include "peer_rtc/signaling_settings.h"
#include "settings/sync_mode.h"
#include "sync/paired_device_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy.h"
#include "sync/sync_providers.h"
#include "sync/sync_refusal.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/divider.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QSignalSpy>

#include <functional>

namespace {

class SyncRefusalTest : public BackupScreenTest {
protected:
    void SetUp() override
    {
        BackupScreenTest::SetUp();
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        container->overrideProvider(
            secretStoreProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<SecretStore>> {
                std::shared_ptr<SecretStore> same = secrets;
                co_return same;
            });
        // A sync that does start dials nobody outside this machine: nothing listens here.
        await(prefs->setString(peer_rtc::SignalingSettings::hostKey(), QStringLiteral("127.0.0.1")));
        await(prefs->setInt(peer_rtc::SignalingSettings::portKey(), 1));
        await(prefs->setString(QStringLiteral("morrowick.stun.hosts"), QStringLiteral("[]")));
    }

    void TearDown() override
    {
        // The engine leaves before the data it works on.
        if (container)
            await(await(container->readAsync(syncEngineProvider))->dispose());
        BackupScreenTest::TearDown();
    }

    void pairOneDevice()
    {
        SharedPrefsPairedDeviceStore store(prefs);
        await(store.upsert({ QStringLiteral("dev-laptop-0001"), QStringLiteral("Laptop"),
            QDateTime::currentDateTimeUtc() }));
        container->invalidate(pairedDevicesProvider);
    }

    // The section as the pairing panel shows it, in the shell's 400 px middle pane.
    PairedDevicesSection* openSection()
    {
        delete page->layout();
        qDeleteAll(page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(16, 16, 0, 0);
        auto* section = new PairedDevicesSection(container.get());
        section->setFixedWidth(368);
        row->addWidget(section, 0, Qt::AlignTop);
        row->addWidget(new ui::Divider(Qt::Vertical));
        row->addStretch(1);
        page->show();
        EXPECT_TRUE(waitUntil(
            [&] { return section->isVisible() && section->listNote() != QStringLiteral("加载中…"); }));
        return section;
    }

    // Presses "立即同步" and waits for it to end.
    void press(PairedDevicesSection* section)
    {
        QSignalSpy done(section, &PairedDevicesSection::actionFinished);
        section->syncNowButton()->click();
        EXPECT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
    }

    bool toastIsError() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast && toast->isError();
    }

    PlatformComplianceConfig compliance = PlatformComplianceConfig::current();
};

TEST_F(SyncRefusalTest, SyncNowThatWillNotRunSaysWhyAndNothingSaysItStarted)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Empty: the note of the device's row, which says why its sync did not begin.
        QString toast;
        bool error;
        bool pausedNote;
    };
    const auto paired = [this] { pairOneDevice(); };
    const QString started = QStringLiteral("已发起同步，稍候查看下方状态");
    const std::vector<Case> cases {
        { "paused by a restore",
            [&] {
                paired();
                container->setState(syncBehaviorProvider, SyncPolicy::none);
            },
            SyncRefusal::paused(), true, true },
        { "no consent",
            [&] {
                paired();
                compliance.perRecipientConsent = true;
                container->invalidate(platformComplianceProvider);
            },
            QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 配对设备和 WebRTC 服务。"), true,
            false },
        { "cloud route",
            [&] {
                paired();
                container->setState(syncModeProvider, SyncMode::cos);
            },
            SyncRefusal::cloudMode(), true, false },
        { "no paired device", [] {}, SyncRefusal::noPairedDevice(), true, false },
        // The engine asks, and nobody answers on this machine: no sync began.
        { "the signalling server does not answer", paired, QString(), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        PairedDevicesSection* section = openSection();
        AppToast::dismissCurrent();
        press(section);
        if (c.toast.isEmpty()) {
            ASSERT_EQ(section->rows().size(), 1);
            EXPECT_FALSE(section->rows().first()->noteText().isEmpty());
            EXPECT_EQ(toastText(), section->rows().first()->noteText());
        } else {
            EXPECT_EQ(toastText(), c.toast);
        }
        EXPECT_NE(toastText(), started);
        EXPECT_EQ(toastIsError(), c.error);
        EXPECT_EQ(section->pausedNote()->isVisible(), c.pausedNote);
        if (c.pausedNote) {
            EXPECT_EQ(section->pausedNote()->text(), SyncRefusal::paused());
        }

        if (c.pausedNote) {
            // What the user sees: at the desktop width and at 700 px, in both palettes.
            for (const int width : { 1280, 700 }) {
                root->resize(width, 720);
                pageLayer->setGeometry(root->rect());
                page->setGeometry(pageLayer->rect());
                for (const bool dark : { false, true }) {
                    applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                    pumpEvents(std::chrono::milliseconds(300));
                    grabToPng(root.get(),
                        QStringLiteral("sync_refused_paused_%1_%2").arg(width).arg(dark ? "dark" : "light"));
                }
            }
            root->resize(1280, 720);
            pageLayer->setGeometry(root->rect());
            page->setGeometry(pageLayer->rect());
            applyPalette(AppPalette::light());
        }

        // Back to a device that syncs: merge, consent, peer to peer, no device.
        container->setState(syncBehaviorProvider, SyncPolicy::merge);
        container->setState(syncModeProvider, SyncMode::p2p);
        compliance.perRecipientConsent = false;
        container->invalidate(platformComplianceProvider);
        await(SharedPrefsPairedDeviceStore(prefs).remove(QStringLiteral("dev-laptop-0001")));
        container->invalidate(pairedDevicesProvider);
    }
}

// Resuming in the settings takes the note away at once.
TEST_F(SyncRefusalTest, ThePausedNoteGoesWhenSyncIsResumed)
{
    pairOneDevice();
    container->setState(syncBehaviorProvider, SyncPolicy::none);
    PairedDevicesSection* section = openSection();
    EXPECT_TRUE(section->pausedNote()->isVisible());
    container->setState(syncBehaviorProvider, SyncPolicy::merge);
    EXPECT_FALSE(section->pausedNote()->isVisible());
    // The engine is asked now: nobody answers here, and the toast says so rather than the pause.
    press(section);
    EXPECT_NE(toastText(), SyncRefusal::paused());
    ASSERT_EQ(section->rows().size(), 1);
    EXPECT_EQ(toastText(), section->rows().first()->noteText());
}

} // namespace
