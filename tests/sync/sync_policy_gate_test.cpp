/*
 * Checks how sync questions are queued, shown one at a time to a registered host, answered, timed
 * out and withdrawn, and how a sync policy is stored and worded. Askers are coroutines that run up
 * to their wait at once, so a question is already in the gate when the starting call returns. The
 * test then reads state() and waitingCount(), answers, or moves time by hand. Results come back
 * through pointers to the test's variables, which must outlive the waiting coroutine. The
 * withdrawal tests hold their gate in a shared pointer, because their askers keep it alive while
 * they wait.
 */
#include "base/di/provider_container.h"
#include "platform/shared_preferences.h"
#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "sync/sync_policy_gate.h"
#include "sync/wait_cancelled.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// One asker: starts waiting at once and keeps its answer once it has one.
struct Asker {
    // Written through a pointer by the coroutine, so an Asker must stay where it is until its
    // question has ended.
    std::optional<SyncPolicy> answer;
    std::optional<QCoro::Task<void>> task;

    void ask(SyncPolicyGate& gate, const QString& title, bool conflict = true)
    {
        // The lambda captures nothing and takes all it needs as parameters, which are copied into
        // the coroutine's frame. Captures would live in the lambda object, which is gone once
        // ask() returns, while the coroutine still waits.
        auto run
            = [](SyncPolicyGate* g, QString t, bool c, std::optional<SyncPolicy>* out) -> QCoro::Task<void> {
            auto asking = c ? g->askConflict(t, QStringLiteral("detail"))
                            : g->askOnError(t, QStringLiteral("detail"), SyncMethod::cos);
            *out = co_await std::move(asking);
        };
        task.emplace(run(&gate, title, conflict, &answer));
    }
    bool settle()
    {
        // The asker may resume only through the event loop, so this keeps the loop running, for
        // two seconds of real time at most.
        return waitUntil([this] { return answer.has_value(); }, std::chrono::seconds(2));
    }
};

class SyncPolicyGateTest : public ::testing::Test {
protected:
    // Set before any question is asked, so that every wait in the fixture's tests runs on manual
    // time.
    void SetUp() override { gate.setTimeoutScheduler(timeouts.scheduler()); }
    SyncPolicyGate gate;
    ManualTimeouts timeouts;
};

TEST_F(SyncPolicyGateTest, QuestionsAreShownInTurnAndEachAskerGetsItsAnswer)
{
    // With a host present, the first question goes on screen as soon as it is asked and the second
    // queues behind it.
    gate.registerUI();
    Asker first, second;
    first.ask(gate, QStringLiteral("one"));
    second.ask(gate, QStringLiteral("two"), false);
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("one"));
    EXPECT_TRUE(gate.state()->isConflict());
    // The question on screen is not counted: two are open, one waits.
    EXPECT_EQ(gate.waitingCount(), 1);

    // Answers the question on screen and brings up the next within the same call, so the state can
    // be read without running the event loop.
    gate.answer(SyncPolicy::localWins);
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("two"));
    EXPECT_FALSE(gate.state()->isConflict());
    EXPECT_EQ(gate.state()->method(), SyncMethod::cos);
    gate.answer(SyncPolicy::none);
    EXPECT_FALSE(gate.state());

    // Both answers were given before either asker was waited for, so each answer has to stay with
    // its own question.
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(first.answer, SyncPolicy::localWins);
    EXPECT_EQ(second.answer, SyncPolicy::none);
}

TEST_F(SyncPolicyGateTest, WithoutAHostQuestionsTimeOutToMergeAndLeaveTheQueue)
{
    Asker first, second;
    first.ask(gate, QStringLiteral("one"));
    second.ask(gate, QStringLiteral("two"));
    // Without a host nothing goes on screen, so both questions count as waiting.
    EXPECT_FALSE(gate.state());
    EXPECT_EQ(gate.waitingCount(), 2);

    // Both were asked at the same manual time, so one step ends both waits.
    timeouts.advance(SyncPolicyGate::kAnswerTimeout);
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(first.answer, SyncPolicy::merge);
    EXPECT_EQ(second.answer, SyncPolicy::merge);

    // Nobody waits for them any more: a host that comes later has nothing to show.
    EXPECT_EQ(gate.waitingCount(), 0);
    gate.registerUI();
    EXPECT_FALSE(gate.state());
}

