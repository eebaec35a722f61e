// Seeded sequences of what two users do on their two devices (chat, memory points, memory
// settings, summaries and their hand edits, compressions and their undos, a memory extraction
// meeting a kept fact again, renames, pins, deletions one at a time and in batches, recalls,
// backups and restores, package exports and imports, restarts, syncs that merge or let one side's
// data win, a clock set back or running ahead), one device acting at a time, over one sync path
// per sequence, ending with a sync from each side. Then both devices must hold the same live rows, and every
// row must be as the model of who saw what says: a row stays live unless a deletion on some
// device saw that very version, or a restore or an import on a device that had seen it took it
// back. A few fixed seeds run with the suite; MORROWICK_RANDOM_SEEDS runs others ("40": seed 40
// alone; "100-199": that range; "7,12,30": those), MORROWICK_RANDOM_ACTIONS sets the length (24
// unless given), MORROWICK_RANDOM_VERBOSE prints the sequences that ran clean too,
// MORROWICK_RANDOM_WITHOUT leaves actions out and MORROWICK_RANDOM_WITH brings in the writers that
// are left out until the app keeps their sync (kindEnabled; "all" for every one).
// MORROWICK_RANDOM_CLOCK=ahead starts 乙 with its clock 8 h 15 min ahead, "behind" a day behind,
// for the whole sequence and through its restarts (peer to peer only: the bucket refuses such a
// clock).

#include "support/qt_helpers.h"
#include "sync_model.h"
#include "two_devices_fixture.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <iostream>
#include <random>

namespace {

// Run with the suite, 24 actions each: five sequences peer to peer, two through the cloud, about
// two minutes in all. Each failed on the build before conversations' tombstones saw everything
// they own: a memory point, a memory code or a summary written without the deleting device
// seeing it lost with the conversation (3, 5, 17); memory points and a summary the deleting
// device saw left behind (8, 9); a restore that took back nothing written after its backup (4)
// and forgot a deletion made after it (7).
const quint64 kFixedSeeds[] = { 3, 4, 5, 7, 8, 9, 17 };
constexpr int kDefaultActions = 24;
// And a longer one, where many writes pile up on one conversation (MORROWICK_RANDOM_ACTIONS=60
// runs any other).
const std::vector<quint64> kLongSeeds { 2009 };
constexpr int kLongActions = 60;
// How far the clock of a device runs ahead (a dual-boot machine that keeps local time, UTC+8),
// with a quarter of an hour more.
constexpr qint64 kAheadSeconds = 8 * 3600 + 15 * 60;

// One sequence: its seed and how many actions it draws.
struct Run {
    quint64 seed = 0;
    int actions = kDefaultActions;
};

void PrintTo(const Run& run, std::ostream* os)
{
    *os << "seed " << run.seed << ", " << run.actions << " actions";
}

std::vector<quint64> seedList(const QString& given)
{
    std::vector<quint64> seeds;
    if (given.contains(QLatin1Char(','))) {
        for (const QString& one : given.split(QLatin1Char(','), Qt::SkipEmptyParts))
            seeds.push_back(one.trimmed().toULongLong());
    } else if (given.contains(QLatin1Char('-'))) {
        const quint64 from = given.section(QLatin1Char('-'), 0, 0).toULongLong();
        const quint64 to = given.section(QLatin1Char('-'), 1, 1).toULongLong();
        for (quint64 seed = from; seed <= to; ++seed)
            seeds.push_back(seed);
    } else {
        seeds.push_back(given.toULongLong());
    }
    return seeds;
}

int actionsPerSequence()
{
    const int given = qEnvironmentVariableIntValue("MORROWICK_RANDOM_ACTIONS");
    return given > 0 ? given : kDefaultActions;
}

std::vector<Run> seedsToRun()
{
    const QString given = QString::fromLocal8Bit(qgetenv("MORROWICK_RANDOM_SEEDS")).trimmed();
    if (given.isEmpty()) {
        std::vector<Run> runs;
        for (const quint64 seed : kFixedSeeds)
            runs.push_back({ seed, kDefaultActions });
        for (const quint64 seed : kLongSeeds)
            runs.push_back({ seed, kLongActions });
        return runs;
    }
    std::vector<Run> runs;
    for (const quint64 seed : seedList(given))
        runs.push_back({ seed, actionsPerSequence() });
    return runs;
}

class RandomSequencesTest : public TwoDevicesTest, public ::testing::WithParamInterface<Run> {
protected:
    enum class Action {
        chat,
        addMemory,
        editMemory,
        deleteMemory,
        memoryCode,
        summary,
        rename,
        pin,
        deleteConversation,
        deleteMessage,
        recall,
        backup,
        restore,
        exportPackage,
        importPackage,
        restart,
        sync,
        // Writers added later; each also gated below (kindEnabled).
        batchDelete,
        editSummary,
        compress,
        undoCompression,
        reExtractMemory,
        overwriteLocal,
        overwriteRemote,
        clockBack,
        clockAhead,
    };

    struct Weighted {
        Action action;
        int weight;
    };

