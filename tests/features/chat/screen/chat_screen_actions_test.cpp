/*
 * Drives the chat screen through clicks, key presses and tooltip events, and checks what reaches
 * the clipboard, the signals and the message selection. The tests share a stored conversation of a
 * question and a reply, which openWithReply() writes before it opens the screen. From then on at()
 * turns a message id and a part of its bubble into a point in the list, and the test sends its
 * event there. Such a point holds for the current layout, so it is looked up right before use.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "ai/citation_codec.h"
#include "features/chat/ui/selection/message_actions.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

using K = BubbleHit::Kind;

class ChatScreenActionsTest : public ChatScreenTest {
protected:
    // The reply carries a reasoning block, a body and two encoded citations. Their order matters:
    // index 0 has a link and index 1 has none, which the citation test relies on.
    void openWithReply()
    {
        AiCitation linked;
        linked.title = QStringLiteral("来源");
        linked.url = QStringLiteral("https://example.org/a");
        linked.startIndex = 0;
        AiCitation bare;
        bare.title = QStringLiteral("无链接");
        store({ message(1, MessageRole::user, QStringLiteral("问题")),
            message(2, MessageRole::assistant,
                QStringLiteral("<thinking>推理过程</thinking>")
                    + CitationCodec::encode(QStringLiteral("答案正文"), { linked, bare })) });
        open();
        screen->listView()->jumpToEnd();
    }

    // A part that is not there fails the test but does not end it: the point falls back to (0, 0),
    // and the click that follows lands there. Later failures may then just be a result of this
    // one. The index tells apart parts that occur several times, such as citations 0 and 1.
    QPoint at(const QString& id, K kind, int index = -1)
    {
        const std::optional<QPoint> p = screen->listView()->pointOf(id, kind, index);
        EXPECT_TRUE(p.has_value()) << int(kind);
        return p.value_or(QPoint());
    }

    static inline const QString kReply = QStringLiteral("m0002");
    static inline const QString kQuestion = QStringLiteral("m0001");
};

TEST_F(ChatScreenActionsTest, CopyPutsThePlainTextOnTheClipboard)
{
    openWithReply();
    // Emptied first, so that text left by an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();
    screen->listView()->clickAt(at(kReply, K::copy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("答案正文"));
}

TEST_F(ChatScreenActionsTest, ReasoningBlockOpensAndClosesOnItsTitle)
{
    openWithReply();
    MessageListView* view = screen->listView();
    const int row = screen->listModel()->rowOfMessage(kReply);
    const int collapsed = view->rowHeight(row);
    view->clickAt(at(kReply, K::thinking));
    EXPECT_TRUE(view->thinkingExpanded(kReply));
    EXPECT_GT(view->rowHeight(row), collapsed);
    // The title is located again, as the opened block has changed the row's height.
    view->clickAt(at(kReply, K::thinking));
    EXPECT_FALSE(view->thinkingExpanded(kReply));
    EXPECT_EQ(view->rowHeight(row), collapsed);
}

TEST_F(ChatScreenActionsTest, OnlyCitationsWithALinkOpen)
{
    openWithReply();
    MessageListView* view = screen->listView();
    QSignalSpy opened(view, &MessageListView::citationRequested);
    view->clickAt(at(kReply, K::citation, 0));
    // Clicked after the linked one: a count of 1 after both clicks shows that this one emitted
    // nothing.
    view->clickAt(at(kReply, K::citation, 1));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("https://example.org/a"));
}

TEST_F(ChatScreenActionsTest, RecallIsOfferedForUserMessagesOnly)
{
    openWithReply();
    // Asks pointOf() directly, because at() would report a missing part as a failure, and here its
    // absence is what is expected.
    EXPECT_TRUE(screen->listView()->pointOf(kQuestion, K::recall).has_value());
    EXPECT_FALSE(screen->listView()->pointOf(kReply, K::recall).has_value());
    EXPECT_FALSE(screen->listView()->pointOf(kReply, K::report).has_value());
}

TEST_F(ChatScreenActionsTest, RightPressSelectsAndHeadersOpenTheIdentityEditor)
{
    openWithReply();
    QSignalSpy identities(screen, &ChatScreen::identityEditorRequested);
    MessageListView* view = screen->listView();
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at(kReply, K::body));
    EXPECT_EQ(screen->messageActions()->selection(), QStringList { kReply });
    view->clickAt(at(kReply, K::header));
    view->clickAt(at(kQuestion, K::header));
    // Has to stop the test on a wrong count, as the next lines index both entries.
    ASSERT_EQ(identities.size(), 2);
    EXPECT_EQ(identities[0][1].toString(), QStringLiteral("ai"));
    EXPECT_EQ(identities[1][1].toString(), QStringLiteral("user"));
}

TEST_F(ChatScreenActionsTest, TextSelectedAcrossMessagesCopiesTogether)
{
    openWithReply();
    screen->listView()->selectAllText();
    const QString text = screen->listView()->selectedText();
    // Start and end are checked, with a blank line after the question; what the selection holds in
    // between is left open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("问题\n\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("答案正文"))) << text.toStdString();
}

TEST_F(ChatScreenActionsTest, EscapeLeavesTheMultiSelectMode)
{
    openWithReply();
    MessageListView* view = screen->listView();
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at(kReply, K::body));
    // Without a selection at this point the checks after Escape would pass for nothing.
    ASSERT_EQ(screen->messageActions()->selection(), QStringList { kReply });
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(screen->messageActions()->selection().isEmpty());
    EXPECT_FALSE(screen->messageActions()->isSelecting());

    // From the composer as well, once something is selected; with nothing selected Escape
    // leaves the screen alone.
    screen->messageActions()->toggleSelection(screen->renderedWindow().first());
    // Moves the focus away from the list, so that the key reaches the screen by way of the
    // composer.
    screen->composer()->focusField();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(screen->messageActions()->selection().isEmpty());
}

TEST_F(ChatScreenActionsTest, IconOnlyActionsNameThemselvesInATooltip)
{
    openWithReply();
    MessageListView* view = screen->listView();
    // Sends the help event itself instead of hovering, so there is no wait for the tooltip delay.
    // Gives an empty string when no tip is visible.
    const auto tipAt = [view](QPoint p) {
        QHelpEvent help(QEvent::ToolTip, p, view->viewport()->mapToGlobal(p));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(at(kReply, K::copy)), QStringLiteral("复制"));
    EXPECT_EQ(tipAt(at(kReply, K::remove)), QStringLiteral("删除"));
    EXPECT_EQ(tipAt(at(kReply, K::anchor)), QStringLiteral("设为锚点"));
    EXPECT_EQ(tipAt(at(kQuestion, K::recall)), QStringLiteral("撤回"));
    // The tip is a window of its own, in the palette's colours.
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        ASSERT_EQ(tipAt(at(kReply, K::copy)), QStringLiteral("复制"));
        // Qt shows the tip in a private top-level class, so it can be found only by its class
        // name. The assertion before the loop makes sure that a tip is up.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) {
                EXPECT_EQ(w->palette().color(QPalette::ToolTipBase),
                    (dark ? AppPalette::dark() : AppPalette::light()).surface);
                grabToPng(w,
                    dark ? QStringLiteral("message_action_tooltip_dark")
                         : QStringLiteral("message_action_tooltip_light"));
            }
        }
        QToolTip::hideText();
    }
    // The last round left the dark palette on.
    applyPalette(AppPalette::light());
}

} // namespace
