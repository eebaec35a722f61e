// Two devices chat, then sync through one COS bucket with one-tap runs on A, B and A again;
// deletions, edits and concurrent edits on both sides; renames and pins; secrets stay out of
// every file. Devices on automatic runs alone; overwrites either way and what they keep.

#include "two_devices_fixture.h"

#include "support/local_cos_server.h"

namespace {

class CloudRoundsTest : public TwoDevicesTest {
protected:
    // The live messages of `conversation` in a dump of `device`.
    QStringList liveMessages(ChildDeviceProcess& device, const QString& conversation)
    {
        QStringList ids;
        for (const QString& line : only(device.run(QStringLiteral("dump")), QStringLiteral("message"))) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(2) == conversation && words.value(3) == QLatin1String("0"))
                ids << words.value(1);
        }
        return ids;
    }
};

enum class Trigger { timer, reply };

TEST_F(CloudRoundsTest, BothDevicesEndWithTheSameDataAfterEachRound)
{
    chatChangeAndSyncOnBoth(
        [this] {
            switchToCloud(a());
            switchToCloud(b());
        },
        [this] { syncCloudRound(); });
    if (HasFatalFailure())
        return;
    renameAndPinOnEither([this] { syncCloudRound(); });
    if (HasFatalFailure())
        return;

    const QStringList secrets { LocalCosServer::defaultSecretId(), LocalCosServer::defaultSecretKey(),
        QString::fromLatin1(two_devices::kApiKey) };
    expectNoSecretInFiles(a(), secrets);
    expectNoSecretInFiles(b(), secrets);
}

// A rename on one device and a pin on the other, neither having heard of the other's edit:
// both stay, on both devices, whichever came first.
TEST_F(CloudRoundsTest, ARenameHereAndAPinThereBothStay)
{
    switchToCloud(a());
    switchToCloud(b());
    renameHereWhilePinnedThere([this] { syncCloudRound(); });
}

// Each device syncs only by its own automatic trigger, the timer's tick or the run after every
// reply; nobody presses a button. Whatever the triggers and whichever device begins, each
// device ends with what the other wrote.
TEST_F(CloudRoundsTest, AutomaticRunsAloneBringEachDeviceTheOthersRows)
{
    switchToCloud(a());
    switchToCloud(b());
    struct Case {
        const char* name;
        bool aFirst;
        Trigger onA;
        Trigger onB;
    };
    const Case cases[] {
        { "timers, A first", true, Trigger::timer, Trigger::timer },
        { "replies, B first", false, Trigger::reply, Trigger::reply },
        { "timer on A, replies on B, A first", true, Trigger::timer, Trigger::reply },
        { "replies on A, timer on B, B first", false, Trigger::reply, Trigger::timer },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        ChildDeviceProcess& first = c.aFirst ? a() : b();
        ChildDeviceProcess& second = c.aFirst ? b() : a();
        const Trigger firstTrigger = c.aFirst ? c.onA : c.onB;
        const Trigger secondTrigger = c.aFirst ? c.onB : c.onA;
        first.run(firstTrigger == Trigger::reply ? QStringLiteral("cloud-rounds on")
                                                 : QStringLiteral("cloud-rounds off"));
        second.run(secondTrigger == Trigger::reply ? QStringLiteral("cloud-rounds on")
                                                   : QStringLiteral("cloud-rounds off"));
        // A chat, then the device's own trigger: a reply already started its run.
        auto chatAndRun = [&](ChildDeviceProcess& device, Trigger trigger, const QString& conversation) {
            const QStringList ids = chat(device, conversation, QStringLiteral("第%1轮的问题").arg(round));
            device.run(
                trigger == Trigger::timer ? QStringLiteral("cloud-tick") : QStringLiteral("cloud-settle"));
            return ids;
        };
        const QString firstConversation = QStringLiteral("auto-%1-first").arg(round);
        const QString secondConversation = QStringLiteral("auto-%1-second").arg(round);
        const QStringList fromFirst = chatAndRun(first, firstTrigger, firstConversation);
        const QStringList fromSecond = chatAndRun(second, secondTrigger, secondConversation);
        chatAndRun(first, firstTrigger, firstConversation);
        ASSERT_EQ(fromFirst.size(), 2);
        ASSERT_EQ(fromSecond.size(), 2);
        const QStringList onSecond = liveMessages(second, firstConversation);
        const QStringList onFirst = liveMessages(first, secondConversation);
        for (const QString& id : fromFirst)
            EXPECT_TRUE(onSecond.contains(id))
                << second.name().toStdString() << " lacks " << id.toStdString();
        for (const QString& id : fromSecond)
            EXPECT_TRUE(onFirst.contains(id)) << first.name().toStdString() << " lacks " << id.toStdString();
    }
}

// An overwrite either way carries its deletion log: the data the user chose stays through the
// next merge. Local wins: A deleted a conversation, B keeps its own copy by "本地覆盖云端".
// Remote wins: B deleted a conversation, then takes the bucket's data back by "云端覆盖本地".
TEST_F(CloudRoundsTest, AnOverwriteEitherWayKeepsWhatItChoseThroughTheNextMerge)
{
    switchToCloud(a());
    switchToCloud(b());
    struct Case {
        const char* name;
        bool deletedOnA;
        QString behaviour;
    };
    const Case cases[] {
        { "local wins on B after A deleted", true, QStringLiteral("local") },
        { "remote wins on B after B deleted", false, QStringLiteral("remote") },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString conversation = QStringLiteral("kept-%1").arg(++round);
        const QStringList ids = chat(a(), conversation, QStringLiteral("留下来的问题"));
        ASSERT_EQ(ids.size(), 2);
        syncCloudRound();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(liveMessages(b(), conversation).size(), 2);

        if (c.deletedOnA) {
            a().run(QStringLiteral("delete-conversation ") + conversation);
            a().run(QStringLiteral("cloud-sync"));
        } else {
            b().run(QStringLiteral("delete-conversation ") + conversation);
        }
        b().run(QStringLiteral("behaviour ") + c.behaviour);
        b().run(QStringLiteral("cloud-sync"));
        b().run(QStringLiteral("behaviour merge"));
        EXPECT_EQ(liveMessages(b(), conversation).size(), 2) << "after the overwrite";
        b().run(QStringLiteral("cloud-sync"));
        EXPECT_EQ(liveMessages(b(), conversation).size(), 2) << "after the next merge";
    }
}

} // namespace