    static constexpr Weighted kWeights[] = {
        { Action::chat, 18 },
        { Action::addMemory, 8 },
        { Action::editMemory, 7 },
        { Action::deleteMemory, 4 },
        { Action::memoryCode, 4 },
        { Action::summary, 3 },
        { Action::rename, 4 },
        { Action::pin, 4 },
        { Action::deleteConversation, 7 },
        { Action::deleteMessage, 4 },
        { Action::recall, 3 },
        { Action::backup, 4 },
        { Action::restore, 4 },
        { Action::exportPackage, 3 },
        { Action::importPackage, 3 },
        { Action::restart, 2 },
        { Action::sync, 18 },
        { Action::batchDelete, 2 },
        { Action::editSummary, 3 },
        { Action::compress, 3 },
        { Action::undoCompression, 2 },
        { Action::reExtractMemory, 3 },
        { Action::overwriteLocal, 2 },
        { Action::overwriteRemote, 2 },
        { Action::clockBack, 1 },
        { Action::clockAhead, 1 },
    };

    bool peerToPeer() const { return GetParam().seed % 2 == 1; }
    ChildDeviceProcess& device(int which) { return which == 0 ? a() : b(); }
    static QString nameOf(int which) { return which == 0 ? QStringLiteral("甲") : QStringLiteral("乙"); }

    int pick(int count) { return int(rng_() % quint64(count)); }
    template <class List> auto pickFrom(const List& list) { return list.at(pick(int(list.size()))); }

    // One line of the sequence, under the number of the action it belongs to.
    void note(const QString& line) { log_ << QStringLiteral("%1. %2").arg(step_).arg(line); }

    void connectDevices()
    {
        if (peerToPeer()) {
            pair();
            model_.syncPeers();
            note(QStringLiteral("pair (and the first peer-to-peer sync)"));
            return;
        }
        for (int which : { 0, 1 }) {
            switchToCloud(device(which));
            // The user switches the automatic runs off: each run is one the test asks for.
            device(which).run(QStringLiteral("cloud-auto-off"));
        }
        note(QStringLiteral("both switch to the cloud, automatic runs off"));
    }

    // One press of the sync button on `which` peer to peer: empty when both devices merged, else
    // what went wrong.
    QString peerToPeerRound(int which, bool launched = false)
    {
        ChildDeviceProcess& asking = device(which);
        ChildDeviceProcess& other = device(1 - which);
        if (!launched) {
            other.run(QStringLiteral("p2p-expect"));
            asking.run(QStringLiteral("p2p-sync"));
        }
        QStringList wrong;
        for (ChildDeviceProcess* one : { &asking, &other }) {
            const QString wait = one == &asking && launched ? QStringLiteral("p2p-launch-wait")
                                                            : QStringLiteral("p2p-wait 60");
            try {
                const QStringList states = only(one->run(wait), QStringLiteral("state"));
                if (states.size() != 1
                    || !states.first().contains(QStringLiteral(" PeerSyncStatus.synced 已合并对端快照：")))
                    wrong << one->name() + QStringLiteral(": ") + states.join(QStringLiteral("; "));
            } catch (const std::exception& e) {
                wrong << QString::fromStdString(e.what()).simplified().left(600);
            }
        }
        return wrong.join(QStringLiteral(" | "));
    }

    // Peer to peer a sync that did not go through (the other device unreachable for a while,
    // a press that never settles) is pressed again after the transport's admission window, as
    // its user would; every such retry is noted and reported, beside the rows.
    void peerToPeerSync(int which, bool launched = false)
    {
        QString wrong = peerToPeerRound(which, launched);
        for (int attempt = 1; !wrong.isEmpty() && attempt <= 2; ++attempt) {
            retries_ << QStringLiteral("step %1, %2: %3").arg(step_).arg(nameOf(which), wrong);
            note(QStringLiteral("  (the sync did not go through; %1 presses it again)").arg(nameOf(which)));
            waitUntil([] { return false; }, std::chrono::seconds(21));
            wrong = peerToPeerRound(which);
        }
        if (!wrong.isEmpty())
            throw std::runtime_error("the peer-to-peer sync never went through: " + wrong.toStdString());
        model_.syncPeers();
    }

    void syncFrom(int which)
    {
        if (peerToPeer()) {
            peerToPeerSync(which);
            note(QStringLiteral("  ") + nameOf(which) + QStringLiteral(" syncs peer to peer"));
            return;
        }
        const QStringList report
            = only(device(which).run(QStringLiteral("cloud-sync")), QStringLiteral("report"));
        EXPECT_EQ(report.size(), 1) << nameOf(which).toStdString();
        model_.cloudRun(which);
        note(QStringLiteral("  ") + nameOf(which) + QStringLiteral(" syncs through the cloud"));
    }

    // After a restore or an import the user turns sync back on; peer to peer, the device it
    // restored into presses the button first (the app it restored into must be reached again).
    void resume(int which)
    {
        device(which).run(QStringLiteral("sync-on"));
        if (peerToPeer())
            syncFrom(which);
    }

