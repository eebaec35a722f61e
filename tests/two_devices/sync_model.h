#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What two devices must hold after their users' actions, worked out by the rule the app keeps:
// a deletion takes exactly what its device had seen, and a restore or an import is a write of
// its device wherever it changes something (the backup's version over everything the device had
// seen, beside what it had not). The devices' states are kept as the app keeps them: each row's
// versions as a graph of who wrote on top of what, the conversation's title, pin, memory
// settings and summary as stamped values, and the tombstones each device knows, replayed after
// every merge. Where the app may settle either way (a message conflict the user resolves, two
// memory edits, a stamp a restore could pick in more than one way) the row is marked unsure and
// only its agreement between the devices counts.
class SyncModel {
public:
    static constexpr int kDevices = 2;

    // What the test checks of one row once both devices synced.
    struct Expectation {
        enum class Kind { message, memory, conversation, settings, summary, view };
        Kind kind;
        QString id; // message or memory id; the conversation id for the other kinds
        QString conversation;
        bool live = false;
        // What the row holds when live: content, summary, "<pinned> <title>", memory code,
        // summary text or view id; empty when any value will do.
        QString value;
        // Who wrote what it holds, and when: for the failure's explanation.
        QString origin;
    };

    // The user's actions; `step` is the action's number, which orders the writes in time.
    void chat(int device, int step, const QString& conversation, const QString& question,
        const QString& answer, const QString& text);
    void addMemory(int device, int step, const QString& conversation, const QString& id, const QString& text);
    void editMemory(int device, int step, const QString& id, const QString& text);
    // A message or a memory point, one at a time.
    void deleteRow(int device, int step, const QString& id);
    // The message and every one the device lists after it (`listed`: the conversation's live
    // messages in the order that device's screen shows them). The order is the device's own: a
    // message written on a device whose clock was set back is dated, and listed, before the
    // ones it came after, and a recall below it leaves it.
    void recall(int device, int step, const QString& conversation, const QString& messageId,
        const QStringList& listed);
    void setMemoryCode(int device, int step, const QString& conversation, const QString& code);
    // A summary generated or edited by hand: what it says (summaryValue for a generated one, its
    // text for a hand edit, which is unique to its step).
    void setSummary(int device, int step, const QString& conversation, const QString& text);
    // What a generated summary says, as the app compares two: its text and how many messages it
    // was generated over.
    static QString summaryValue(const QString& text, qint64 count);
    // The device's clock runs `behindMs` behind the others' from now on (0: right again, as
    // after a restart). The app orders two summaries written apart by the writers' clocks.
    void setClockBehind(int device, qint64 behindMs) { clockBehind_[device] = behindMs; }
    // A compression that stored view `viewId`; an undo of the conversation's compression.
    void compress(int device, int step, const QString& conversation, const QString& viewId);
    void undoCompression(int device, int step, const QString& conversation);
    void rename(int device, int step, const QString& conversation, const QString& title);
    void flipPin(int device, int step, const QString& conversation);
    void deleteConversation(int device, int step, const QString& conversation);
    // A backup or a package: what the device holds now. Returns its number.
    int snapshot(int device);
    // A backup restored or a package imported on `device`. A row it writes into a conversation
    // the device's log holds deletions of stands on what those deletions had seen
    // (`countingSights`); a cloud "local wins" settles without them. Its log is replayed at the
    // device's next sync, not before.
    void restore(int device, int step, int snapshot, bool countingSights = true);
    // One peer-to-peer sync: each merges the other's data and log.
    void syncPeers();
    // One cloud run on `device`: it merges the bucket's data and log, then uploads its own.
    void cloudRun(int device);
    // A sync whose user chose that one side's data stands ("local wins" on the device that
    // syncs keeps its own, "remote wins" takes the other's), holding through later syncs. Peer to
    // peer the loser takes the winner's data and log as they are. Through the cloud "remote wins"
    // copies the bucket's; "local wins" settles this device's data against the bucket's as a
    // restore would and uploads it, so the other device's next merge keeps it.
    void overwritePeers(int winner, int step);
    void cloudKeepLocal(int device, int step);
    void cloudTakeRemote(int device, int step);

