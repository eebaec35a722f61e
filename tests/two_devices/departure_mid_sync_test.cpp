// Two whole devices, one of which goes away a moment into a sync of a large database (its app
// killed, as a crash, a pulled plug or a lost network ends it), before its channel's first
// heartbeat. What survives: the device left behind ends that sync by itself within the silence
// bound, says the sync did not finish and is free again; the device that went comes back on its
// own data, and its own sync, and one from the other side, go through.

#include "two_devices_fixture.h"

#include "support/qt_helpers.h"
#include "sync/sync_engine.h"

#include <QElapsedTimer>

#include <algorithm>
#include <iostream>

namespace {

using namespace std::chrono_literals;

class DepartureMidSyncTest : public TwoDevicesTest {
protected:
    QString deviceIdOf(ChildDeviceProcess& device)
    {
        return valueOf(device.run(QStringLiteral("identity")), QStringLiteral("device"));
    }

    // The one report line that `command` on `device` ended with.
    QString stateAfter(ChildDeviceProcess& device, const QString& command)
    {
        const QStringList states = only(device.run(command), QStringLiteral("state"));
        EXPECT_EQ(states.size(), 1) << device.name().toStdString() << ": " << states.join('\n').toStdString();
        return states.value(0);
    }

    qint64 liveMessages(ChildDeviceProcess& device)
    {
        const QString line = only(device.run(QStringLiteral("sql SELECT COUNT(*) AS n FROM chat_messages "
                                                            "WHERE deleted = 0")),
            QStringLiteral("sql"))
                                 .value(0);
        return line.section(QLatin1Char('='), 1).toLongLong();
    }
};

TEST_F(DepartureMidSyncTest, ADeviceKilledEarlyInASyncLeavesTheOtherFreeAndSyncsWhenBack)
{
    const QString merged = QStringLiteral(" PeerSyncStatus.synced 已合并对端快照：");
    const QString overwritten = QStringLiteral(" PeerSyncStatus.synced ") + SyncEngine::overwrittenText();
    struct Case {
        const char* name;
        // The device that goes: the one that dials, or the one dialled.
        bool diallerGoes;
        // The sync behaviours ("merge", "local", "remote") of the dialler and of the one dialled.
        const char* diallerBehaviour;
        const char* dialledBehaviour;
        // The device comes back at once, while the other still waits on the old sync; otherwise
        // only once the other ended it.
        bool backAtOnce;
        // What the device left behind reads of the sync cut off: at once when it is waited for,
        // else among its reports once the device is back (none when the sync of the device that
        // came back took its place, as when the dialler comes back and dials).
        QStringList cutOff;
        // What the device that came back reads of its own sync at launch. Then both merge, in a
        // sync the other device's user asks for.
        QString atLaunch;
    };
    const QString disconnected = QStringLiteral(" PeerSyncStatus.failed ") + SyncEngine::disconnectedText();
    const QString unconfirmed = QStringLiteral(" PeerSyncStatus.failed ") + SyncEngine::unconfirmedText();
    const Case cases[] = {
        { "both merge; the one dialled goes and is back once the dialler ended the sync", false, "merge",
            "merge", false, { disconnected }, merged },
        { "both merge; the one dialled goes and is back at once: its launch sync ends the old one and is "
          "answered",
            false, "merge", "merge", true, { disconnected }, merged },
        { "both merge; the dialler goes and is back once the one dialled ended the sync", true, "merge",
            "merge", false, { disconnected }, merged },
        { "the dialler's data wins; the one dialled, taking it, goes: the sender ends", false, "local",
            "remote", false, { disconnected, unconfirmed }, overwritten },
        { "the dialled device's data wins; the dialler, taking it, goes and is back at once", true, "remote",
            "local", true, {}, overwritten },
    };

    // A device used for a long time: its whole database goes out in every sync, and takes seconds.
    a().run(QStringLiteral("seed c-long 30000 300"));
    pair();
    if (HasFatalFailure())
        return;
    const bool aDials = deviceIdOf(a()) < deviceIdOf(b());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        ChildDeviceProcess* dialler = aDials ? &a() : &b();
        ChildDeviceProcess* dialled = aDials ? &b() : &a();
        dialler->run(QStringLiteral("behaviour ") + QLatin1String(c.diallerBehaviour));
        dialled->run(QStringLiteral("behaviour ") + QLatin1String(c.dialledBehaviour));
        ChildDeviceProcess& going = c.diallerGoes ? *dialler : *dialled;
        ChildDeviceProcess& staying = c.diallerGoes ? *dialled : *dialler;
        staying.run(QStringLiteral("seed c-row%1 2 40").arg(round));
        const bool goingIsA = &going == &a();

        // The user of the device that stays asks for a sync; a second after its channel opened, the
        // other device is gone without a word.
        going.run(QStringLiteral("p2p-expect"));
        staying.run(QStringLiteral("p2p-sync"));
        staying.run(QStringLiteral("p2p-exchanging"));
        pumpEvents(1s);
        going.kill();
        QElapsedTimer sinceKill;
        sinceKill.start();

        if (!c.backAtOnce) {
            const QString left = stateAfter(staying, QStringLiteral("p2p-wait"));
            std::cout << "[ measured ] " << c.name << ": the sync cut off ended " << sinceKill.elapsed()
                      << " ms after the kill\n";
            EXPECT_TRUE(std::any_of(
                c.cutOff.begin(), c.cutOff.end(), [&](const QString& text) { return left.endsWith(text); }))
                << left.toStdString() << "\n"
                << staying.run(QStringLiteral("p2p-reports")).join('\n').toStdString();
        }

        // Back on its own data: its launch sync reaches the device that stayed.
        reopen(goingIsA ? a() : b());
        ChildDeviceProcess& back = goingIsA ? a() : b();
        ChildDeviceProcess& other = goingIsA ? b() : a();
        const QString launched = stateAfter(back, QStringLiteral("p2p-launch-wait"));
        EXPECT_TRUE(launched.contains(c.atLaunch))
            << launched.toStdString() << "\n"
            << back.run(QStringLiteral("p2p-reports")).join('\n').toStdString() << "\nthe other device:\n"
            << other.run(QStringLiteral("p2p-reports")).join('\n').toStdString();
        if (c.backAtOnce && !c.cutOff.isEmpty()) {
            // The old sync said it did not finish, and then the new one went through.
            other.run(QStringLiteral("p2p-idle"));
            const QStringList seen = only(other.run(QStringLiteral("p2p-reports")), QStringLiteral("state"));
            const auto cut = std::find_if(seen.begin(), seen.end(), [&](const QString& line) {
                return std::any_of(c.cutOff.begin(), c.cutOff.end(),
                    [&](const QString& text) { return line.endsWith(text); });
            });
            EXPECT_TRUE(cut != seen.end() && std::any_of(cut, seen.end(), [&](const QString& line) {
                return line.contains(c.atLaunch);
            })) << seen.join('\n').toStdString();
        }

        // Then the other device's user syncs, both merging, and both hold the same messages.
        for (ChildDeviceProcess* device : { &back, &other }) {
            device->run(QStringLiteral("p2p-idle"));
            device->run(QStringLiteral("behaviour merge"));
        }
        syncPeerToPeerFrom(other);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(liveMessages(a()), liveMessages(b()));
    }
}

} // namespace
