#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "sync/sync_policy_gate.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Time-outs that fire only when the test says so.
struct ManualTimeouts {
    std::vector<std::function<void()>> pending;
    SyncPolicyGate::TimeoutScheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            EXPECT_EQ(delay, std::chrono::milliseconds(180'000));
            pending.push_back(std::move(fire));
        };
    }
    void elapse()
    {
        for (auto& fire : std::exchange(pending, {}))
            fire();
    }
};

// One asker: starts waiting at once and keeps its answer once it has one.
struct Asker {
    std::optional<SyncPolicy> answer;
    std::optional<QCoro::Task<void>> task;

    void ask(SyncPolicyGate& gate, const QString& title, bool conflict = true)
    {
        auto run = [](SyncPolicyGate* g, QString t, bool c, std::optional<SyncPolicy>* out) -> QCoro::Task<void> {
            auto asking = c ? g->askConflict(t, QStringLiteral("detail")) : g->askOnError(t, QStringLiteral("detail"), SyncMethod::cos);
            *out = co_await std::move(asking);
        };
        task.emplace(run(&gate, title, conflict, &answer));
    }
    bool settle()
    {
        return waitUntil([this] { return answer.has_value(); }, std::chrono::seconds(2));
    }
};

class SyncPolicyGateTest : public ::testing::Test {
protected:
    void SetUp() override { gate.setTimeoutScheduler(timeouts.scheduler()); }
    SyncPolicyGate gate;
    ManualTimeouts timeouts;
};

TEST_F(SyncPolicyGateTest, QuestionsAreShownInTurnAndEachAskerGetsItsAnswer)
{
    gate.registerUI();
    Asker first, second;
    first.ask(gate, QStringLiteral("one"));
    second.ask(gate, QStringLiteral("two"), false);
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("one"));
    EXPECT_TRUE(gate.state()->isConflict());
    EXPECT_EQ(gate.waitingCount(), 1);

    gate.answer(SyncPolicy::localWins);
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("two"));
    EXPECT_FALSE(gate.state()->isConflict());
    EXPECT_EQ(gate.state()->method(), SyncMethod::cos);
    gate.answer(SyncPolicy::none);
    EXPECT_FALSE(gate.state());

    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(first.answer, SyncPolicy::localWins);
    EXPECT_EQ(second.answer, SyncPolicy::none);
}

TEST_F(SyncPolicyGateTest, WithoutAHostQuestionsTimeOutToMergeAndLateAnswersChangeNothing)
{
    Asker first, second;
    first.ask(gate, QStringLiteral("one"));
    second.ask(gate, QStringLiteral("two"));
    EXPECT_FALSE(gate.state());
    EXPECT_EQ(gate.waitingCount(), 2);

    timeouts.elapse();
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(first.answer, SyncPolicy::merge);
    EXPECT_EQ(second.answer, SyncPolicy::merge);

    // A host that comes later still shows the stale questions, one after another.
    gate.registerUI();
    ASSERT_TRUE(gate.state());
    EXPECT_EQ(gate.state()->title(), QStringLiteral("one"));
    gate.answer(SyncPolicy::remoteWins);
    EXPECT_EQ(gate.state()->title(), QStringLiteral("two"));
    gate.answer(SyncPolicy::remoteWins);
    pumpEvents(std::chrono::milliseconds(10));
    EXPECT_EQ(first.answer, SyncPolicy::merge);
}

TEST_F(SyncPolicyGateTest, AnsweringNothingDoesNothingAndAnAnswerBeatsTheTimeOut)
{
    gate.answer(SyncPolicy::merge);
    EXPECT_FALSE(gate.state());
    gate.registerUI();
    Asker asker;
    asker.ask(gate, QStringLiteral("one"));
    gate.answer(SyncPolicy::remoteWins);
    timeouts.elapse();
    ASSERT_TRUE(asker.settle());
    EXPECT_EQ(asker.answer, SyncPolicy::remoteWins);
}

