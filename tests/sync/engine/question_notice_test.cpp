// The decider asks its user how the two devices sync (their defaults clash): the other device
// is told, and says so, naming the deciding device, what its user is choosing and what is taken
// if nobody chooses; once the choice is made or defaulted, it says what was chosen and goes on.

#include "sync/engine/engine_fixture.h"

#include "sync/peer_question_texts.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

TEST_F(EngineTest, TheWaitingDeviceSaysWhoseChoiceItWaitsForUntilItIsMadeOrDefaulted)
{
    const QString waiting
        = QStringLiteral("等待对端「dev-a 的电脑」选择本次同步方案（3 分钟后默认智能合并）");
    struct Case {
        const char* name;
        // A's user answers; otherwise the question's time runs out.
        std::optional<SyncPolicy> answer;
        QString decided;
    };
    const Case cases[] = {
        { "the deciding user chooses merge", SyncPolicy::merge,
            QStringLiteral("对端「dev-a 的电脑」已选定：智能合并，正在同步") },
        { "the deciding user lets this device's data win", SyncPolicy::remoteWins,
            QStringLiteral("对端「dev-a 的电脑」已选定：以本机为准，正在同步") },
        { "nobody chooses within the question's time", std::nullopt,
            QStringLiteral("对端「dev-a 的电脑」已选定：智能合并，正在同步") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        b->addMessage(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("from b"));
        a->behaviour = SyncPolicy::localWins;
        b->behaviour = SyncPolicy::merge;
        ManualTimeouts questionTime;
        a->gate->setTimeoutScheduler(questionTime.scheduler());
        buildBoth();
        // B's user presses the button; A, whose id sorts first, decides and asks its own user.
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        await(a->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return a->gate->waitingCount() > 0 || a->gate->state(); }, 30s));
        ASSERT_TRUE(waitUntil([&] { return !b->reports.isEmpty() && b->reports.last().info == waiting; }))
            << b->describe().toStdString();
        EXPECT_EQ(b->reports.last().status, PeerSyncStatus::exchanging);
        EXPECT_TRUE(peer_question_texts::isWaiting(*b->reports.last().info));

        if (c.answer) {
            a->gate->registerUI();
            ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }, 15s));
            a->gate->answer(*c.answer);
        } else {
            questionTime.advance(SyncPolicyGate::kAnswerTimeout);
        }
        ASSERT_TRUE(a->waitSettled(b->id()) && b->waitSettled(a->id()))
            << a->describe().toStdString() << b->describe().toStdString();
        // The wait said, then what was chosen, then how the sync went.
        const auto saidWaiting = std::find_if(
            b->reports.begin(), b->reports.end(), [&](const PeerSyncState& s) { return s.info == waiting; });
        ASSERT_NE(saidWaiting, b->reports.end());
        EXPECT_TRUE(std::any_of(saidWaiting, b->reports.end(), [&](const PeerSyncState& s) {
            return s.info == c.decided;
        })) << b->describe().toStdString();
        EXPECT_EQ(b->settled(a->id())->status, PeerSyncStatus::synced) << b->describe().toStdString();
        EXPECT_EQ(a->settled(b->id())->status, PeerSyncStatus::synced) << a->describe().toStdString();
        EXPECT_EQ(a->liveMessages(), b->liveMessages());
    }
}

} // namespace
