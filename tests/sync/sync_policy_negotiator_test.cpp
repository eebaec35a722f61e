/*
 * Checks how two devices settle on one sync policy, and what becomes of this device's default when
 * the user is asked. A test sets the default, builds a negotiator for a chosen id and starts a
 * negotiation, which runs at once up to the point where it needs an answer. The question then
 * shows in the shared gate's state, and the test answers it or moves the manual clock past its
 * limit. Afterwards the default is looked up twice, on disk and in the container, because a save
 * must change both or neither.
 */
#include "base/di/provider_container.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "sync/save_default_sync_behavior.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_policy_negotiator.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

constexpr SyncPolicy M = SyncPolicy::merge;
constexpr SyncPolicy L = SyncPolicy::localWins;
constexpr SyncPolicy R = SyncPolicy::remoteWins;
constexpr SyncPolicy N = SyncPolicy::none;

const QString kInfo = QStringLiteral("两端方案冲突，等待你选择本次方案");

// One negotiation, started at once; keeps its decision (none: the other side decides), its
// error and the progress texts it gave.
struct Negotiation {
    QStringList infos;
    // The outer optional is empty until the negotiation ends; the inner one is its result. A
    // follower thus ends with a set outer value holding nullopt, which settle() can tell from a
    // negotiation still waiting.
    std::optional<std::optional<SyncPolicy>> decision;
    std::optional<QString> error;
    std::optional<QCoro::Task<void>> task;

    Negotiation(SyncPolicyNegotiator& negotiator, QString deviceId, QString name, QString policyName)
    {
        // A QCoro task starts running when it is created, so by the end of the constructor the
        // negotiation has either finished or reached its first real wait. That is why tests look
        // at the gate right after building a Negotiation, without pumping events.
        task.emplace(run(&negotiator, this, std::move(deviceId), std::move(name), std::move(policyName)));
    }
    bool settle()
    {
        return waitUntil([this] { return decision || error; }, std::chrono::seconds(2));
    }

private:
    // The strings are taken by value so that the coroutine keeps its own copies across suspension.
    // The two pointers are not owned: the negotiator and this object must stay in place until the
    // run ends.
    static QCoro::Task<void> run(SyncPolicyNegotiator* negotiator, Negotiation* out, QString deviceId,
        QString name, QString policyName)
    {
        try {
            // Both the call and the await lie inside the try, so a failure at either point ends up
            // in error and leaves decision empty.
            auto negotiating = negotiator->negotiateAsDecisionMaker(
                [out](const QString& info) { out->infos.append(info); }, deviceId, name, policyName);
            out->decision = co_await std::move(negotiating);
        } catch (const std::exception& e) {
            out->error = QString::fromUtf8(e.what());
        }
    }
};

// The negotiator over the app's own gate (its timer under the test's control) and the app's own
// default-behaviour writer over a fresh preferences file.
class SyncPolicyNegotiatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before any question is asked, so that the answer limit runs on the manual
        // clock and not in real time.
        gate->setTimeoutScheduler(timeouts.scheduler());
        gate->registerUI();
        repo = await(container.readAsync(settingsRepositoryProvider));
    }

    // Sets the starting point in both places, file and container, so a later difference comes from
    // the code under test. It writes with saveSyncBehavior directly and does not go through
    // saveDefaultSyncBehavior, which is itself tested here.
    void setDefault(SyncPolicy policy)
    {
        await(saveSyncBehavior(repo->prefs(), policy));
        container.setState(syncBehaviorProvider, policy);
    }
    // What the next start would load.
    static SyncPolicy storedDefault()
    {
        // Opens the file by its path instead of asking repo, so the result is what the path holds,
        // not what the fixture's repository remembers.
        return loadSyncBehavior(*SharedPreferences::open(AppPaths::preferencesFile()));
    }
    SyncPolicy defaultInUse() { return container.read(syncBehaviorProvider); }

    // Each call gives a negotiator with no recorded offers, but all of them share the gate and the
    // container. The default is read through a callback, so a negotiator already built sees later
    // changes to it. The callbacks capture the fixture, which must outlive the result.
    std::unique_ptr<SyncPolicyNegotiator> negotiator(const QString& ownId)
    {
        return std::make_unique<SyncPolicyNegotiator>(
            ownId, [this] { return container.read(syncBehaviorProvider); }, gate,
            [this](SyncPolicy policy) { return saveDefaultSyncBehavior(&container, policy); });
    }

    // Declared before the gate, and so destroyed after the fixture lets go of the gate that was
    // given its scheduler.
    ManualTimeouts timeouts;
    std::shared_ptr<SyncPolicyGate> gate = std::make_shared<SyncPolicyGate>();
    di::ProviderContainer container;
    std::shared_ptr<SettingsRepository> repo;
};

