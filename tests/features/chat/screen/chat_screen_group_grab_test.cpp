/*
 * Stores three member conversations and a group that lists their ids, fills the group with rows by
 * different speakers, and opens it. A published state then makes the third member the one now
 * streaming. The test checks the name and colour index heading that provisional bubble, and saves
 * a picture of the window in each palette, checking that the file exists.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "providers/store_providers.h"
#include "ui/text_area.h"

namespace {

// A group of three members mid-send: each member's bubble under its own name and colour, a
// failure row, and the next member thinking.
TEST_F(ChatScreenTest, GrabsAGroupConversationInBothPalettes)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    // The order is used below: rows and the streaming speaker refer to members by position, and 老王
    // stands third.
    const QStringList members { QStringLiteral("m-translator"), QStringLiteral("m-north"),
        QStringLiteral("m-wang") };
    await(conversations->upsert(Conversation::create(members.at(0), QStringLiteral("翻译助手"))));
    await(conversations->upsert(Conversation::create(members.at(1), QStringLiteral("小北"))));
    await(conversations->upsert(Conversation::create(members.at(2), QStringLiteral("老王"))));
    await(conversations->upsert(Conversation::create(kConv, QStringLiteral("周末去哪儿"), true, members)));

    // Takes the id and time from message() and creates the message again with a speaker, which
    // message() has no parameter for. The fixed version vector set there is not carried over.
    auto row = [&](int i, MessageRole role, const QString& content, const QString& name, const QString& id) {
        ChatMessage m = message(i, role, content);
        ChatMessage::CreateOptions options;
        options.id = m.id();
        options.createdAt = m.createdAt();
        options.speakerName = name;
        options.speakerId = id;
        return ChatMessage::create(content, kConv, QStringLiteral("dev-test"), role, options);
    };
    QList<ChatMessage> list;
    // The user and the system speak under reserved ids instead of a member's.
    list << row(1, MessageRole::user, QStringLiteral("这个周末去哪儿玩比较好？预算两百以内。"),
        QStringLiteral("用户"), QStringLiteral("__user__"));
    // The speaker stands twice, as a prefix in the text and in the speaker fields. In the next row
    // the reasoning block comes before that prefix.
    list << row(2, MessageRole::assistant,
        QStringLiteral("〈小北〉如果天气好，可以去郊外的天文台看星星，门票三十块，晚上还能看到土星环。"),
        QStringLiteral("小北"), members.at(1));
    list << row(3, MessageRole::assistant,
        QStringLiteral(
            "<thinking>\n小北提到了天文台，我可以补充交通方式。\n</thinking>\n〈翻译助手〉赞同小北。"
            "补充一句：地铁 2 号线到终点站后换乘公交 **15 分钟**即到，来回车费不到二十元。"),
        QStringLiteral("翻译助手"), members.at(0));
    // Stored with the assistant's role, though the system speaks; the member that failed is named
    // only in the text.
    list << row(4, MessageRole::assistant,
        QStringLiteral("〈系统〉老王 回复失败：网络连接超时，请检查网络后重试"), QStringLiteral("系统"),
        QStringLiteral("__system__"));
    store(list);
    open();

    ChatState st;
    // No partial answer is set, so this member has only a reasoning preview.
    st.sending = true;
    st.thinkingPreview = QStringLiteral("老王 正在思考…");
    st.streamingSpeaker = ChatState::Speaker { members.at(2), QStringLiteral("老王") };
    port->publish(st);
    screen->composer()->setText(QStringLiteral("那晚饭呢？"));
    screen->listView()->flushLayout();
    screen->listView()->jumpToEnd();
    // The member thinking now heads its provisional bubble as its stored ones are headed.
    ASSERT_TRUE(screen->listView()->streamingLayout().header().has_value());
    // The assertion above guards this access, as the header is optional.
    EXPECT_EQ(screen->listView()->streamingLayout().header()->label, QStringLiteral("老王"));
    EXPECT_EQ(screen->listView()->streamingLayout().header()->colorIndex, 3);
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        screen->listView()->refreshBubbles();
        screen->listView()->jumpToEnd();
        pumpEvents(std::chrono::milliseconds(20));
        // Names of their own keep these pictures from overwriting those of the single chat.
        const QString path = grabToPng(root.get(),
            dark ? QStringLiteral("chat_screen_group_dark") : QStringLiteral("chat_screen_group_light"));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

} // namespace
