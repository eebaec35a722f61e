// What a deletion takes, through two whole devices: exactly what the deleting device had seen,
// of everything the conversation owns (messages, memory points, settings, title and pin),
// nothing written after it (a chat, a memory point, a restore, an import), and what it had seen
// stays deleted whichever device or log brings it back. Each story runs peer to peer and through the local
// COS bucket, the cloud in both orders of the devices' runs.

#include "two_devices_fixture.h"

#include "base/outside_text.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void memoryThatKeptTheChatDeletedAfterwards();
    void chatWhileTheOtherDeletesTakesTheSeenMemory();
    void memorySettingWhileTheOtherDeletes();
    void memorySettingWhileTheOtherDeletesAndWinsLocally();
    void restoreThenLocalWinsKeepsWhatCameBack();
    void restoreAfterAMemoryChange(
        const std::function<void(const QString& memory)>& change, const QStringList& changed);
    void restoreAfterAMemoryEdit();
    void restoreAfterAMemoryDeletion();
    void importKeepsTheOthersRenameAndPin();
    void importKeepsEachDevicesName();
    void restoreKeepsTheOthersRenameAndPin();
    void newChatAfterAnEmptyRestoreAndARestart();
    void handEditedSummaryReachesTheOther();
    void undoneCompressionStaysUndone();
    void reextractionAfterTheOthersDeletion();
    void reextractionRacingTheOthersEdit();
    void overwriteHolds(bool winnerChoseLocal);
    void localWinsHolds();
    void remoteWinsHolds();
    void restoreAfterDeletingWhatTheOtherEdited();
    void restoredSummaryAfterDeletingTheOthers();
    void summaryThatLostAMergeGoesWithTheDeletion();
    void restoreWhoseEmptySummaryWouldKeepADeletedChat();
    void deletionUnderAClockSetBack();
    void renameUnderAClockSetBack();
    void editAheadThenDeletedByTheOther(const std::function<void()>& edit, bool compressing = false);
    void renamedAheadThenDeletedByTheOther();
    void pinnedAheadThenDeletedByTheOther();
    void membersChangedAheadThenDeletedByTheOther();
    void settingsChangedAheadThenDeletedByTheOther();
    void compressedAheadThenDeletedByTheOther();
    void restoredAheadThenDeletedByTheOther();
    void stampsFromAClockAheadHoldStill();
    void memoryNotedAheadThenDeletedAfterAPackage();
    void batchDeleteOf700StaysDeleted();
    void recallThatEmptiesTheConversation();
    void overwriteThatCannotLand();
    void packageCarriesItsDeletions();
    void restoredEmptyViewKeepsNoDeletedChat();
    void killedRightAfterASingleDelete();
    void killedRightAfterABatchDelete();
    void batchOverTheRoomLeft();