    // What the generator may act on, as the device holds it.
    QStringList conversations(int device) const;
    QStringList liveQuestions(int device, const QString& conversation) const;
    QStringList liveMessages(int device, const QString& conversation) const;
    // Live memory points whose content the model knows (each with its conversation).
    QList<QPair<QString, QString>> editableMemories(int device) const;
    bool pinned(int device, const QString& conversation) const;
    // Conversations with a summary, and with a view that folds anything.
    QStringList summarized(int device) const;
    QStringList compressed(int device) const;
    // Whether the bucket holds any data yet.
    bool bucketFilled() const { return bucketFilled_; }

    // Both devices' model states are the same (after a final sync they must be).
    bool devicesAgree(QString* difference) const;
    // What `device` must hold now; after the final syncs, what both must hold.
    QList<Expectation> expectations(int device = 0) const;

private:
    enum class ItemKind { message, memory };
    struct Item {
        ItemKind kind;
        QString id;
        QString conversation;
        bool question = false;
        bool unsure = false;
    };
    struct Version {
        int item = 0;
        int device = 0;
        int step = 0;
        QList<int> parents;
        bool deleted = false;
        QString content;
        bool byRestore = false; // written by a restore or an import
    };
    struct Value {
        QString value;
        qint64 stamp = -1; // -1: never written (settings, summary, revival: none)
        int device = -1;
        int step = -1;
        // Summaries only: the summary writes this version stands on (itself included). The app
        // judges summaries by their version vectors, so a deletion takes the versions its device
        // had seen, whatever their times.
        QSet<int> seen;
        bool present() const { return stamp >= 0; }
    };
    struct Row {
        Value title, pin, settings, summary, revived, view;
    };
    struct State {
        QMap<int, QList<int>> held; // item -> its versions held (more than one when concurrent)
        QMap<QString, Row> rows;
        QSet<int> tombstones;
        // The message deletions of the log (a deletion of one message, a recall): each the
        // deleted version, which takes the message wherever it meets one it had seen.
        QSet<int> messageTombstones;
    };
    struct Tombstone {
        QString conversation;
        int device = 0;
        int step = 0;
        QMap<int, QList<int>> seen;
        qint64 title = -1, pin = -1, settings = -1, revived = -1, view = -1;
        QSet<int> summary;
        bool byRestore = false; // a restore or an import took the conversation back
    };
    struct View {
        bool present = false;
        bool live = false;
        bool sure = true; // false: a conflict or two memory contents the app picks between
        QString content;
    };
    // The row's fields a restore or a merge may leave either way, per conversation.
    enum UnsureField {
        unsureTitle = 1,
        unsurePin = 2,
        unsureSettings = 4,
        unsureSummary = 8,
        unsureView = 16
    };

    // Stamps start a week in, so that a clock set back still stamps after 0 (a stamp below 0
    // stands for a value never written).
    static qint64 stampAt(int step) { return 7 * 86400LL * 1000 + qint64(step) * 1000; }
    // What the device's own clock reads at `step`: every stamp it writes is dated by it.
    qint64 clockAt(int device, int step) const { return stampAt(step) - clockBehind_[device]; }
    int itemOf(const QString& id) const;
    int write(
        int device, int step, int item, const QList<int>& parents, bool deleted, const QString& content);
    bool dominates(int newer, int older) const;
    // Whether the versions `filed` come after every one of `held` (none of them concurrent).
    bool laterIn(const QList<int>& filed, const QList<int>& held) const;
    QList<int> frontier(QList<int> versions) const;
    View view(const State& state, int item) const;
    bool covered(const Tombstone& sight, int item, int version) const;
    Tombstone sightOf(const State& state, int device, int step, const QString& conversation) const;
    void removeConversation(State& state, const QString& conversation) const;
    void replay(State& state);
    State merged(const State& into, const State& from);
    void takeLater(Value& kept, const Value& arriving, const QString& conversation, UnsureField field);
    void takeSummary(Value& kept, const Value& arriving, const QString& conversation);
    QSet<int> newSummaryWrite() { return { ++summaryWrites_ }; }
    QString originOf(const Value& value) const;
    QString originOf(const QList<int>& versions) const;
    QString takersOf(const QString& conversation, int item) const;

    QList<Item> items_;
    QList<Version> versions_;
    QList<Tombstone> tombstones_;
    QList<State> snapshots_;
    QMap<QString, int> unsure_;
    State devices_[kDevices];
    State bucket_;
    bool bucketFilled_ = false;
    int summaryWrites_ = 0;
    qint64 clockBehind_[kDevices] = { 0, 0 };
};
