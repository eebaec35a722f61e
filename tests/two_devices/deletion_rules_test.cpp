// What a deletion takes, through two whole devices: exactly what the deleting device had seen,
// of everything the conversation owns (messages, memory points, settings, title and pin),
// nothing written after it (a chat, a memory point, a restore, an import), and what it had seen
// stays deleted whichever device or log brings it back. Each story runs peer to peer and through the local
// COS bucket, the cloud in both orders of the devices' runs.

#include "two_devices_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>

namespace {

enum class Route { peerToPeer, cloudFromA, cloudFromB };

class DeletionRulesTest;
using Story = void (DeletionRulesTest::*)();

struct Row {
    const char* name;
    Story story;
};

// The row's and route's names in gtest's messages, rather than their bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

void PrintTo(Route route, std::ostream* os)
{
    *os << (route == Route::peerToPeer   ? "peer to peer"
            : route == Route::cloudFromA ? "cloud from A"
                                         : "cloud from B");
}

class DeletionRulesTest : public TwoDevicesTest,
                          public ::testing::WithParamInterface<std::tuple<Row, Route>> {
public:
    void restoredBackupStays();
    void importedPackageStays();
    void restoreKeepsEarlierDeletions();
    void leavingAnEmptyChatKeepsTheOtherCopy();
    void reimportKeepsTheDeletedChat();
    void longRecallKeepsConversationTombstones();
    void memoryAddedWhileTheOtherDeletes();
    void memoryEditedWhileTheOtherDeletes();
    void chatWhileTheOtherDeletesTakesTheSeenMemory();
    void memorySettingWhileTheOtherDeletes();
    void restoreAfterAMemoryChange(
        const std::function<void(const QString& memory)>& change, const QStringList& changed);
    void restoreAfterAMemoryEdit();
    void restoreAfterAMemoryDeletion();
    void importKeepsTheOthersRenameAndPin();
    void restoreKeepsTheOthersRenameAndPin();
    void newChatAfterAnEmptyRestoreAndARestart();
    void batchDeleteOf700StaysDeleted();
    void recallThatEmptiesTheConversation();

protected:
    Route route() const { return std::get<1>(GetParam()); }

    void connect()
    {
        if (route() == Route::peerToPeer) {
            pair();
            return;
        }
        switchToCloud(a());
        switchToCloud(b());
    }

    // After a restore or an import on `device`, its user turns sync back on and presses the
    // button there first: the app it restored into is the one that must be reached again.
    void resumeAndSyncFrom(ChildDeviceProcess& device)
    {
        device.run(QStringLiteral("sync-on"));
        if (route() == Route::peerToPeer)
            syncPeerToPeerFrom(device);
        else
            sync();
    }

    // One sync of both devices: peer to peer one user presses the button, the two in turn; on
    // the cloud path one-tap runs on each in turn, the first device again at the end.
    void sync()
    {
        if (route() == Route::peerToPeer) {
            syncPeerToPeer();
            return;
        }
        ChildDeviceProcess& first = route() == Route::cloudFromA ? a() : b();
        ChildDeviceProcess& second = route() == Route::cloudFromA ? b() : a();
        for (ChildDeviceProcess* device : { &first, &second, &first }) {
            const QStringList report
                = only(device->run(QStringLiteral("cloud-sync")), QStringLiteral("report"));
            ASSERT_EQ(report.size(), 1) << device->name().toStdString();
        }
    }

    // The messages of `conversation` in a dump, as "<id> <deleted>".
    static QStringList messagesOf(const QStringList& dump, const QString& conversation)
    {
        QStringList found;
        for (const QString& line : only(dump, QStringLiteral("message"))) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(2) == conversation)
                found << words.value(1) + QLatin1Char(' ') + words.value(3);
        }
        return found;
    }

    static bool holdsConversation(const QStringList& dump, const QString& conversation)
    {
        return !only(dump, QStringLiteral("conversation"))
                    .filter(QRegularExpression(
                        QStringLiteral("^conversation ") + conversation + QStringLiteral(" ")))
                    .isEmpty();
    }

    // Both devices hold `conversation` with exactly these live messages (ids), and no other live one.
    void expectLiveOnBoth(const QString& conversation, const QStringList& live)
    {
        const QStringList dump = expectSameData();
        EXPECT_TRUE(holdsConversation(dump, conversation)) << dump.join('\n').toStdString();
        QStringList expected;
        for (const QString& id : live)
            expected << id + QStringLiteral(" 0");
        QStringList held = messagesOf(dump, conversation).filter(QRegularExpression(QStringLiteral(" 0$")));
        held.sort();
        expected.sort();
        EXPECT_EQ(held.join(' ').toStdString(), expected.join(' ').toStdString())
            << dump.join('\n').toStdString();
    }

    // Both devices hold `conversation` with exactly these live memory points, as
    // "<id> <summary>", and no other live one.
    void expectMemoriesOnBoth(const QString& conversation, QStringList live)
    {
        const QStringList dump = expectSameData();
        QStringList held;
        for (const QString& line : only(dump, QStringLiteral("memory"))) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(2) == conversation && words.value(3) == QLatin1String("0"))
                held << words.value(1) + QLatin1Char(' ') + words.mid(4).join(QLatin1Char(' '));
        }
        held.sort();
        live.sort();
        EXPECT_EQ(held.join(" | ").toStdString(), live.join(" | ").toStdString())
            << dump.join('\n').toStdString();
    }

    // Both devices show `conversation` with this pin and title.
    void expectConversationOnBoth(const QString& conversation, bool pinned, const QString& title)
    {
        const QStringList dump = expectSameData();
        EXPECT_TRUE(
            only(dump, QStringLiteral("conversation"))
                .contains(
                    QStringLiteral("conversation %1 %2 %3").arg(conversation).arg(pinned ? 1 : 0).arg(title)))
            << dump.join('\n').toStdString();
    }

    QString file(const QString& name) const { return roots.filePath(name); }
};