protected:
    Route route() const { return std::get<1>(GetParam()); }

    // `device`'s user has c1's summary generated; whether it was.
    static bool summarised(ChildDeviceProcess& device)
    {
        return !valueOf(device.run(QStringLiteral("summary c1")), QStringLiteral("summary-id")).isEmpty();
    }

    // A edits memory point m of c1 while B, which never saw the edit, deletes c1; one sync.
    // Yields m's id (empty when a step failed).
    QString keptByAnEdit()
    {
        if (chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size() != 2)
            return {};
        const QString memory
            = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
        EXPECT_FALSE(memory.isEmpty());
        connect();
        sync();
        a().run(QStringLiteral("edit-memory c1 %1 甲喜欢红茶").arg(memory));
        b().run(QStringLiteral("delete-conversation c1"));
        sync();
        return memory;
    }

    // Both devices hold c1's settings row with memory sharing on under `code`.
    void expectMemoryCodeOnBoth(const char* code)
    {
        for (ChildDeviceProcess* device : { &a(), &b() }) {
            const QStringList rows = device->run(QStringLiteral("rows"));
            EXPECT_EQ(only(rows, QStringLiteral("settings"))
                          .filter(QStringLiteral("settings c1 "))
                          .join(' ')
                          .toStdString(),
                std::string("settings c1 1 ") + code)
                << device->name().toStdString() << "\n"
                << rows.join('\n').toStdString();
        }
    }

    // From now on the memory extraction after each reply finds `fact`, worth keeping.
    void extractionFinds(const QString& fact)
    {
        ai.setHandler([fact](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != QLatin1String("/chat/completions"))
                return std::nullopt;
            if (request.isStreamed())
                return LocalAiResponse::events({ { LocalAiServer::event(LocalAiServer::deltaEvent(
                                                     std::nullopt, QStringLiteral("好的"))) },
                    { LocalAiServer::done() } });
            return LocalAiResponse::json(LocalAiServer::completion(
                QStringLiteral("IMPORTANCE: 0.95\nSUMMARY: %1\nTAGS: 茶\nREASONING: 用户的偏好").arg(fact)));
        });
    }

    // `device` chats in `conversation` and its extraction meets `fact` again: the memory point
    // `memory` holding it is found once more, its words unchanged.
    void chatMeetingTheSameFact(
        ChildDeviceProcess& device, const QString& conversation, const QString& memory, const QString& fact)
    {
        extractionFinds(fact);
        ASSERT_EQ(chat(device, conversation, QStringLiteral("我还是最喜欢这个")).size(), 2);
        device.run(QStringLiteral("memory-settle ") + conversation);
        EXPECT_EQ(device.run(QStringLiteral("memory-row ") + memory),
            QStringList { QStringLiteral("memory-row 0 1 ") + fact });
    }

    // Both devices hold this summary text for `conversation` ("-" for none).
    void expectSummaryOnBoth(const QString& conversation, const QString& text)
    {
        for (ChildDeviceProcess* device : { &a(), &b() })
            EXPECT_EQ(device->run(QStringLiteral("summary-text ") + conversation),
                QStringList { QStringLiteral("summary-text ") + text })
                << device->name().toStdString();
    }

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
            followClockOf(*device);
            const QStringList report
                = only(device->run(QStringLiteral("cloud-sync")), QStringLiteral("report"));
            ASSERT_EQ(report.size(), 1) << device->name().toStdString();
        }
    }

    // The bucket takes each device's requests at its own time: one whose clock is off reaches it
    // (through a proxy that signs anew, say) as a paired device does.
    void followClockOf(ChildDeviceProcess& device)
    {
        const qint64 shift = &device == &a() ? clockShiftA_ : clockShiftB_;
        cos.setClock([shift] { return QDateTime::currentMSecsSinceEpoch() + shift; });
    }

    // `device`'s user presses sync alone: peer to peer the other answers and both merge; on the
    // cloud path one run on `device`, the other doing nothing.
    void syncAlone(ChildDeviceProcess& device)
    {
        if (route() == Route::peerToPeer) {
            syncPeerToPeerFrom(device);
            return;
        }
        followClockOf(device);
        cloudRunOn(device);
    }

    // On the cloud path a start runs a cloud sync of its own: until it has ended.
    void settleStart(ChildDeviceProcess& device)
    {
        if (route() != Route::peerToPeer)
            device.run(QStringLiteral("cloud-settle"));
    }

    // One one-tap cloud run on `device` alone, the other device's user doing nothing meanwhile.
    static void cloudRunOn(ChildDeviceProcess& device)
    {
        ASSERT_EQ(only(device.run(QStringLiteral("cloud-sync")), QStringLiteral("report")).size(), 1)
            << device.name().toStdString();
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

    // `winner`'s data replaces `loser`'s in one run, the two having chosen "以本机为准" and
    // "以对端为准" between them: peer to peer the user of `asking` presses the button, and each
    // side says whose data now stands; on the cloud path `asking` runs alone with its behaviour.
    void overwrite(ChildDeviceProcess& winner, ChildDeviceProcess& loser, ChildDeviceProcess& asking)
    {
        winner.run(QStringLiteral("behaviour local"));
        loser.run(QStringLiteral("behaviour remote"));
        if (route() != Route::peerToPeer) {
            const QString expected = &asking == &winner ? QStringLiteral("report 已用本机数据整库覆盖云端")
                                                        : QStringLiteral("report 已用对端数据整库覆盖本机");
            EXPECT_EQ(only(asking.run(QStringLiteral("cloud-sync")), QStringLiteral("report")),
                QStringList { expected });
        } else {
            ChildDeviceProcess& other = &asking == &winner ? loser : winner;
            other.run(QStringLiteral("p2p-expect"));
            asking.run(QStringLiteral("p2p-sync"));
            for (ChildDeviceProcess* device : { &asking, &other }) {
                const QStringList states
                    = only(device->run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
                ASSERT_EQ(states.size(), 1) << device->name().toStdString();
                const QString said = device == &winner
                    ? QStringLiteral(" PeerSyncStatus.synced 已用本机数据整库覆盖对端")
                    : QStringLiteral(" PeerSyncStatus.synced 已用对端数据整库覆盖本机");
                EXPECT_TRUE(states.first().contains(said))
                    << device->name().toStdString() << ": " << states.first().toStdString();
            }
        }
        winner.run(QStringLiteral("behaviour merge"));
        loser.run(QStringLiteral("behaviour merge"));
    }

    // What `command` on `device` failed with; empty when it went through.
    static QString failureOf(ChildDeviceProcess& device, const QString& command)
    {
        try {
            device.run(command);
        } catch (const std::runtime_error& e) {
            const QString output = QString::fromUtf8(e.what());
            const qsizetype at = output.indexOf(QStringLiteral("@@fail "));
            return at < 0 ? output : output.mid(at + 7).trimmed();
        }
        return {};
    }

    // As overwrite(), but `loser` cannot put `winner`'s data in place: on both devices the sync
    // fails with the loser's own words (the winner's cut where it reads a reason), the loser's
    // user is asked how to go on and answers, and the loser's data stays as it was. Peer to peer
    // only: on the cloud path each side runs alone and reports its own failure.
    void failedOverwrite(ChildDeviceProcess& winner, ChildDeviceProcess& loser, ChildDeviceProcess& asking)
    {
        const QStringList before = loser.run(QStringLiteral("dump"));
        winner.run(QStringLiteral("behaviour local"));
        loser.run(QStringLiteral("behaviour remote"));
        ChildDeviceProcess& other = &asking == &winner ? loser : winner;
        other.run(QStringLiteral("p2p-expect"));
        asking.run(QStringLiteral("p2p-sync"));
        const QStringList lost = only(loser.run(QStringLiteral("p2p-wait asked")), QStringLiteral("state"));
        const QStringList won = only(winner.run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
        ASSERT_EQ(lost.size(), 1);
        ASSERT_EQ(won.size(), 1);
        // "state <device> <status> <words>"
        const QString failed = QStringLiteral("PeerSyncStatus.failed");
        const QString prefix = QStringLiteral("整库覆盖失败：");
        EXPECT_EQ(lost.first().section(QLatin1Char(' '), 2, 2), failed) << lost.first().toStdString();
        EXPECT_EQ(won.first().section(QLatin1Char(' '), 2, 2), failed) << won.first().toStdString();
        const QString loserSaid = lost.first().section(QLatin1Char(' '), 3);
        EXPECT_TRUE(
            loserSaid.startsWith(prefix + QStringLiteral("恢复前自动安全备份失败，已中止覆盖以保护当前数据")))
            << loserSaid.toStdString();
        EXPECT_EQ(won.first().section(QLatin1Char(' '), 3),
            prefix + outside_text::cut(loserSaid.mid(prefix.size()), outside_text::kMessageLength))
            << won.first().toStdString();
        const QStringList question
            = only(loser.run(QStringLiteral("answer merge")), QStringLiteral("question"));
        EXPECT_EQ(question, QStringList { QStringLiteral("question ") + loserSaid });
        EXPECT_EQ(loser.run(QStringLiteral("dump")), before);
        winner.run(QStringLiteral("behaviour merge"));
        loser.run(QStringLiteral("behaviour merge"));
    }

    // The lines of `device`'s rows ("rows") about `conversation`, and every open conflict.
    static QStringList rowsOf(ChildDeviceProcess& device, const QString& conversation)
    {
        QStringList found;
        for (const QString& line : device.run(QStringLiteral("rows"))) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(1) == conversation || words.value(2) == conversation
                || words.value(0) == QLatin1String("conflict"))
                found << line;
        }
        return found;
    }

    // Both devices hold exactly `expected` of `conversation` (rowsOf), and the same data.
    void expectRowsOnBoth(const QString& conversation, const QStringList& expected)
    {
        expectSameData();
        for (ChildDeviceProcess* device : { &a(), &b() })
            EXPECT_EQ(
                rowsOf(*device, conversation).join('\n').toStdString(), expected.join('\n').toStdString())
                << device->name().toStdString();
    }

    // A's user sets its clock back by `ms` and starts the app again.
    void setClockBackOnA(qint64 ms)
    {
        const QString home = valueOf(a().run(QStringLiteral("identity")), QStringLiteral("home"));
        ASSERT_FALSE(home.isEmpty());
        QFile shift(QDir(home).filePath(QString::fromLatin1(two_devices::kClockShiftFile)));
        ASSERT_TRUE(shift.open(QIODevice::WriteOnly));
        shift.write(QByteArray::number(-ms));
        shift.close();
        clockShiftA_ = -ms;
        restart(a());
        // Through the cloud the app's start-up run goes on in the background: the user's first
        // press waits for it, or it finds a run in progress ("云同步正在进行中").
        if (route() != Route::peerToPeer) {
            followClockOf(a());
            a().run(QStringLiteral("cloud-settle"));
        }
    }

    // B's clock runs `ms` ahead (a dual-boot machine keeping local time) from its next start on.
    void setClockAheadOnB(qint64 ms)
    {
        const QString home = valueOf(b().run(QStringLiteral("identity")), QStringLiteral("home"));
        ASSERT_FALSE(home.isEmpty());
        QFile shift(QDir(home).filePath(QString::fromLatin1(two_devices::kClockShiftFile)));
        ASSERT_TRUE(shift.open(QIODevice::WriteOnly));
        shift.write(QByteArray::number(ms));
        shift.close();
        clockShiftB_ = ms;
        restart(b());
    }

    // A's stored rows of c1 (the conversation, its settings and its view), every column.
    static QStringList storedOfC1(ChildDeviceProcess& device)
    {
        QStringList rows;
        for (const char* query : { "SELECT * FROM conversations WHERE id = 'c1'",
                 "SELECT * FROM conversation_settings WHERE conversation_id = 'c1'",
                 "SELECT * FROM compaction_views WHERE conversation_id = 'c1'" })
            rows << device.run(QStringLiteral("sql ") + QLatin1String(query));
        return rows;
    }

    // How far A's and B's clocks are off (the bucket's clock follows the one that syncs).
    qint64 clockShiftA_ = 0;
    qint64 clockShiftB_ = 0;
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
    const QString memory = keptByAnEdit();
    ASSERT_FALSE(memory.isEmpty());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), {});
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢红茶") });
}

