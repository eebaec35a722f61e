/*
 * Drives two app processes through user actions and compares what they hold after syncing. Each
 * device gets one text command at a time and answers with lines whose first word tells their kind,
 * so the checks filter, count and compare those lines. The local servers start before the devices,
 * which receive their addresses at launch, and a device can be replaced by a new process on the
 * same data folder. The longer stories take the sync itself as a `round` callback, so the same
 * edits and checks run over whichever path the caller passes in.
 */
#include "two_devices_fixture.h"

#include "core/local_identity.h"
#include "support/test_certificates.h"
#include "sync/package_archive_reader.h"
#include "sync/paired_device_store.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kChatPath = QStringLiteral("/chat/completions");

// The answer names the question, so both devices' transcripts are told apart.
LocalAiResponse answerTo(const LocalAiRequest& request)
{
    // The question is the last message of the request. For 甲的第一个问题 the streamed answer is
    // 答：甲的第一个问题, so the text of an answer in a dump shows which question it belongs to.
    QString question;
    try {
        const Json body = request.json();
        question = QString::fromStdString(body.at("messages").back().at("content").get<std::string>());
    } catch (...) {
        // A body that isn't JSON, or lacks these fields, throws above. The fallback still gives
        // the device a well-formed stream, so the chat ends instead of hanging on the handler.
        question = QStringLiteral("?");
    }
    return LocalAiResponse::events({ { LocalAiServer::event(LocalAiServer::deltaEvent(
                                         std::nullopt, QStringLiteral("答：") + question)) },
        { LocalAiServer::done() } });
}

} // namespace

// gtest runs this once, before the first SetUp(), so the authority is in place before any child
// process starts and takes over the environment.
void TwoDevicesTest::SetUpTestSuite()
{
    // The children inherit the authority the local servers' certificates come from.
    TestCertificates::trust();
}

// The order matters: deviceEnvironment() needs the addresses and the port of running servers, so
// the devices come last. A failed ASSERT here makes gtest skip the test body but still call
// TearDown(), which therefore has to cope with devices that were never created.
void TwoDevicesTest::SetUp()
{
    ASSERT_TRUE(ai.start());
    // Chats stream an answer; the memory extraction after each one finds nothing worth keeping.
    ai.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
        // For any other path the handler offers no answer of its own.
        if (request.path != kChatPath)
            return std::nullopt;
        // Chat and memory extraction post to the same path; only the streaming flag tells them
        // apart.
        if (request.isStreamed())
            return answerTo(request);
        return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
    });
    ASSERT_TRUE(cos.start());
    PeerServerProcess::Options options;
    options.key = QString::fromLatin1(two_devices::kSignalingKey);
    ASSERT_TRUE(signaling.start(options));
    ASSERT_TRUE(roots.isValid());
    for (const char* folder : { "a", "b" })
        ASSERT_TRUE(QDir(roots.path()).mkpath(QString::fromLatin1(folder)));
    // Both slots are filled before either device is checked, so TearDown() finds both even when
    // the first one failed to start.
    a_ = startDevice(QStringLiteral("甲"), QStringLiteral("a"));
    b_ = startDevice(QStringLiteral("乙"), QStringLiteral("b"));
    ASSERT_TRUE(a_->started()) << a_->output().toStdString();
    ASSERT_TRUE(b_->started()) << b_->output().toStdString();
}

// The folder decides which data the process opens: starting again with the same folder continues
// the same device. 甲 belongs to "a" and 乙 to "b", a pairing that restart() and reopen() have to
// keep.
std::unique_ptr<ChildDeviceProcess> TwoDevicesTest::startDevice(const QString& name, const QString& folder)
{
    return std::make_unique<ChildDeviceProcess>(name,
        two_devices::deviceEnvironment(
            name, roots.filePath(folder), ai.baseUrl(), cos.endpoint(), signaling.port()),
        QString::fromLatin1(two_devices::kChildTest));
}