    // Names of actions MORROWICK_RANDOM_WITHOUT leaves out ("restore,importPackage"), to look
    // past one kind of fault for the next.
    static bool leftOut(Action action)
    {
        static const QStringList names { QStringLiteral("chat"), QStringLiteral("addMemory"),
            QStringLiteral("editMemory"), QStringLiteral("deleteMemory"), QStringLiteral("memoryCode"),
            QStringLiteral("summary"), QStringLiteral("rename"), QStringLiteral("pin"),
            QStringLiteral("deleteConversation"), QStringLiteral("deleteMessage"), QStringLiteral("recall"),
            QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("exportPackage"),
            QStringLiteral("importPackage"), QStringLiteral("restart"), QStringLiteral("sync"),
            QStringLiteral("batchDelete"), QStringLiteral("editSummary"), QStringLiteral("compress"),
            QStringLiteral("undoCompression"), QStringLiteral("reExtractMemory"),
            QStringLiteral("overwriteLocal"), QStringLiteral("overwriteRemote"), QStringLiteral("clockBack"),
            QStringLiteral("clockAhead") };
        static const QStringList without = QString::fromLocal8Bit(qgetenv("MORROWICK_RANDOM_WITHOUT"))
                                               .split(QLatin1Char(','), Qt::SkipEmptyParts);
        static const QStringList with = QString::fromLocal8Bit(qgetenv("MORROWICK_RANDOM_WITH"))
                                            .split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QString name = names.value(int(action));
        if (without.contains(name))
            return true;
        return !kindEnabled(action) && !with.contains(name) && !with.contains(QStringLiteral("all"));
    }

    // The writers whose sync the app does not keep yet are left out unless MORROWICK_RANDOM_WITH
    // names them ("editSummary,compress", or "all"); each comes in once its mend has landed.
    static bool kindEnabled(Action action)
    {
        switch (action) {
        // "Local wins" and "remote wins": the model takes either as a restore of the winner's data
        // on the other device, which the app does not do on every path (seeds 1006, 1015, 1018,
        // 1032 with these two alone); which one is right is still to be settled.
        case Action::overwriteLocal:
        case Action::overwriteRemote:
            return false;
        default:
            return true;
        }
    }

    bool applicable(Action action, int which) const
    {
        if (leftOut(action))
            return false;
        const QStringList conversations = model_.conversations(which);
        switch (action) {
        case Action::chat:
        case Action::backup:
        case Action::exportPackage:
        case Action::restart:
        case Action::sync:
            return true;
        case Action::addMemory:
        case Action::memoryCode:
        case Action::rename:
        case Action::pin:
        case Action::deleteConversation:
            return !conversations.isEmpty();
        case Action::editMemory:
        case Action::deleteMemory:
            return !model_.editableMemories(which).isEmpty();
        case Action::summary:
        case Action::deleteMessage:
            return std::any_of(conversations.begin(), conversations.end(),
                [&](const QString& c) { return !model_.liveMessages(which, c).isEmpty(); });
        case Action::recall:
            return std::any_of(conversations.begin(), conversations.end(),
                [&](const QString& c) { return !model_.liveQuestions(which, c).isEmpty(); });
        case Action::restore:
            return !backups_[which].isEmpty();
        case Action::importPackage:
            return !packages_.isEmpty();
        case Action::batchDelete:
            return conversations.size() >= 2;
        case Action::editSummary:
            return !model_.summarized(which).isEmpty();
        case Action::compress:
            return std::any_of(conversations.begin(), conversations.end(),
                [&](const QString& c) { return !model_.liveMessages(which, c).isEmpty(); });
        case Action::undoCompression:
            return !model_.compressed(which).isEmpty();
        case Action::reExtractMemory:
            return !model_.editableMemories(which).isEmpty();
        case Action::overwriteLocal:
            return true;
        case Action::overwriteRemote:
            // Through the cloud only once the bucket holds data to take.
            return peerToPeer() || model_.bucketFilled();
        case Action::clockBack:
        case Action::clockAhead:
            // The bucket refuses a device whose clock is off by more than its allowed skew: only a
            // paired device meets such a clock.
            return peerToPeer() && !clockBack_[which];
        }
        return false;
    }

    // The conversation's messages as the device's list shows them, in its order.
    static QStringList listedOn(ChildDeviceProcess& device, const QString& conversation)
    {
        QStringList listed;
        for (const QString& line :
            only(device.run(QStringLiteral("listed ") + conversation), QStringLiteral("listed")))
            listed << line.section(QLatin1Char(' '), 1, 1);
        return listed;
    }

