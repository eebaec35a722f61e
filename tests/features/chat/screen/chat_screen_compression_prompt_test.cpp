/*
 * Checks when the chat screen offers to compress a long conversation, first as a bare rule over
 * settings and token counts, then on the live screen. The screen tests store messages with seed(),
 * which returns their estimated tokens, and choose a context limit relative to that number, so the
 * usage is known without fixing the estimator's results. setSettings() saves a limit and waits
 * until it is live, measure() counts the conversation, and shown() tells whether the offer is up.
 * An offer once made is remembered until the usage falls below the threshold, so the order of the
 * settings within a test matters.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "ai/context/token_estimator.h"
#include "data/store/conversation_store.h"
#include "features/chat/ui/compression/compression_prompt.h"
#include "features/conversation_settings/ui/compression_sheet.h"
#include "providers/store_providers.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/modal_layer.h"

#include <QFileInfo>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

// The prompt is due once the tokens reach limit times threshold, the exact value included: 64000 *
// 0.8 = 51200 is due and 51199 is not. With a limit of 1000, a threshold of 0 is raised to 0.3 and
// so starts at 300 tokens, while 2 is lowered to 0.95 and is due at 950.
TEST(CompressionPromptRule, IsDueFromTheThresholdOfTheContextLimit)
{
    struct Case {
        const char* name;
        // Names just the fields that a case changes; the others keep the defaults of a new
        // conversation.
        ConversationSettings::Changes changes;
        qint64 tokens;
        bool due;
    };
    const QList<Case> cases {
        { "below the default 80 % of 64000", {}, 51199, false },
        { "exactly at 80 %", {}, 51200, true },
        { "above it", {}, 60000, true },
        { "far over the limit", {}, 500000, true },
        { "nothing measured", {}, 0, false },
        { "switched off", { .compressionEnabled = false }, 60000, false },
        { "suppressed", { .suppressCompressionPrompt = true }, 60000, false },
        { "own limit", { .contextLimit = 1000 }, 800, true },
        { "own threshold", { .compressionThreshold = 0.5, .contextLimit = 1000 }, 499, false },
        { "own threshold reached", { .compressionThreshold = 0.5, .contextLimit = 1000 }, 500, true },
        { "limit of 0 never prompts", { .contextLimit = 0 }, 10, false },
        // Values outside the sheet's slider range count at its nearest end.
        { "threshold 0 counts as 30 %", { .compressionThreshold = 0.0, .contextLimit = 1000 }, 299, false },
        { "threshold 0 reached at 30 %", { .compressionThreshold = 0.0, .contextLimit = 1000 }, 300, true },
        { "threshold 2 counts as 95 %", { .compressionThreshold = 2.0, .contextLimit = 1000 }, 950, true },
    };
    for (const Case& c : cases) {
        const ConversationSettings settings
            = ConversationSettings::forNew(QStringLiteral("c")).copyWith(c.changes);
        EXPECT_EQ(CompressionPrompt::isDue(settings, c.tokens), c.due) << c.name;
    }
}

class CompressionPromptTest : public ChatScreenTest {
protected:
    // A conversation of `n` messages; gives their token count as the model sees them.
    qint64 seed(int n)
    {
        // The estimate is taken from the same list that is stored, so a limit of twice the result
        // means a usage of about 50 %.
        QList<ChatMessage> list;
        for (int i = 0; i < n; ++i)
            list << message(i, i % 2 ? MessageRole::assistant : MessageRole::user,
                QStringLiteral("第 %1 条：关于上下文压缩的一段较长的对话内容，用来占用一些 token。").arg(i));
        store(list);
        return TokenEstimator::estimateMessages(list);
    }

    // Starts from the defaults on every call, so changes do not add up: a field left out goes back
    // to its default. A test that needs its own threshold throughout has to pass it each time.
    void setSettings(const ConversationSettings::Changes& changes)
    {
        auto conversations = await(container->readAsync(conversationStoreProvider));
        const ConversationSettings wanted = ConversationSettings::forNew(kConv).copyWith(changes);
        await(conversations->saveSettings(wanted));
        // The live settings were read before the save, so they have to be read again to show it.
        container->invalidate(settingsProvider, kConv);
        // Waits for the values and not just for a finished read, which could still be the old one.
        // A failed assertion leaves this helper but not the calling test.
        ASSERT_TRUE(waitUntil([&] {
            auto live = container->get(settingsProvider, kConv);
            if (!live->hasValue())
                return false;
            const ConversationSettings& now = live->value();
            return now.contextLimit() == wanted.contextLimit()
                && now.compressionEnabled() == wanted.compressionEnabled()
                && now.suppressCompressionPrompt() == wanted.suppressCompressionPrompt()
                && now.compressionThreshold() == wanted.compressionThreshold();
        }));
        // Gives the screen time to react. Tests that expect no prompt check right after this call,
        // and an absence cannot be waited for.
        pumpEvents(10ms);
    }

    CompressionPrompt* prompt() const { return screen->compressionPrompt(); }
    // Asks for visibility relative to the screen, so the answer does not depend on whether the
    // window above it is shown.
    bool shown() const { return prompt()->isVisibleTo(screen); }
    // The screen takes new settings in a turn of its own: a busy machine may take longer than the
    // pause after them.
    bool shownSoon() const
    {
        return waitUntil([this] { return shown(); });
    }

    void measure() { await(prompt()->measure()); }
};

TEST_F(CompressionPromptTest, OffersCompressionOncePerCrossingOfTheThreshold)
{
    const qint64 tokens = seed(6);
    // Usage is 50 %, below the default threshold of 80 %.
    setSettings({ .contextLimit = tokens * 2 });
    open();
    measure();
    EXPECT_FALSE(shown());
    EXPECT_NEAR(prompt()->usage(), 0.5, 0.001);
    EXPECT_TRUE(prompt()->text().isEmpty());

    // The limit shrinks under the conversation: offered at once.
    setSettings({ .contextLimit = tokens });
    // No measure() before this: the changed limit alone has to bring the offer up.
    EXPECT_TRUE(shownSoon());
    EXPECT_EQ(prompt()->text(),
        "上下文已用 100%，达到了你设的 80% 提示阈值。压缩会把较早的历史折叠成摘要，原文不会删除。");

    // Closed, it stays away while the usage stays over the threshold, also after new messages.
    prompt()->laterButton()->click();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(prompt()->wasOffered());
    // One token more is a real change of the settings, yet the usage stays near 100 %, so the
    // closed offer must not return.
    setSettings({ .contextLimit = tokens + 1 });
    store({ message(50, MessageRole::user, QStringLiteral("再来一条")) });
    measure();
    EXPECT_FALSE(shown());

    // Below the threshold the offer is renewed; the next crossing shows it again.
    setSettings({ .contextLimit = tokens * 4 });
    // At a quarter of the limit the usage is 25 %, which clears the memory of the earlier offer.
    EXPECT_FALSE(prompt()->wasOffered());
    EXPECT_FALSE(shown());
    setSettings({ .contextLimit = tokens });
    EXPECT_TRUE(shownSoon());
}

// The settings read again with nothing changed (another screen's save invalidates them, so do a
// restore and a sync): the offer on screen stays. Hidden while the new read was on its way, it
// never came back, as the offer counted as made.
TEST_F(CompressionPromptTest, ASettingsReadAgainKeepsTheOfferOnScreen)
{
    const qint64 tokens = seed(6);
    setSettings({ .contextLimit = tokens });
    open();
    measure();
    ASSERT_TRUE(shownSoon());
    container->invalidate(settingsProvider, kConv);
    ASSERT_TRUE(waitUntil([&] { return container->get(settingsProvider, kConv)->hasValue(); }));
    // Keeps the events running for a while, so that a late reaction to the new read would be
    // noticed.
    pumpEvents(50ms);
    EXPECT_TRUE(shown());
    EXPECT_FALSE(prompt()->text().isEmpty());
}

TEST_F(CompressionPromptTest, NewMessagesAreMeasuredAfterTheReplyAndNotDuringIt)
{
    const qint64 tokens = seed(4);
    // 4 more messages of the same size push the usage from about 50 % to about 100 %.
    setSettings({ .contextLimit = tokens * 2 });
    open();
    // Without a delay the measurement that follows the reply comes soon enough for the wait at the
    // end.
    prompt()->setDelay(0);
    measure();
    EXPECT_FALSE(shown());

    // The flag is published by hand and stands for a running reply; no message is really sent.
    auto sending = container->get(sendingInProgressProvider, kConv);
    sending->publish(true);
    QList<ChatMessage> more;
    // Numbering goes on after the 0 to 3 of seed(4), so these are added to the conversation and
    // replace nothing.
    for (int i = 4; i < 8; ++i)
        more << message(i, MessageRole::user,
            QStringLiteral("第 %1 条：关于上下文压缩的一段较长的对话内容，用来占用一些 token。").arg(i));
    store(more);
    measure();
    // Usage is up to date even during the reply. Together with the next check this shows that the
    // offer is held back, not that the measurement is missing.
    EXPECT_GE(prompt()->usage(), 0.8);
    EXPECT_FALSE(shown()) << "offered in the middle of a reply";

    // The end of the reply measures again by itself and offers it.
    sending->publish(false);
    ASSERT_TRUE(waitUntil([&] { return shown(); }));
}

TEST_F(CompressionPromptTest, SwitchedOffOrSuppressedConversationsAreNeverPrompted)
{
    const qint64 tokens = seed(4);
    setSettings({ .compressionEnabled = false, .contextLimit = tokens });
    open();
    measure();
    // The conversation is measured although the prompt is off, so the hidden prompt is due to the
    // switch and not to a low usage.
    EXPECT_GE(prompt()->usage(), 0.99);
    EXPECT_FALSE(shown());
    // The compression switch is back at its default here, which leaves the suppression as the sole
    // reason to stay hidden.
    setSettings({ .contextLimit = tokens, .suppressCompressionPrompt = true });
    EXPECT_FALSE(shown());
    setSettings({ .contextLimit = tokens });
    EXPECT_TRUE(shownSoon());
}

TEST_F(CompressionPromptTest, CompressOpensTheSheetAndMuteTurnsTheSwitchOff)
{
    const qint64 tokens = seed(4);
    // Differs from the default of 0.8, so the sheet's draft can match only if it loaded this
    // conversation's settings.
    setSettings({ .compressionThreshold = 0.6, .contextLimit = tokens });
    open();
    measure();
    ASSERT_TRUE(shownSoon());

    QSignalSpy opened(prompt(), &CompressionPrompt::sheetOpened);
    prompt()->compressButton()->click();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_FALSE(shown());
    auto* sheet = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
    ASSERT_NE(sheet, nullptr);
    auto* content = qobject_cast<CompressionSheet*>(sheet->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->conversationId(), kConv);
    // The draft is compared once the sheet has its settings; before that it need not hold them.
    ASSERT_TRUE(waitUntil([&] { return content->isSettingsLoaded(); }));
    EXPECT_NEAR(content->draft().threshold, 0.6, 1e-9);
    sheet->finish(0);
    // The sheet has to be gone before the test goes on to the prompt's other button.
    ASSERT_TRUE(waitUntil([&] { return ui::ModalLayer::top() == nullptr; }));

    // Back under and over again, then "不再提示": stored as the sheet's switch.
    setSettings({ .compressionThreshold = 0.6, .contextLimit = tokens * 4 });
    // Usage goes from 25 % to 100 % across the threshold of 60 %, which makes the offer due a
    // second time.
    setSettings({ .compressionThreshold = 0.6, .contextLimit = tokens });
    ASSERT_TRUE(shownSoon());
    QSignalSpy muted(prompt(), &CompressionPrompt::muted);
    prompt()->muteButton()->click();
    // The click starts a save; the signal is awaited before the store is read.
    ASSERT_TRUE(waitUntil([&] { return muted.count() > 0; }));
    EXPECT_FALSE(shown());
    auto conversations = await(container->readAsync(conversationStoreProvider));
    const ConversationSettings stored = await(conversations->getSettings(kConv));
    EXPECT_FALSE(stored.compressionEnabled());
    // Turning the prompt off must leave the conversation's other settings as they were.
    EXPECT_EQ(stored.contextLimit(), tokens);
    EXPECT_NEAR(stored.compressionThreshold(), 0.6, 1e-9);
    AppToast* toast = AppToast::current(root.get());
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), "已关闭自动压缩提示，可在「上下文压缩」里重新打开");
    measure();
    EXPECT_FALSE(shown());
}

TEST_F(CompressionPromptTest, GrabsThePromptInBothPalettes)
{
    const qint64 tokens = seed(8);
    // Gives a usage of about 86 %: 860 tokens make a limit of 1000. The division rounds down, so
    // the usage never falls short of that.
    setSettings({ .contextLimit = tokens * 100 / 86 });
    open();
    measure();
    ASSERT_TRUE(shownSoon());
    screen->composer()->setText(QStringLiteral("继续聊"));
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        // The bubbles are refreshed after the palette has changed, and the list then goes back to
        // its end before the picture is taken.
        screen->listView()->refreshBubbles();
        screen->listView()->jumpToEnd();
        pumpEvents(20ms);
        const QString path = grabToPng(root.get(),
            dark ? QStringLiteral("chat_compression_prompt_dark")
                 : QStringLiteral("chat_compression_prompt_light"));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

} // namespace