// Each side names the winner from its own point of view, so localWins here fits remoteWins there:
// both mean this device. The same word on both sides clashes unless it is merge; even none against
// none counts as a conflict.
TEST(SyncPolicyConflict, OnlyBothMergeOrTheSameWinnerFitTogether)
{
    for (SyncPolicy local : kAllSyncPolicies) {
        for (SyncPolicy remote : kAllSyncPolicies) {
            const bool fits
                = (local == M && remote == M) || (local == L && remote == R) || (local == R && remote == L);
            EXPECT_EQ(policiesConflict(local, remote), !fits)
                << syncPolicyName(local).toStdString() << "/" << syncPolicyName(remote).toStdString();
        }
    }
}

TEST_F(SyncPolicyNegotiatorTest, TheDecisionTableFromBothSides)
{
    // Rows: the decider's own offer; columns: the other device's; none: the user is asked.
    const std::optional<SyncPolicy> table[4][4] = {
        { M, std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, L, std::nullopt },
        { std::nullopt, R, std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    // The table is indexed by position in kAllSyncPolicies, so its rows and columns rely on the
    // order merge, localWins, remoteWins, none. Reordering that list means reordering the table.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const SyncPolicy own = kAllSyncPolicies[row];
            const SyncPolicy other = kAllSyncPolicies[column];
            // Every answer the user can give turns up somewhere in the table.
            const SyncPolicy userAnswer = kAllSyncPolicies[(row + column) % 4];
            SCOPED_TRACE(syncPolicyName(own).toStdString() + " vs " + syncPolicyName(other).toStdString());
            // Has to be set again on every pass, since an earlier answer of none replaces the
            // default, and before recordLocalOffer, which takes the offer from it.
            setDefault(own);

            // The higher id never decides and never asks, whatever the offers.
            auto higher = negotiator(QStringLiteral("dev-b"));
            EXPECT_EQ(higher->recordLocalOffer(QStringLiteral("dev-a")), own);
            Negotiation follower(
                *higher, QStringLiteral("dev-a"), QStringLiteral("客厅"), syncPolicyName(other));
            ASSERT_TRUE(follower.settle());
            EXPECT_EQ(*follower.decision, std::nullopt);
            EXPECT_FALSE(gate->state());

            auto lower = negotiator(QStringLiteral("dev-a"));
            EXPECT_EQ(lower->recordLocalOffer(QStringLiteral("dev-b")), own);
            Negotiation decider(
                *lower, QStringLiteral("dev-b"), QStringLiteral("书房电脑"), syncPolicyName(other));
            if (table[row][column]) {
                ASSERT_TRUE(decider.settle());
                EXPECT_EQ(*decider.decision, table[row][column]);
                EXPECT_FALSE(gate->state());
                EXPECT_TRUE(decider.infos.isEmpty());
                continue;
            }
            // An assertion that stops the test, because the lines below dereference the state.
            ASSERT_TRUE(gate->state());
            EXPECT_TRUE(gate->state()->isConflict());
            EXPECT_EQ(gate->state()->method(), SyncMethod::p2p);
            EXPECT_EQ(gate->state()->title(), QStringLiteral("设备 书房电脑"));
            EXPECT_EQ(gate->state()->detail(),
                QStringLiteral("本机默认「") + syncPolicyLabel(own) + QStringLiteral("」，对端「")
                    + syncPolicyLabel(other) + QStringLiteral("」"));
            EXPECT_EQ(decider.infos, QStringList { kInfo });
            gate->answer(userAnswer);
            ASSERT_TRUE(decider.settle());
            EXPECT_EQ(*decider.decision, userAnswer);
            // Only "do not sync" becomes the default; any other answer is for this sync alone.
            const SyncPolicy expectedDefault = userAnswer == N ? N : own;
            // For merge against none, (0 + 3) % 4 picks none as the answer, so the default moves
            // from merge to none in both places. For localWins against localWins, (1 + 1) % 4
            // picks remoteWins, which decides this sync while the default stays localWins.
            EXPECT_EQ(storedDefault(), expectedDefault);
            EXPECT_EQ(defaultInUse(), expectedDefault);
        }
    }
}