void TwoDevicesTest::restart(ChildDeviceProcess& device)
{
    // Compared by address, so `device` must be the object now in a_ or b_; anything that isn't A's
    // is taken for B's.
    const bool isA = &device == a_.get();
    std::unique_ptr<ChildDeviceProcess>& slot = isA ? a_ : b_;
    // Copied out now, because the old process object is gone by the time the new one has started.
    const QString name = slot->name();
    // The old process must have ended before another opens the same data folder. On failure the
    // ASSERT returns and the slot keeps the old object.
    ASSERT_TRUE(slot->quit()) << name.toStdString() << " did not close down cleanly:\n"
                              << slot->output().right(12000).toStdString();
    // The assignment destroys the object `device` refers to, so `device` must not be touched from
    // here on.
    slot = startDevice(name, isA ? QStringLiteral("a") : QStringLiteral("b"));
    ASSERT_TRUE(slot->started()) << slot->output().toStdString();
}

void TwoDevicesTest::TearDown()
{
    // A null slot, or a device that never started, has nothing to close. EXPECT rather than ASSERT
    // lets the second device be closed even if the first one fails; only the last 12000 characters
    // of output are printed.
    for (ChildDeviceProcess* device : { a_.get(), b_.get() })
        if (device && device->started())
            EXPECT_TRUE(device->quit()) << device->name().toStdString() << " did not close down cleanly:\n"
                                        << device->output().right(12000).toStdString();
    // Both processes are gone before the signalling server they connect to is stopped.
    a_.reset();
    b_.reset();
    signaling.stop();
}

// Returns the owning pointer itself, not the device, so that reopen() can put a new process in its
// place.
std::unique_ptr<ChildDeviceProcess>& TwoDevicesTest::slotOf(const ChildDeviceProcess& device)
{
    return &device == a_.get() ? a_ : b_;
}

// The slot keeps the process object after it quits, so the caller's reference stays valid and can
// be handed to reopen().
void TwoDevicesTest::close(ChildDeviceProcess& device)
{
    EXPECT_TRUE(device.quit()) << device.name().toStdString() << " did not close down cleanly:\n"
                               << device.output().right(12000).toStdString();
}

void TwoDevicesTest::reopen(ChildDeviceProcess& device)
{
    std::unique_ptr<ChildDeviceProcess>& slot = slotOf(device);
    // Settled before the slot is refilled. Name and folder follow from it, so nothing is read from
    // the old object.
    const bool first = &slot == &a_;
    // The result is not checked here; close() is the one that expects a clean exit.
    slot->quit();
    slot = startDevice(first ? QStringLiteral("甲") : QStringLiteral("乙"),
        first ? QStringLiteral("a") : QStringLiteral("b"));
    ASSERT_TRUE(slot->started()) << slot->output().toStdString();
}

QStringList TwoDevicesTest::only(const QStringList& lines, const QString& kind)
{
    // The anchor and the trailing space make the whole first word count: "memory" doesn't pick up
    // a "memory-id" line. `kind` goes into the pattern unescaped, so it must hold no regular
    // expression characters.
    return lines.filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral(" ")));
}

QString TwoDevicesTest::valueOf(const QStringList& lines, const QString& kind)
{
    const QStringList found = only(lines, kind);
    // Only the second word is returned, so a value containing a space would be cut at it. No line
    // of that kind gives an empty string, which callers check where they depend on the value.
    return found.isEmpty() ? QString() : found.first().section(QLatin1Char(' '), 1, 1);
}

QStringList TwoDevicesTest::expectSameData()
{
    const QStringList onA = a().run(QStringLiteral("dump"));
    const QStringList onB = b().run(QStringLiteral("dump"));
    // The dumps are compared as whole texts, so a different order of lines fails as well as a
    // different line. The check isn't fatal, and A's dump is returned even when they differ.
    EXPECT_EQ(onA.join('\n').toStdString(), onB.join('\n').toStdString());
    return onA;
}