    void act(int step)
    {
        const int which = pick(2);
        ChildDeviceProcess& here = device(which);
        const QString name = nameOf(which);
        int total = 0;
        for (const Weighted& w : kWeights)
            if (applicable(w.action, which))
                total += w.weight;
        int roll = pick(total);
        Action action = Action::sync;
        for (const Weighted& w : kWeights) {
            if (!applicable(w.action, which))
                continue;
            if (roll < w.weight) {
                action = w.action;
                break;
            }
            roll -= w.weight;
        }
        const QStringList conversations = model_.conversations(which);
        const auto withMessages = [&](bool questionsOnly) {
            QStringList found;
            for (const QString& c : conversations)
                if (!(questionsOnly ? model_.liveQuestions(which, c) : model_.liveMessages(which, c))
                         .isEmpty())
                    found << c;
            return found;
        };

        switch (action) {
        case Action::chat: {
            const QString conversation = conversations.isEmpty() || pick(6) == 0
                ? QStringLiteral("r%1").arg(step)
                : pickFrom(conversations);
            const QString text = name + QStringLiteral("问%1").arg(step);
            const bool existing = conversations.contains(conversation);
            note(QStringLiteral("%1 chats in %2 %3: %4")
                     .arg(name, existing ? QStringLiteral("its") : QStringLiteral("a new conversation"),
                         conversation, text));
            const QStringList sent
                = only(here.run(QStringLiteral("%1 %2 %3")
                                    .arg(existing ? QStringLiteral("chat-on") : QStringLiteral("chat"),
                                        conversation, text)),
                    QStringLiteral("sent"))
                      .value(0)
                      .split(QLatin1Char(' '))
                      .mid(1);
            ASSERT_EQ(sent.size(), 2);
            model_.chat(which, step, conversation, sent[0], sent[1], text);
            break;
        }
        case Action::addMemory: {
            const QString conversation = pickFrom(conversations);
            const QString text = name + QStringLiteral("记%1").arg(step);
            note(QStringLiteral("%1 adds memory point \"%2\" to %3").arg(name, text, conversation));
            const QString id = valueOf(here.run(QStringLiteral("memory %1 %2").arg(conversation, text)),
                QStringLiteral("memory-id"));
            ASSERT_FALSE(id.isEmpty());
            model_.addMemory(which, step, conversation, id, text);
            break;
        }
        case Action::editMemory: {
            const auto [id, conversation] = pickFrom(model_.editableMemories(which));
            const QString text = name + QStringLiteral("改%1").arg(step);
            note(
                QStringLiteral("%1 edits memory point %2 of %3 to \"%4\"").arg(name, id, conversation, text));
            here.run(QStringLiteral("edit-memory %1 %2 %3").arg(conversation, id, text));
            model_.editMemory(which, step, id, text);
            break;
        }
        case Action::deleteMemory: {
            const auto [id, conversation] = pickFrom(model_.editableMemories(which));
            note(QStringLiteral("%1 deletes memory point %2 of %3").arg(name, id, conversation));
            here.run(QStringLiteral("delete-memory ") + id);
            model_.deleteRow(which, step, id);
            break;
        }
        case Action::memoryCode: {
            const QString conversation = pickFrom(conversations);
            const QString code = QStringLiteral("C%1").arg(step % 1000, 3, 10, QLatin1Char('0'));
            note(QStringLiteral("%1 sets memory code %2 in %3").arg(name, code, conversation));
            here.run(QStringLiteral("memory-code %1 %2").arg(conversation, code));
            model_.setMemoryCode(which, step, conversation, code);
            break;
        }
        case Action::summary: {
            const QString conversation = pickFrom(withMessages(false));
            note(QStringLiteral("%1 generates the summary of %2").arg(name, conversation));
            const QStringList lines = here.run(QStringLiteral("summary ") + conversation);
            ASSERT_FALSE(valueOf(lines, QStringLiteral("summary-id")).isEmpty());
            // Compared by what it says: generated over the same exchange, two summaries read the
            // same.
            model_.setSummary(which, step, conversation,
                SyncModel::summaryValue(
                    only(lines, QStringLiteral("summary-text")).value(0).section(QLatin1Char(' '), 1),
                    valueOf(lines, QStringLiteral("summary-count")).toLongLong()));
            break;
        }
        case Action::editSummary: {
            const QString conversation = pickFrom(model_.summarized(which));
            const QString text = name + QStringLiteral("摘%1").arg(step);
            note(
                QStringLiteral("%1 edits the summary of %2 by hand to \"%3\"").arg(name, conversation, text));
            here.run(QStringLiteral("edit-summary %1 %2").arg(conversation, text));
            model_.setSummary(which, step, conversation, text);
            break;
        }
        case Action::compress: {
            const QString conversation = pickFrom(withMessages(false));
            const QString view
                = valueOf(here.run(QStringLiteral("compress ") + conversation), QStringLiteral("view"));
            note(QStringLiteral("%1 compresses %2 (%3)")
                     .arg(name, conversation,
                         view == QLatin1String("-") ? QStringLiteral("nothing to fold")
                                                    : QStringLiteral("view ") + view));
            if (!view.isEmpty() && view != QLatin1String("-"))
                model_.compress(which, step, conversation, view);
            break;
        }
        case Action::undoCompression: {
            const QString conversation = pickFrom(model_.compressed(which));
            note(QStringLiteral("%1 undoes the compression of %2").arg(name, conversation));
            here.run(QStringLiteral("undo-compression ") + conversation);
            model_.undoCompression(which, step, conversation);
            break;
        }
        case Action::reExtractMemory: {
            const auto [id, conversation] = pickFrom(model_.editableMemories(which));
            note(QStringLiteral("%1's memory extraction meets memory point %2 of %3 again")
                     .arg(name, id, conversation));
            here.run(QStringLiteral("re-extract %1 %2").arg(conversation, id));
            // A use, not an edit: what it changes no other device needs to win over.
            break;
        }
        case Action::batchDelete: {
            QStringList chosen = conversations;
            std::shuffle(chosen.begin(), chosen.end(), rng_);
            chosen = chosen.mid(0, 2 + pick(int(conversations.size()) - 1));
            note(QStringLiteral("%1 deletes conversations %2 at once")
                     .arg(name, chosen.join(QStringLiteral(", "))));
            here.run(QStringLiteral("delete-conversations ") + chosen.join(QLatin1Char(' ')));
            for (const QString& conversation : std::as_const(chosen))
                model_.deleteConversation(which, step, conversation);
            break;
        }
        case Action::overwriteLocal:
        case Action::overwriteRemote:
            overwrite(which, action == Action::overwriteLocal);
            break;
        case Action::clockBack:
            note(QStringLiteral("%1's clock is set back a day (until the app closes)").arg(name));
            here.run(QStringLiteral("clock-back 86400"));
            clockBack_[which] = true;
            model_.setClockBehind(which, 86400LL * 1000);
            break;
        case Action::clockAhead:
            note(QStringLiteral("%1's clock runs 8 h 15 min ahead (until the app closes)").arg(name));
            here.run(QStringLiteral("clock-ahead %1").arg(kAheadSeconds));
            clockBack_[which] = true;
            model_.setClockBehind(which, -kAheadSeconds * 1000);
            break;
        case Action::rename: {
            const QString conversation = pickFrom(conversations);
            const QString title = name + QStringLiteral("题%1").arg(step);
            note(QStringLiteral("%1 renames %2 to %3").arg(name, conversation, title));
            here.run(QStringLiteral("rename %1 %2").arg(conversation, title));
            model_.rename(which, step, conversation, title);
            break;
        }
        case Action::pin: {
            const QString conversation = pickFrom(conversations);
            note(QStringLiteral("%1 %2 %3")
                     .arg(name,
                         model_.pinned(which, conversation) ? QStringLiteral("unpins")
                                                            : QStringLiteral("pins"),
                         conversation));
            here.run(QStringLiteral("pin ") + conversation);
            model_.flipPin(which, step, conversation);
            break;
        }
        case Action::deleteConversation: {
            const QString conversation = pickFrom(conversations);
            note(QStringLiteral("%1 deletes conversation %2").arg(name, conversation));
            here.run(QStringLiteral("delete-conversation ") + conversation);
            model_.deleteConversation(which, step, conversation);
            break;
        }
        case Action::deleteMessage: {
            const QString conversation = pickFrom(withMessages(false));
            // A message the device's list shows: one held inside an open conflict (a deletion
            // met there by a version brought back elsewhere) is a question to settle first.
            const QStringList listed = listedOn(here, conversation);
            QStringList shown;
            for (const QString& id : model_.liveMessages(which, conversation))
                if (listed.contains(id))
                    shown << id;
            if (shown.isEmpty()) {
                note(QStringLiteral("%1 finds no message of %2 to delete").arg(name, conversation));
                break;
            }
            const QString id = pickFrom(shown);
            note(QStringLiteral("%1 deletes message %2 of %3").arg(name, id, conversation));
            here.run(QStringLiteral("delete-message %1 %2").arg(conversation, id));
            model_.deleteRow(which, step, id);
            break;
        }
        case Action::recall: {
            const QString conversation = pickFrom(withMessages(true));
            const QString id = pickFrom(model_.liveQuestions(which, conversation));
            note(QStringLiteral("%1 recalls %2 of %3").arg(name, id, conversation));
            const QStringList listed = listedOn(here, conversation);
            here.run(QStringLiteral("recall %1 %2").arg(conversation, id));
            model_.recall(which, step, conversation, id, listed);
            break;
        }
        case Action::backup: {
            const QString path = valueOf(here.run(QStringLiteral("backup")), QStringLiteral("backup"));
            ASSERT_FALSE(path.isEmpty());
            backups_[which].append({ path, model_.snapshot(which), step });
            note(QStringLiteral("%1 backs up (backup of step %2)").arg(name).arg(step));
            break;
        }
        case Action::restore: {
            const Kept backup = pickFrom(backups_[which]);
            note(QStringLiteral("%1 restores its backup of step %2").arg(name).arg(backup.step));
            here.run(QStringLiteral("restore-backup ") + backup.path);
            model_.restore(which, step, backup.snapshot);
            resume(which);
            break;
        }
        case Action::exportPackage: {
            const QString path = roots.filePath(QStringLiteral("package-%1.zip").arg(step));
            here.run(QStringLiteral("export-package ") + path);
            packages_.append({ path, model_.snapshot(which), step });
            note(QStringLiteral("%1 exports a package (package of step %2)").arg(name).arg(step));
            break;
        }
        case Action::importPackage: {
            const Kept package = pickFrom(packages_);
            note(QStringLiteral("%1 imports the package of step %2").arg(name).arg(package.step));
            here.run(QStringLiteral("import-package ") + package.path);
            model_.restore(which, step, package.snapshot);
            resume(which);
            break;
        }
        case Action::restart:
            restartDevice(which);
            break;
        case Action::sync:
            syncFrom(which);
            break;
        }
    }