// As above, and then A deletes the memory point that kept the conversation. Nothing is left that
// B's deletion had not seen, so the conversation goes on both, and the memory point B still held
// in A's edited words does not come back with it.
void DeletionRulesTest::memoryThatKeptTheChatDeletedAfterwards()
{
    const QString memory = keptByAnEdit();
    ASSERT_FALSE(memory.isEmpty());
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢红茶") });
    a().run(QStringLiteral("delete-memory ") + memory);
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c1"))) << dump.join('\n').toStdString();
    for (const QString& line : only(dump, QStringLiteral("memory")))
        EXPECT_FALSE(line.contains(memory) && line.endsWith(QStringLiteral(" 0 甲喜欢红茶")))
            << line.toStdString();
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
    expectMemoryCodeOnBoth("AB12");
}

// A sets c1's memory code while B, which never saw it, deletes c1, restores a backup that
// brings c1 back and puts its data in the bucket ("local wins"). A's code was written after all
// B had seen: it stands on both. Through the cloud only: peer to peer "local wins" makes A take
// B's data whole, code included.
void DeletionRulesTest::memorySettingWhileTheOtherDeletesAndWinsLocally()
{
    if (route() == Route::peerToPeer)
        GTEST_SKIP() << "peer to peer the loser takes the winner's data whole";
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    a().run(QStringLiteral("memory-code c1 AB12"));
    connect();
    sync();
    const QString backup = valueOf(b().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    a().run(QStringLiteral("memory-code c1 CD34"));
    b().run(QStringLiteral("delete-conversation c1"));
    b().run(QStringLiteral("restore-backup ") + backup);
    b().run(QStringLiteral("sync-on"));
    overwrite(b(), a(), b());
    sync();
    expectMemoryCodeOnBoth("CD34");
}

// A deletes c1 without syncing, restores a backup that holds it and syncs with "local wins"; the
// bucket still holds c1's messages and memory settings as A had synced them, which say the same as
// the restored ones. What the restore brought back stands on both: A's data goes up with the
// versions and stamps the restore wrote, which its deletion never saw, not the bucket's older ones,
// which it had.
void DeletionRulesTest::restoreThenLocalWinsKeepsWhatCameBack()
{
    if (route() == Route::peerToPeer)
        GTEST_SKIP() << "peer to peer the loser takes the winner's data whole";
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("找回的问题"));
    ASSERT_EQ(kept.size(), 2);
    a().run(QStringLiteral("memory-code c1 AB12"));
    connect();
    sync();
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    a().run(QStringLiteral("delete-conversation c1"));
    a().run(QStringLiteral("restore-backup ") + backup);
    a().run(QStringLiteral("sync-on"));
    overwrite(a(), b(), a());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
    expectMemoryCodeOnBoth("AB12");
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

// B imports A's full-data package: each device keeps its own name, right after the import and
// after a sync from B and one from A; each lists the other under that device's own name, and B's
// next backup is named after B.
void DeletionRulesTest::importKeepsEachDevicesName()
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QString idOfA = valueOf(a().run(QStringLiteral("identity")), QStringLiteral("device"));
    const QString idOfB = valueOf(b().run(QStringLiteral("identity")), QStringLiteral("device"));
    const auto expectNames = [&](const char* when) {
        SCOPED_TRACE(when);
        const QStringList onA = a().run(QStringLiteral("names"));
        const QStringList onB = b().run(QStringLiteral("names"));
        EXPECT_EQ(valueOf(onA, QStringLiteral("name")), QStringLiteral("甲的电脑"));
        EXPECT_EQ(valueOf(onB, QStringLiteral("name")), QStringLiteral("乙的电脑"));
        if (route() == Route::peerToPeer) {
            EXPECT_EQ(only(onA, QStringLiteral("paired")),
                QStringList({ QStringLiteral("paired ") + idOfB + QStringLiteral(" 乙的电脑") }));
            EXPECT_EQ(only(onB, QStringLiteral("paired")),
                QStringList({ QStringLiteral("paired ") + idOfA + QStringLiteral(" 甲的电脑") }));
        }
    };
    const QString package = file(QStringLiteral("甲-names.zip"));
    a().run(QStringLiteral("export-package ") + package);
    b().run(QStringLiteral("import-package ") + package);
    expectNames("after the import");

    resumeAndSyncFrom(b());
    expectNames("after a sync from B");
    if (route() == Route::peerToPeer)
        syncPeerToPeerFrom(a());
    else
        sync();
    expectNames("after a sync from A");
    const QString backup = valueOf(b().run(QStringLiteral("backup")), QStringLiteral("backup"));
    EXPECT_TRUE(QFileInfo(backup).fileName().endsWith(QStringLiteral("-乙的电脑-manual.db")))
        << backup.toStdString();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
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

// A generates the conversation's summary and both sync; B edits it by hand. After the syncs
// both hold B's words.
void DeletionRulesTest::handEditedSummaryReachesTheOther()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    ASSERT_TRUE(summarised(a()));
    connect();
    sync();
    b().run(QStringLiteral("edit-summary c1 乙改过的摘要"));
    sync();
    sync();
    expectSummaryOnBoth(QStringLiteral("c1"), QStringLiteral("乙改过的摘要"));
}