TEST_F(SyncPolicyGateTest, AShownQuestionOutlivesItsHost)
{
    gate.registerUI();
    Asker asker;
    asker.ask(gate, QStringLiteral("one"));
    gate.unregisterUI();
    ASSERT_TRUE(gate.state());
    Asker later;
    later.ask(gate, QStringLiteral("two"));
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

TEST(SyncPolicyTest, StoredNamesAndTexts)
{
    const auto prefs = SharedPreferences::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("p.json")));
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::merge);
    struct Case {
        const char* stored;
        SyncPolicy loaded;
    };
    for (const Case& c : { Case { "localWins", SyncPolicy::localWins }, Case { "remoteWins", SyncPolicy::remoteWins },
             Case { "none", SyncPolicy::none }, Case { "LocalWins", SyncPolicy::merge }, Case { "", SyncPolicy::merge },
             Case { "merge", SyncPolicy::merge } }) {
        ASSERT_TRUE(await(prefs->setString(QStringLiteral("morrowick.sync_behavior"), QString::fromLatin1(c.stored))));
        EXPECT_EQ(loadSyncBehavior(*prefs), c.loaded) << c.stored;
    }
    await(saveSyncBehavior(prefs, SyncPolicy::remoteWins));
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.sync_behavior")), QStringLiteral("remoteWins"));
    EXPECT_TRUE(overwriteHint(SyncPolicy::merge).isEmpty());
    EXPECT_TRUE(overwriteHint(SyncPolicy::none).isEmpty());
    EXPECT_EQ(overwriteHint(SyncPolicy::localWins), QStringLiteral("会导致聊天记录丢失，仅建议在同步冲突时使用"));
    EXPECT_EQ(syncPolicyLabel(SyncPolicy::merge), QStringLiteral("智能合并（推荐）"));
}

} // namespace

#include "sync/snapshot_merge_service.h"

namespace {

TEST_F(SyncPolicyGateTest, TheSettingsQuestionNamesTheCloudPathAndOnlyRemoteWinsTakesTheSnapshot)
{
    gate.registerUI();
    const auto gatePtr = std::shared_ptr<SyncPolicyGate>(&gate, [](SyncPolicyGate*) { });
    for (const SyncPolicy policy : kAllSyncPolicies) {
        std::optional<bool> taken;
        auto run = [](std::shared_ptr<SyncPolicyGate> g, std::optional<bool>* out) -> QCoro::Task<void> {
            auto asking = askSettingsConflict(g, 2);
            *out = co_await std::move(asking);
        };
        auto task = run(gatePtr, &taken);
        ASSERT_TRUE(gate.state());
        EXPECT_EQ(gate.state()->title(), QStringLiteral("同步 · 会话设置"));
        EXPECT_EQ(gate.state()->detail(),
            QStringLiteral("快照里有 2 个会话的角色提示词/上下文上限/模型等设置与本机不同。请选择以哪一端为准（记忆点仍会自动合并）。"));
        EXPECT_EQ(gate.state()->method(), SyncMethod::cos);
        EXPECT_TRUE(gate.state()->isConflict());
        gate.answer(policy);
        ASSERT_TRUE(waitUntil([&] { return taken.has_value(); }));
        EXPECT_EQ(*taken, policy == SyncPolicy::remoteWins);
    }
    std::optional<bool> timedOut;
    auto run = [](std::shared_ptr<SyncPolicyGate> g, std::optional<bool>* out) -> QCoro::Task<void> {
        auto asking = askSettingsConflict(g, 1);
        *out = co_await std::move(asking);
    };
    auto task = run(gatePtr, &timedOut);
    timeouts.elapse();
    ASSERT_TRUE(waitUntil([&] { return timedOut.has_value(); }));
    EXPECT_FALSE(*timedOut);
    gate.answer(SyncPolicy::remoteWins);
}

} // namespace
