/*
 * Searches a small set of conversations and checks how hits are grouped, counted, ordered and
 * stepped through. The tests store messages at chosen minutes, build the view over the real store
 * and wait for its search to end; then they read its cards or click them. Clicking may rebuild a
 * card, so tests flush pending deletions and look the card up again before going on. Jumps are
 * recorded as text instead of opening a chat, except in the last test, which places the view
 * inside the shell and follows a jump to the chat pane.
 */
#include "shell/shell_fixture.h"

#include "features/chat/ui/search/search_group_card.h"
#include "features/chat/ui/search/search_results_view.h"
#include "shell/windows_shell.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Milliseconds since the epoch. Message times are whole minutes after it, so their order can be
// read from the minute numbers.
const qint64 kBase = 1'760'000'000'000;

class SearchResultsViewTest : public ShellTest {
protected:
    void message(const QString& id, const QString& conversationId, const QString& text, int minute,
        MessageRole role = MessageRole::user)
    {
        ChatMessage::CreateOptions options;
        options.id = id;
        // The cast comes before the multiplication. In plain int the product would overflow from
        // minute 35792 on, since 35792 × 60000 exceeds 2147483647.
        options.createdAt = QDateTime::fromMSecsSinceEpoch(kBase + qint64(minute) * 60'000, Qt::UTC);
        await(messages()->insertOrMerge(
            ChatMessage::create(text, conversationId, QStringLiteral("dev-test"), role, options)));
    }

    SearchResultsView* show(const QString& query)
    {
        // The page owns the view. A second call just points the member at a new view, so a test
        // that searches repeatedly deletes the old one itself.
        view = new SearchResultsView(
            container.get(), query,
            [this](const QString& c, const QString& m) { jumps << c + QStringLiteral("@") + m; }, page);
        view->setGeometry(0, 0, 280, 720);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return !view->isLoading(); }));
        return view;
    }

    // Returns null when the conversation has no card. The result is good until the next step that
    // changes the card.
    SearchGroupCard* card(const QString& conversationId) const
    {
        for (SearchGroupCard* c : view->cards())
            if (c->conversationId() == conversationId)
                return c;
        return nullptr;
    }

    // Three messages in "a" (the middle one newest overall), one in "b", and a title match "c".
    void seedThree()
    {
        seed(QStringLiteral("a"), QStringLiteral("缓存设计"), kBase);
        seed(QStringLiteral("b"), QStringLiteral("周末计划"), kBase);
        // The one title containing the word; the titles of a and b don't, so those two are found
        // through their messages. Its time, five seconds after the base, is older than every
        // message below.
        seed(QStringLiteral("c"), QStringLiteral("关于 Cache 的笔记"), kBase + 5'000);
        message(QStringLiteral("a1"), QStringLiteral("a"), QStringLiteral("cache 的第一种写法"), 1);
        // Written in the order of their times, as this device writes its messages.
        message(QStringLiteral("a3"), QStringLiteral("a"), QStringLiteral("第三种 cache"), 5);
        // Minute 9 is the latest of all, which puts a2 first among the hits of a: a2 (9), a3 (5),
        // a1 (1). The capitals check that case is ignored. With b1 at minute 7, b comes second.
        message(QStringLiteral("a2"), QStringLiteral("a"), QStringLiteral("第二种 CACHE 写法"), 9);
        message(QStringLiteral("b1"), QStringLiteral("b"), QStringLiteral("去买 cache 卡"), 7);
    }

    SearchResultsView* view = nullptr;
    // Each entry is conversation@message. A jump without a target message leaves the part after
    // the @ empty.
    QStringList jumps;
};