// A question asked again by the same owner, with the same title and of the same kind, while
// the first still waits (a sync that fails over and over): the user is asked once, and the
// answer reaches every asker. Different owners, titles or kinds are questions of their own.
TEST_F(SyncPolicyGateTest, TheSameQuestionAskedAgainWaitsForTheOneAlreadyOpen)
{
    // Owners are told apart by address, not by value: both hold 0 and still count as two.
    const int engine = 0;
    const int otherEngine = 0;
    struct Case {
        const char* name;
        const void* owner;
        const char* title;
        bool conflict;
        // Whether the question should join one already open instead of lengthening the queue.
        bool joins;
    };
    // The order matters. The first two rows join the question asked before the loop, and the last
    // one joins only because the row above it has opened a question without an owner.
    const Case cases[] = {
        { "the same, again", &engine, "设备 dev-b", false, true },
        { "once more", &engine, "设备 dev-b", false, true },
        { "another device", &engine, "设备 dev-c", false, false },
        { "another owner", &otherEngine, "设备 dev-b", false, false },
        { "a conflict, not an error", &engine, "设备 dev-b", true, false },
        { "no owner", nullptr, "设备 dev-b", false, false },
        { "no owner, again", nullptr, "设备 dev-b", false, true },
    };
    // The outer optional says whether the asker has finished, the inner one whether it got an
    // answer or ran out of time.
    auto ask = [](SyncPolicyGate* g, const void* owner, QString title, bool conflict,
                   std::optional<std::optional<SyncPolicy>>* out) -> QCoro::Task<void> {
        try {
            auto asking = conflict
                ? g->askConflictOrTimeOut(title, QStringLiteral("d"), SyncMethod::p2p, owner)
                : g->askOnErrorOrTimeOut(title, QStringLiteral("d"), SyncMethod::p2p, owner);
            *out = co_await std::move(asking);
        } catch (const WaitCancelled&) {
            // Withdrawn at the end of the test: no answer.
        }
    };
    // Each asked while the first question waits in the queue; the one on screen is another's.
    Asker onScreen;
    // Another question takes the screen first, so the one under test stays in the queue while the
    // rows are asked.
    gate.registerUI();
    onScreen.ask(gate, QStringLiteral("shown"));
    std::optional<std::optional<SyncPolicy>> firstAnswer;
    auto first = ask(&gate, &engine, QStringLiteral("设备 dev-b"), false, &firstAnswer);
    // Sized in full before any asker starts, because each holds a pointer to its element and a
    // growing vector would move them.
    std::vector<std::optional<std::optional<SyncPolicy>>> answers(std::size(cases));
    std::vector<QCoro::Task<void>> tasks;
    // Starts at 1 for the question asked above. Over the seven rows the queue then goes 1, 1, 2,
    // 3, 4, 5, 5.
    int expectedQueue = 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        tasks.push_back(ask(&gate, c.owner, QString::fromUtf8(c.title), c.conflict, &answers[i]));
        expectedQueue += c.joins ? 0 : 1;
        EXPECT_EQ(gate.waitingCount(), expectedQueue);
    }
    gate.answer(SyncPolicy::none);
    ASSERT_TRUE(onScreen.settle());
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("设备 dev-b"));
    // This single answer has to reach the first asker and both that joined it. Of the five
    // questions queued, showing this one left four, and showing the next leaves three.
    gate.answer(SyncPolicy::localWins);
    ASSERT_TRUE(waitUntil([&] { return firstAnswer.has_value(); }));
    // Gives an asker that was wrongly answered time to write its result, so that the checks for no
    // answer below mean something.
    pumpEvents(std::chrono::milliseconds(10));
    EXPECT_EQ(*firstAnswer, SyncPolicy::localWins);
    // Rows of the other owner or of none are not looked at here; the queue length below accounts
    // for them.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].joins && cases[i].owner == &engine)
            EXPECT_EQ(answers[i], std::optional<std::optional<SyncPolicy>>(SyncPolicy::localWins));
        else if (cases[i].owner == &engine)
            EXPECT_FALSE(answers[i].has_value());
    }
    // The others are still asked, each once.
    EXPECT_EQ(gate.waitingCount(), 3);
    // Ends the remaining waits while the variables they write to still exist. The questions
    // without an owner are left for withdrawAll().
    gate.withdraw(&engine);
    gate.withdraw(&otherEngine);
    gate.withdrawAll();
}

