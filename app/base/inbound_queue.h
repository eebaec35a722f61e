#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

// What one source of outside JSON texts may cost: how long a text may be, how many bytes may
// wait to be parsed, and how many it may send in a second.
struct InboundLimits {
    // A longer text is dropped unread.
    qsizetype maxTextBytes = 1024 * 1024;
    // Bytes taken in and not yet handed on; a text that would go past it is dropped.
    qsizetype maxPendingBytes = 64 * 1024 * 1024;
    // Bytes taken in within one second; 0 for no such limit.
    qsizetype maxBytesPerSecond = 0;
};

// The JSON texts of one outside source (a websocket, a data channel), parsed in the order they
// came and handed on in that order. A short text is parsed at once on the caller's thread, a
// longer one on a background run, so that however a text is shaped the window never waits for
// its parse; what a text's source may not send (its length, its bytes waiting or per second) is
// dropped before anything of it is read.
class InboundQueue : public QObject {
    Q_OBJECT
public:
    // Texts up to this length are parsed on the caller's thread...
    static constexpr qsizetype kInlineBytes = 4 * 1024;
    // ...up to this many bytes of them in one turn of the event loop, however often texts are
    // pushed within it; the rest waits for the next turn.
    static constexpr qsizetype kTurnBytes = 16 * 1024;
    // Every text handed on costs at least this much of a turn's bytes (and of a second's, under
    // a rate), whatever its length: an empty text is no free text, so the texts handled in one
    // turn are bounded by their number as well as by their bytes.
    static constexpr qsizetype kTextCost = 64;
    static constexpr qsizetype kTurnTexts = kTurnBytes / kTextCost;
    // One background run parses the longer texts at the head of the queue up to this many bytes.
    static constexpr qsizetype kBatchBytes = 1024 * 1024;

    // A parsed text: its value, or why it is no JSON.
    struct Parsed {
        std::optional<Json> value;
        QString error;
    };
    using Deliver = std::function<void(Parsed)>;
    enum class Taken { queued, tooLong, overBudget };

    explicit InboundQueue(InboundLimits limits, QObject* parent = nullptr);
    ~InboundQueue() override;

    const InboundLimits& limits() const { return limits_; }
    // Applies to what is taken in from now on, and to the length of every text not parsed yet.
    void setLimits(InboundLimits limits) { limits_ = limits; }

    // Takes a text in; `deliver` gets it parsed once everything before it was delivered.
    // `deliver` may push, clear or end the queue (and its owner).
    Taken push(QByteArray text, Deliver deliver);
    // A value parsed already, handed on in its turn.
    void pushValue(Json value, Deliver deliver);
    // Called from a `deliver`: the text comes next, before everything queued so far.
    Taken pushNext(QByteArray text, Deliver deliver);
    // Drops everything not yet delivered; a parse under way is thrown away when it ends.
    void clear();

    bool isEmpty() const { return items_.empty(); }
    qsizetype pendingBytes() const { return pendingBytes_; }

    // Parses one text; never throws.
    static Parsed parse(const QByteArray& text);

Q_SIGNALS:
    // A text was dropped unread, as too long or over its source's budget.
    void dropped(qsizetype bytes, InboundQueue::Taken why);

private:
    struct Item {
        quint64 number = 0;
        QByteArray text;
        std::optional<Parsed> parsed;
        Deliver deliver;
    };

    Taken admit(qsizetype bytes);
    void pump();
    // Counts `cost` against this turn, and sees that the next turn starts afresh.
    void spend(qsizetype cost);
    QCoro::Task<void> parseAhead();

    InboundLimits limits_;
    std::deque<Item> items_;
    qsizetype pendingBytes_ = 0;
    quint64 nextNumber_ = 0;
    // Raised by clear(): a background parse of an earlier generation is thrown away.
    quint64 generation_ = 0;
    bool parsing_ = false;
    bool pumping_ = false;
    // What this turn of the event loop has spent; the turn timer fires on the next turn, clears
    // it and goes on with what waits.
    qsizetype turnSpent_ = 0;
    QTimer* turnTimer_ = nullptr;
    QElapsedTimer window_;
    qsizetype windowBytes_ = 0;
};
