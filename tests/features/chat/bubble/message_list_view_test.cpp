#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/list/message_list_view.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Long enough to wrap into several lines; every other one Markdown (assistant), with a list
// and a formula, the rest plain text (user).
QList<ChatMessage> longMessages(int n)
{
    QList<ChatMessage> out;
    for (int i = 0; i < n; ++i) {
        ChatMessage::CreateOptions options;
        options.id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
        options.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000, Qt::UTC);
        const bool assistant = i % 2;
        const QString text = assistant
            ? QStringLiteral("## 第 %1 条\n\n- **要点**：先看日志\n- 再看 $O(n)$ 的初始化\n\n").arg(i)
                + QStringLiteral("启动时崩溃通常有三类原因。").repeated(i % 5 + 1)
            : QStringLiteral("请帮我看看第 %1 个问题。").arg(i).repeated(i % 4 + 1);
        out << ChatMessage::create(text, QStringLiteral("c"), QStringLiteral("d"),
            assistant ? MessageRole::assistant : MessageRole::user, options);
    }
    return out;
}

struct ListFixture {
    MessageListModel model;
    MessageListView view;

    explicit ListFixture(int messages)
    {
        model.setRenderCount(messages);
        model.setMessages(longMessages(messages), {}, false);
        view.resize(800, 600);
        view.setModel(&model);
        view.show();
        QCoreApplication::processEvents();
    }

    void paint() { view.viewport()->repaint(); }

    std::vector<int> rowsHoldingText() const
    {
        std::vector<int> rows;
        for (int i = 0; i < model.rowCount(); ++i) {
            if (view.bubbleAt(i) && view.bubbleAt(i)->holdsText())
                rows.push_back(i);
        }
        return rows;
    }

    std::vector<int> heights() const
    {
        std::vector<int> out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.push_back(view.rowHeight(i));
        return out;
    }
};

TEST(MessageListViewTest, OnlyRowsNearTheViewportHoldLaidOutText)
{
    ListFixture list(200);
    list.view.jumpToEnd();
    list.paint();
    const std::vector<int> atEnd = list.rowsHoldingText();
    ASSERT_FALSE(atEnd.empty());
    // A screen of rows and a few either side, not the whole window.
    EXPECT_LT(atEnd.size(), 40u);
    EXPECT_EQ(atEnd.back(), list.model.rowCount() - 1);

    // Scrolled to the top, the rows there build their text at the height they were measured
    // at, and the rows at the end let theirs go.
    const std::vector<int> heights = list.heights();
    list.view.setScrollOffset(0);
    list.paint();
    const std::vector<int> atTop = list.rowsHoldingText();
    ASSERT_FALSE(atTop.empty());
    EXPECT_EQ(atTop.front(), 0);
    EXPECT_LT(atTop.back(), 40);
    EXPECT_EQ(list.heights(), heights);

    // A width laid out before is known again without building anything.
    list.view.resize(500, 600);
    const std::vector<int> narrow = list.heights();
    EXPECT_NE(narrow, heights);
    list.view.resize(800, 600);
    EXPECT_EQ(list.heights(), heights);
    list.view.resize(500, 600);
    EXPECT_EQ(list.heights(), narrow);
}

TEST(MessageListViewTest, SelectionAndHitsReachRowsWhoseTextWasLetGo)
{
    ListFixture list(120);
    list.view.setScrollOffset(0);
    list.paint();
    ASSERT_FALSE(list.view.bubbleAt(list.model.rowCount() - 1)->holdsText());

    // Copying everything reads each body as shown, laid out or not.
    list.view.selectAllText();
    const QString copied = list.view.selectedText();
    QStringList expected;
    for (int i = 0; i < list.model.rowCount(); ++i) {
        const BubbleLayout* bubble = list.view.bubbleAt(i);
        ASSERT_TRUE(bubble);
        expected << bubble->bodyText();
    }
    EXPECT_EQ(copied, expected.join(QStringLiteral("\n\n")));
    // A Markdown body copies what it shows, not its source.
    EXPECT_FALSE(copied.contains(QStringLiteral("**要点**")));

    // A click on the last message finds its copy action although it was never painted.
    const QString last = list.model.messageAt(list.model.rowCount() - 1).id();
    list.view.jumpToEnd();
    const std::optional<QPoint> copy = list.view.pointOf(last, BubbleHit::Kind::copy);
    ASSERT_TRUE(copy);
    std::optional<QString> copiedId;
    QObject::connect(&list.view, &MessageListView::copyRequested,
        [&](const ChatMessage& message) { copiedId = message.id(); });
    list.view.clickAt(*copy);
    EXPECT_EQ(copiedId, last);
}

} // namespace