// Each asker waits its own time: one that joined later still waits after the first asker's
// time ran out, and the question stays for it; once nobody waits, the question leaves the
// queue. A question on screen stays until it is answered.
TEST_F(SyncPolicyGateTest, AJoinedQuestionLastsWhileAnyAskerWaits)
{
    const int owner = 0;
    auto ask = [](SyncPolicyGate* g, const void* o,
                   std::optional<std::optional<SyncPolicy>>* out) -> QCoro::Task<void> {
        auto asking = g->askOnErrorOrTimeOut(QStringLiteral("t"), QStringLiteral("d"), SyncMethod::p2p, o);
        *out = co_await std::move(asking);
    };
    std::optional<std::optional<SyncPolicy>> early, late;
    auto one = ask(&gate, &owner, &early);
    // The first asker starts at 0 s and the second joins at 100 s. At 180 s the first has run out
    // while the second has waited only 80 s; at 280 s the second runs out too. This works as long
    // as kAnswerTimeout is above 100 and at most 180 seconds.
    timeouts.advance(std::chrono::seconds(100));
    auto two = ask(&gate, &owner, &late);
    EXPECT_EQ(gate.waitingCount(), 1);
    timeouts.advance(std::chrono::seconds(80));
    ASSERT_TRUE(waitUntil([&] { return early.has_value(); }));
    EXPECT_EQ(*early, std::nullopt);
    EXPECT_FALSE(late.has_value());
    // The early asker has gone, but the question remains for the late one.
    EXPECT_EQ(gate.waitingCount(), 1);
    timeouts.advance(std::chrono::seconds(100));
    ASSERT_TRUE(waitUntil([&] { return late.has_value(); }));
    EXPECT_EQ(*late, std::nullopt);
    EXPECT_EQ(gate.waitingCount(), 0);

    // On screen it stays, and a new asker of it waits for the user's answer.
    gate.registerUI();
    std::optional<std::optional<SyncPolicy>> shown, again;
    auto three = ask(&gate, &owner, &shown);
    // The only asker gives up here, yet the question stays in state() because it is on screen.
    timeouts.advance(SyncPolicyGate::kAnswerTimeout);
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    ASSERT_TRUE(gate.state());
    auto four = ask(&gate, &owner, &again);
    // The new asker joined the question on screen, so nothing was added to the queue.
    EXPECT_EQ(gate.waitingCount(), 0);
    gate.answer(SyncPolicy::remoteWins);
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(*again, SyncPolicy::remoteWins);
    // The answer came after this asker's time had run out, so its earlier result stands.
    EXPECT_EQ(*shown, std::nullopt);
}

TEST_F(SyncPolicyGateTest, AnsweringNothingDoesNothingAndAnAnswerBeatsTheTimeOut)
{
    // With nothing on screen the answer is dropped, not kept for the next question: the asker
    // below gets remoteWins, not this merge.
    gate.answer(SyncPolicy::merge);
    EXPECT_FALSE(gate.state());
    gate.registerUI();
    Asker asker;
    asker.ask(gate, QStringLiteral("one"));
    gate.answer(SyncPolicy::remoteWins);
    // Time runs out after the answer but before the test waits for the asker. Whichever came first
    // has to stand.
    timeouts.advance(SyncPolicyGate::kAnswerTimeout);
    ASSERT_TRUE(asker.settle());
    EXPECT_EQ(asker.answer, SyncPolicy::remoteWins);
}

