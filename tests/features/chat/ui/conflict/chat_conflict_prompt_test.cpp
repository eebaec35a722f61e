/*
 * Follows a sync conflict from the store to the user and back. A conflict raises the count on the
 * screen's banner, and after a quiet delay the prompt opens a resolution sheet by itself; a click
 * on the banner opens it as well. The chosen action is written to the store, the conflict records
 * go, and the prompt returns to idle. Tests create conflicts through the fixture, shorten the
 * delay, and find the sheet through the modal layer, since the screen does not hand it out.
 */
#include "features/chat/ui/conflict/conflict_fixture.h"

#include "features/chat/ui/conflict/chat_conflict_prompt.h"
#include "features/chat/ui/conflict/conflict_banner.h"
#include "features/chat/ui/conflict/conflict_resolution_sheet.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_button.h"

#include <QSignalSpy>

namespace {

class ChatConflictPromptTest : public ConflictTest {
protected:
    // The delay can only be shortened after open(), as the prompt belongs to the screen. 60 ms
    // keeps the tests quick and still leaves the timer in play.
    void openFast()
    {
        open();
        screen->conflictPrompt()->setDelay(60);
    }

    // Looks only at the topmost modal layer and returns null if that is no bottom sheet or holds
    // other content. It can be null while the prompt still counts its sheet as open, because
    // closing takes a moment.
    ConflictResolutionSheet* openSheet() const
    {
        auto* sheet = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
        return sheet ? qobject_cast<ConflictResolutionSheet*>(sheet->content()) : nullptr;
    }

    bool waitForSheet() const
    {
        return waitUntil([&] { return openSheet() != nullptr; });
    }

    // Empty when no toast is up, so it can be polled inside waitUntil.
    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }
};

// Conflicts are not limited to the open chat: one that belongs to another conversation is counted
// on this screen's banner and listed in the sheet.
TEST_F(ChatConflictPromptTest, ConflictsOfAnotherConversationShowTheBannerAndTheSheet)
{
    makeConflict(1, QStringLiteral("other"));
    openFast();
    ASSERT_TRUE(waitUntil([&] { return screen->conflictBanner()->count() == 1; }));
    EXPECT_TRUE(screen->conflictBanner()->isVisible());
    ASSERT_TRUE(waitForSheet());
    EXPECT_EQ(openSheet()->pending().size(), 1);
    EXPECT_TRUE(screen->conflictPrompt()->isSheetOpen());
}