    // A sync with the sync behaviour "local wins" or "remote wins" chosen in the settings for
    // this one press, then set back to merging.
    void overwrite(int which, bool keepLocal)
    {
        const QString name = nameOf(which);
        note(QStringLiteral("%1 syncs with \"%2\"")
                 .arg(name, keepLocal ? QStringLiteral("local wins") : QStringLiteral("remote wins")));
        const QString own = keepLocal ? QStringLiteral("local") : QStringLiteral("remote");
        const QString other = keepLocal ? QStringLiteral("remote") : QStringLiteral("local");
        device(which).run(QStringLiteral("behaviour ") + own);
        if (peerToPeer()) {
            // Peer to peer the other device's user agrees beforehand, choosing the other side of
            // it: two choices that do not fit would ask a question nobody is there to answer.
            device(1 - which).run(QStringLiteral("behaviour ") + other);
            QString wrong = peerToPeerOverwriteRound(which);
            if (!wrong.isEmpty())
                throw std::runtime_error("the overwrite did not go through: " + wrong.toStdString());
            model_.overwritePeers(keepLocal ? which : 1 - which, step_);
        } else {
            const QStringList report
                = only(device(which).run(QStringLiteral("cloud-sync")), QStringLiteral("report"));
            EXPECT_EQ(report.size(), 1) << name.toStdString();
            if (keepLocal)
                model_.cloudKeepLocal(which, step_);
            else
                model_.cloudTakeRemote(which, step_);
        }
        for (int one : { which, 1 - which })
            device(one).run(QStringLiteral("sync-on"));
    }

