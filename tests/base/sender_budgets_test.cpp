#include "base/sender_budgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Small figures, so that each row reads in bytes and milliseconds.
constexpr SenderBudgets::Limits kSmall { .bytesPerSecond = 1000,
    .burstBytes = 2000,
    .pendingBytes = 2000,
    .reservedPendingBytes = 300,
    .sharedPendingBytes = 2000,
    .maxSenders = 4,
    .unnamedPendingBytes = 500,
    .minChargeBytes = 10 };

// One text: who sends it (empty: the link's own end), when, how long, whether it stays waiting
// (until the row lets every waiting text go), and whether its budget takes it. A step that
// reserves gives its sender a reserved place instead, and sends nothing.
struct BudgetStep {
    qint64 atMs;
    const char* sender;
    qsizetype bytes;
    bool taken;
    bool waits = false;
    bool reserves = false;
};

// Lets every waiting text go.
constexpr BudgetStep kReadAll { -1, nullptr, 0, true };

struct BudgetRow {
    const char* name;
    std::function<std::vector<BudgetStep>()> steps;
    // Senders held once the row has run.
    int held;
};

std::optional<QByteArray> senderOf(const char* name)
{
    if (!*name)
        return std::nullopt;
    return QByteArray(name);
}

// `sender` sends `bytes` every `everyMs` from `fromMs` to before `untilMs`, each taken.
void every(std::vector<BudgetStep>& steps, const char* sender, qsizetype bytes, qint64 fromMs, qint64 untilMs,
    qint64 everyMs)
{
    for (qint64 at = fromMs; at < untilMs; at += everyMs)
        steps.push_back({ at, sender, bytes, true });
}

} // namespace