// Deleted and synced, then brought back from a backup with the folder at its limit: the next
// syncs keep it on both devices, and the file restored from is still there.
void DeletionRulesTest::restoredBackupStays()
{
    const QStringList kept = chat(a(), QStringLiteral("c-back"), QStringLiteral("找回的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    a().run(QStringLiteral("delete-conversation c-back"));
    sync();
    ASSERT_FALSE(holdsConversation(b().run(QStringLiteral("dump")), QStringLiteral("c-back")));

    a().run(QStringLiteral("backup-limit 1"));
    a().run(QStringLiteral("restore-backup ") + backup);
    EXPECT_TRUE(a().run(QStringLiteral("backups")).contains(QStringLiteral("file ") + backup));
    resumeAndSyncFrom(a());
    sync();
    expectLiveOnBoth(QStringLiteral("c-back"), kept);
}

// The same through the full-data package exported before the deletion.
void DeletionRulesTest::importedPackageStays()
{
    const QStringList kept = chat(a(), QStringLiteral("c-back"), QStringLiteral("找回的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QString package = file(QStringLiteral("甲-before.zip"));
    a().run(QStringLiteral("export-package ") + package);
    a().run(QStringLiteral("delete-conversation c-back"));
    sync();
    ASSERT_FALSE(holdsConversation(b().run(QStringLiteral("dump")), QStringLiteral("c-back")));

    a().run(QStringLiteral("import-package ") + package);
    resumeAndSyncFrom(a());
    sync();
    expectLiveOnBoth(QStringLiteral("c-back"), kept);
}

// Deleted before the backup was taken, and not yet synced: after the restore, the other device,
// which still holds it, does not bring it back.
void DeletionRulesTest::restoreKeepsEarlierDeletions()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c-gone"), QStringLiteral("稍后删掉的会话")).size(), 2);
    const QStringList kept = chat(a(), QStringLiteral("c-keep"), QStringLiteral("留下的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    a().run(QStringLiteral("delete-conversation c-gone"));
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    ASSERT_EQ(chat(a(), QStringLiteral("c-keep"), QStringLiteral("备份之后的问题")).size(), 2);

    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c-gone"))) << dump.join('\n').toStdString();
    EXPECT_TRUE(messagesOf(dump, QStringLiteral("c-gone")).isEmpty()) << dump.join('\n').toStdString();
    expectLiveOnBoth(QStringLiteral("c-keep"), kept);
}

// An empty "新对话" synced to the other device, which chats in it; left empty here, it goes here
// and comes back with the other device's messages.
void DeletionRulesTest::leavingAnEmptyChatKeepsTheOtherCopy()
{
    connect();
    a().run(QStringLiteral("new-chat n-1"));
    sync();
    ASSERT_TRUE(holdsConversation(b().run(QStringLiteral("dump")), QStringLiteral("n-1")));
    const QStringList chatted = chat(b(), QStringLiteral("n-1"), QStringLiteral("乙在新对话里的问题"));
    ASSERT_EQ(chatted.size(), 2);
    EXPECT_EQ(a().run(QStringLiteral("leave n-1")), QStringList { QStringLiteral("left removed") });
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("n-1"), chatted);
}

// Imported, chatted in, synced, deleted, and imported again before the other device syncs: the
// imported messages are back on both devices, the user's own chat in it stays deleted.
void DeletionRulesTest::reimportKeepsTheDeletedChat()
{
    const QString path = file(QStringLiteral("导出.json"));
    QFile json(path);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"id":"c-imp","title":"导入的会话","messages":[
        {"id":"m1","role":"user","content":"导入的问题"},
        {"id":"m2","role":"assistant","content":"导入的回答"}]})");
    json.close();
    a().run(QStringLiteral("import-file ") + path);
    const QStringList imported = messagesOf(a().run(QStringLiteral("dump")), QStringLiteral("c-imp"));
    ASSERT_EQ(imported.size(), 2) << imported.join('\n').toStdString();
    ASSERT_EQ(chat(a(), QStringLiteral("c-imp"), QStringLiteral("导入后聊的问题")).size(), 2);
    connect();
    sync();
    a().run(QStringLiteral("delete-conversation c-imp"));
    a().run(QStringLiteral("import-file ") + path);
    sync();
    sync();
    QStringList ids;
    for (const QString& line : imported)
        ids << line.section(QLatin1Char(' '), 0, 0);
    expectLiveOnBoth(QStringLiteral("c-imp"), ids);
}

// A conversation deleted, then a recall of a long conversation fills the deletion log past its
// limit: the conversation's tombstone outlasts the messages' and the other device, which has not
// synced since, does not bring the conversation back.
void DeletionRulesTest::longRecallKeepsConversationTombstones()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c-gone"), QStringLiteral("稍后删掉的会话")).size(), 2);
    a().run(QStringLiteral("seed c-long 1500 20"));
    connect();
    sync();
    a().run(QStringLiteral("delete-conversation c-gone"));
    EXPECT_EQ(a().run(QStringLiteral("recall c-long c-long-000000")),
        QStringList { QStringLiteral("recalled 1500") });
    EXPECT_TRUE(only(a().run(QStringLiteral("dump")), QStringLiteral("tombstone"))
                    .contains(QStringLiteral("tombstone c|c-gone")));
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c-gone"))) << dump.join('\n').toStdString();
    EXPECT_TRUE(messagesOf(dump, QStringLiteral("c-long"))
                    .filter(QRegularExpression(QStringLiteral(" 0$")))
                    .isEmpty());
}

// A synced memory point stays, and A adds another to the conversation; B, which never saw the
// new one, deletes the conversation. It stays on both with A's new memory point alone: the
// exchange and the memory point B had seen are gone.
void DeletionRulesTest::memoryAddedWhileTheOtherDeletes()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    ASSERT_FALSE(
        valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id")).isEmpty());
    connect();
    sync();
    const QString added
        = valueOf(a().run(QStringLiteral("memory c1 甲养了一只猫")), QStringLiteral("memory-id"));
    ASSERT_FALSE(added.isEmpty());
    b().run(QStringLiteral("delete-conversation c1"));
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), {});
    expectMemoriesOnBoth(QStringLiteral("c1"), { added + QStringLiteral(" 甲养了一只猫") });
}