TEST_F(SyncPolicyGateTest, AnAskerThatMustTellAnAnswerFromTheTimeOutGetsNoneAtTheTimeOut)
{
    struct Outcome {
        // Stays empty while waiting. Once set, an empty inner value means the time ran out, which
        // SyncPolicy::none must not be mistaken for.
        std::optional<std::optional<SyncPolicy>> answer;
    };
    auto run = [](SyncPolicyGate* g, bool conflict, Outcome* out) -> QCoro::Task<void> {
        auto asking = conflict
            ? g->askConflictOrTimeOut(QStringLiteral("t"), QStringLiteral("d"))
            : g->askOnErrorOrTimeOut(QStringLiteral("t"), QStringLiteral("d"), SyncMethod::p2p);
        out->answer = co_await std::move(asking);
    };
    Outcome answered, conflictLeft, errorLeft;
    Asker plain;
    gate.registerUI();
    auto a = run(&gate, true, &answered);
    gate.answer(SyncPolicy::none);
    ASSERT_TRUE(waitUntil([&] { return answered.answer.has_value(); }));
    EXPECT_EQ(*answered.answer, SyncPolicy::none);

    // The first question has been answered, so this one takes the screen and the next two queue.
    // The second has the same title but is an error, not a conflict, so it does not join.
    auto c = run(&gate, true, &conflictLeft);
    auto e = run(&gate, false, &errorLeft);
    plain.ask(gate, QStringLiteral("plain"));
    // Stops one millisecond short and runs the event loop, so a wait that ended too early would
    // show.
    timeouts.advance(SyncPolicyGate::kAnswerTimeout - std::chrono::milliseconds(1));
    pumpEvents(std::chrono::milliseconds(10));
    EXPECT_FALSE(conflictLeft.answer || errorLeft.answer || plain.answer);
    timeouts.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return conflictLeft.answer && errorLeft.answer && plain.answer; }));
    EXPECT_EQ(*conflictLeft.answer, std::nullopt);
    EXPECT_EQ(*errorLeft.answer, std::nullopt);
    // Everyone else still goes on with merge.
    EXPECT_EQ(plain.answer, SyncPolicy::merge);
    // The question on screen stays there; its late answer reaches nobody.
    ASSERT_TRUE(gate.state());
    // Three answers for the three questions asked: the first clears the one on screen, and the
    // others must find nothing, since the queued two left at their time-out.
    gate.answer(SyncPolicy::localWins);
    gate.answer(SyncPolicy::localWins);
    gate.answer(SyncPolicy::localWins);
    pumpEvents(std::chrono::milliseconds(10));
    EXPECT_EQ(*conflictLeft.answer, std::nullopt);
    EXPECT_FALSE(gate.state());
}

TEST_F(SyncPolicyGateTest, AShownQuestionOutlivesItsHost)
{
    gate.registerUI();
    Asker asker;
    asker.ask(gate, QStringLiteral("one"));
    // Removing the host neither answers nor hides the question on screen.
    gate.unregisterUI();
    ASSERT_TRUE(gate.state());
    Asker later;
    later.ask(gate, QStringLiteral("two"));
    // A returning host finds the first question still there; the one asked in between does not
    // take its place.
    gate.registerUI();
    EXPECT_EQ(gate.state()->title(), QStringLiteral("one"));
    gate.answer(SyncPolicy::localWins);
    EXPECT_EQ(gate.state()->title(), QStringLiteral("two"));
    ASSERT_TRUE(asker.settle());
    EXPECT_EQ(asker.answer, SyncPolicy::localWins);
    // The second question gets its own answer (and its asker ends before the test does).
    gate.answer(SyncPolicy::none);
    ASSERT_TRUE(later.settle());
    EXPECT_EQ(later.answer, SyncPolicy::none);
}