// A compresses a long conversation and both sync; A undoes the compression. After the syncs
// neither device folds or shortens anything of it.
void DeletionRulesTest::undoneCompressionStaysUndone()
{
    a().run(QStringLiteral("seed c1 20 2000"));
    const QStringList compressed = a().run(QStringLiteral("compress c1"));
    ASSERT_TRUE(compressed.value(0).startsWith(QStringLiteral("compressed 压缩完成")))
        << compressed.join('\n').toStdString();
    connect();
    sync();
    ASSERT_NE(b().run(QStringLiteral("view c1")), QStringList { QStringLiteral("view 0 0") });
    a().run(QStringLiteral("undo-compression c1"));
    sync();
    sync();
    for (ChildDeviceProcess* device : { &a(), &b() })
        EXPECT_EQ(device->run(QStringLiteral("view c1")), QStringList { QStringLiteral("view 0 0") })
            << device->name().toStdString();
}

// B deletes a synced memory point; A, which never saw that, chats and its extraction finds the
// same fact again (a use, no edit). After the syncs the memory point is gone on both.
void DeletionRulesTest::reextractionAfterTheOthersDeletion()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    const QString memory
        = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    connect();
    sync();
    b().run(QStringLiteral("delete-memory ") + memory);
    chatMeetingTheSameFact(a(), QStringLiteral("c1"), memory, QStringLiteral("甲喜欢绿茶"));
    sync();
    sync();
    expectMemoriesOnBoth(QStringLiteral("c1"), {});
}

// One device edits a synced memory point's words; the other, whose device id sorts larger and
// which never saw the edit, chats and its extraction finds the old words again. After the syncs
// the edit stands on both.
void DeletionRulesTest::reextractionRacingTheOthersEdit()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    const QString memory
        = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    connect();
    sync();
    const bool aLarger = valueOf(a().run(QStringLiteral("identity")), QStringLiteral("device"))
        > valueOf(b().run(QStringLiteral("identity")), QStringLiteral("device"));
    ChildDeviceProcess& finder = aLarger ? a() : b();
    ChildDeviceProcess& editor = aLarger ? b() : a();
    editor.run(QStringLiteral("edit-memory c1 %1 甲喜欢红茶").arg(memory));
    chatMeetingTheSameFact(finder, QStringLiteral("c1"), memory, QStringLiteral("甲喜欢绿茶"));
    sync();
    sync();
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢红茶") });
}

// A deletes c1, which both had seen (on the cloud path it syncs that into the bucket alone).
// Then one device's data replaces the other's: B's, which still holds c1, by B's user choosing
// "以本机为准", or A's user choosing "以对端为准" on the cloud path to take the bucket's. The
// choice holds through every later merge, as a restore does: c1 stays on both with everything
// in it, whatever tombstone of it either device or the bucket still keeps.
void DeletionRulesTest::overwriteHolds(bool winnerChoseLocal)
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    const QString memory
        = valueOf(a().run(QStringLiteral("memory c1 甲喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    connect();
    sync();
    a().run(QStringLiteral("delete-conversation c1"));
    if (route() != Route::peerToPeer)
        ASSERT_EQ(only(a().run(QStringLiteral("cloud-sync")), QStringLiteral("report")).size(), 1);
    if (winnerChoseLocal) {
        overwrite(b(), a(), b());
    } else if (route() == Route::peerToPeer) {
        overwrite(b(), a(), a());
    } else {
        // The bucket holds c1 again only once B's data went up; A's user then takes it.
        overwrite(b(), a(), b());
        overwrite(b(), a(), a());
    }
    sync();
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 甲喜欢绿茶") });
}

void DeletionRulesTest::localWinsHolds()
{
    overwriteHolds(true);
}

void DeletionRulesTest::remoteWinsHolds()
{
    overwriteHolds(false);
}

// A backs up; B renames and pins the conversation and edits its question; A takes all that,
// deletes the conversation and restores the backup. What A brings back is newer than everything
// A had seen: the backup's title, pin and question stand on both, with no conflict.
void DeletionRulesTest::restoreAfterDeletingWhatTheOtherEdited()
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    const QStringList before = rowsOf(a(), QStringLiteral("c1"));
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    b().run(QStringLiteral("rename c1 乙改的标题"));
    b().run(QStringLiteral("pin c1"));
    b().run(QStringLiteral("edit-message c1 %1 乙改的问题").arg(kept.first()));
    sync();
    ASSERT_NE(rowsOf(a(), QStringLiteral("c1")), before);

    a().run(QStringLiteral("delete-conversation c1"));
    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), before);
}

