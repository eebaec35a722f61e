/*
 * Stores a short conversation, opens the screen and publishes a half-finished send, then saves
 * pictures of the window. The list's end is grabbed in light and dark, its top in light, and
 * finally the screen is rebuilt without a key. Only the first two files are checked for existence;
 * how the pictures look is left to the eye.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "ai/citation_codec.h"
#include "ui/text_area.h"

#include <QPlainTextEdit>

namespace {

// A conversation with everything a bubble can show, grabbed in both palettes for a look.
TEST_F(ChatScreenTest, GrabsAConversationInBothPalettes)
{
    AiCitation wiki;
    wiki.title = QStringLiteral("勾股定理 - 维基百科");
    wiki.url = QStringLiteral("https://zh.wikipedia.org/wiki/勾股定理");
    wiki.snippet = QStringLiteral("在平面上的一个直角三角形中，两个直角边边长的平方加起来等于斜边长的平方。");
    // Only this citation gets a start index; the book below keeps the default.
    wiki.startIndex = 22;
    AiCitation book;
    book.title = QStringLiteral("几何原本 第一卷");
    book.url = QStringLiteral("https://example.org/elements");
    const QString answer = QStringLiteral(
        "## 勾股定理\n\n直角三角形的两条直角边 $a$、$b$ 与斜边 $c$ 满足：\n\n$$a^2 + b^2 = c^2$$\n\n"
        "- **证明**：可用面积拼接法\n- 常见的整数解叫*勾股数*，例如 `3, 4, 5`\n\n"
        "| a | b | c |\n|---|---|---|\n| 3 | 4 | 5 |\n| 5 | 12 | 13 |\n");
    QList<ChatMessage> list;
    list << message(1, MessageRole::user, QStringLiteral("请解释一下勾股定理，并给出公式。"));
    // The reasoning is put in front of the encoded text, so encode() sees the answer alone.
    list << message(2, MessageRole::assistant,
        QStringLiteral("<thinking>\n用户想要勾股定理的说明和公式，先给出定义，再写公式。\n</thinking>\n\n")
            + CitationCodec::encode(answer, { wiki, book }));
    ChatMessage pinned = message(3, MessageRole::user, QStringLiteral("把它设成锚点：以后都用这个记法。"));
    pinned = pinned.copyWith({ .pinned = true });
    list << pinned;
    store(list);
    open();

    // A send in progress with both reasoning and a partial answer, on top of the stored rows.
    ChatState st;
    st.sending = true;
    st.thinkingPreview = QStringLiteral("这个记法在后续回答中需要保持一致，先确认变量的含义……");
    st.streamingAnswer = QStringLiteral("好的，之后我会一直用 a、b 表示直角边，c 表示斜边");
    st.thinkingEnabled = true;
    BudgetReport report;
    report.budgetTokens = 64000;
    report.usedTokens = 1834;
    report.historyCount = 3;
    report.keptCount = 3;
    st.lastBudget = report;
    port->publish(st);
    screen->composer()->setText(QStringLiteral("下一个问题"));
    // Laid out first, so the jump goes to an end that includes the provisional bubble.
    screen->listView()->flushLayout();
    screen->listView()->jumpToEnd();
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        screen->listView()->refreshBubbles();
        screen->listView()->jumpToEnd();
        pumpEvents(std::chrono::milliseconds(20));
        const QString path = grabToPng(
            root.get(), dark ? QStringLiteral("chat_screen_dark") : QStringLiteral("chat_screen_light"));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    // The same list scrolled up to the question and the reasoning.
    screen->listView()->setScrollOffset(0);
    // The loop ended on the dark palette.
    applyPalette(AppPalette::light());
    screen->listView()->refreshBubbles();
    pumpEvents(std::chrono::milliseconds(20));
    grabToPng(root.get(), QStringLiteral("chat_screen_top_light"));

    // The same conversation without a key.
    TearDown();
    // The test framework calls TearDown() once more at the end, which pairs with this SetUp(). The
    // messages are not stored again, and the new port starts with a default state, so the
    // half-finished send is gone.
    SetUp();
    // Set before open(), as the override reads the field when the provider runs.
    keyConfigured = false;
    open();
    pumpEvents(std::chrono::milliseconds(20));
    grabToPng(root.get(), QStringLiteral("chat_screen_no_key_light"));
}

} // namespace