// The two labels read alike but point at different devices, since each side calls itself local.
// The answer is taken from the decider's point of view: remoteWins lets the other device win.
TEST_F(SyncPolicyNegotiatorTest, BothLocalWinsNamesTheSameLabelForBothSides)
{
    setDefault(L);
    auto lower = negotiator(QStringLiteral("dev-a"));
    lower->recordLocalOffer(QStringLiteral("dev-b"));
    Negotiation decider(
        *lower, QStringLiteral("dev-b"), QStringLiteral("笔记本"), QStringLiteral("localWins"));
    ASSERT_TRUE(gate->state());
    EXPECT_EQ(gate->state()->detail(), QStringLiteral("本机默认「以本机为准」，对端「以本机为准」"));
    gate->answer(R);
    ASSERT_TRUE(decider.settle());
    EXPECT_EQ(*decider.decision, R);
}

// Names are matched exactly, including case. "LocalWins" against an own merge would raise a
// question if it were read as localWins; that none appears shows it became merge. In the other
// direction, "REMOTEWINS" against localWins would agree silently if it were read as remoteWins.
TEST_F(SyncPolicyNegotiatorTest, AnUnknownPolicyNameCountsAsMerge)
{
    struct Case {
        QString sent;
        SyncPolicy own;
        bool asks;
    };
    const Case cases[] = {
        { QStringLiteral("bogus"), M, false },
        { QString(), M, false },
        { QStringLiteral("LocalWins"), M, false },
        { QStringLiteral("merge"), M, false },
        // Read as merge, not as remoteWins: the offers clash.
        { QStringLiteral("REMOTEWINS"), L, true },
        { QStringLiteral("remoteWins"), L, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        setDefault(c.own);
        // No offer is recorded for this connection, so the negotiation uses the default in force.
        auto lower = negotiator(QStringLiteral("dev-a"));
        Negotiation decider(*lower, QStringLiteral("dev-b"), QStringLiteral("x"), c.sent);
        if (c.asks) {
            ASSERT_TRUE(gate->state());
            EXPECT_EQ(
                gate->state()->detail(), QStringLiteral("本机默认「以本机为准」，对端「智能合并（推荐）」"));
            gate->answer(M);
        }
        ASSERT_TRUE(decider.settle());
        // Without a question the agreed result equals the own offer: merge with merge gives merge,
        // and localWins with remoteWins gives localWins.
        EXPECT_EQ(*decider.decision, c.asks ? M : c.own);
    }
}

// Both devices work this out separately, so they need the same strict order to end up with one
// decider. "dev-10" comes before "dev-9" because '1' sorts before '9', and a prefix comes before
// the longer id.
TEST_F(SyncPolicyNegotiatorTest, TheLowerIdDecidesByUtf16CodeUnits)
{
    struct Case {
        QString own;
        QString other;
        bool decides;
    };
    const Case cases[] = {
        { QStringLiteral("dev-a"), QStringLiteral("dev-b"), true },
        { QStringLiteral("dev-b"), QStringLiteral("dev-a"), false },
        // Ordinal, not by locale or letter case: every capital sorts before every small letter.
        { QStringLiteral("dev-Z"), QStringLiteral("dev-a"), true },
        // Text, not number.
        { QStringLiteral("dev-10"), QStringLiteral("dev-9"), true },
        { QStringLiteral("dev"), QStringLiteral("dev-a"), true },
        // A character beyond U+FFFF is a surrogate pair (U+D800...), which sorts before U+FFFF.
        { QString::fromUtf8("dev-\xf0\x90\x80\x80"), QString(QChar(0xFFFF)).prepend(QStringLiteral("dev-")),
            true },
        { QString(QChar(0xFFFF)).prepend(QStringLiteral("dev-")), QString::fromUtf8("dev-\xf0\x90\x80\x80"),
            false },
        // The same id on both sides: neither decides.
        { QStringLiteral("dev-a"), QStringLiteral("dev-a"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(negotiator(c.own)->isDecisionMaker(c.other), c.decides)
            << c.own.toStdString() << " vs " << c.other.toStdString();

    // None against none makes a decider ask the user. With equal ids no question may appear, so
    // the id comparison has to come before the conflict check.
    setDefault(N);
    auto twin = negotiator(QStringLiteral("dev-a"));
    Negotiation same(*twin, QStringLiteral("dev-a"), QStringLiteral("x"), QStringLiteral("none"));
    ASSERT_TRUE(same.settle());
    EXPECT_EQ(*same.decision, std::nullopt);
    EXPECT_FALSE(gate->state());
}

TEST_F(SyncPolicyNegotiatorTest, TheOfferMadeOnOpeningHoldsUntilTheConnectionCloses)
{
    setDefault(L);
    auto lower = negotiator(QStringLiteral("dev-a"));
    EXPECT_EQ(lower->recordLocalOffer(QStringLiteral("dev-b")), L);
    // The user changes the default while the connection is open: this connection keeps its offer.
    setDefault(M);
    {
        // The recorded localWins fits remoteWins and needs no question. Had the new default,
        // merge, been used, the offers would clash and settle() would run out of time.
        Negotiation decider(
            *lower, QStringLiteral("dev-b"), QStringLiteral("x"), QStringLiteral("remoteWins"));
        ASSERT_TRUE(decider.settle());
        EXPECT_EQ(*decider.decision, L);
    }
    lower->clearOffer(QStringLiteral("dev-b"));
    EXPECT_EQ(lower->offerFor(QStringLiteral("dev-b")), std::nullopt);
    // With the offer cleared, the current default counts again: merge meets merge. A leftover
    // localWins would clash here and wait for an answer.
    Negotiation afterClose(*lower, QStringLiteral("dev-b"), QStringLiteral("x"), QStringLiteral("merge"));
    ASSERT_TRUE(afterClose.settle());
    EXPECT_EQ(*afterClose.decision, M);
}

TEST_F(SyncPolicyNegotiatorTest, AnUnansweredConflictQuestionMergesAndSavesNothing)
{
    setDefault(N);
    auto lower = negotiator(QStringLiteral("dev-a"));
    lower->recordLocalOffer(QStringLiteral("dev-b"));
    Negotiation decider(*lower, QStringLiteral("dev-b"), QStringLiteral("x"), QStringLiteral("none"));
    ASSERT_TRUE(gate->state());
    // Jumps the manual clock to the limit. Merge then decides although both sides offered none,
    // and the checks below show that this fallback is not written as the default.
    timeouts.advance(SyncPolicyGate::kAnswerTimeout);
    ASSERT_TRUE(decider.settle());
    EXPECT_EQ(*decider.decision, M);
    EXPECT_EQ(storedDefault(), N);
    EXPECT_EQ(defaultInUse(), N);
    // The question stays on screen; answering it late decides and saves nothing.
    gate->answer(L);
    pumpEvents(std::chrono::milliseconds(10));
    EXPECT_EQ(storedDefault(), N);
    EXPECT_EQ(defaultInUse(), N);
}

TEST_F(SyncPolicyNegotiatorTest, AFailingSaveOfNoneReachesTheEngine)
{
    setDefault(M);
    auto lower = negotiator(QStringLiteral("dev-a"));
    Negotiation decider(*lower, QStringLiteral("dev-b"), QStringLiteral("x"), QStringLiteral("none"));
    // The preferences file can no longer be written.
    const QString path = AppPaths::preferencesFile();
    // The file is moved away first so that a directory can take its path, which makes a later
    // write to that path fail. The answer must be none, as it is the one conflict answer that gets
    // saved.
    ASSERT_TRUE(QFile::rename(path, path + ".real"));
    ASSERT_TRUE(QDir().mkpath(path));
    gate->answer(N);
    ASSERT_TRUE(decider.settle());
    EXPECT_TRUE(decider.error.has_value());
    // Nothing half-done: the behaviour in use still matches the stored one.
    EXPECT_EQ(defaultInUse(), M);
}

// Unlike a conflict, an error question saves whichever policy the user picks. The own id sorts
// after "dev-a", so this device would be the follower in a negotiation, yet it still asks here.
TEST_F(SyncPolicyNegotiatorTest, TheErrorQuestionSavesOnlyWhatTheUserChose)
{
    auto negotiate = negotiator(QStringLiteral("dev-z"));
    struct Case {
        std::optional<SyncPolicy> answer; // none: nobody answers within the time
        SyncPolicy before;
        SyncPolicy after;
    };
    // The unanswered rows start from localWins and none, so saving the merge fallback by mistake
    // would show.
    const Case cases[] = {
        { L, M, L },
        { N, R, N },
        { M, L, M },
        { std::nullopt, L, L },
        { std::nullopt, N, N },
    };
    for (const Case& c : cases) {
        setDefault(c.before);
        bool ended = false;
        auto run = [](SyncPolicyNegotiator* n, bool* done) -> QCoro::Task<void> {
            auto asking = n->coordinateError(
                QStringLiteral("dev-a"), QStringLiteral("对方无响应（可能离线或网络不通）"));
            co_await std::move(asking);
            *done = true;
        };
        auto task = run(negotiate.get(), &ended);
        ASSERT_TRUE(gate->state());
        EXPECT_FALSE(gate->state()->isConflict());
        EXPECT_EQ(gate->state()->method(), SyncMethod::p2p);
        EXPECT_EQ(gate->state()->title(), QStringLiteral("设备 dev-a"));
        EXPECT_EQ(gate->state()->detail(), QStringLiteral("对方无响应（可能离线或网络不通）"));
        if (c.answer)
            gate->answer(*c.answer);
        else
            timeouts.advance(SyncPolicyGate::kAnswerTimeout);
        // The coroutine holds a pointer to ended, a local of this pass, so it has to finish before
        // the pass does.
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_EQ(storedDefault(), c.after);
        EXPECT_EQ(defaultInUse(), c.after);
        if (!c.answer)
            gate->answer(R); // the stale question, answered late, changes nothing
        pumpEvents(std::chrono::milliseconds(10));
        EXPECT_EQ(defaultInUse(), c.after);
    }
}

TEST_F(SyncPolicyNegotiatorTest, TheErrorQuestionSwallowsAFailingSave)
{
    setDefault(M);
    // The save callback contains no co_await or co_return, so it is a plain function that throws
    // at the call, before any task exists. coordinateError has to absorb that too.
    const auto failing = std::make_unique<SyncPolicyNegotiator>(
        QStringLiteral("dev-a"), [] { return M; }, gate,
        [](SyncPolicy) -> QCoro::Task<void> { throw std::runtime_error("disk full"); });
    bool ended = false;
    auto run = [](SyncPolicyNegotiator* n, bool* done) -> QCoro::Task<void> {
        auto asking = n->coordinateError(QStringLiteral("dev-b"), QStringLiteral("e"));
        co_await std::move(asking);
        *done = true;
    };
    auto task = run(failing.get(), &ended);
    gate->answer(L);
    // If the exception got out of coordinateError, the line that sets ended would be skipped and
    // this wait would fail.
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

TEST_F(SyncPolicyNegotiatorTest, SavingTheDefaultStoresItBeforeUsingIt)
{
    setDefault(L);
    await(saveDefaultSyncBehavior(&container, N));
    EXPECT_EQ(storedDefault(), N);
    EXPECT_EQ(defaultInUse(), N);

    const QString path = AppPaths::preferencesFile();
    ASSERT_TRUE(QFile::rename(path, path + ".real"));
    ASSERT_TRUE(QDir().mkpath(path));
    // The write fails before the container is touched, so the default in use stays at none and
    // does not become remoteWins.
    EXPECT_THROW(await(saveDefaultSyncBehavior(&container, R)), std::exception);
    EXPECT_EQ(defaultInUse(), N);
}

} // namespace