// A edits the synced memory point; B, which never saw the edit, deletes the conversation. It
// stays on both with A's edit, and the exchange B had seen is gone.
void DeletionRulesTest::memoryEditedWhileTheOtherDeletes()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    const QString memory
        = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    connect();
    sync();
    a().run(QStringLiteral("edit-memory c1 %1 甲喜欢红茶").arg(memory));
    b().run(QStringLiteral("delete-conversation c1"));
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), {});
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢红茶") });
}

// A chats on in the conversation; B, which never saw that, deletes it. The conversation stays
// with A's new exchange, and the memory point B had seen and deleted with it is gone on both.
void DeletionRulesTest::chatWhileTheOtherDeletesTakesTheSeenMemory()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    ASSERT_FALSE(
        valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id")).isEmpty());
    connect();
    sync();
    const QStringList later = chat(a(), QStringLiteral("c1"), QStringLiteral("乙没见过的问题"));
    ASSERT_EQ(later.size(), 2);
    b().run(QStringLiteral("delete-conversation c1"));
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), later);
    expectMemoriesOnBoth(QStringLiteral("c1"), {});
}

// A turns memory sync on in the conversation and gives it a memory code; B, which never saw
// that, deletes the conversation. It stays on both with A's memory settings.
void DeletionRulesTest::memorySettingWhileTheOtherDeletes()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    sync();
    a().run(QStringLiteral("memory-code c1 AB12"));
    b().run(QStringLiteral("delete-conversation c1"));
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), {});
    for (ChildDeviceProcess* device : { &a(), &b() }) {
        const QStringList rows = device->run(QStringLiteral("rows"));
        EXPECT_EQ(only(rows, QStringLiteral("settings"))
                      .filter(QStringLiteral("settings c1 "))
                      .join(' ')
                      .toStdString(),
            "settings c1 1 AB12")
            << device->name().toStdString() << "\n"
            << rows.join('\n').toStdString();
    }
}