TEST_F(SearchResultsViewTest, GroupsAreSummarisedAndOrderedByTheirNewestHit)
{
    seedThree();
    show(QStringLiteral("cache"));
    // Three hits in a and one in b make four messages. The title match c counts as a conversation
    // but adds no message.
    EXPECT_EQ(view->summaryText(), QStringLiteral("找到 3 个会话 · 4 条消息"));
    QStringList order;
    for (SearchGroupCard* c : view->cards())
        order << c->conversationId();
    // Newest hits are at minute 9 for a and minute 7 for b; c has no message hit and comes last.
    EXPECT_EQ(order, (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_TRUE(card(QStringLiteral("c"))->findChild<QWidget*>(QStringLiteral("TitleMatchTag")));
}

TEST_F(SearchResultsViewTest, OnlyTitleMatchesUseTheShortSummaryAndOpenWithoutATarget)
{
    seedThree();
    show(QStringLiteral("笔记"));
    EXPECT_EQ(view->summaryText(), QStringLiteral("找到 1 个匹配会话"));
    // This card has no hits to unfold, so a click on its header jumps at once. For a card with
    // message hits the same click opens it.
    QTest::mouseClick(card(QStringLiteral("c"))->header(), Qt::LeftButton);
    EXPECT_EQ(jumps, QStringList { QStringLiteral("c@") });
}

TEST_F(SearchResultsViewTest, NothingFoundAndSpecialCharacters)
{
    seed(QStringLiteral("a"), QStringLiteral("符号"), kBase);
    message(QStringLiteral("x1"), QStringLiteral("a"),
        QStringLiteral("折扣 50%_off 'single' \"double\" back\\slash"), 1);
    message(QStringLiteral("x2"), QStringLiteral("a"), QStringLiteral("折扣 50 percent off"), 2);
    message(QStringLiteral("x3"), QStringLiteral("a"), QStringLiteral("something else entirely"), 3);
    // Each query occurs literally in x1 alone. Taken as SQL LIKE wildcards, "50%" would also match
    // "50 percent off" in x2, "_off" would match its " off", and "%_" would match everything; the
    // count of one message would then be wrong. The quotes and the backslash check that the text
    // reaches the search unchanged.
    const QString found[] = { QStringLiteral("%_"), QStringLiteral("50%"), QStringLiteral("'single'"),
        QStringLiteral("\"double\""), QStringLiteral("back\\slash"), QStringLiteral("_off") };
    for (const QString& q : found) {
        SCOPED_TRACE(q.toStdString());
        show(q);
        EXPECT_EQ(view->summaryText(), QStringLiteral("找到 1 个会话 · 1 条消息"));
        delete view;
    }
    // No text has two percent signs in a row, yet as a wildcard this would match all three
    // messages.
    show(QStringLiteral("%%"));
    EXPECT_EQ(view->messageText(), QStringLiteral("没有找到匹配的会话或消息"));
}

TEST_F(SearchResultsViewTest, ACardStepsThroughItsHitsAndJumps)
{
    seedThree();
    show(QStringLiteral("cache"));
    // Opens the card; its step buttons and snippet are looked up after this.
    QTest::mouseClick(card(QStringLiteral("a"))->header(), Qt::LeftButton);
    flushDeletes();
    SearchGroupCard* a = card(QStringLiteral("a"));
    ASSERT_TRUE(a->previousButton());
    // The index counts from 0 and the label from 1. The newest hit, a2, is shown first, so there
    // is nothing before it to step back to.
    EXPECT_EQ(a->shownIndex(), 0);
    EXPECT_FALSE(a->previousButton()->isEnabled());
    EXPECT_TRUE(a->nextButton()->isEnabled());
    EXPECT_EQ(a->findChild<QLabel*>(QStringLiteral("HitPosition"))->text(), QStringLiteral("1/3"));
    EXPECT_EQ(
        a->findChild<QLabel*>(QStringLiteral("HitSnippet"))->text(), QStringLiteral("第二种 CACHE 写法"));
    a->nextButton()->click();
    flushDeletes();
    a = card(QStringLiteral("a"));
    EXPECT_EQ(a->findChild<QLabel*>(QStringLiteral("HitPosition"))->text(), QStringLiteral("2/3"));
    a->nextButton()->click();
    flushDeletes();
    a = card(QStringLiteral("a"));
    EXPECT_EQ(a->shownIndex(), 2);
    EXPECT_TRUE(a->previousButton()->isEnabled());
    EXPECT_FALSE(a->nextButton()->isEnabled());
    EXPECT_EQ(a->findChild<QLabel*>(QStringLiteral("HitPosition"))->text(), QStringLiteral("3/3"));
    // Index 2 is the oldest hit, a1. The jump must carry the hit being shown, not the first one.
    a->jumpButton()->click();
    EXPECT_EQ(jumps, QStringList { QStringLiteral("a@a1") });

    // One hit: both steps are off.
    QTest::mouseClick(card(QStringLiteral("b"))->header(), Qt::LeftButton);
    flushDeletes();
    EXPECT_FALSE(card(QStringLiteral("b"))->previousButton()->isEnabled());
    EXPECT_FALSE(card(QStringLiteral("b"))->nextButton()->isEnabled());
}

TEST_F(SearchResultsViewTest, TheSnippetShowsTheMatchEvenAfterLineBreaksAndMarkdown)
{
    seed(QStringLiteral("a"), QStringLiteral("旅行清单"), kBase);
    // The 40 characters before the match are mostly line breaks and list markers: shown line
    // by line, the three lines of the card would end before the match.
    message(QStringLiteral("a1"), QStringLiteral("a"),
        QStringLiteral("## 清单\n\n- 护照\n\n- 充电器\n\n- "
                       "雨伞\n\n```\n备注\n```\n\n别忘了带上防晒霜和帽子，出发前一天检查"),
        1, MessageRole::assistant);
    show(QStringLiteral("防晒霜"));
    QTest::mouseClick(card(QStringLiteral("a"))->header(), Qt::LeftButton);
    flushDeletes();
    auto* snippet = card(QStringLiteral("a"))->findChild<ui::Label*>(QStringLiteral("HitSnippet"));
    ASSERT_NE(snippet, nullptr);
    // The label needs its layout events handled before its shown lines can be read.
    QCoreApplication::processEvents();
    // Joined without a separator, so a match that wraps from one line to the next is still found
    // as one word.
    const QString shown = snippet->shownLines().join(QString());
    EXPECT_TRUE(shown.contains(QStringLiteral("防晒霜"))) << shown.toStdString();
    EXPECT_LE(snippet->shownLines().size(), 3);
    grabToPng(view, QStringLiteral("search_snippet_light"));
    applyPalette(AppPalette::dark());
    pumpEvents(std::chrono::milliseconds(20));
    grabToPng(view, QStringLiteral("search_snippet_dark"));
}

TEST_F(SearchResultsViewTest, ANewQueryKeepsOpenCardsAndClampsTheirCursor)
{
    seedThree();
    show(QStringLiteral("cache"));
    view->toggle(QStringLiteral("a"));
    view->next(QStringLiteral("a"));
    // Leaves the cursor on index 2, the last of three hits.
    view->next(QStringLiteral("a"));
    view->setQuery(QStringLiteral("写法"));
    // The earlier summary counted four messages, so this text can't come from the old result.
    // Waiting for it covers the whole change of query.
    ASSERT_TRUE(waitUntil([&] { return view->summaryText() == QStringLiteral("找到 1 个会话 · 2 条消息"); }));
    SearchGroupCard* a = card(QStringLiteral("a"));
    ASSERT_TRUE(a->previousButton());
    // The new word occurs in a2 and a1. The old index 2 would lie past the end of two hits, so it
    // moves to 1, the last one.
    EXPECT_EQ(a->shownIndex(), 1);
    EXPECT_EQ(a->findChild<QLabel*>(QStringLiteral("HitPosition"))->text(), QStringLiteral("2/2"));
    a->previousButton()->click();
    flushDeletes();
    EXPECT_EQ(card(QStringLiteral("a"))->shownIndex(), 0);
}

TEST_F(SearchResultsViewTest, TimeIsShownAsMonthDayHoursMinutes)
{
    // Month, day, hour and minute all have one digit, so a missing leading zero would show in any
    // of them.
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5));
    EXPECT_EQ(SearchGroupCard::timeText(at), QStringLiteral("03-07 09:05"));
}

