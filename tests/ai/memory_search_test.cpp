/*
 * Checks how a text is recognised as a question about memories, how it is broken into keywords,
 * and how a search asks the model which numbered memories fit. The fixture replaces the global
 * Clock with one moved by hand, because the service spaces its calls by time, and the fake
 * provider hands out queued replies and records the calls. An empty result can come from the
 * pacing, from having nothing to offer or from a failed call, so the tests also look at hasCache
 * and at the number of calls.
 */
#include "ai/ai_request_error.h"
#include "ai/memory_indexer.h"
#include "ai/memory_search_service.h"
#include "base/clock.h"
#include "support/fake_ai_provider.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryIndexerTest, RecallPhrasesMarkAMemoryQuestion)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // A phrase may stand anywhere in the text and in either case. 我的电脑坏了 asks nothing and still
    // counts, so a true result does not prove that the text is a question.
    const Case cases[] = {
        { "你还记得我的猫叫什么吗", true },
        { "Do you REMEMBER my cat?", true },
        { "今天天气怎么样", false },
        { "我的电脑坏了", true },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryIndexer::looksLikeMemoryQuery(QString::fromUtf8(c.text)), c.expected) << c.text;
    // These sizes pin the two word lists, so adding or dropping a word means changing the number
    // here as well.
    EXPECT_EQ(MemoryIndexer::recallPhrases().size(), 34);
    EXPECT_EQ(MemoryIndexer::stopWords().size(), 65);
}

TEST(MemoryIndexerTest, KeywordsAreLongestFirstAndAtMostSix)
{
    // A run of Chinese is cut into overlapping windows: 相关的记录 gives two pieces of four characters,
    // then 相关的 and 关的记 at three. Latin words are lower-cased. The list is full at six, so 的记录,
    // just as long as the last four, is not in it.
    EXPECT_EQ(MemoryIndexer::extractKeywords(QStringLiteral("我想找 GPU 相关的记录")),
        (QStringList { QStringLiteral("相关的记"), QStringLiteral("关的记录"), QStringLiteral("gpu"),
            QStringLiteral("我想找"), QStringLiteral("相关的"), QStringLiteral("关的记") }));
    // Stop words, single characters and repeats go.
    EXPECT_EQ(MemoryIndexer::extractKeywords(QStringLiteral("what is my_cat 什么 a 猫 my_cat")),
        QStringList { QStringLiteral("my_cat") });
}

class MemorySearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(clock); }
    // The clock instance is shared by the whole process. Without this reset, later tests would go
    // on reading the stopped clock of this fixture.
    void TearDown() override { Clock::setInstance(nullptr); }

    static QList<ImportantMemory> memories(const QStringList& summaries)
    {
        QList<ImportantMemory> list;
        for (const QString& summary : summaries)
            list.append(ImportantMemory::create(QStringLiteral("c"), QStringLiteral("d"), summary, {}, 0.5));
        return list;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000);
    std::shared_ptr<FakeAiProvider> provider = std::make_shared<FakeAiProvider>();
    MemorySearchService service { provider };
};