// A backs up holding c1's memory point; then `change` (on one device, synced to both) leaves it
// as `changed`; A restores the backup. The backup's version stands on both through the next syncs.
void DeletionRulesTest::restoreAfterAMemoryChange(
    const std::function<void(const QString& memory)>& change, const QStringList& changed)
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("备份里的问题"));
    ASSERT_EQ(kept.size(), 2);
    const QString memory
        = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    connect();
    sync();
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    change(memory);
    sync();
    QStringList expected;
    for (const QString& text : changed)
        expected << memory + QLatin1Char(' ') + text;
    expectMemoriesOnBoth(QStringLiteral("c1"), expected);

    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢绿茶") });
}

// B edits the memory point after the backup.
void DeletionRulesTest::restoreAfterAMemoryEdit()
{
    restoreAfterAMemoryChange(
        [this](
            const QString& memory) { b().run(QStringLiteral("edit-memory c1 %1 甲喜欢白茶").arg(memory)); },
        { QStringLiteral("甲喜欢白茶") });
}

// A deletes the memory point after the backup.
void DeletionRulesTest::restoreAfterAMemoryDeletion()
{
    restoreAfterAMemoryChange(
        [this](const QString& memory) { a().run(QStringLiteral("delete-memory ") + memory); }, {});
}

// A exports the full-data package, then renames and pins the conversation; B, which never saw
// either, imports that package. The rename and the pin stand on both.
void DeletionRulesTest::importKeepsTheOthersRenameAndPin()
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QString package = file(QStringLiteral("甲-before.zip"));
    a().run(QStringLiteral("export-package ") + package);
    a().run(QStringLiteral("rename c1 甲改的标题"));
    a().run(QStringLiteral("pin c1"));

    b().run(QStringLiteral("import-package ") + package);
    resumeAndSyncFrom(b());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
    expectConversationOnBoth(QStringLiteral("c1"), true, QStringLiteral("甲改的标题"));
}

// A backs up; B renames and pins the conversation; A, which never saw either, restores its
// backup. The rename and the pin stand on both.
void DeletionRulesTest::restoreKeepsTheOthersRenameAndPin()
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    b().run(QStringLiteral("rename c1 乙改的标题"));
    b().run(QStringLiteral("pin c1"));

    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
    expectConversationOnBoth(QStringLiteral("c1"), true, QStringLiteral("乙改的标题"));
}

// A backs up while it holds no message (as a fresh install's safety backup), chats, and B
// deletes the conversation after seeing all of it. A restores the empty backup, starts again
// and chats anew in the conversation the backup brought back: its new writes count on from
// where A's writes had gone, above what B's deletion saw, and the new exchange stays on both.
void DeletionRulesTest::newChatAfterAnEmptyRestoreAndARestart()
{
    a().run(QStringLiteral("new-chat c1"));
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    for (const char* text : { "第一个问题", "第二个问题", "第三个问题" })
        ASSERT_EQ(chat(a(), QStringLiteral("c1"), QString::fromUtf8(text)).size(), 2);
    connect();
    sync();
    b().run(QStringLiteral("delete-conversation c1"));
    sync();
    ASSERT_FALSE(holdsConversation(a().run(QStringLiteral("dump")), QStringLiteral("c1")));

    a().run(QStringLiteral("restore-backup ") + backup);
    restart(a());
    const QStringList anew = chat(a(), QStringLiteral("c1"), QStringLiteral("重新开始后的问题"));
    ASSERT_EQ(anew.size(), 2);
    resumeAndSyncFrom(a());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), anew);
}

// A deletes 700 conversations at once, which B holds too: after the syncs none of them is back
// on either device. The log keeps the whole batch, whatever its bound dropped before.
void DeletionRulesTest::batchDeleteOf700StaysDeleted()
{
    a().run(QStringLiteral("seed-conversations batch- 700"));
    connect();
    sync();
    const auto batch = [](const QStringList& dump) {
        return only(dump, QStringLiteral("conversation"))
            .filter(QRegularExpression(QStringLiteral("^conversation batch-")))
            .size();
    };
    ASSERT_EQ(batch(b().run(QStringLiteral("dump"))), 700);
    EXPECT_EQ(
        a().run(QStringLiteral("batch-delete batch- 700")), QStringList { QStringLiteral("deleted 700") });
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_EQ(batch(dump), 0);
    EXPECT_TRUE(only(dump, QStringLiteral("message")).filter(QStringLiteral(" batch-")).isEmpty());
}