// A summarises the conversation and backs up; B summarises it again; A takes that, deletes the
// conversation and restores the backup. The backup's summary stands on both.
void DeletionRulesTest::restoredSummaryAfterDeletingTheOthers()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    ASSERT_TRUE(summarised(a()));
    connect();
    sync();
    const QStringList before = rowsOf(a(), QStringLiteral("c1"));
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    ASSERT_TRUE(summarised(b()));
    sync();

    a().run(QStringLiteral("delete-conversation c1"));
    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), before);
}

// Both devices summarise c1, B first. Through the cloud A's run meets B's summary and keeps its
// own, the later one; A then deletes c1 before B runs again. A had seen B's summary too, so B's
// copy goes with the deletion instead of keeping c1 alive there (and bringing it back to A).
void DeletionRulesTest::summaryThatLostAMergeGoesWithTheDeletion()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    sync();
    ASSERT_TRUE(summarised(b()));
    if (route() == Route::peerToPeer) {
        ASSERT_TRUE(summarised(a()));
        sync();
        a().run(QStringLiteral("delete-conversation c1"));
        sync();
    } else {
        cloudRunOn(b());
        ASSERT_TRUE(summarised(a()));
        cloudRunOn(a());
        a().run(QStringLiteral("delete-conversation c1"));
        cloudRunOn(a());
        cloudRunOn(b());
        cloudRunOn(a());
    }
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c1"))) << dump.join('\n').toStdString();
}

// A backs up before summarising the conversation, summarises it and syncs; B deletes it, and
// before they sync again A restores the backup, which empties the summary. The emptied summary
// keeps nothing: the conversation is gone on both.
void DeletionRulesTest::restoreWhoseEmptySummaryWouldKeepADeletedChat()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    sync();
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    ASSERT_TRUE(summarised(a()));
    sync();
    b().run(QStringLiteral("delete-conversation c1"));

    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), {});
}

// A renames the conversation; then A's user sets its clock back a day and deletes it. The
// deletion takes it on both devices, and no later sync brings it back.
void DeletionRulesTest::deletionUnderAClockSetBack()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    a().run(QStringLiteral("rename c1 甲改的标题"));
    sync();
    setClockBackOnA(24 * 3'600'000);
    a().run(QStringLiteral("delete-conversation c1"));
    sync();
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), {});
}

// A's user sets its clock back a day; B renames the conversation, and A, having taken that,
// renames it again. A's later rename stands on both.
void DeletionRulesTest::renameUnderAClockSetBack()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    connect();
    sync();
    setClockBackOnA(24 * 3'600'000);
    b().run(QStringLiteral("rename c1 乙改的标题"));
    sync();
    expectConversationOnBoth(QStringLiteral("c1"), false, QStringLiteral("乙改的标题"));
    a().run(QStringLiteral("rename c1 甲后改的标题"));
    sync();
    sync();
    expectConversationOnBoth(QStringLiteral("c1"), false, QStringLiteral("甲后改的标题"));
}

// B's clock runs 8 h 15 min ahead (a dual-boot machine that keeps local time, and a quarter of
// an hour more). A chats in c1 and both sync; B edits c1 and syncs alone; A, which shows B's
// edit (through the cloud once its own run took it), deletes c1 and syncs alone; B syncs alone. c1 is gone
// from both and stays gone: what A's deletion saw of B's edit is that very edit on B, however far B's clock
// runs ahead.
constexpr qint64 kAheadMs = 8 * 3'600'000 + 15 * 60'000;

void DeletionRulesTest::editAheadThenDeletedByTheOther(const std::function<void()>& edit, bool compressing)
{
    if (compressing)
        a().run(QStringLiteral("seed c1 20 2000"));
    else
        ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    setClockAheadOnB(kAheadMs);
    if (HasFatalFailure())
        return;
    connect();
    sync();
    edit();
    if (HasFatalFailure())
        return;
    syncAlone(b());
    // Through the cloud A takes B's edit from the bucket first: it deletes what it shows.
    if (route() != Route::peerToPeer)
        syncAlone(a());
    a().run(QStringLiteral("delete-conversation c1"));
    syncAlone(a());
    syncAlone(b());
    EXPECT_FALSE(holdsConversation(a().run(QStringLiteral("dump")), QStringLiteral("c1")));
    sync();
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), {});
}

void DeletionRulesTest::renamedAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther([this] { b().run(QStringLiteral("rename c1 乙改的标题")); });
}

void DeletionRulesTest::pinnedAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther([this] { b().run(QStringLiteral("pin c1")); });
}

void DeletionRulesTest::membersChangedAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther([this] { b().run(QStringLiteral("members c1 c7,c8")); });
}

void DeletionRulesTest::settingsChangedAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther([this] { b().run(QStringLiteral("memory-code c1 AB12")); });
}

void DeletionRulesTest::compressedAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther(
        [this] {
            const QStringList compressed = b().run(QStringLiteral("compress c1"));
            ASSERT_TRUE(compressed.value(0).startsWith(QStringLiteral("compressed 压缩完成")))
                << compressed.join('\n').toStdString();
        },
        true);
}

// B backs c1 up, deletes it, syncs, and brings it back from the backup: the mark of that restore
// is stamped by B's clock.
void DeletionRulesTest::restoredAheadThenDeletedByTheOther()
{
    editAheadThenDeletedByTheOther([this] {
        const QString backup = valueOf(b().run(QStringLiteral("backup")), QStringLiteral("backup"));
        ASSERT_FALSE(backup.isEmpty());
        b().run(QStringLiteral("delete-conversation c1"));
        syncAlone(b());
        b().run(QStringLiteral("restore-backup ") + backup);
        b().run(QStringLiteral("sync-on"));
    });
}