QStringList TwoDevicesTest::chat(ChildDeviceProcess& device, const QString& conversation, const QString& text)
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside the user's text stays
    // as it is.
    const QStringList lines = device.run(QStringLiteral("chat %1 %2").arg(conversation, text));
    const QStringList sent = only(lines, QStringLiteral("sent"));
    if (sent.isEmpty())
        return {};
    // Drops the leading word: "sent q1 a1" becomes { q1, a1 }, question first. Without a "sent"
    // line the list is empty, so a caller's check for two ids catches a chat that failed.
    return sent.first().split(QLatin1Char(' ')).mid(1);
}

void TwoDevicesTest::pair()
{
    const QString code = valueOf(a().run(QStringLiteral("pair-show")), QStringLiteral("code"));
    // Stops before B types in a missing code. Like every ASSERT in these helpers it returns from
    // the helper only; the calling test goes on unless it checks for the failure.
    ASSERT_EQ(code.size(), 6);
    b().run(QStringLiteral("pair-enter ") + code);
    // Both sides confirm before either is waited for: commands run one after another, so waiting
    // on A first would hold back the confirmation B still has to give.
    a().run(QStringLiteral("pair-confirm"));
    b().run(QStringLiteral("pair-confirm"));
    a().run(QStringLiteral("pair-wait"));
    b().run(QStringLiteral("pair-wait"));
    // Each side's first sync after pairing, which both panels start.
    for (ChildDeviceProcess* device : { &a(), &b() }) {
        const QStringList states = only(device->run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
        ASSERT_EQ(states.size(), 1) << device->name().toStdString();
    }
}

// Only this method advances the turn. A direct call to syncPeerToPeerFrom() leaves it alone, so
// the next round here asks from the same device as it would have otherwise.
void TwoDevicesTest::syncPeerToPeer()
{
    // One user at a time presses the button, B first, then A, and so on: whichever of the two
    // dials, a sync asked for on either reaches the other.
    syncPeerToPeerFrom(p2pRounds_++ % 2 == 0 ? b() : a());
}

void TwoDevicesTest::syncPeerToPeerFrom(ChildDeviceProcess& asking)
{
    ChildDeviceProcess& other = &asking == &a() ? b() : a();
    // Told before the button is pressed: once `asking` starts, the round may already be under way
    // on the other side.
    other.run(QStringLiteral("p2p-expect"));
    asking.run(QStringLiteral("p2p-sync"));
    for (ChildDeviceProcess* device : { &asking, &other }) {
        const QStringList states = only(device->run(QStringLiteral("p2p-wait")), QStringLiteral("state"));
        ASSERT_EQ(states.size(), 1) << device->name().toStdString();
        // The status alone isn't enough; the report must also say that the peer's snapshot was
        // merged. What follows the colon varies and isn't compared. The failure isn't fatal, so
        // the second device is still examined.
        if (!states.first().contains(QStringLiteral(" PeerSyncStatus.synced 已合并对端快照：")))
            ADD_FAILURE() << device->name().toStdString() << " did not merge; every report:\n"
                          << device->run(QStringLiteral("p2p-reports")).join('\n').toStdString();
    }
}

void TwoDevicesTest::switchToCloud(ChildDeviceProcess& device)
{
    device.run(QStringLiteral("cloud-config"));
    device.run(QStringLiteral("cloud-mode"));
}

void TwoDevicesTest::syncCloudRound()
{
    // A goes twice because a run merges the bucket before uploading: A's first run uploads its
    // data, B's merges that and uploads the result, and A's second run fetches what B added.
    for (ChildDeviceProcess* device : { &a(), &b(), &a() }) {
        const QStringList report = only(device->run(QStringLiteral("cloud-sync")), QStringLiteral("report"));
        ASSERT_EQ(report.size(), 1) << device->name().toStdString();
    }
}

void TwoDevicesTest::expectNoSecretInFiles(ChildDeviceProcess& device, const QStringList& secrets)
{
    const QStringList identity = device.run(QStringLiteral("identity"));
    const QString home = valueOf(identity, QStringLiteral("home"));
    const QString deviceId = valueOf(identity, QStringLiteral("device"));
    // An empty home wouldn't name the device's folder, and an empty id would count as contained in
    // any bytes, so the search for it below would mean nothing.
    ASSERT_FALSE(home.isEmpty());
    ASSERT_FALSE(deviceId.isEmpty());

    auto expectClean = [&](const QString& where, const QByteArray& bytes) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(bytes.contains(secret.toUtf8()))
                << where.toStdString() << " holds a secret in clear";
    };
    // Counted so that a walk which found no files can't pass for one which found no secrets.
    int files = 0;
    QDirIterator walk(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        expectClean(file.fileName(), file.readAll());
        ++files;
    }
    EXPECT_GT(files, 2) << "the preferences and the database at least";
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/preferences.json")));
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/databases/morrowick.db")));

    // The device's name is part of the file name, so packages of both devices can lie side by side
    // in the shared root.
    const QString packagePath = roots.filePath(device.name() + QStringLiteral("-package.zip"));
    device.run(QStringLiteral("export-package ") + packagePath);
    QFile package(packagePath);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    // Entries are searched as the reader unpacks them, since text inside a compressed archive
    // wouldn't show up in its raw bytes.
    const PackageArchiveReader reader(package.readAll());
    QStringList names;
    for (const PackageArchiveReader::Entry& entry : reader.entries()) {
        names << entry.path;
        const QByteArray bytes = reader.read(entry, qint64(1) << 30);
        expectClean(QStringLiteral("package entry ") + entry.path, bytes);
        // Every entry is searched for the secrets, but only the preferences for the device's
        // identity: the id by both its key and its value, the paired devices by their key.
        if (entry.path != QLatin1String("prefs.json"))
            continue;
        EXPECT_FALSE(bytes.contains(LocalIdentity::deviceIdKey().toUtf8()));
        EXPECT_FALSE(bytes.contains(deviceId.toUtf8()));
        EXPECT_FALSE(bytes.contains(SharedPrefsPairedDeviceStore::prefsKey().toUtf8()));
    }
    // Without this, a package lacking prefs.json would skip the identity checks above and still
    // pass.
    EXPECT_TRUE(names.contains(QStringLiteral("prefs.json"))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("database.db"))) << names.join(' ').toStdString();
}