// B deletes c1 having seen its first exchange; A, not yet synced, chats on in it, and c1 stays
// on both with A's exchange alone. A then recalls that exchange: after the syncs c1, empty and
// otherwise all seen by B's deletion, is gone from both, not left on the device that merged the
// recall last.
void DeletionRulesTest::recallThatEmptiesTheConversation()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    sync();
    b().run(QStringLiteral("delete-conversation c1"));
    const QStringList later = chat(a(), QStringLiteral("c1"), QStringLiteral("删除之后的问题"));
    ASSERT_EQ(later.size(), 2);
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), later);
    EXPECT_EQ(
        a().run(QStringLiteral("recall c1 ") + later.first()), QStringList { QStringLiteral("recalled 2") });
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c1"))) << dump.join('\n').toStdString();
}

TEST_P(DeletionRulesTest, TakesOnlyWhatTheDeletingDeviceHadSeen)
{
    (this->*std::get<0>(GetParam()).story)();
}

const Row kRows[] = {
    { "RestoredBackupStays", &DeletionRulesTest::restoredBackupStays },
    { "ImportedPackageStays", &DeletionRulesTest::importedPackageStays },
    { "RestoreKeepsEarlierDeletions", &DeletionRulesTest::restoreKeepsEarlierDeletions },
    { "LeavingAnEmptyChatKeepsTheOtherCopy", &DeletionRulesTest::leavingAnEmptyChatKeepsTheOtherCopy },
    { "ReimportKeepsTheDeletedChat", &DeletionRulesTest::reimportKeepsTheDeletedChat },
    { "LongRecallKeepsConversationTombstones", &DeletionRulesTest::longRecallKeepsConversationTombstones },
    { "BatchDeleteOf700StaysDeleted", &DeletionRulesTest::batchDeleteOf700StaysDeleted },
    { "RecallThatEmptiesTheConversation", &DeletionRulesTest::recallThatEmptiesTheConversation },
};

// Everything else a conversation owns: memory points, memory settings, and the title and pin
// a restore or an import must not take back. A table of its own, so that it runs beside the
// first one.
const Row kOwnedRows[] = {
    { "MemoryAddedWhileTheOtherDeletes", &DeletionRulesTest::memoryAddedWhileTheOtherDeletes },
    { "MemoryEditedWhileTheOtherDeletes", &DeletionRulesTest::memoryEditedWhileTheOtherDeletes },
    { "ChatWhileTheOtherDeletesTakesTheSeenMemory",
        &DeletionRulesTest::chatWhileTheOtherDeletesTakesTheSeenMemory },
    { "MemorySettingWhileTheOtherDeletes", &DeletionRulesTest::memorySettingWhileTheOtherDeletes },
    { "RestoreAfterAMemoryEdit", &DeletionRulesTest::restoreAfterAMemoryEdit },
    { "RestoreAfterAMemoryDeletion", &DeletionRulesTest::restoreAfterAMemoryDeletion },
    { "ImportKeepsTheOthersRenameAndPin", &DeletionRulesTest::importKeepsTheOthersRenameAndPin },
    { "RestoreKeepsTheOthersRenameAndPin", &DeletionRulesTest::restoreKeepsTheOthersRenameAndPin },
    { "NewChatAfterAnEmptyRestoreAndARestart", &DeletionRulesTest::newChatAfterAnEmptyRestoreAndARestart },
};

std::string rowName(const ::testing::TestParamInfo<std::tuple<Row, Route>>& info)
{
    const char* route = std::get<1>(info.param) == Route::peerToPeer ? "PeerToPeer"
        : std::get<1>(info.param) == Route::cloudFromA               ? "CloudFromA"
                                                                     : "CloudFromB";
    return std::string(std::get<0>(info.param).name) + "_" + route;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeletionRulesTest,
    ::testing::Combine(::testing::ValuesIn(kRows),
        ::testing::Values(Route::peerToPeer, Route::cloudFromA, Route::cloudFromB)),
    rowName);

INSTANTIATE_TEST_SUITE_P(OwnedRows, DeletionRulesTest,
    ::testing::Combine(::testing::ValuesIn(kOwnedRows),
        ::testing::Values(Route::peerToPeer, Route::cloudFromA, Route::cloudFromB)),
    rowName);

} // namespace