// Keeping one side is not enough. The stored row needs a version vector that comes after both
// originals, or the next sync would raise the same conflict again. Merging keeps the local text in
// the row and adds the other side as a separate message.
TEST_F(ChatConflictPromptTest, EveryStrategyStoresAVersionThatDominatesBoth)
{
    struct Case {
        ConflictResolutionSheet::Action action;
        QString toast;
        QString content;
        bool copy;
    };
    const Case cases[] = {
        { ConflictResolutionSheet::Action::local, QStringLiteral("已按\"本机\"处理 1 处差异"),
            QStringLiteral("本机的回答 %1"), false },
        { ConflictResolutionSheet::Action::remote, QStringLiteral("已按\"对端\"处理 1 处差异"),
            QStringLiteral("对端的回答 %1"), false },
        { ConflictResolutionSheet::Action::merge, QStringLiteral("已按\"双方（按时间合并）\"处理 1 处差异"),
            QStringLiteral("本机的回答 %1"), true },
    };
    // Each case works on a message of its own: 1 for local, 2 for remote, 3 for merge. What an
    // earlier case stored cannot satisfy a later one.
    int i = 1;
    openFast();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        makeConflict(i);
        ASSERT_TRUE(waitForSheet());
        // Emits the card's signal directly, with no mouse event.
        openSheet()->choiceCard(c.action)->clicked();
        // The toast texts differ from case to case, so one left over from the previous pass does
        // not end this wait.
        ASSERT_TRUE(waitUntil([&] { return toastText() == c.toast; }));
        ASSERT_TRUE(
            waitUntil([&] { return !screen->conflictPrompt()->isSheetOpen() && openSheet() == nullptr; }));
        auto store = messageStore();
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());
        const QList<ChatMessage> all = await(store->readAll(kConv));
        const ChatMessage a = versionA(i);
        const ChatMessage b = versionB(i);
        std::optional<ChatMessage> row;
        bool copied = false;
        for (const ChatMessage& m : all) {
            if (m.id() == a.id())
                row = m;
            // The copy's id starts with the original id followed by "-merged-", and it must carry
            // the other side's text.
            if (m.id().startsWith(a.id() + QStringLiteral("-merged-"))) {
                copied = true;
                EXPECT_EQ(m.content(), b.content());
            }
        }
        ASSERT_TRUE(row);
        // The number is filled into the pattern here: for the merge case, i = 3 gives the local
        // answer with a 3 at its end.
        EXPECT_EQ(row->content(), c.content.arg(i));
        EXPECT_EQ(copied, c.copy);
        EXPECT_EQ(row->versionVector().compare(a.versionVector()), ClockRelation::after);
        EXPECT_EQ(row->versionVector().compare(b.versionVector()), ClockRelation::after);
        // The other device sends its version again: nothing comes back.
        const MergeResult again = await(store->insertOrMerge(b));
        EXPECT_TRUE(again.conflicts().isEmpty());
        EXPECT_TRUE(await(store->readConflicts()).isEmpty());
        // The list catches up and the prompt is idle again.
        ASSERT_TRUE(waitUntil([&] { return screen->conflictBanner()->count() == 0; }));
        // Resolving is not the same as putting off: only the latter may silence the prompt.
        EXPECT_FALSE(screen->conflictPrompt()->isSuppressed());
        ++i;
    }
}

TEST_F(ChatConflictPromptTest, LaterStopsTheAutomaticPromptButTheBannerStillOpensIt)
{
    makeConflict(1);
    openFast();
    ASSERT_TRUE(waitForSheet());
    openSheet()->laterButton()->click();
    // Gone from the screen and closed for the prompt too (its closing runs a moment longer).
    ASSERT_TRUE(
        waitUntil([&] { return openSheet() == nullptr && !screen->conflictPrompt()->isSheetOpen(); }));
    EXPECT_TRUE(screen->conflictPrompt()->isSuppressed());
    // Asks the prompt to look again while the conflict is still there. The 200 ms that follow are
    // more than three times the delay, enough for a sheet that should not come.
    screen->conflictPrompt()->sync();
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(openSheet(), nullptr);
    EXPECT_EQ(screen->conflictBanner()->count(), 1);
    // A click is an explicit wish and gets past the suppression, which holds back only the
    // automatic opening.
    screen->conflictBanner()->clicked();
    ASSERT_TRUE(waitForSheet());
    openSheet()->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return openSheet() == nullptr; }));

    // Settled elsewhere: the suppression ends, and new conflicts are offered again.
    await(messageStore()->resolveConflictsBulk(ConflictMergeStrategy::local));
    // The suppression lasts as long as the conflicts it was meant for. Once none is left it ends
    // without any action by the user.
    ASSERT_TRUE(waitUntil([&] { return !screen->conflictPrompt()->isSuppressed(); }));
    makeConflict(2);
    EXPECT_TRUE(waitForSheet());
}