TEST(SenderBudgetsTest, EachSenderPaysForItsOwnTextsAndNoMore)
{
    const BudgetRow rows[] = {
        { "one sender past its budget loses only its own texts",
            [] {
                return std::vector<BudgetStep> { { 0, "a", 2000, true }, { 0, "a", 1, false },
                    { 0, "b", 2000, true }, { 0, "", 400, true }, { 500, "a", 500, true },
                    { 500, "a", 1, false }, { 500, "b", 500, true }, { 500, "c", 2000, true } };
            },
            3 },
        { "a bucket refills at its rate and never past its size",
            [] {
                return std::vector<BudgetStep> { { 0, "a", 2000, true }, { 999, "a", 1000, false },
                    { 1000, "a", 1000, true }, { 1001, "a", 10, false }, { 1010, "a", 10, true },
                    { 4'000'000'000'000, "a", 2000, true }, { 4'000'000'000'000, "a", 1, false } };
            },
            1 },
        { "a text longer than a whole bucket never passes, a negative length neither",
            [] {
                return std::vector<BudgetStep> { { 0, "a", 2001, false }, { 0, "a", -1, false },
                    { 0, "a", 1500, true } };
            },
            1 },
        { "what waits: one sender's own part always, the shared part as long as it lasts",
            [] {
                return std::vector<BudgetStep> { { 0, "a", 1200, true, true }, { 0, "a", 801, false, true },
                    { 0, "b", 1300, true, true }, { 0, "c", 300, true, true }, { 0, "c", 101, false, true },
                    { 0, "c", 100, true, true }, { 0, "d", 300, true, true }, kReadAll,
                    { 0, "b", 500, true, true } };
            },
            4 },
        { "the link's own texts have a rate and a bound on what waits, as a sender's",
            [] {
                std::vector<BudgetStep> steps { { 0, "", 500, true, true }, { 0, "", 1, false, true } };
                steps.push_back(kReadAll);
                for (int i = 0; i < 3; ++i)
                    steps.push_back({ 0, "", 500, true });
                steps.push_back({ 0, "", 1, false });
                steps.push_back({ 1000, "", 500, true });
                steps.push_back({ 1000, "", 500, true });
                steps.push_back({ 1000, "", 1, false });
                return steps;
            },
            0 },
        { "a text of nothing costs the least charge: a flood of them is bounded by number",
            [] {
                std::vector<BudgetStep> steps;
                // A full bucket of 2000 takes 200 empty texts, of the link's own or a sender's...
                for (const char* sender : { "", "a" }) {
                    for (int i = 0; i < 200; ++i)
                        steps.push_back({ 0, sender, 0, true });
                    steps.push_back({ 0, sender, 0, false });
                    steps.push_back({ 0, sender, 1, false });
                    // ...and then one for each hundredth of a second.
                    steps.push_back({ 10, sender, 0, true });
                    steps.push_back({ 10, sender, 0, false });
                }
                return steps;
            },
            1 },
        { "while every place holds a sender in debt, newcomers share one overflow",
            [] {
                return std::vector<BudgetStep> { { 0, "a", 2000, true }, { 0, "b", 2000, true },
                    { 0, "c", 2000, true }, { 0, "d", 2000, true }, { 0, "e", 1500, true },
                    { 0, "f", 600, false }, { 0, "", 100, true }, { 0, "a", 1, false },
                    { 2000, "g", 2000, true } };
            },
            1 },
        { "a sender paid up is forgotten: a thousand ids one after another never hold more places",
            [] {
                static const std::vector<QByteArray> ids = [] {
                    std::vector<QByteArray> made;
                    for (int i = 0; i < 1000; ++i)
                        made.push_back("id" + QByteArray::number(i));
                    return made;
                }();
                std::vector<BudgetStep> steps;
                for (int i = 0; i < 1000; ++i)
                    steps.push_back({ qint64(i) * 2000, ids[std::size_t(i)].constData(), 2000, true });
                return steps;
            },
            4 },
        { "the paired device's texts pass while fewer senders than places are in debt",
            [] {
                std::vector<BudgetStep> steps;
                // Three ids flood at ten times their rate...
                for (const char* stranger : { "s1", "s2", "s3" }) {
                    steps.push_back({ 0, stranger, 2000, true });
                    every(steps, stranger, 1000, 100, 10'000, 100);
                }
                // ...and new ids come and go, one a second.
                static const std::vector<QByteArray> rotating = [] {
                    std::vector<QByteArray> ids;
                    for (int i = 0; i < 10; ++i)
                        ids.push_back("r" + QByteArray::number(i));
                    return ids;
                }();
                for (int i = 0; i < 10; ++i)
                    steps.push_back({ i * 1000 + 50, rotating[std::size_t(i)].constData(), 1000, true });
                every(steps, "paired", 50, 20, 10'000, 100);
                std::stable_sort(steps.begin(), steps.end(),
                    [](const BudgetStep& x, const BudgetStep& y) { return x.atMs < y.atMs; });
                // Of the floods, one text in ten passes.
                for (BudgetStep& step : steps)
                    step.taken = step.sender[0] != 's' || step.atMs % 1000 == 0;
                return steps;
            },
            4 },
        { "the paired device keeps a place of its own however many strangers fill the table",
            [] {
                std::vector<BudgetStep> steps { { 0, "paired", 0, true, false, true } };
                // Every place is held by a stranger in debt, and newcomers drain the overflow...
                for (const char* stranger : { "a", "b", "c", "d", "e" })
                    steps.push_back({ 0, stranger, 2000, true });
                steps.push_back({ 0, "f", 100, false });
                // ...yet the paired device's texts are charged to its own budget, and still are
                // while the strangers keep their debts and newcomers keep coming.
                steps.push_back({ 0, "paired", 2000, true });
                for (const char* stranger : { "a", "b", "c", "d", "g" })
                    steps.push_back({ 1000, stranger, 1000, true });
                steps.push_back({ 1000, "h", 100, false });
                steps.push_back({ 1000, "paired", 1000, true });
                steps.push_back({ 1000, "paired", 1, false });
                // The server's own texts never needed a place.
                steps.push_back({ 1000, "", 500, true });
                return steps;
            },
            5 },
    };
    for (const BudgetRow& row : rows) {
        SCOPED_TRACE(row.name);
        SenderBudgets budgets(kSmall);
        std::vector<SenderBudgets::Charge> waiting;
        int index = 0;
        for (const BudgetStep& step : row.steps()) {
            SCOPED_TRACE(index++);
            if (step.reserves) {
                budgets.reserve(step.sender);
                continue;
            }
            if (!step.sender) {
                for (const SenderBudgets::Charge& charge : waiting)
                    budgets.release(charge);
                waiting.clear();
                EXPECT_EQ(budgets.pendingBytes(), 0);
                continue;
            }
            const auto charge = budgets.take(senderOf(step.sender), step.bytes, step.atMs);
            EXPECT_EQ(charge.has_value(), step.taken)
                << step.sender << " " << step.bytes << " at " << step.atMs;
            if (!charge)
                continue;
            if (step.waits)
                waiting.push_back(*charge);
            else
                budgets.release(*charge);
        }
        EXPECT_EQ(budgets.heldSenders(), row.held);
    }
}

// Texts far more often than one a millisecond, as a flood over a fast link comes: a bucket is
// credited once for the time that passed, however often it is asked within it, so what one
// sender gets through over any span is its burst and its rate for that span, and no more;
// meanwhile it earns at its rate, short of at most a byte a millisecond.
TEST(SenderBudgetsTest, TextsManyPerMillisecondEarnNoMoreThanTheRate)
{
    struct Case {
        const char* name;
        qsizetype bytesPerSecond;
    };
    const Case cases[] = {
        { "whole bytes each millisecond", 1000 },
        { "a third of a byte more each millisecond", 1333 },
        { "the signalling socket's rate", 64 * 1024 },
        { "less than a byte each millisecond", 300 },
    };
    const qint64 spanMs = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype burst = c.bytesPerSecond;
        SenderBudgets budgets({ .bytesPerSecond = c.bytesPerSecond,
            .burstBytes = burst,
            .pendingBytes = burst,
            .sharedPendingBytes = burst,
            // Each text of one byte costs one here: the refill is what this test weighs.
            .minChargeBytes = 1 });
        const auto whole = budgets.take(QByteArray("a"), burst, 0);
        ASSERT_TRUE(whole);
        budgets.release(*whole);
        qsizetype taken = 0;
        for (qint64 at = 0; at <= spanMs; ++at) {
            // Far more texts each millisecond than the rate pays for.
            for (qsizetype i = 0; i < 2 * c.bytesPerSecond / 1000 + 50; ++i) {
                if (const auto charge = budgets.take(QByteArray("a"), 1, at)) {
                    ++taken;
                    budgets.release(*charge);
                }
            }
        }
        const qsizetype earned = c.bytesPerSecond * spanMs / 1000;
        EXPECT_LE(taken, earned);
        EXPECT_GE(taken, earned - spanMs);
    }
}