void TwoDevicesTest::chatChangeAndSyncOnBoth(
    const std::function<void()>& connect, const std::function<void()>& round)
{
    // Each list holds the question's id at [0] and the answer's at [1]; later steps address the
    // messages by them.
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
    // Called once both devices have data of their own, so the first sync has something to merge in
    // each direction.
    connect();

    round();
    const QStringList first = expectSameData();
    // Four chats of a question and an answer each: 4 x 2 = 8.
    EXPECT_EQ(only(first, QStringLiteral("message")).size(), 8) << first.join('\n').toStdString();
    EXPECT_EQ(only(first, QStringLiteral("memory")).size(), 2);
    EXPECT_TRUE(only(first, QStringLiteral("conflict")).isEmpty());

    // Each side deletes, edits and chats on; both edit one question and one memory.
    a().run(QStringLiteral("delete-message c-a ") + a1[1]);
    b().run(QStringLiteral("delete-conversation c-x"));
    // Both devices change the same question with no round in between, so neither edit has seen the
    // other and the sync can't order them. The memory edits below are made the same way.
    a().run(QStringLiteral("edit-message c-a %1 甲改过的第二个问题").arg(a2[0]));
    b().run(QStringLiteral("edit-message c-a %1 乙改过的第二个问题").arg(a2[0]));
    a().run(QStringLiteral("edit-memory c-a %1 甲喜欢红茶").arg(sharedMemory));
    b().run(QStringLiteral("edit-memory c-a %1 甲喜欢白茶").arg(sharedMemory));
    b().run(QStringLiteral("edit-message c-b %1 乙改过的第一个问题").arg(b1[0]));
    chat(a(), QStringLiteral("c-a"), QStringLiteral("甲的第三个问题"));
    chat(b(), QStringLiteral("c-b"), QStringLiteral("乙的第二个问题"));
    round();

    // The concurrent edit is an open conflict on both devices; the memories settled by themselves.
    const QString conflict = QStringLiteral("conflict ") + a2[0];
    // Compared by kind instead of with expectSameData(): while the conflict is open, the devices
    // need not show the same text for the question.
    const QStringList secondA = a().run(QStringLiteral("dump"));
    const QStringList secondB = b().run(QStringLiteral("dump"));
    EXPECT_EQ(only(secondA, QStringLiteral("conflict")), QStringList { conflict });
    EXPECT_EQ(only(secondB, QStringLiteral("conflict")), QStringList { conflict });
    EXPECT_EQ(only(secondA, QStringLiteral("memory")), only(secondB, QStringLiteral("memory")));

    // Resolved on A, the conflict stays open on B, only refreshed, until B's user resolves it.
    EXPECT_EQ(a().run(QStringLiteral("resolve local")), QStringList { QStringLiteral("resolved 1") });
    round();
    EXPECT_EQ(only(b().run(QStringLiteral("dump")), QStringLiteral("conflict")), QStringList { conflict });
    // Seen from B, "remote" is A's version, so both users settle on the same text. "local" here
    // would choose B's edit instead.
    EXPECT_EQ(b().run(QStringLiteral("resolve remote")), QStringList { QStringLiteral("resolved 1") });
    round();

    const QStringList last = expectSameData();
    EXPECT_TRUE(only(last, QStringLiteral("conflict")).isEmpty()) << last.join('\n').toStdString();
    const QStringList messages = only(last, QStringLiteral("message"));
    // c-a: four questions and answers (one answer deleted); c-b: two; c-x is gone.
    EXPECT_EQ(messages.size(), 10) << last.join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-a 1 答：甲的第一个问题").arg(a1[1])));
    // A's edit stands because A kept its own and B took the remote one.
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-a 0 甲改过的第二个问题").arg(a2[0])));
    EXPECT_TRUE(messages.contains(QStringLiteral("message %1 c-b 0 乙改过的第一个问题").arg(b1[0])));
    EXPECT_TRUE(messages.filter(QStringLiteral(" c-x ")).isEmpty());
    EXPECT_TRUE(only(last, QStringLiteral("conversation")).filter(QStringLiteral("c-x")).isEmpty());
    EXPECT_TRUE(only(last, QStringLiteral("tombstone")).contains(QStringLiteral("tombstone c|c-x")));
    const QStringList memories = only(last, QStringLiteral("memory"));
    EXPECT_EQ(memories.size(), 2);
    // Leaves open which edit won: the prefix fits both, and the check is that one point remains
    // rather than two.
    EXPECT_EQ(memories.filter(QStringLiteral(" 甲喜欢")).size(), 1) << memories.join('\n').toStdString();
}