// B's clock runs 8 h 15 min ahead; B renames and pins c1, changes its settings and chats in it,
// and the two sync. Further syncs, with nothing new written, move nothing A stores of c1.
void DeletionRulesTest::stampsFromAClockAheadHoldStill()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    setClockAheadOnB(kAheadMs);
    if (HasFatalFailure())
        return;
    connect();
    sync();
    b().run(QStringLiteral("rename c1 乙改的标题"));
    b().run(QStringLiteral("pin c1"));
    b().run(QStringLiteral("memory-code c1 AB12"));
    ASSERT_EQ(chat(b(), QStringLiteral("c1"), QStringLiteral("乙的问题")).size(), 2);
    syncAlone(b());
    syncAlone(a());
    const QStringList first = storedOfC1(a());
    ASSERT_FALSE(first.filter(QStringLiteral("乙改的标题")).isEmpty()) << first.join('\n').toStdString();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        syncAlone(round % 2 == 0 ? b() : a());
        EXPECT_EQ(storedOfC1(a()).join('\n').toStdString(), first.join('\n').toStdString());
    }
    expectConversationOnBoth(QStringLiteral("c1"), true, QStringLiteral("乙改的标题"));
}

// B's clock runs 8 h 15 min ahead. B notes a memory point in c1 and syncs; B exports a full-data
// package, deletes the point and does not sync; A imports B's package and syncs, then B syncs.
// The point stays deleted on both: the times A held B's point to as it took it in are no change
// the package brings, so A writes nothing of it and B's deletion takes it.
void DeletionRulesTest::memoryNotedAheadThenDeletedAfterAPackage()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题")).size(), 2);
    setClockAheadOnB(kAheadMs);
    if (HasFatalFailure())
        return;
    connect();
    sync();
    const QString memory
        = valueOf(b().run(QStringLiteral("memory c1 乙喜欢绿茶")), QStringLiteral("memory-id"));
    ASSERT_FALSE(memory.isEmpty());
    syncAlone(b());
    // Through the cloud A takes the point from the bucket.
    if (route() != Route::peerToPeer)
        syncAlone(a());
    expectMemoriesOnBoth(QStringLiteral("c1"), { memory + QStringLiteral(" 乙喜欢绿茶") });
    const QString package = file(QStringLiteral("乙-with-the-point.zip"));
    b().run(QStringLiteral("export-package ") + package);
    b().run(QStringLiteral("delete-memory ") + memory);

    a().run(QStringLiteral("import-package ") + package);
    resumeAndSyncFrom(a());
    syncAlone(b());
    sync();
    expectMemoriesOnBoth(QStringLiteral("c1"), {});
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

// A deletes c1, and its process dies the moment the removal commits (a crash, a forced kill, a
// power cut), before anything of the deletion runs after it. Started again, A's syncs take c1
// from B as well, and nothing brings it back to either device.
void DeletionRulesTest::killedRightAfterASingleDelete()
{
    ASSERT_EQ(chat(a(), QStringLiteral("c1"), QStringLiteral("删掉之后进程就崩溃的会话")).size(), 2);
    const QStringList kept = chat(a(), QStringLiteral("c2"), QStringLiteral("留下的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    ASSERT_TRUE(holdsConversation(b().run(QStringLiteral("dump")), QStringLiteral("c1")));
    ASSERT_TRUE(a().runUntilGone(QStringLiteral("die-after-delete c1"), two_devices::kDiedExitCode))
        << a().output().right(3000).toStdString();
    reopen(a());
    settleStart(a());
    EXPECT_TRUE(only(a().run(QStringLiteral("dump")), QStringLiteral("tombstone"))
                    .contains(QStringLiteral("tombstone c|c1")));
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("c1"))) << dump.join('\n').toStdString();
    EXPECT_TRUE(messagesOf(dump, QStringLiteral("c1")).isEmpty()) << dump.join('\n').toStdString();
    expectLiveOnBoth(QStringLiteral("c2"), kept);
}

// The same for the list's batch delete of forty conversations.
void DeletionRulesTest::killedRightAfterABatchDelete()
{
    a().run(QStringLiteral("seed-conversations crash- 40"));
    connect();
    sync();
    const auto batch = [](const QStringList& dump) {
        return only(dump, QStringLiteral("conversation"))
            .filter(QRegularExpression(QStringLiteral("^conversation crash-")))
            .size();
    };
    ASSERT_EQ(batch(b().run(QStringLiteral("dump"))), 40);
    ASSERT_TRUE(
        a().runUntilGone(QStringLiteral("die-after-batch-delete crash- 40"), two_devices::kDiedExitCode))
        << a().output().right(3000).toStdString();
    reopen(a());
    settleStart(a());
    EXPECT_EQ(only(a().run(QStringLiteral("dump")), QStringLiteral("tombstone"))
                  .filter(QStringLiteral("tombstone c|crash-"))
                  .size(),
        40);
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_EQ(batch(dump), 0) << dump.join('\n').toStdString();
    EXPECT_TRUE(only(dump, QStringLiteral("message")).filter(QStringLiteral(" crash-")).isEmpty());
}