    // One press peer to peer that replaces one side's data: both settle, whatever the report.
    QString peerToPeerOverwriteRound(int which)
    {
        device(1 - which).run(QStringLiteral("p2p-expect"));
        device(which).run(QStringLiteral("p2p-sync"));
        QStringList wrong;
        for (ChildDeviceProcess* one : { &device(which), &device(1 - which) }) {
            try {
                const QStringList states
                    = only(one->run(QStringLiteral("p2p-wait 60")), QStringLiteral("state"));
                if (states.size() != 1 || !states.first().contains(QStringLiteral(" PeerSyncStatus.synced ")))
                    wrong << one->name() + QStringLiteral(": ") + states.join(QStringLiteral("; "));
            } catch (const std::exception& e) {
                wrong << QString::fromStdString(e.what()).simplified().left(600);
            }
        }
        return wrong.join(QStringLiteral(" | "));
    }

    // Peer to peer the app syncs by itself as it starts: the restarted device dials, the other
    // answers. On the cloud path the automatic runs are off.
    void restartDevice(int which)
    {
        clockBack_[which] = false;
        model_.setClockBehind(which, startBehindMs_[which]);
        const int other = 1 - which;
        if (peerToPeer())
            device(other).run(QStringLiteral("p2p-expect"));
        note(nameOf(which) + QStringLiteral(" closes the app and starts it again")
            + (peerToPeer() ? QStringLiteral(" (which syncs peer to peer as it starts)") : QString()));
        restart(device(which));
        if (peerToPeer())
            peerToPeerSync(which, true);
    }

    // The final sync from each side: peer to peer once from each; through the cloud A, B and A
    // again, so that the first also takes what the second merged.
    void finalSyncs()
    {
        step_ = 0;
        note(QStringLiteral("the final syncs"));
        if (peerToPeer()) {
            syncFrom(0);
            syncFrom(1);
            return;
        }
        syncFrom(0);
        syncFrom(1);
        syncFrom(0);
    }

    // The rows of a "rows" answer by kind and key: message and memory by id, the others by
    // conversation id. Lines of conversations the model never made are left out.
    static QHash<QString, QString> byKey(const QStringList& rows)
    {
        QHash<QString, QString> keyed;
        for (const QString& line : rows) {
            const QStringList words = line.split(QLatin1Char(' '));
            keyed.insert(words.value(0) + QLatin1Char(' ') + words.value(1), line);
        }
        return keyed;
    }

    static QStringList conflictsOf(const QStringList& rows)
    {
        QStringList ids;
        for (const QString& line : only(rows, QStringLiteral("conflict")))
            ids << line.section(QLatin1Char(' '), 1, 1);
        return ids;
    }

    // Compares each device with the model and, after the final syncs, the two devices; every
    // discrepancy, explained. Before the end (a command failed) each device is held to what
    // the model says it holds by then.
    // With MORROWICK_RANDOM_TRACE=<text>, what each device and the model hold of the rows whose
    // line contains the text, after every action: for following one row through a failing seed.
    void trace()
    {
        const QString wanted = qEnvironmentVariable("MORROWICK_RANDOM_TRACE");
        if (wanted.isEmpty())
            return;
        for (int which : { 0, 1 }) {
            for (const QString& line : device(which).run(QStringLiteral("rows")))
                if (line.contains(wanted))
                    log_ << QStringLiteral("      %1 holds: %2").arg(nameOf(which), line);
            const QString query = qEnvironmentVariable("MORROWICK_RANDOM_TRACE_SQL");
            if (!query.isEmpty())
                for (const QString& line : device(which).run(QStringLiteral("sql ") + query))
                    log_ << QStringLiteral("      %1 sql: %2").arg(nameOf(which), line);
            for (const SyncModel::Expectation& e : model_.expectations(which))
                if (e.id.contains(wanted) || e.conversation.contains(wanted) || e.value.contains(wanted))
                    log_ << QStringLiteral("      %1 model: %2 %3 %4 (%5)")
                                .arg(nameOf(which), e.id,
                                    e.live ? QStringLiteral("live") : QStringLiteral("gone"), e.value,
                                    e.origin);
        }
    }