// The first two conversations of the list in a dump.
QString TwoDevicesTest::listHead(const QStringList& dump)
{
    const QStringList lists = only(dump, QStringLiteral("list"));
    // Words 1 to 2 after the kind: "list c-a c-b c-r1" gives "c-a c-b".
    return lists.isEmpty() ? QString() : lists.first().section(QLatin1Char(' '), 1, 2);
}

// Expects c-a and c-b on both devices, with c-a unpinned, because the pin command flips the state
// and the checks below want 1 first and then 0.
void TwoDevicesTest::renameAndPinOnEither(const std::function<void()>& round)
{
    a().run(QStringLiteral("rename c-a 甲改的标题"));
    a().run(QStringLiteral("pin c-a"));
    ASSERT_EQ(chat(b(), QStringLiteral("c-a"), QStringLiteral("乙在甲改名后的问题")).size(), 2);
    // c-b gets the very last message, so c-a can head the list below only through its pin.
    ASSERT_EQ(chat(b(), QStringLiteral("c-b"), QStringLiteral("乙最后的问题")).size(), 2);
    round();
    QStringList both = expectSameData();
    EXPECT_TRUE(
        only(both, QStringLiteral("conversation")).contains(QStringLiteral("conversation c-a 1 甲改的标题")))
        << both.join('\n').toStdString();
    // Pinned first, then the latest message first (the conversations each device opened with
    // at its first start come last).
    EXPECT_EQ(listHead(both), QStringLiteral("c-a c-b")) << both.join('\n').toStdString();

    // The other way: B unpins what A pinned and renames its own conversation while A chats in it.
    b().run(QStringLiteral("pin c-a"));
    b().run(QStringLiteral("rename c-b 乙改的标题"));
    ASSERT_EQ(chat(a(), QStringLiteral("c-b"), QStringLiteral("甲在乙改名后的问题")).size(), 2);
    round();
    both = expectSameData();
    const QStringList conversations = only(both, QStringLiteral("conversation"));
    EXPECT_TRUE(conversations.contains(QStringLiteral("conversation c-a 0 甲改的标题")))
        << both.join('\n').toStdString();
    EXPECT_TRUE(conversations.contains(QStringLiteral("conversation c-b 0 乙改的标题")))
        << both.join('\n').toStdString();
    // With c-a unpinned again, the last message alone decides, and A wrote it in c-b.
    EXPECT_EQ(listHead(both), QStringLiteral("c-b c-a")) << both.join('\n').toStdString();
}

