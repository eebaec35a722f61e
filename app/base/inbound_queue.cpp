#include "base/inbound_queue.h"

#include "base/run_in_background.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

InboundQueue::InboundQueue(InboundLimits limits, QObject* parent)
    : QObject(parent)
    , limits_(limits)
    , turnTimer_(new QTimer(this))
{
    turnTimer_->setSingleShot(true);
    turnTimer_->setInterval(0);
    connect(turnTimer_, &QTimer::timeout, this, [this] {
        turnSpent_ = 0;
        pump();
    });
}

InboundQueue::~InboundQueue() = default;

InboundQueue::Parsed InboundQueue::parse(const QByteArray& text)
{
    // Text that is no JSON is refused without an exception: a flood of it costs its reading only.
    std::string error;
    std::optional<Json> value = jsonTryParse(text, &error);
    if (value)
        return { std::move(value), {} };
    return { std::nullopt, QString::fromStdString(error) };
}

InboundQueue::Taken InboundQueue::admit(qsizetype bytes)
{
    if (bytes > limits_.maxTextBytes)
        return Taken::tooLong;
    // Each length is weighed against the room left, never added to what is held.
    if (bytes > limits_.maxPendingBytes - pendingBytes_)
        return Taken::overBudget;
    if (limits_.maxBytesPerSecond > 0) {
        if (!window_.isValid() || window_.elapsed() >= 1000) {
            window_.start();
            windowBytes_ = 0;
        }
        const qsizetype cost = std::max(bytes, kTextCost);
        if (cost > limits_.maxBytesPerSecond - windowBytes_)
            return Taken::overBudget;
        windowBytes_ += cost;
    }
    return Taken::queued;
}

InboundQueue::Taken InboundQueue::push(QByteArray text, Deliver deliver)
{
    const qsizetype bytes = text.size();
    const Taken taken = admit(bytes);
    if (taken != Taken::queued) {
        Q_EMIT dropped(bytes, taken);
        return taken;
    }
    pendingBytes_ += bytes;
    items_.push_back({ ++nextNumber_, std::move(text), std::nullopt, std::move(deliver) });
    pump();
    return Taken::queued;
}

void InboundQueue::pushValue(Json value, Deliver deliver)
{
    items_.push_back({ ++nextNumber_, QByteArray(), Parsed { std::move(value), {} }, std::move(deliver) });
    pump();
}

InboundQueue::Taken InboundQueue::pushNext(QByteArray text, Deliver deliver)
{
    // Its bytes came in already (as the pieces it was joined from) and were counted then.
    const qsizetype bytes = text.size();
    const Taken taken = bytes > limits_.maxTextBytes      ? Taken::tooLong
        : bytes > limits_.maxPendingBytes - pendingBytes_ ? Taken::overBudget
                                                          : Taken::queued;
    if (taken != Taken::queued) {
        Q_EMIT dropped(bytes, taken);
        return taken;
    }
    pendingBytes_ += bytes;
    items_.push_front({ ++nextNumber_, std::move(text), std::nullopt, std::move(deliver) });
    pump();
    return Taken::queued;
}

void InboundQueue::clear()
{
    items_.clear();
    pendingBytes_ = 0;
    ++generation_;
}

void InboundQueue::spend(qsizetype cost)
{
    turnSpent_ += std::max(cost, kTextCost);
    if (!turnTimer_->isActive())
        turnTimer_->start();
}

void InboundQueue::pump()
{
    // A deliver that pushes lands here while the loop below still runs; the loop takes it.
    if (pumping_ || parsing_)
        return;
    pumping_ = true;
    const QPointer<InboundQueue> self(this);
    while (!items_.empty()) {
        // Spent for this turn: the turn timer goes on with the rest on the next one. Pushes
        // within the same turn wait for it too, so no run of pushes makes a turn unbounded.
        if (turnSpent_ >= kTurnBytes)
            break;
        Item& front = items_.front();
        if (!front.parsed) {
            // The limits may have become tighter since it came in.
            if (front.text.size() > limits_.maxTextBytes) {
                const qsizetype bytes = front.text.size();
                pendingBytes_ -= bytes;
                items_.pop_front();
                spend(kTextCost);
                Q_EMIT dropped(bytes, Taken::tooLong);
                if (!self)
                    return;
                continue;
            }
            if (front.text.size() > kInlineBytes) {
                pumping_ = false;
                auto parsing = parseAhead();
                Q_UNUSED(parsing);
                return;
            }
            front.parsed = parse(front.text);
            spend(front.text.size());
        } else {
            spend(kTextCost);
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        pendingBytes_ -= item.text.size();
        item.deliver(std::move(*item.parsed));
        if (!self)
            return;
    }
    pumping_ = false;
}

QCoro::Task<void> InboundQueue::parseAhead()
{
    parsing_ = true;
    // The longer texts at the head, with whatever short ones lie between them, in one run.
    std::vector<QByteArray> texts;
    std::vector<quint64> numbers;
    qsizetype bytes = 0;
    for (const Item& item : items_) {
        if (item.parsed || item.text.size() > limits_.maxTextBytes)
            break;
        if (!texts.empty() && bytes + item.text.size() > kBatchBytes)
            break;
        texts.push_back(item.text);
        numbers.push_back(item.number);
        bytes += item.text.size();
    }
    const quint64 generation = generation_;
    const QPointer<InboundQueue> self(this);
    std::vector<Parsed> results;
    try {
        auto parsing = runInBackground<std::vector<Parsed>>([texts] {
            std::vector<Parsed> out;
            out.reserve(texts.size());
            for (const QByteArray& text : texts)
                out.push_back(parse(text));
            return out;
        });
        results = co_await std::move(parsing);
    } catch (const std::exception& e) {
        // No thread to run on: each text counts as unreadable rather than waiting for ever.
        results.assign(texts.size(), Parsed { std::nullopt, QString::fromUtf8(e.what()) });
    }
    if (!self)
        co_return;
    parsing_ = false;
    if (generation == generation_) {
        std::size_t next = 0;
        for (Item& item : items_) {
            if (next == numbers.size())
                break;
            if (item.number == numbers[next])
                item.parsed = std::move(results[next++]);
        }
    }
    pump();
}
