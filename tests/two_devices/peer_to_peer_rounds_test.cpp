// Two devices pair through the signalling server, chat and sync directly; deletions, edits and
// concurrent edits on both sides; a device on the cloud path takes no direct sync; secrets stay
// out of every file.

#include "two_devices_fixture.h"

namespace {

class PeerToPeerRoundsTest : public TwoDevicesTest { };

TEST_F(PeerToPeerRoundsTest, PairedDevicesEndWithTheSameDataAfterEachSync)
{
    const QStringList a1 = chat(a(), QStringLiteral("c-a"), QStringLiteral("甲的第一个问题"));
    const QStringList a2 = chat(a(), QStringLiteral("c-a"), QStringLiteral("甲的第二个问题"));
    const QStringList x1 = chat(a(), QStringLiteral("c-x"), QStringLiteral("稍后删掉的会话"));
    const QStringList b1 = chat(b(), QStringLiteral("c-b"), QStringLiteral("乙的第一个问题"));
    ASSERT_EQ(a1.size(), 2);
    ASSERT_EQ(a2.size(), 2);
    ASSERT_EQ(x1.size(), 2);
    ASSERT_EQ(b1.size(), 2);
    const QString sharedMemory
        = valueOf(a().run(QStringLiteral("memory c-a 甲喜欢绿茶")), QStringLiteral("memory-id"));
    b().run(QStringLiteral("memory c-b 乙住在杭州"));

    pair();
    syncPeerToPeer();
    const QStringList first = expectSameData();
    EXPECT_EQ(only(first, QStringLiteral("message")).size(), 8) << first.join('\n').toStdString();
    EXPECT_EQ(only(first, QStringLiteral("memory")).size(), 2);

    a().run(QStringLiteral("delete-message c-a ") + a1[1]);
    b().run(QStringLiteral("delete-conversation c-x"));
    a().run(QStringLiteral("edit-message c-a %1 甲改过的第二个问题").arg(a2[0]));
    b().run(QStringLiteral("edit-message c-a %1 乙改过的第二个问题").arg(a2[0]));
    a().run(QStringLiteral("edit-memory c-a %1 甲喜欢红茶").arg(sharedMemory));
    b().run(QStringLiteral("edit-memory c-a %1 甲喜欢白茶").arg(sharedMemory));
    b().run(QStringLiteral("edit-message c-b %1 乙改过的第一个问题").arg(b1[0]));
    chat(a(), QStringLiteral("c-a"), QStringLiteral("甲的第三个问题"));
    chat(b(), QStringLiteral("c-b"), QStringLiteral("乙的第二个问题"));
    syncPeerToPeer();

    const QString conflict = QStringLiteral("conflict ") + a2[0];
    const QStringList secondA = a().run(QStringLiteral("dump"));
    const QStringList secondB = b().run(QStringLiteral("dump"));
    EXPECT_EQ(only(secondA, QStringLiteral("conflict")), QStringList { conflict });
    EXPECT_EQ(only(secondB, QStringLiteral("conflict")), QStringList { conflict });
    EXPECT_EQ(only(secondA, QStringLiteral("memory")), only(secondB, QStringLiteral("memory")));

    EXPECT_EQ(a().run(QStringLiteral("resolve local")), QStringList { QStringLiteral("resolved 1") });
    syncPeerToPeer();
    EXPECT_EQ(only(b().run(QStringLiteral("dump")), QStringLiteral("conflict")), QStringList { conflict });
    EXPECT_EQ(b().run(QStringLiteral("resolve remote")), QStringList { QStringLiteral("resolved 1") });
    syncPeerToPeer();

    const QStringList last = expectSameData();
    EXPECT_TRUE(only(last, QStringLiteral("conflict")).isEmpty()) << last.join('\n').toStdString();
    const QStringList messages = only(last, QStringLiteral("message"));
    EXPECT_EQ(messages.size(), 10) << last.join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-a 1 答：甲的第一个问题").arg(a1[1])));
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-a 0 甲改过的第二个问题").arg(a2[0])));
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-b 0 乙改过的第一个问题").arg(b1[0])));
    EXPECT_TRUE(messages.filter(QStringLiteral(" c-x ")).isEmpty());
    EXPECT_TRUE(only(last, QStringLiteral("conversation")).filter(QStringLiteral("c-x")).isEmpty());
    const QStringList memories = only(last, QStringLiteral("memory"));
    EXPECT_EQ(memories.size(), 2);
    EXPECT_EQ(memories.filter(QStringLiteral(" 甲喜欢")).size(), 1) << memories.join('\n').toStdString();

    // The pair secret, like the AI key, lives only protected.
    QStringList secrets { QString::fromLatin1(two_devices::kApiKey) };
    for (DeviceProcess* device : { &a(), &b() }) {
        const QStringList held = only(device->run(QStringLiteral("secrets")), QStringLiteral("secret"));
        ASSERT_FALSE(held.isEmpty()) << device->name().toStdString() << " keeps no pair secret";
        for (const QString& line : held)
            secrets << line.section(QLatin1Char(' '), 1);
    }
    expectNoSecretInFiles(a(), secrets);
    expectNoSecretInFiles(b(), secrets);

    // On the cloud path B leaves the signalling server: A's sync fails and B takes nothing.
    switchToCloud(b());
    const QStringList late = chat(a(), QStringLiteral("c-a"), QStringLiteral("乙不该收到的问题"));
    ASSERT_EQ(late.size(), 2);
    a().run(QStringLiteral("p2p-sync"));
    const QStringList states = only(a().run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
    ASSERT_EQ(states.size(), 1);
    EXPECT_TRUE(states.first().contains(QStringLiteral(" PeerSyncStatus.failed "))) << states.first().toStdString();
    const QStringList onB = only(b().run(QStringLiteral("dump")), QStringLiteral("message"));
    EXPECT_TRUE(onB.filter(late[0]).isEmpty()) << onB.join('\n').toStdString();
}

} // namespace