// An asker that holds the gate while it waits, as the engine's negotiator does.
QCoro::Task<void> askHolding(
    std::shared_ptr<SyncPolicyGate> gate, const void* owner, QString title, std::optional<bool>* cancelled)
{
    // The gate is a by-value parameter, so the coroutine's frame keeps it alive until the wait
    // ends. The flag stays empty while waiting, turns false when the wait ends by an answer or a
    // time-out, and true when the question is withdrawn.
    try {
        auto asking = gate->askOnErrorOrTimeOut(title, QStringLiteral("detail"), SyncMethod::p2p, owner);
        co_await std::move(asking);
        *cancelled = false;
    } catch (const WaitCancelled&) {
        *cancelled = true;
    }
}

TEST(SyncPolicyGateWithdrawTest, AnOwnersQuestionsEndAtOnceWhenItGoesAndOthersStay)
{
    auto gate = std::make_shared<SyncPolicyGate>();
    gate->registerUI();
    const int engineA = 0;
    const int engineB = 0;
    std::optional<bool> shownA, queuedA, ofB;
    QCoro::Task<void> one = askHolding(gate, &engineA, QStringLiteral("a1"), &shownA);
    QCoro::Task<void> two = askHolding(gate, &engineB, QStringLiteral("b1"), &ofB);
    QCoro::Task<void> three = askHolding(gate, &engineA, QStringLiteral("a2"), &queuedA);
    ASSERT_EQ(gate->state()->title(), QStringLiteral("a1"));

    // At this point a1 is on screen with b1 and a2 queued. Taking away both of A's questions moves
    // b1 to the screen and leaves the queue empty.
    gate->withdraw(&engineA);
    // Ended inside the call, not later from the event loop: the owner may be the app itself.
    EXPECT_EQ(shownA, std::optional<bool>(true));
    EXPECT_EQ(queuedA, std::optional<bool>(true));
    EXPECT_FALSE(ofB.has_value());
    ASSERT_NE(gate->state(), nullptr);
    EXPECT_EQ(gate->state()->title(), QStringLiteral("b1"));
    EXPECT_EQ(gate->waitingCount(), 0);

    gate->answer(SyncPolicy::localWins);
    await(std::move(two));
    EXPECT_EQ(ofB, std::optional<bool>(false));
}

TEST(SyncPolicyGateWithdrawTest, TheAppEndingEndsEveryWaitAndFreesTheGate)
{
    std::optional<bool> cancelled;
    std::weak_ptr<SyncPolicyGate> weak;
    // The task is returned while its question is open, and only then is the container destroyed,
    // which has to end the wait. The gate was moved into the coroutine, so the frame holds a
    // reference that outlasts the container.
    std::optional<QCoro::Task<void>> waiting = [&] {
        di::ProviderContainer container;
        std::shared_ptr<SyncPolicyGate> gate = container.read(syncPolicyGateProvider);
        weak = gate;
        int owner = 0;
        return askHolding(std::move(gate), &owner, QStringLiteral("q"), &cancelled);
    }();
    // Without the withdrawal the waiting asker would hold the gate, and the gate the asker's
    // question, for ever.
    EXPECT_EQ(cancelled, std::optional<bool>(true));
    // The coroutine has run to its end although no event loop ran in this test.
    ASSERT_TRUE(waiting->isReady());
    // Drops the finished task first, so that nothing of the coroutine can still hold the gate when
    // the weak pointer is checked.
    waiting.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(SyncPolicyTest, StoredNamesAndTexts)
{
    const auto prefs
        = SharedPreferences::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("p.json")));
    // With nothing stored yet, the policy is merge.
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::merge);
    struct Case {
        const char* stored;
        SyncPolicy loaded;
    };
    // Stored names must match exactly, including case: "localWins" is recognised, while
    // "LocalWins" falls back to merge.
    for (const Case& c :
        { Case { "localWins", SyncPolicy::localWins }, Case { "remoteWins", SyncPolicy::remoteWins },
            Case { "none", SyncPolicy::none }, Case { "LocalWins", SyncPolicy::merge },
            Case { "", SyncPolicy::merge }, Case { "merge", SyncPolicy::merge } }) {
        ASSERT_TRUE(await(
            prefs->setString(QStringLiteral("morrowick.sync_behavior"), QString::fromLatin1(c.stored))));
        EXPECT_EQ(loadSyncBehavior(*prefs), c.loaded) << c.stored;
    }
    // Saving has to use the same key and spelling that loading reads, so the raw stored text is
    // checked too.
    await(saveSyncBehavior(prefs, SyncPolicy::remoteWins));
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.sync_behavior")), QStringLiteral("remoteWins"));
    // These two policies carry no warning about lost messages; localWins, checked next, does.
    EXPECT_TRUE(overwriteHint(SyncPolicy::merge).isEmpty());
    EXPECT_TRUE(overwriteHint(SyncPolicy::none).isEmpty());
    EXPECT_EQ(
        overwriteHint(SyncPolicy::localWins), QStringLiteral("会导致聊天记录丢失，仅建议在同步冲突时使用"));
    EXPECT_EQ(syncPolicyLabel(SyncPolicy::merge), QStringLiteral("智能合并（推荐）"));
}

} // namespace