    QStringList discrepancies(const QStringList& rowsA, const QStringList& rowsB, bool final)
    {
        QStringList found;
        QString modelDifference;
        if (final && !model_.devicesAgree(&modelDifference))
            found << QStringLiteral("the model's devices disagree after the final syncs: ") + modelDifference;

        const QStringList conflicts = conflictsOf(rowsA) + conflictsOf(rowsB);
        // A conflict is a question to the device that met both versions: one that never held
        // the other version (it had deleted the whole conversation, say) takes the one that came
        // and has nothing to ask. Its message is compared on neither device.
        const auto compared = [&](const QStringList& rows) {
            QStringList kept;
            for (const QString& line : rows)
                if (!line.startsWith(QLatin1String("conflict "))
                    && !(line.startsWith(QLatin1String("message "))
                        && conflicts.contains(line.section(QLatin1Char(' '), 1, 1))))
                    kept << line;
            return kept;
        };
        const QStringList onA = compared(rowsA);
        const QStringList onB = compared(rowsB);
        for (const QString& line : onA)
            if (final && !onB.contains(line))
                found << QStringLiteral("only on 甲: ") + line;
        for (const QString& line : onB)
            if (final && !onA.contains(line))
                found << QStringLiteral("only on 乙: ") + line;

        for (int which : { 0, 1 }) {
            const QHash<QString, QString> rows = byKey(which == 0 ? rowsA : rowsB);
            const QString where = QStringLiteral(" on ") + nameOf(which);
            for (const SyncModel::Expectation& e : model_.expectations(final ? 0 : which)) {
                using Kind = SyncModel::Expectation::Kind;
                const QString kind = e.kind == Kind::message ? QStringLiteral("message")
                    : e.kind == Kind::memory                 ? QStringLiteral("memory")
                    : e.kind == Kind::conversation           ? QStringLiteral("conversation")
                    : e.kind == Kind::settings               ? QStringLiteral("settings")
                    : e.kind == Kind::view                   ? QStringLiteral("view")
                                                             : QStringLiteral("summary");
                if (e.kind == Kind::message && conflicts.contains(e.id))
                    continue;
                const QString line = rows.value(kind + QLatin1Char(' ') + e.id);
                // What the line holds after its kind and key: the conversation and content of a
                // message or memory point, "<pinned> <title>", "<sync> <code>", the summary's
                // text, the view's id.
                QString held = line.section(QLatin1Char(' '), 2);
                if (e.kind == Kind::message || e.kind == Kind::memory)
                    held = line.section(QLatin1Char(' '), 3);
                const bool present = !line.isEmpty()
                    && !(e.kind == Kind::settings
                        && line.section(QLatin1Char(' '), 2, 2) != QLatin1String("1"));
                const QString what = QStringLiteral("%1 %2 of %3").arg(kind, e.id, e.conversation);
                if (e.live && !present) {
                    found << QStringLiteral("lost%1: %2 (%3)").arg(where, what, e.origin);
                } else if (!e.live && present) {
                    found << QStringLiteral("kept%1: %2 \"%3\" (%4)").arg(where, what, held, e.origin);
                } else if (e.live && !e.value.isEmpty()) {
                    const QString wanted
                        = e.kind == Kind::settings ? QStringLiteral("1 ") + e.value : e.value;
                    if (held != wanted)
                        found << QStringLiteral("differs%1: %2 holds \"%3\", expected \"%4\" (%5)")
                                     .arg(where, what, held, wanted, e.origin);
                }
            }
        }
        return found;
    }

    struct Kept {
        QString path;
        int snapshot = 0;
        int step = 0;
    };

    // 乙's clock from its first start on (MORROWICK_RANDOM_CLOCK): how far behind (negative:
    // ahead); empty when it runs right.
    QString startClock() const
    {
        if (!peerToPeer())
            return {};
        const QString given = qEnvironmentVariable("MORROWICK_RANDOM_CLOCK");
        return given == QLatin1String("ahead") || given == QLatin1String("behind") ? given : QString();
    }

    // Sets 乙's clock off as MORROWICK_RANDOM_CLOCK says, from a start before the devices meet.
    void setStartClock()
    {
        const QString clock = startClock();
        if (clock.isEmpty())
            return;
        const qint64 behindMs = clock == QLatin1String("ahead") ? -kAheadSeconds * 1000 : 86400LL * 1000;
        const QString home = valueOf(b().run(QStringLiteral("identity")), QStringLiteral("home"));
        ASSERT_FALSE(home.isEmpty());
        QFile shift(QDir(home).filePath(QString::fromLatin1(two_devices::kClockShiftFile)));
        ASSERT_TRUE(shift.open(QIODevice::WriteOnly));
        shift.write(QByteArray::number(-behindMs));
        shift.close();
        restart(b());
        startBehindMs_[1] = behindMs;
        model_.setClockBehind(1, behindMs);
        note(clock == QLatin1String("ahead")
                ? QStringLiteral("乙's clock runs 8 h 15 min ahead from its start")
                : QStringLiteral("乙's clock runs a day behind from its start"));
    }

