/*
 * Checks which rows the message list shows for a given set of messages. The model keeps a window
 * on the newest messages, cut by the render count and by what has been loaded, and adds rows
 * around it: one to load older messages, a fold banner and a streaming reply. Positions in the
 * list and row numbers are therefore different things, and much of what is tested is the shift
 * between them.
 */
#include "features/chat/ui/list/message_list_model.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

using Kind = MessageListModel::RowKind;

// Ids run from m0, the oldest, with one second between messages, so an id tells the position in
// the full list. Even ones are from the user, odd ones from the assistant.
QList<ChatMessage> messages(int n)
{
    QList<ChatMessage> out;
    for (int i = 0; i < n; ++i) {
        ChatMessage::CreateOptions options;
        options.id = QStringLiteral("m%1").arg(i);
        options.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000, Qt::UTC);
        out << ChatMessage::create(QStringLiteral("text %1").arg(i), QStringLiteral("c"), QStringLiteral("d"),
            i % 2 ? MessageRole::assistant : MessageRole::user, options);
    }
    return out;
}

QList<Kind> kinds(const MessageListModel& model)
{
    QList<Kind> out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.kindAt(i);
    return out;
}

TEST(MessageListModelTest, WindowsTheNewestMessages)
{
    MessageListModel model;
    model.setRenderCount(20);
    model.setMessages(messages(25), {}, false);
    EXPECT_EQ(model.total(), 25);
    // 25 messages less the 20 rendered leaves 5 hidden. The row that offers them adds one to the
    // row count, and so row 1 holds m5 and row 20 holds m24.
    EXPECT_EQ(model.windowStart(), 5);
    EXPECT_EQ(model.rowCount(), 21);
    EXPECT_EQ(model.kindAt(0), Kind::loadMore);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("加载更早的 5 条"));
    EXPECT_EQ(model.messageAt(1).id(), QStringLiteral("m5"));
    EXPECT_EQ(model.messageAt(20).id(), QStringLiteral("m24"));

    // The count may exceed the messages there are; the start stops at 0 and the load row goes,
    // which moves every message up to its own position.
    model.setRenderCount(40);
    EXPECT_EQ(model.windowStart(), 0);
    EXPECT_EQ(model.rowCount(), 25);
    EXPECT_EQ(model.kindAt(0), Kind::message);
}

// Only the newest 20 of 100 are at hand: the window reaches back no further than those, and
// positions still count in the whole list.
TEST(MessageListModelTest, AWindowOfTheNewestCountsTheWholeList)
{
    MessageListModel model;
    model.setRenderCount(20);
    // `mid(80)` leaves m80 to m99, and the second argument gives the length of the whole list. The
    // start follows from the two: 100 - 20 = 80.
    model.setWindow(messages(100).mid(80), 100, {}, false);
    EXPECT_EQ(model.total(), 100);
    EXPECT_EQ(model.loadedStart(), 80);
    EXPECT_EQ(model.windowStart(), 80);
    EXPECT_EQ(model.rowCount(), 21);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("加载更早的 80 条"));
    EXPECT_EQ(model.messageAt(1).id(), QStringLiteral("m80"));
    EXPECT_EQ(model.indexOfMessage(QStringLiteral("m85")), 85);
    // Position 85 less the window start 80, plus one for the load row, gives row 6.
    EXPECT_EQ(model.rowOfMessage(QStringLiteral("m85")), 6);
    // A message that exists but is not loaded cannot be told from one that does not exist; both
    // give -1.
    EXPECT_EQ(model.indexOfMessage(QStringLiteral("m10")), -1);

    // Asked for more than is at hand: what is at hand, until the next page arrives.
    model.setRenderCount(40);
    EXPECT_EQ(model.windowStart(), 80);
    EXPECT_EQ(model.windowMessages().size(), 20);
    model.setWindow(messages(100).mid(60), 100, {}, false);
    EXPECT_EQ(model.windowStart(), 60);
    EXPECT_EQ(model.windowMessages().first().id(), QStringLiteral("m60"));
    EXPECT_EQ(model.messageAt(1).id(), QStringLiteral("m60"));

    // More at hand than asked for: the render count cuts.
    model.setRenderCount(10);
    // 100 - 10 = 90, although m60 onwards stays loaded.
    EXPECT_EQ(model.windowStart(), 90);
    EXPECT_EQ(model.windowMessages().first().id(), QStringLiteral("m90"));
}

TEST(MessageListModelTest, FoldedMessagesLeaveTheListAndTheTotal)
{
    MessageListModel model;
    model.setRenderCount(20);
    QSet<QString> folded;
    for (int i = 0; i < 10; ++i)
        folded.insert(QStringLiteral("m%1").arg(i));
    // Folding m0 to m9 leaves 25 of 35. The window then starts 5 into what remains, m10 to m34, so
    // its first message is m15.
    model.setMessages(messages(35), folded, false);
    EXPECT_EQ(model.total(), 25);
    EXPECT_EQ(model.rowOfMessage(QStringLiteral("m3")), -1);
    // The banner comes right after the row that loads older messages.
    const QList<Kind> k = kinds(model);
    ASSERT_GE(k.size(), 3);
    EXPECT_EQ(k[0], Kind::loadMore);
    EXPECT_EQ(k[1], Kind::foldBanner);
    EXPECT_EQ(k[2], Kind::message);
    EXPECT_EQ(model.messageAt(2).id(), QStringLiteral("m15"));

    model.setShowFolded(true);
    // With the folded messages shown they count again, and the banner stays, so there is still a
    // row from which to hide them.
    EXPECT_EQ(model.total(), 35);
    EXPECT_EQ(model.kindAt(1), Kind::foldBanner);
}

TEST(MessageListModelTest, StreamingRowFollowsTheMessages)
{
    MessageListModel model;
    model.setMessages(messages(3), {}, false);
    // Two empty texts still make a row: it is the presence of the value that counts, so a reply
    // shows before its first character.
    model.setStreaming(MessageListModel::Streaming { {}, {} });
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.kindAt(3), Kind::streaming);
    int changed = 0;
    // Connected after the row was added, so only updates are counted. The second, identical call
    // must emit nothing, which spares the view a needless new layout.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    model.setStreaming(MessageListModel::Streaming { QStringLiteral("想"), QStringLiteral("答") });
    model.setStreaming(MessageListModel::Streaming { QStringLiteral("想"), QStringLiteral("答") });
    EXPECT_EQ(changed, 1);
    // `nullopt` ends the stream and removes the row.
    model.setStreaming(std::nullopt);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(MessageListModelTest, EmptyConversationHasNoRows)
{
    MessageListModel model;
    // Neither a load row nor a banner may appear when there is nothing to load or unfold.
    model.setMessages({}, {}, false);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.windowStart(), 0);
}

} // namespace
