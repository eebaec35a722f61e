// Where a merge with one device stands on this side: "synced" only once both halves are in
// (the other device's snapshot merged here, and its word that it merged ours), and otherwise
// what happened, said once.

#include "sync/merge_confirmation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// Drives one MergeConfirmation object through ordered events: ours sent, theirs merged here, their
// word taken, a failure, a deadline. The first test runs a table of such orders, collecting each
// report and refusal as text, then compares the whole list along with what closing the channel
// would leave to say. The other two cover the deadline: which wait it may end, and which text it
// gives for the halves that were in. State lives in the object under test, so each scenario starts
// a fresh one and calls start() before any event.
const QString kDevice = QStringLiteral("dev-b");

// The report handed to mergedHere(). Its info text has to match the `synced` string in the first
// test, which shows that the merge's own report comes out unchanged once both halves are in.
PeerSyncState mergedReport()
{
    return PeerSyncState::synced(kDevice, QStringLiteral("已合并对端快照：自动合并 3 条消息"));
}

// Asks once for news and appends it as status, space, text, with an error preferred to an info. No
// news appends nothing, so silence shows up as a missing entry in the compared list.
void advance(MergeConfirmation& merge, QStringList& out)
{
    if (const std::optional<PeerSyncState> news = merge.advance(kDevice))
        out << peerSyncStatusText(news->status) + QLatin1Char(' ')
                + news->error.value_or(news->info.value_or(QString()));
}

// Delivers the other device's word: nullopt says it merged ours, a text says why it could not. A
// refusal becomes a "refused: " entry instead of ending the case.
void take(MergeConfirmation& merge, QStringList& out, std::optional<QString> error)
{
    try {
        merge.take(std::move(error));
    } catch (const std::runtime_error& e) {
        out << QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
    // Polled after a refusal too, so a refused word that still changed the state would add an
    // entry and fail the case.
    advance(merge, out);
}

TEST(MergeConfirmationTest, SyncedOnlyOnceBothHalvesAreConfirmed)
{
    const QString synced = QStringLiteral("PeerSyncStatus.synced 已合并对端快照：自动合并 3 条消息");
    const QString awaiting = QStringLiteral("PeerSyncStatus.exchanging ") + MergeConfirmation::awaitingText();
    struct Case {
        const char* name;
        // Passed to start(). False stands for an earlier build, which gives no word at all.
        bool peerAnswers;
        std::function<void(MergeConfirmation&, QStringList&)> steps;
        QStringList reports;
        // What a channel that ends now leaves to say, if anything.
        std::optional<QString> closed;
    };
    const Case cases[] = {
        { "ours out, theirs merged, then their word", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                m.mergedHere(mergedReport());
                advance(m, out);
                take(m, out, std::nullopt);
            },
            { awaiting, synced }, std::nullopt },
        { "their word first, then theirs merged here", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                // This polls as well and must yield nothing: the word alone is not reported, and
                // the awaiting text is absent from the expected list.
                take(m, out, std::nullopt);
                m.mergedHere(mergedReport());
                advance(m, out);
            },
            { synced }, std::nullopt },
        { "theirs merged while ours still goes out: the wait is said, nothing more", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.mergedHere(mergedReport());
                advance(m, out);
                // The second poll finds the wait already said, so the list holds it once.
                advance(m, out);
            },
            { awaiting }, MergeConfirmation::notDeliveredText() },
        { "theirs merged, ours all out, no word yet", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.mergedHere(mergedReport());
                // The one difference from the case above: with ours all out, closing says
                // unconfirmed instead of not delivered.
                m.sent();
                advance(m, out);
            },
            { awaiting }, MergeConfirmation::unconfirmedText() },
        { "their word, and theirs never arrived", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                take(m, out, std::nullopt);
            },
            {}, MergeConfirmation::notReceivedText() },
        { "their merge failed after ours merged theirs", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                m.mergedHere(mergedReport());
                advance(m, out);
                // The wait was already reported, so the failure follows it as a second entry. It
                // settles the merge, and closing then has nothing to add.
                take(m, out, QStringLiteral("磁盘已满"));
            },
            { awaiting,
                QStringLiteral("PeerSyncStatus.failed ") + MergeConfirmation::peerFailedPrefix()
                    + QStringLiteral("磁盘已满") },
            std::nullopt },
        { "their merge failed before theirs arrived here", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                take(m, out, QStringLiteral("磁盘已满"));
                // Arrives after the failure has been reported, so neither a synced nor a second
                // failed entry may follow.
                m.mergedHere(mergedReport());
                advance(m, out);
            },
            { QStringLiteral("PeerSyncStatus.failed ") + MergeConfirmation::peerFailedEarlyPrefix()
                + QStringLiteral("磁盘已满") },
            std::nullopt },
        { "a second word is refused", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.sent();
                take(m, out, std::nullopt);
                // The refusal leaves the first word standing: closing still says theirs was not
                // received, just as after a single word.
                take(m, out, std::nullopt);
            },
            { QStringLiteral("refused: ") + MergeConfirmation::repeatedText() },
            MergeConfirmation::notReceivedText() },
        { "an earlier build: unknown once all of ours is out", false,
            [](MergeConfirmation& m, QStringList& out) {
                m.mergedHere(mergedReport());
                // Silent, with no awaiting text, since no word can be expected from this peer. The
                // failed report waits for sent() below.
                advance(m, out);
                m.sent();
                advance(m, out);
                advance(m, out);
            },
            { QStringLiteral("PeerSyncStatus.failed ") + MergeConfirmation::olderPeerText() }, std::nullopt },
        { "an earlier build never gives a word: one is refused", false,
            [](MergeConfirmation& m, QStringList& out) { take(m, out, std::nullopt); },
            { QStringLiteral("refused: ") + MergeConfirmation::unaskedText() }, std::nullopt },
        { "this side's own part failed: nothing more is said", true,
            [](MergeConfirmation& m, QStringList& out) {
                m.fail();
                m.mergedHere(mergedReport());
                // Accepted without a refusal, yet it brings no report even though both halves are
                // now in.
                take(m, out, std::nullopt);
            },
            {}, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeConfirmation merge;
        merge.start(c.peerAnswers);
        QStringList out;
        c.steps(merge, out);
        // Compares order and count too, so an extra report fails a case just as a missing one
        // does.
        EXPECT_EQ(out, c.reports);
        EXPECT_EQ(merge.closedText(), c.closed);
    }
}