// A's deletion log is nearly full of this month's deletions; the list's batch delete of thirty
// conversations does not fit in the room left: it is refused whole with words that say how many
// can go now, and nothing is removed. That many then go, and after the syncs they are gone from
// both devices, the rest stay on both, and nothing comes back.
void DeletionRulesTest::batchOverTheRoomLeft()
{
    a().run(QStringLiteral("seed-conversations room- 30"));
    connect();
    sync();
    const auto batch = [](const QStringList& dump) {
        return only(dump, QStringLiteral("conversation"))
            .filter(QRegularExpression(QStringLiteral("^conversation room-")))
            .size();
    };
    ASSERT_EQ(batch(b().run(QStringLiteral("dump"))), 30);
    a().run(QStringLiteral("fill-log 2500"));
    const QString refused = failureOf(a(), QStringLiteral("batch-delete room- 30"));
    const QRegularExpressionMatch said
        = QRegularExpression(QStringLiteral("现在最多还能删除 (\\d+) 个会话（本次选择了 30 个）"))
              .match(refused);
    ASSERT_TRUE(said.hasMatch()) << refused.toStdString();
    const int canGo = said.captured(1).toInt();
    EXPECT_GT(canGo, 0);
    EXPECT_LT(canGo, 30);
    EXPECT_EQ(batch(a().run(QStringLiteral("dump"))), 30);

    EXPECT_EQ(a().run(QStringLiteral("batch-delete room- %1").arg(canGo)),
        QStringList { QStringLiteral("deleted %1").arg(canGo) });
    sync();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_EQ(batch(dump), 30 - canGo) << dump.join('\n').toStdString();
    EXPECT_EQ(
        only(dump, QStringLiteral("tombstone")).filter(QStringLiteral("tombstone c|room-")).size(), canGo);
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

// A deletes c1 and chats on, unsynced, and B's data is to replace A's, but A cannot write the
// safety backup that must come first (something lies where its backup folder should be): A
// keeps what it had, its deletion too, and both devices say so, whichever user asked (peer to
// peer B's "以本机为准" and A's "以对端为准"; on the cloud path A's run, and B's run whose upload
// the bucket refuses, each report their failure instead of what they were to do). Once A can
// back up again, B's data replaces A's and stands on both.
void DeletionRulesTest::overwriteThatCannotLand()
{
    const QStringList kept = chat(a(), QStringLiteral("c1"), QStringLiteral("两边都见过的问题"));
    ASSERT_EQ(kept.size(), 2);
    connect();
    sync();
    a().run(QStringLiteral("delete-conversation c1"));
    ASSERT_EQ(chat(a(), QStringLiteral("c2"), QStringLiteral("甲自己的问题")).size(), 2);
    a().run(QStringLiteral("backups-blocked on"));
    if (route() == Route::peerToPeer) {
        failedOverwrite(b(), a(), b());
        failedOverwrite(b(), a(), a());
    } else {
        const QStringList before = a().run(QStringLiteral("dump"));
        a().run(QStringLiteral("behaviour remote"));
        EXPECT_TRUE(
            failureOf(a(), QStringLiteral("cloud-sync"))
                .startsWith(QStringLiteral(
                    "cloud sync failed: 一键同步失败：恢复前自动安全备份失败，已中止覆盖以保护当前数据")));
        EXPECT_EQ(a().run(QStringLiteral("dump")), before);
        a().run(QStringLiteral("behaviour merge"));
        // The bucket refuses B's snapshot: B's data does not stand there.
        cos.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
            if (request.method == "PUT" && request.key == QLatin1String("morrowick/snapshots/snapshot.db"))
                return LocalCosResponse::error(
                    503, QStringLiteral("ServiceUnavailable"), QStringLiteral("忙"));
            return std::nullopt;
        });
        b().run(QStringLiteral("behaviour local"));
        EXPECT_EQ(failureOf(b(), QStringLiteral("cloud-sync")),
            QStringLiteral("cloud sync failed: 一键同步失败：上传失败（HTTP 503）"));
        b().run(QStringLiteral("behaviour merge"));
        cos.setHandler({});
    }
    if (HasFatalFailure())
        return;
    a().run(QStringLiteral("backups-blocked off"));
    overwrite(b(), a(), b());
    if (route() != Route::peerToPeer)
        overwrite(b(), a(), a());
    sync();
    expectLiveOnBoth(QStringLiteral("c1"), kept);
}

// A syncs r1 and r3, deletes r3 without syncing again and exports all its data; B imports the
// package (on the cloud path B is a new installation that never synced) and syncs before A
// does. The package carried A's deletion log: r3 comes back on neither device, from the bucket
// or from A, and r1 stays on both.
void DeletionRulesTest::packageCarriesItsDeletions()
{
    const QStringList kept = chat(a(), QStringLiteral("r1"), QStringLiteral("留下的问题"));
    ASSERT_EQ(kept.size(), 2);
    ASSERT_EQ(chat(a(), QStringLiteral("r3"), QStringLiteral("稍后删掉的问题")).size(), 2);
    connect();
    if (route() != Route::peerToPeer)
        cloudRunOn(a());
    a().run(QStringLiteral("delete-conversation r3"));
    const QString package = file(QStringLiteral("甲-moving.zip"));
    a().run(QStringLiteral("export-package ") + package);

    b().run(QStringLiteral("import-package ") + package);
    if (route() == Route::peerToPeer)
        syncPeerToPeerFrom(b());
    else
        cloudRunOn(b());
    const QStringList onB = b().run(QStringLiteral("dump"));
    EXPECT_FALSE(holdsConversation(onB, QStringLiteral("r3"))) << onB.join('\n').toStdString();
    sync();
    const QStringList dump = expectSameData();
    EXPECT_FALSE(holdsConversation(dump, QStringLiteral("r3"))) << dump.join('\n').toStdString();
    EXPECT_TRUE(messagesOf(dump, QStringLiteral("r3")).isEmpty()) << dump.join('\n').toStdString();
    expectLiveOnBoth(QStringLiteral("r1"), kept);
}

// A compresses c1, undoes that, backs up, compresses again and syncs; B deletes c1, and before
// the next sync A restores the backup, which differs from what A holds only by a view that folds
// nothing. That placeholder brings nothing back: c1 is gone on both.
void DeletionRulesTest::restoredEmptyViewKeepsNoDeletedChat()
{
    a().run(QStringLiteral("seed c1 20 2000"));
    const auto compress = [this] {
        const QStringList compressed = a().run(QStringLiteral("compress c1"));
        ASSERT_TRUE(compressed.value(0).startsWith(QStringLiteral("compressed 压缩完成")))
            << compressed.join('\n').toStdString();
    };
    compress();
    a().run(QStringLiteral("undo-compression c1"));
    const QString backup = valueOf(a().run(QStringLiteral("backup")), QStringLiteral("backup"));
    ASSERT_FALSE(backup.isEmpty());
    compress();
    connect();
    sync();
    ASSERT_NE(b().run(QStringLiteral("view c1")), QStringList { QStringLiteral("view 0 0") });
    b().run(QStringLiteral("delete-conversation c1"));

    a().run(QStringLiteral("restore-backup ") + backup);
    resumeAndSyncFrom(a());
    sync();
    expectRowsOnBoth(QStringLiteral("c1"), {});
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
    { "OverwriteThatCannotLand", &DeletionRulesTest::overwriteThatCannotLand },
    { "PackageCarriesItsDeletions", &DeletionRulesTest::packageCarriesItsDeletions },
};