TEST_F(MemorySearchServiceTest, NamedNumbersBecomeIdsAndTheAnswerIsCachedPerQuestion)
{
    const auto list = memories(
        { QStringLiteral("用户养了一只猫"), QStringLiteral("用户喜欢咖啡"), QStringLiteral("用户住在上海") });
    // The object is found between other text. Of its entries, 7 is out of range and "1" is a
    // string, so both are skipped, 2.9 is cut to 2, and the repeated 0 stays. That makes three ids
    // for two memories.
    provider->enqueueReply(QStringLiteral("好的：{\"ids\":[0,0,7,\"1\",2.9]} 完"));

    const auto outcome = await(service.search({}, list, 3000, QStringLiteral("你还记得我的猫吗？")));

    EXPECT_EQ(outcome.memoryIds, (QStringList { list[0].id(), list[0].id(), list[2].id() }));
    ASSERT_EQ(provider->replyCalls().size(), 1);
    const AiMessage& asked = provider->replyCalls()[0].messages.value(0);
    EXPECT_EQ(asked.role, QStringLiteral("user"));
    EXPECT_TRUE(asked.content.startsWith(QStringLiteral("你是记忆检索助手。")));
    EXPECT_TRUE(asked.content.contains(QStringLiteral("记忆列表：\n0: 用户养了一只猫\n1: 用户喜欢咖啡\n2: "
                                                      "用户住在上海\n\n用户的问题：你还记得我的猫吗？")));
    EXPECT_FALSE(provider->replyCalls()[0].options.thinking);

    // Case, blanks and the listed punctuation do not make a new question.
    EXPECT_TRUE(service.hasCache(QStringLiteral(" 你还记得 我的猫吗")));
    // One millisecond is far inside the pause between calls, so three ids at this point can only
    // come from the cache.
    clock->advanceMs(1);
    EXPECT_EQ(await(service.search({}, list, 3000, QStringLiteral("你还记得我的猫吗"))).memoryIds.size(), 3);
    EXPECT_EQ(provider->replyCalls().size(), 1);
}

TEST_F(MemorySearchServiceTest, AtMostOneCallPerTenSeconds)
{
    const auto list = memories({ QStringLiteral("用户养了一只猫") });
    provider->enqueueReply(QStringLiteral("{\"ids\":[0]}"));
    provider->enqueueReply(QStringLiteral("{\"ids\":[0]}"));
    await(service.search({}, list, 3000, QStringLiteral("记得猫吗")));

    // One millisecond short of the pause, a new question gets an empty answer without a call. That
    // answer must not be cached, or it would hide the real one that the same question gets at
    // 10,000 ms.
    clock->advanceMs(9'999);
    EXPECT_TRUE(await(service.search({}, list, 3000, QStringLiteral("记得狗吗"))).memoryIds.isEmpty());
    EXPECT_FALSE(service.hasCache(QStringLiteral("记得狗吗")));
    EXPECT_EQ(provider->replyCalls().size(), 1);

    clock->advanceMs(1);
    EXPECT_EQ(await(service.search({}, list, 3000, QStringLiteral("记得狗吗"))).memoryIds.size(), 1);
    EXPECT_EQ(provider->replyCalls().size(), 2);
}

TEST_F(MemorySearchServiceTest, NothingToOfferIsCachedWithoutACall)
{
    const auto list = memories({ QStringLiteral("用户的密码是 1234") });
    // The first argument holds blocked words. The only memory contains 密码 and is left out, so
    // there is nothing to ask the model about.
    EXPECT_TRUE(await(service.search({ QStringLiteral("密码") }, list, 3000, QStringLiteral("记得吗")))
                    .memoryIds.isEmpty());
    EXPECT_TRUE(service.hasCache(QStringLiteral("记得吗")));
    // A first memory larger than the budget offers nothing either.
    EXPECT_TRUE(await(service.search({}, list, 5, QStringLiteral("之前说过"))).memoryIds.isEmpty());
    EXPECT_TRUE(provider->replyCalls().isEmpty());
}

TEST_F(MemorySearchServiceTest, AFailedCallCachesNothingButKeepsThePacing)
{
    const auto list = memories({ QStringLiteral("用户养了一只猫") });
    provider->enqueueReplyError(AiRequestError::badResponse(500, std::nullopt));
    EXPECT_TRUE(await(service.search({}, list, 3000, QStringLiteral("记得猫吗"))).memoryIds.isEmpty());
    EXPECT_FALSE(service.hasCache(QStringLiteral("记得猫吗")));

    // Here ids is a number and not a list. Such a reply is treated like a failed call: empty and
    // not cached.
    provider->enqueueReply(QStringLiteral("{\"ids\":3}"));
    // Without the full ten seconds the pacing could turn this search away, which looks the same
    // from outside and would leave the odd reply untested.
    clock->advanceMs(10'000);
    EXPECT_TRUE(await(service.search({}, list, 3000, QStringLiteral("记得猫吗"))).memoryIds.isEmpty());
    EXPECT_FALSE(service.hasCache(QStringLiteral("记得猫吗")));
}

} // namespace