TEST(MergeConfirmationTest, TheDeadlineFailsOnlyTheWaitItWasArmedFor)
{
    MergeConfirmation merge;
    merge.start(true);
    merge.mergedHere(mergedReport());
    // sent() returns the number of the wait it begins, which expire() must be given back. For a
    // peer that gives no word it returns nothing, as the end of this test checks.
    const std::optional<std::uint64_t> wait = merge.sent();
    ASSERT_TRUE(wait);
    // A number from another wait is ignored and leaves this one running, or the matching call
    // below would have nothing to fail.
    EXPECT_FALSE(merge.expire(kDevice, *wait + 1));
    const std::optional<PeerSyncState> expired = merge.expire(kDevice, *wait);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, PeerSyncStatus::failed);
    EXPECT_EQ(expired->error, MergeConfirmation::timedOutText());
    // Said once; the word that comes later says nothing more.
    EXPECT_FALSE(merge.expire(kDevice, *wait));
    // Called without the helper's catch, so a late word that threw would fail the test.
    merge.take(std::nullopt);
    EXPECT_FALSE(merge.advance(kDevice));

    MergeConfirmation older;
    older.start(false);
    EXPECT_FALSE(older.sent());
}

// The deadline says which halves were in when it ran out, never a merge that was not done here:
// the other device's word may have come while its snapshot never did, or neither came, and a
// merge here that ends after the deadline says nothing more.
TEST(MergeConfirmationTest, TheDeadlineSaysOnlyTheHalvesThatWereIn)
{
    struct Case {
        const char* name;
        // Runs after sent() and before the deadline, so ours is out in each row and the rows
        // differ in what came back.
        std::function<void(MergeConfirmation&)> before;
        QString expected;
    };
    const Case cases[] = {
        { "theirs merged here, no word", [](MergeConfirmation& m) { m.mergedHere(mergedReport()); },
            MergeConfirmation::timedOutText() },
        { "their word, theirs never here", [](MergeConfirmation& m) { m.take(std::nullopt); },
            MergeConfirmation::notReceivedInTimeText() },
        { "neither", [](MergeConfirmation&) {}, MergeConfirmation::neitherInTimeText() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeConfirmation merge;
        merge.start(true);
        const std::optional<std::uint64_t> wait = merge.sent();
        ASSERT_TRUE(wait);
        c.before(merge);
        const std::optional<PeerSyncState> news = merge.advance(kDevice);
        // An exchanging report is allowed here, as in the first row, where theirs is merged and
        // the word is awaited. A settled one would leave the deadline nothing to end.
        EXPECT_FALSE(news && news->isSettled());
        const std::optional<PeerSyncState> expired = merge.expire(kDevice, *wait);
        ASSERT_TRUE(expired);
        EXPECT_EQ(expired->status, PeerSyncStatus::failed);
        EXPECT_EQ(expired->error, c.expected);
        merge.mergedHere(mergedReport());
        EXPECT_FALSE(merge.advance(kDevice));
    }
}

} // namespace