// Everything else a conversation owns: memory points, memory settings, and the title and pin
// a restore or an import must not take back. A table of its own, so that it runs beside the
// first one.
const Row kOwnedRows[] = {
    { "MemoryAddedWhileTheOtherDeletes", &DeletionRulesTest::memoryAddedWhileTheOtherDeletes },
    { "MemoryEditedWhileTheOtherDeletes", &DeletionRulesTest::memoryEditedWhileTheOtherDeletes },
    { "MemoryThatKeptTheChatDeletedAfterwards", &DeletionRulesTest::memoryThatKeptTheChatDeletedAfterwards },
    { "ChatWhileTheOtherDeletesTakesTheSeenMemory",
        &DeletionRulesTest::chatWhileTheOtherDeletesTakesTheSeenMemory },
    { "MemorySettingWhileTheOtherDeletes", &DeletionRulesTest::memorySettingWhileTheOtherDeletes },
    { "MemorySettingWhileTheOtherDeletesAndWinsLocally",
        &DeletionRulesTest::memorySettingWhileTheOtherDeletesAndWinsLocally },
    { "RestoreThenLocalWinsKeepsWhatCameBack", &DeletionRulesTest::restoreThenLocalWinsKeepsWhatCameBack },
    { "RestoreAfterAMemoryEdit", &DeletionRulesTest::restoreAfterAMemoryEdit },
    { "RestoreAfterAMemoryDeletion", &DeletionRulesTest::restoreAfterAMemoryDeletion },
    { "ImportKeepsTheOthersRenameAndPin", &DeletionRulesTest::importKeepsTheOthersRenameAndPin },
    { "ImportKeepsEachDevicesName", &DeletionRulesTest::importKeepsEachDevicesName },
    { "RestoreKeepsTheOthersRenameAndPin", &DeletionRulesTest::restoreKeepsTheOthersRenameAndPin },
    { "NewChatAfterAnEmptyRestoreAndARestart", &DeletionRulesTest::newChatAfterAnEmptyRestoreAndARestart },
    { "HandEditedSummaryReachesTheOther", &DeletionRulesTest::handEditedSummaryReachesTheOther },
    { "UndoneCompressionStaysUndone", &DeletionRulesTest::undoneCompressionStaysUndone },
    { "ReextractionAfterTheOthersDeletion", &DeletionRulesTest::reextractionAfterTheOthersDeletion },
    { "ReextractionRacingTheOthersEdit", &DeletionRulesTest::reextractionRacingTheOthersEdit },
    { "LocalWinsHolds", &DeletionRulesTest::localWinsHolds },
    { "RemoteWinsHolds", &DeletionRulesTest::remoteWinsHolds },
    { "RestoreAfterDeletingWhatTheOtherEdited", &DeletionRulesTest::restoreAfterDeletingWhatTheOtherEdited },
    { "RestoredSummaryAfterDeletingTheOthers", &DeletionRulesTest::restoredSummaryAfterDeletingTheOthers },
    { "SummaryThatLostAMergeGoesWithTheDeletion",
        &DeletionRulesTest::summaryThatLostAMergeGoesWithTheDeletion },
    { "RestoreWhoseEmptySummaryWouldKeepADeletedChat",
        &DeletionRulesTest::restoreWhoseEmptySummaryWouldKeepADeletedChat },
    { "DeletionUnderAClockSetBack", &DeletionRulesTest::deletionUnderAClockSetBack },
    { "RenameUnderAClockSetBack", &DeletionRulesTest::renameUnderAClockSetBack },
    { "RenamedAheadThenDeletedByTheOther", &DeletionRulesTest::renamedAheadThenDeletedByTheOther },
    { "PinnedAheadThenDeletedByTheOther", &DeletionRulesTest::pinnedAheadThenDeletedByTheOther },
    { "MembersChangedAheadThenDeletedByTheOther",
        &DeletionRulesTest::membersChangedAheadThenDeletedByTheOther },
    { "SettingsChangedAheadThenDeletedByTheOther",
        &DeletionRulesTest::settingsChangedAheadThenDeletedByTheOther },
    { "CompressedAheadThenDeletedByTheOther", &DeletionRulesTest::compressedAheadThenDeletedByTheOther },
    { "RestoredAheadThenDeletedByTheOther", &DeletionRulesTest::restoredAheadThenDeletedByTheOther },
    { "StampsFromAClockAheadHoldStill", &DeletionRulesTest::stampsFromAClockAheadHoldStill },
    { "MemoryNotedAheadThenDeletedAfterAPackage",
        &DeletionRulesTest::memoryNotedAheadThenDeletedAfterAPackage },
    { "RestoredEmptyViewKeepsNoDeletedChat", &DeletionRulesTest::restoredEmptyViewKeepsNoDeletedChat },
};

// What a deletion must survive: the process dying right after it, and its own size.
const Row kDurableRows[] = {
    { "KilledRightAfterASingleDelete", &DeletionRulesTest::killedRightAfterASingleDelete },
    { "KilledRightAfterABatchDelete", &DeletionRulesTest::killedRightAfterABatchDelete },
    { "BatchOverTheRoomLeft", &DeletionRulesTest::batchOverTheRoomLeft },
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

INSTANTIATE_TEST_SUITE_P(DurableRows, DeletionRulesTest,
    ::testing::Combine(::testing::ValuesIn(kDurableRows),
        ::testing::Values(Route::peerToPeer, Route::cloudFromA, Route::cloudFromB)),
    rowName);

} // namespace
