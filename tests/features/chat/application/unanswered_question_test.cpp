/*
 * Checks how UnansweredQuestion finds the question at the end of a conversation that still waits
 * for its answer, compares its words with new ones, and picks out the older copies a request
 * leaves out. Small builders make the rows in memory with fixed ids, and the order in a list
 * stands for the order in the conversation. Much turns on rows that have the assistant role yet
 * answer nothing: failure notes and empty group turns. Device matters when looking for the waiting
 * question, but not when looking for copies.
 */
#include "features/chat/application/group_chat_runner.h"
#include "features/chat/application/unanswered_question.h"

#include <gtest/gtest.h>

#include <optional>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace unanswered_question_test {

namespace {

const QString kConv = QStringLiteral("conv-q");
const QString kHere = QStringLiteral("dev-here");
const QString kThere = QStringLiteral("dev-there");

// Sets the id explicitly, so results can be compared by id. Without a speaker the row looks like
// one from a single chat.
ChatMessage row(const QString& id, MessageRole role, const QString& content, const QString& device = kHere,
    std::optional<QString> speakerName = std::nullopt, std::optional<QString> speakerId = std::nullopt)
{
    ChatMessage::CreateOptions options;
    options.id = id;
    options.speakerName = speakerName;
    options.speakerId = speakerId;
    return ChatMessage::create(content, kConv, device, role, options);
}

// The default words are the same for every question, so two questions are copies of each other
// unless a case gives other words.
ChatMessage question(
    const QString& id, const QString& words = QStringLiteral("在吗"), const QString& device = kHere)
{
    return row(id, MessageRole::user, words, device);
}

ChatMessage answer(const QString& id)
{
    return row(id, MessageRole::assistant, QStringLiteral("在"));
}

// Has the assistant role, so the role alone cannot tell it from an answer; the system speaker id
// does.
ChatMessage failureNote(const QString& id)
{
    return row(id, MessageRole::assistant, QStringLiteral("〈系统〉小北 回复失败：服务暂不可用"), kHere,
        QStringLiteral("系统"), GroupChatRunner::systemSpeakerId());
}

// The speaker here is an ordinary member, so the text is what marks the turn as empty. It comes
// from GroupChatRunner, which keeps the test in step with the wording used there.
ChatMessage emptyTurn(const QString& id)
{
    return row(id, MessageRole::assistant, GroupChatRunner::emptyTurnText(QStringLiteral("小南")), kHere,
        QStringLiteral("小南"), QStringLiteral("m-south"));
}

// Has the system role, unlike a failure note, which is an assistant row spoken by the system.
ChatMessage systemRow(const QString& id)
{
    return row(id, MessageRole::system, QStringLiteral("导入的说明"));
}

// Which stored row is this device's question still waiting for its answer, and which rows are
// the turns that did not answer it.
TEST(UnansweredQuestionTest, TheTailOfTheStoredRowsSaysWhichQuestionWaits)
{
    struct Case {
        const char* what;
        QList<ChatMessage> live;
        // nullopt when no question of this device is waiting.
        std::optional<QString> question;
        QStringList notes;
    };
    // Failure notes and empty turns are passed over and returned as notes: q1, n1, n2 gives q1
    // with n1 and n2. A single real answer settles the question, even after a failure note. A
    // system row is passed over too but is not listed as a note. A later question from another
    // device hides this device's own, so q1 followed by a foreign q2 gives nothing.
    const Case cases[] = {
        { "no rows", {}, std::nullopt, {} },
        { "an answered question", { question("q1"), answer("a1") }, std::nullopt, {} },
        { "this device's question last", { question("q1"), answer("a1"), question("q2") },
            QStringLiteral("q2"), {} },
        { "another device's question last",
            { question("q1"), answer("a1"), question("q2", QStringLiteral("在吗"), kThere) }, std::nullopt,
            {} },
        { "a group turn no member answered", { question("q1"), failureNote("n1"), emptyTurn("n2") },
            QStringLiteral("q1"), { QStringLiteral("n1"), QStringLiteral("n2") } },
        { "a group turn one member answered", { question("q1"), failureNote("n1"), answer("a1") },
            std::nullopt, {} },
        { "a system row after the question", { question("q1"), systemRow("s1") }, QStringLiteral("q1"), {} },
        { "another device's question after this one's",
            { question("q1"), question("q2", QStringLiteral("在吗"), kThere) }, std::nullopt, {} },
        { "only a system row", { systemRow("s1") }, std::nullopt, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<UnansweredQuestion> found = UnansweredQuestion::of(c.live, kHere);
        ASSERT_EQ(found.has_value(), c.question.has_value());
        // Both sides are empty here, so there is no question or note left to compare.
        if (!found)
            continue;
        EXPECT_EQ(found->question.id(), *c.question);
        // Collected as a list, so the notes must also come in their stored order.
        QStringList notes;
        for (const ChatMessage& note : found->notes)
            notes << note.id();
        EXPECT_EQ(notes, c.notes);
    }
}

// The same words, however they were padded; files alone are never the same question.
TEST(UnansweredQuestionTest, OnlyTheSameWordsAreTheSameQuestion)
{
    const UnansweredQuestion waiting { question("q1", QStringLiteral("勾股定理是什么？")), {} };
    EXPECT_TRUE(waiting.sameWords(QStringLiteral("  勾股定理是什么？\n")));
    EXPECT_FALSE(waiting.sameWords(QStringLiteral("勾股定理怎么证明？")));
    // A question without words, as when only files are sent. Two empty texts would compare equal,
    // so this case has to be ruled out on its own.
    const UnansweredQuestion filesOnly { question("q2", QString()), {} };
    EXPECT_FALSE(filesOnly.sameWords(QString()));
}

// The copies a request leaves out: earlier unanswered questions with the same words, never one
// an answer followed, never other words.
TEST(UnansweredQuestionTest, ARequestLeavesOutOnlyEarlierUnansweredCopies)
{
    struct Case {
        const char* what;
        QList<ChatMessage> rows;
        QStringList copies;
    };
    // Has the default words and closes every list below, yet it is never counted among its own
    // copies.
    const ChatMessage current = question("now");
    // In the second case c1, n1, c2, now gives c1 and c2, because the group note between them is
    // no answer. An answer after c1 keeps it in the request. In the last case an unanswered
    // question with other words lies in between; it is not a copy itself and does not end the
    // search, so c1 is still found.
    const Case cases[] = {
        { "a copy from another device", { question("c1", QStringLiteral("在吗"), kThere), current },
            { QStringLiteral("c1") } },
        { "two copies and a group note between",
            { question("c1"), failureNote("n1"), question("c2"), current },
            { QStringLiteral("c1"), QStringLiteral("c2") } },
        { "an answered copy", { question("c1"), answer("a1"), current }, {} },
        { "other words", { question("c1", QStringLiteral("你好")), current }, {} },
        { "the copy before other unanswered words",
            { question("c1"), question("c2", QStringLiteral("你好")), current }, { QStringLiteral("c1") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QSet<QString> found = UnansweredQuestion::earlierCopies(c.rows, current);
        // Compared as a set, since the order of the copies carries no meaning.
        EXPECT_EQ(found, QSet<QString>(c.copies.begin(), c.copies.end()));
    }
}

} // namespace

} // namespace unanswered_question_test