void TwoDevicesTest::renameHereWhilePinnedThere(const std::function<void()>& round)
{
    struct Row {
        const char* name;
        QString conversation;
        // These point at the processes running now, so `round` must not restart or reopen a
        // device.
        ChildDeviceProcess* renaming;
        ChildDeviceProcess* pinning;
        bool renameFirst;
        QString title;
        bool pinnedBefore; // the pin button flips it
    };
    const Row rows[] = {
        { "A renames, then B pins", QStringLiteral("c-r1"), &a(), &b(), true, QStringLiteral("甲先改的标题"),
            false },
        { "B unpins, then A renames", QStringLiteral("c-r2"), &a(), &b(), false,
            QStringLiteral("甲后改的标题"), true },
        { "B renames, then A pins", QStringLiteral("c-r3"), &b(), &a(), true, QStringLiteral("乙先改的标题"),
            false },
        { "A unpins, then B renames", QStringLiteral("c-r4"), &b(), &a(), false,
            QStringLiteral("乙后改的标题"), true },
    };
    // Each row has a conversation of its own, which both devices hold before it starts.
    for (const Row& row : rows) {
        ASSERT_EQ(chat(a(), row.conversation, QStringLiteral("两边都会改的会话")).size(), 2);
        // One press here pins the conversation, so the press inside the loop below unpins it.
        if (row.pinnedBefore)
            a().run(QStringLiteral("pin ") + row.conversation);
    }
    // One round carries all four conversations to B before any row edits them.
    round();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString rename = QStringLiteral("rename %1 %2").arg(row.conversation, row.title);
        const QString pin = QStringLiteral("pin ") + row.conversation;
        // No round runs between the two edits, so whichever device acts second doesn't know of the
        // first one's change.
        if (row.renameFirst) {
            row.renaming->run(rename);
            row.pinning->run(pin);
        } else {
            row.pinning->run(pin);
            row.renaming->run(rename);
        }
        round();
        const QStringList both = expectSameData();
        // Title and pin must both survive, whichever edit came first. The first row expects
        // "conversation c-r1 1 甲先改的标题"; the second, pinned beforehand, expects "conversation c-r2
        // 0 甲后改的标题".
        EXPECT_TRUE(only(both, QStringLiteral("conversation"))
                        .contains(QStringLiteral("conversation %1 %2 %3")
                                      .arg(row.conversation)
                                      .arg(row.pinnedBefore ? 0 : 1)
                                      .arg(row.title)))
            << both.join('\n').toStdString();
    }
}