TEST_F(ChatConflictPromptTest, RebuildsPostponeThePrompt)
{
    makeConflict(1);
    open();
    // The prompt's timer may run from the screen's first passes on: every gap is measured from
    // the earliest moment it could have started.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Well above the 40 ms between passes, so each pass should find the timer still running and
    // start it over.
    screen->conflictPrompt()->setDelay(150);
    ASSERT_TRUE(waitUntil([&] { return screen->conflictBanner()->count() == 1; }));
    QElapsedTimer clock;
    clock.start();
    ChatState st;
    st.sending = true;
    // A reply streaming in: the screen passes every 40 ms. A machine busy elsewhere may leave a
    // gap between two passes as long as the delay, and then the sheet may open: the gaps are
    // measured, and only shorter ones promise that it still waits.
    qint64 previousPassAt = 0;
    bool quietAsLongAsTheDelay = false;
    while (clock.elapsed() < 400) {
        st.streamingAnswer = st.streamingAnswer.value_or(QString()) + QStringLiteral("字");
        // Taken before the publish, as the earliest moment at which this pass can restart the
        // timer.
        const qint64 passAt = sinceStart.elapsed();
        port->publish(st);
        pumpEvents(std::chrono::milliseconds(40));
        // Measures from the start of the previous pass to the end of this pause, so it overstates
        // the gap instead of missing one. Undisturbed that is about 40 + 40 = 80 ms, below the
        // limit of 150. Once set, the flag stays set.
        quietAsLongAsTheDelay = quietAsLongAsTheDelay || sinceStart.elapsed() - previousPassAt >= 150;
        previousPassAt = passAt;
        if (!quietAsLongAsTheDelay) {
            ASSERT_EQ(openSheet(), nullptr);
        }
    }
    // The sheet must still be pending after 400 ms, unless a long gap gave it a fair chance to
    // open.
    EXPECT_TRUE(quietAsLongAsTheDelay || screen->conflictPrompt()->isWaiting());
    // No more passes arrive, so the delay can finally run out.
    EXPECT_TRUE(waitForSheet());
}

// Two clicks come on top of the delay that may already be running. The pause outlasts that delay,
// so a second sheet would have shown up by the time the counts are checked.
TEST_F(ChatConflictPromptTest, TwoTriggersOpenOneSheet)
{
    makeConflict(1);
    openFast();
    ASSERT_TRUE(waitUntil([&] { return screen->conflictBanner()->count() == 1; }));
    QSignalSpy opened(screen->conflictPrompt(), &ChatConflictPrompt::sheetOpened);
    screen->conflictBanner()->clicked();
    screen->conflictBanner()->clicked();
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(root->findChildren<ConflictResolutionSheet*>().size(), 1);
}

TEST_F(ChatConflictPromptTest, AFailedResolutionKeepsTheConflicts)
{
    makeConflict(1);
    openFast();
    ASSERT_TRUE(waitForSheet());
    // Break the stored record so that the store cannot read it back.
    await(db->execute(QStringLiteral("UPDATE conflict_records SET version_a = 'not json'")));
    // Kept so that the checks below can tell this very sheet from one opened anew.
    ConflictResolutionSheet* sheet = openSheet();
    sheet->choiceCard(ConflictResolutionSheet::Action::local)->clicked();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isBusy(); }));
    EXPECT_TRUE(sheet->errorText().startsWith(QStringLiteral("应用失败：")));
    // The sheet stays open with its error, and the user can choose again.
    EXPECT_EQ(openSheet(), sheet);
    // Read with plain SQL, because the store cannot turn the broken record into a conflict any
    // more. The row must still be there: a failed resolution may not drop it.
    const SqlRows rows = await(db->rawQuery(QStringLiteral("SELECT message_id FROM conflict_records")));
    EXPECT_EQ(rows.size(), 1);
}

// Two conflicts, one of them from another conversation, fill the sheet, and a stored message gives
// the chat behind it some content. The test checks that both pictures were written, not how they
// look.
TEST_F(ChatConflictPromptTest, GrabsTheSheet)
{
    makeConflict(1);
    makeConflict(2, QStringLiteral("other"));
    store({ message(0, MessageRole::user, QStringLiteral("今天的天气怎么样？")) });
    openFast();
    ASSERT_TRUE(waitForSheet());
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_conflict_sheet_light")).isEmpty());
    applyPalette(AppPalette::dark());
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_conflict_sheet_dark")).isEmpty());
}

} // namespace