#include "sync/snapshot_merge_service.h"

namespace {

TEST_F(SyncPolicyGateTest, TheSettingsQuestionNamesTheCloudPathAndOnlyRemoteWinsTakesTheSnapshot)
{
    gate.registerUI();
    // The fixture owns the gate as a plain member, so this shared pointer gets a deleter that does
    // nothing. The default one would delete a member.
    const auto gatePtr = std::shared_ptr<SyncPolicyGate>(&gate, [](SyncPolicyGate*) {});
    for (const SyncPolicy policy : kAllSyncPolicies) {
        // Fresh for each policy, so the wait below cannot be satisfied by the previous answer.
        std::optional<bool> taken;
        auto run = [](std::shared_ptr<SyncPolicyGate> g, std::optional<bool>* out) -> QCoro::Task<void> {
            auto asking = askSettingsConflict(g, 2);
            *out = co_await std::move(asking);
        };
        auto task = run(gatePtr, &taken);
        ASSERT_TRUE(gate.state());
        EXPECT_EQ(gate.state()->title(), QStringLiteral("同步 · 会话设置"));
        // The number passed to askSettingsConflict() appears in the text: 2 in the call gives 2
        // conversations here.
        EXPECT_EQ(gate.state()->detail(),
            QStringLiteral("快照里有 2 "
                           "个会话的角色提示词/上下文上限/"
                           "模型等设置与本机不同。请选择以哪一端为准（记忆点仍会自动合并）。"));
        EXPECT_EQ(gate.state()->method(), SyncMethod::cos);
        EXPECT_TRUE(gate.state()->isConflict());
        gate.answer(policy);
        ASSERT_TRUE(waitUntil([&] { return taken.has_value(); }));
        // True means the snapshot's settings are taken. Merge, localWins and none all keep this
        // device's own.
        EXPECT_EQ(*taken, policy == SyncPolicy::remoteWins);
    }
    std::optional<bool> timedOut;
    auto run = [](std::shared_ptr<SyncPolicyGate> g, std::optional<bool>* out) -> QCoro::Task<void> {
        auto asking = askSettingsConflict(g, 1);
        *out = co_await std::move(asking);
    };
    auto task = run(gatePtr, &timedOut);
    timeouts.advance(SyncPolicyGate::kAnswerTimeout);
    ASSERT_TRUE(waitUntil([&] { return timedOut.has_value(); }));
    // Running out of time counts like any answer other than remoteWins: the snapshot's settings
    // are not taken.
    EXPECT_FALSE(*timedOut);
    // The question is still on screen after its asker gave up; this clears it, and the late
    // remoteWins reaches nobody.
    gate.answer(SyncPolicy::remoteWins);
}

} // namespace
