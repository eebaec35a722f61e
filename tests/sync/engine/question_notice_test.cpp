// The decider asks its user how the two devices sync (their defaults clash): the other device
// is told, and says so, naming the deciding device, what its user is choosing and what is taken
// if nobody chooses; once the choice is made or defaulted, it says what was chosen and goes on.

#include "sync/engine/engine_fixture.h"

#include "data/models/conversation_settings.h"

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

TEST_F(EngineTest, DuringAMergeEachDeviceSaysItWaitsForTheOtherUsersSettingsChoice)
{
    // Seen from the waiting device: left unanswered, the asker keeps its own settings.
    const QString aWaits
        = QStringLiteral("等待对端「dev-b 的电脑」选择会话设置以哪一端为准（3 分钟后默认保留对端设置）");
    const QString bWaits
        = QStringLiteral("等待对端「dev-a 的电脑」选择会话设置以哪一端为准（3 分钟后默认保留对端设置）");
    struct Case {
        const char* name;
        // Both users answer: A takes B's settings, B keeps its own. Otherwise both time out.
        bool answered;
        QString promptOnA;
    };
    const Case cases[] = {
        { "both users choose", true, QStringLiteral("b prompt") },
        { "nobody chooses within the question's time", false, QStringLiteral("a prompt") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        a->addMessage(QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("from a"));
        b->addMessage(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("from b"));
        ConversationSettings::Fields fields = ConversationSettings::forNew(QStringLiteral("c1")).fields();
        fields.systemPrompt = QStringLiteral("a prompt");
        await(a->data->conversations->saveSettings(ConversationSettings(fields)));
        fields.systemPrompt = QStringLiteral("b prompt");
        await(b->data->conversations->saveSettings(ConversationSettings(fields)));
        a->behaviour = SyncPolicy::merge;
        b->behaviour = SyncPolicy::merge;
        ManualTimeouts aTime;
        ManualTimeouts bTime;
        a->gate->setTimeoutScheduler(aTime.scheduler());
        b->gate->setTimeoutScheduler(bTime.scheduler());
        buildBoth();
        await(b->engine->syncNow());
        ASSERT_TRUE(waitUntil([&] { return b->engine->transport().hasPeer(); }, 15s));
        await(a->engine->syncNow());
        ASSERT_TRUE(
            waitUntil([&] { return a->gate->waitingCount() > 0 && b->gate->waitingCount() > 0; }, 30s))
            << a->describe().toStdString() << b->describe().toStdString();
        const auto says = [](const EngineDevice& device, const QString& text) {
            return std::any_of(device.reports.begin(), device.reports.end(),
                [&](const PeerSyncState& s) { return s.info == text; });
        };
        ASSERT_TRUE(waitUntil([&] { return says(*a, aWaits) && says(*b, bWaits); }))
            << a->describe().toStdString() << b->describe().toStdString();
        EXPECT_TRUE(peer_question_texts::isWaiting(bWaits));

        if (c.answered) {
            a->gate->registerUI();
            b->gate->registerUI();
            ASSERT_TRUE(waitUntil([&] { return a->gate->state() && b->gate->state(); }, 15s));
            a->gate->answer(SyncPolicy::remoteWins);
            b->gate->answer(SyncPolicy::localWins);
        } else {
            aTime.advance(SyncPolicyGate::kAnswerTimeout);
            bTime.advance(SyncPolicyGate::kAnswerTimeout);
        }
        ASSERT_TRUE(a->waitSettled(b->id()) && b->waitSettled(a->id()))
            << a->describe().toStdString() << b->describe().toStdString();
        // The wait gives way to the outcome once the other device's word is in.
        EXPECT_EQ(a->settled(b->id())->status, PeerSyncStatus::synced) << a->describe().toStdString();
        EXPECT_EQ(b->settled(a->id())->status, PeerSyncStatus::synced) << b->describe().toStdString();
        EXPECT_FALSE(peer_question_texts::isWaiting(a->reports.last().info.value_or(QString())));
        EXPECT_FALSE(peer_question_texts::isWaiting(b->reports.last().info.value_or(QString())));
        EXPECT_EQ(
            await(a->data->conversations->getSettings(QStringLiteral("c1"))).systemPrompt(), c.promptOnA);
        EXPECT_EQ(await(b->data->conversations->getSettings(QStringLiteral("c1"))).systemPrompt(),
            QStringLiteral("b prompt"));
    }
}

} // namespace