    int step_ = 0;
    qint64 startBehindMs_[2] = { 0, 0 };
    bool clockBack_[2] = { false, false };
    QStringList retries_;
    std::mt19937_64 rng_;
    SyncModel model_;
    QStringList log_;
    QList<Kept> backups_[2];
    QList<Kept> packages_;
};

TEST_P(RandomSequencesTest, BothEndWithTheSameRowsAndKeepWhatNoDeletionSaw)
{
    const quint64 seed = GetParam().seed;
    rng_.seed(seed);
    const int actions = GetParam().actions;
    QStringList rowsA;
    QStringList rowsB;
    QStringList found;
    try {
        setStartClock();
        if (HasFatalFailure())
            return;
        connectDevices();
        for (step_ = 1; step_ <= actions && !HasFatalFailure(); ++step_) {
            act(step_);
            trace();
        }
        if (!HasFatalFailure())
            finalSyncs();
        rowsA = a().run(QStringLiteral("rows"));
        rowsB = b().run(QStringLiteral("rows"));
        found = discrepancies(rowsA, rowsB, true);
    } catch (const std::exception& e) {
        found << QStringLiteral("a command failed: ") + QString::fromStdString(e.what()).left(3000);
        // Most often the device had lost what the user acted on: what each held by then.
        try {
            rowsA = a().run(QStringLiteral("rows"));
            rowsB = b().run(QStringLiteral("rows"));
            found << QStringLiteral("what each device holds by then, against the model:");
            found += discrepancies(rowsA, rowsB, false);
            for (int which : { 0, 1 }) {
                if (!peerToPeer())
                    break;
                const QStringList reports = device(which).run(QStringLiteral("p2p-reports"));
                found << QStringLiteral("the last peer-to-peer reports on %1: ").arg(nameOf(which))
                        + reports.mid(std::max<qsizetype>(0, reports.size() - 8)).join(QStringLiteral("; "));
            }
        } catch (const std::exception& again) {
            found << QStringLiteral("and the rows could not be read: ")
                    + QString::fromStdString(again.what()).left(500);
        }
    }
    if (found.isEmpty() && !HasFailure()) {
        const QList<SyncModel::Expectation> expected = model_.expectations();
        const auto live = std::count_if(
            expected.begin(), expected.end(), [](const SyncModel::Expectation& e) { return e.live; });
        std::cout << "seed " << seed << " (" << (peerToPeer() ? "peer to peer" : "cloud")
                  << (startClock().isEmpty() ? std::string() : ", 乙's clock " + startClock().toStdString())
                  << ") ran clean: " << actions << " actions, " << expected.size() << " rows checked, "
                  << live << " of them live" << std::endl;
        for (const QString& retry : std::as_const(retries_))
            std::cout << "  a peer-to-peer sync was pressed again, " << retry.toStdString() << std::endl;
        if (qEnvironmentVariableIsSet("MORROWICK_RANDOM_VERBOSE"))
            std::cout << "  " << log_.join(QStringLiteral("\n  ")).toStdString() << std::endl;
        return;
    }
    ADD_FAILURE() << "seed " << seed << " (" << (peerToPeer() ? "peer to peer" : "cloud") << ", " << actions
                  << " actions) failed; replay it with MORROWICK_RANDOM_SEEDS=" << seed
                  << " MORROWICK_RANDOM_ACTIONS=" << actions
                  << (qEnvironmentVariableIsSet("MORROWICK_RANDOM_WITH") ? " MORROWICK_RANDOM_WITH="
                                 + qEnvironmentVariable("MORROWICK_RANDOM_WITH").toStdString()
                                                                         : std::string())
                  << (startClock().isEmpty() ? std::string()
                                             : " MORROWICK_RANDOM_CLOCK=" + startClock().toStdString())
                  << " and --gtest_filter='Seeds/RandomSequencesTest.*'\n"
                  << "what went wrong:\n  " << found.join(QStringLiteral("\n  ")).toStdString() << "\n"
                  << "peer-to-peer syncs pressed again:\n  "
                  << retries_.join(QStringLiteral("\n  ")).toStdString() << "\n"
                  << "the sequence:\n  " << log_.join(QStringLiteral("\n  ")).toStdString() << "\n"
                  << "rows on 甲:\n  " << rowsA.join(QStringLiteral("\n  ")).toStdString() << "\n"
                  << "rows on 乙:\n  " << rowsB.join(QStringLiteral("\n  ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequencesTest, ::testing::ValuesIn(seedsToRun()),
    [](const ::testing::TestParamInfo<Run>& info) {
        return "Seed" + std::to_string(info.param.seed)
            + (info.param.actions == kDefaultActions ? std::string()
                                                     : "_" + std::to_string(info.param.actions) + "Actions");
    });

} // namespace
