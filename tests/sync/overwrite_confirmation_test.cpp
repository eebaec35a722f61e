// The answer of an overwrite's receiver, as its sender takes it: once, only while it is due.

#include "sync/overwrite_confirmation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

using State = OverwriteConfirmation::State;

// What taking `answer` gave: the outcome ("done" or the error), or the refusal.
QString taken(OverwriteConfirmation& confirmation, const std::optional<QString>& answer)
{
    try {
        // Three results are flattened into one string so that a table row can compare them at
        // once: no value is success, a value is the receiver's error text, and a refusal arrives
        // as an exception. The prefix keeps an empty error ("failed: ") apart from "done".
        const std::optional<QString> failure = confirmation.take(answer);
        return failure ? QStringLiteral("failed: ") + *failure : QStringLiteral("done");
    } catch (const std::runtime_error& e) {
        return QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
}

TEST(OverwriteConfirmationTest, AnAnswerIsTakenOnceAndOnlyWhileItIsDue)
{
    const std::optional<QString> done;
    const std::optional<QString> full = QStringLiteral("磁盘已满");
    struct Case {
        const char* name;
        // Brings a new confirmation to the state the answer meets.
        std::function<void(OverwriteConfirmation&)> before;
        std::optional<QString> answer;
        QString outcome;
        State after;
    };
    const auto sending = [](OverwriteConfirmation& c) { c.start(); };
    // A failed ASSERT returns from this lambda only, so the row's later checks still run. What
    // sent() returns is tested for holding a value, so even a wait numbered 0 would pass.
    const auto awaited = [](OverwriteConfirmation& c) {
        c.start();
        ASSERT_TRUE(c.sent());
    };
    // The deadline passes first, yet the row using this still expects "done": expiry does not
    // close the exchange to a late answer.
    const auto expired = [](OverwriteConfirmation& c) {
        c.start();
        const std::optional<std::uint64_t> wait = c.sent();
        ASSERT_TRUE(wait);
        ASSERT_TRUE(c.expire(*wait));
    };
    const auto answered = [](OverwriteConfirmation& c) {
        c.start();
        ASSERT_TRUE(c.sent());
        ASSERT_FALSE(c.take(std::nullopt));
    };
    // Ended without sent() or take(), so a later answer counts as extra, not as unasked.
    const auto sendingFailed = [](OverwriteConfirmation& c) {
        c.start();
        c.end();
    };
    const QString unasked = QStringLiteral("refused: 未约定的整库覆盖确认（bye）");
    const QString extra = QStringLiteral("refused: 多余的整库覆盖确认（bye）");
    // A refusal does not always leave the state alone: before any start it stays none, but a
    // success that comes too early is refused and still ends the exchange. An error at that same
    // moment is accepted.
    const Case cases[] = {
        { "no overwrite sent", [](OverwriteConfirmation&) {}, done, unasked, State::none },
        { "an error of one never sent", [](OverwriteConfirmation&) {}, full, unasked, State::none },
        { "success while it still goes out", sending, done,
            QStringLiteral("refused: 整库覆盖确认早于数据（bye）"), State::ended },
        { "an error while it still goes out", sending, full, QStringLiteral("failed: 磁盘已满"),
            State::ended },
        { "success once all went out", awaited, done, QStringLiteral("done"), State::ended },
        { "an error once all went out", awaited, full, QStringLiteral("failed: 磁盘已满"), State::ended },
        { "an empty error", awaited, QString(), QStringLiteral("failed: "), State::ended },
        { "late, after the deadline", expired, done, QStringLiteral("done"), State::ended },
        { "a second answer", answered, full, extra, State::ended },
        { "after the sending failed", sendingFailed, done, extra, State::ended },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row, since an ended state would carry over into the next.
        OverwriteConfirmation confirmation;
        c.before(confirmation);
        EXPECT_EQ(taken(confirmation, c.answer), c.outcome);
        EXPECT_EQ(confirmation.state(), c.after);
    }
}

TEST(OverwriteConfirmationTest, TheDeadlineEndsOnlyItsOwnUnansweredWait)
{
    OverwriteConfirmation answered;
    answered.start();
    const std::optional<std::uint64_t> first = answered.sent();
    ASSERT_TRUE(first);
    ASSERT_FALSE(answered.take(std::nullopt));
    // The deadline may fire after the answer; its number is then spent and expire() reports false.
    EXPECT_FALSE(answered.expire(*first));

    // An error came while it went out: nothing is left to wait for.
    OverwriteConfirmation gaveUp;
    gaveUp.start();
    ASSERT_TRUE(gaveUp.take(QStringLiteral("磁盘已满")));
    // No wait number comes back, so there is no deadline to set.
    EXPECT_FALSE(gaveUp.sent());

    // A second overwrite on the connection is a wait of its own: the first one's deadline
    // leaves it alone.
    OverwriteConfirmation again;
    again.start();
    const std::optional<std::uint64_t> older = again.sent();
    ASSERT_TRUE(older);
    // Started again while the first wait is still unanswered.
    again.start();
    const std::optional<std::uint64_t> newer = again.sent();
    ASSERT_TRUE(newer);
    EXPECT_NE(*older, *newer);
    EXPECT_FALSE(again.expire(*older));
    // The stale number must leave the state untouched as well as return false.
    EXPECT_EQ(again.state(), State::awaited);
    EXPECT_TRUE(again.expire(*newer));
    EXPECT_EQ(again.state(), State::expired);
    // A number expires its wait once; repeating it gives false.
    EXPECT_FALSE(again.expire(*newer));
}

} // namespace