TEST_F(SearchResultsViewTest, TheShellShowsTheResultsAndJumpsIntoTheChat)
{
    seedThree();
    QStringList panes;
    // Both hooks are set before the shell is built from them. The chat pane is a plain widget that
    // records what it was asked to open; the search results are the real view, with the shell's
    // own jump handler.
    hooks.chatPane = [&panes](const QString& id, const QString& jump, QWidget* parent) {
        panes << id + QStringLiteral("@") + jump;
        return new QWidget(parent);
    };
    hooks.searchResults = [this](const QString& query, auto onJump, QWidget* parent) {
        return new SearchResultsView(container.get(), query, std::move(onJump), parent);
    };
    auto* shell = new WindowsShell(container.get(), hooks, page);
    shell->setGeometry(page->rect());
    shell->show();
    ASSERT_TRUE(waitUntil([&] { return !shell->selectedId().isEmpty(); }));
    // The leading space and the capital are deliberate input: the view is later expected to report
    // its query trimmed and in lower case.
    shell->searchField()->setText(QStringLiteral(" Cache"));
    auto* results = qobject_cast<SearchResultsView*>(shell->middleBody());
    ASSERT_TRUE(results);
    // Needed because card() searches the member, which show() would otherwise have set.
    view = results;
    ASSERT_TRUE(waitUntil([&] { return results->cards().size() == 3; }));
    results->toggle(QStringLiteral("a"));
    // Typing on keeps the same view with its open card.
    shell->searchField()->setText(QStringLiteral(" Cache 的"));
    EXPECT_EQ(shell->middleBody(), results);
    ASSERT_TRUE(
        waitUntil([&] { return results->query() == QStringLiteral("cache 的") && !results->isLoading(); }));
    shell->searchField()->setText(QStringLiteral("cache"));
    ASSERT_TRUE(waitUntil([&] { return results->cards().size() == 3; }));
    // The card was opened two queries ago and isn't toggled again. Its jump button exists because
    // it had a hit for each query in between and stayed open.
    SearchGroupCard* a = card(QStringLiteral("a"));
    ASSERT_TRUE(a->jumpButton());
    a->jumpButton()->click();
    EXPECT_EQ(shell->chatPaneKey(), QStringLiteral("a-a2"));
    // The last entry counts, since the shell may have opened a pane for the conversation it
    // selected at the start.
    EXPECT_EQ(panes.last(), QStringLiteral("a@a2"));

    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("search_results_light")).isEmpty());
    applyPalette(AppPalette::dark());
    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("search_results_dark")).isEmpty());
}

} // namespace
