/*
 * Checks the small value types around the AI client and how the DeepSeek provider turns response
 * JSON into them. Annotations become citations, and stream events become answer and citation
 * chunks appended to a list the caller keeps, together with a flag that stops citations from
 * coming twice. The remaining tests fix the wording of request errors and the formatting of an
 * account balance.
 */
#include "ai/account_balance.h"
#include "ai/ai_citation.h"
#include "ai/ai_client_error.h"
#include "ai/ai_request_error.h"
#include "ai/deepseek_provider.h"

#include <gtest/gtest.h>

TEST(AiCitation, WritesOnlyPresentMembersAndReadsLeniently)
{
    // Title and URL are always written, while an absent snippet or index leaves no member at all,
    // not even a null.
    EXPECT_EQ(jsonDump(AiCitation {
                  QStringLiteral("T"), QStringLiteral("U"), std::nullopt, std::nullopt, std::nullopt }
                           .toJson()),
        R"({"title":"T","url":"U"})");
    EXPECT_EQ(
        jsonDump(AiCitation { QStringLiteral("T"), QStringLiteral("U"), QStringLiteral("s"), 1, 4 }.toJson()),
        R"({"title":"T","url":"U","snippet":"s","start_index":1,"end_index":4})");

    // Fractions are cut toward zero, so 12.9 gives 12 and -3.5 gives -3, where rounding down would
    // give -4. A null title and a missing URL both read as empty.
    const AiCitation read
        = AiCitation::fromJson(Json::parse(R"({"title":null,"start_index":12.9,"end_index":-3.5})"));
    EXPECT_EQ(read.title, QString());
    EXPECT_EQ(read.url, QString());
    EXPECT_EQ(read.startIndex, 12);
    EXPECT_EQ(read.endIndex, -3);

    // Null is accepted as absent, but a value of the wrong type throws instead of being converted,
    // even a number written as a string.
    for (const char* bad :
        { R"({"title":5})", R"({"url":[]})", R"({"snippet":1})", R"({"start_index":"3"})" })
        EXPECT_THROW(AiCitation::fromJson(Json::parse(bad)), AiClientError) << bad;
}

TEST(DeepSeekAnnotations, SourcesTitlesAndOffsets)
{
    struct Case {
        const char* annotations;
        QList<AiCitation> expected;
    };
    // The source may sit in a nested object or be the annotation itself. Nested members win and
    // the outer ones fill gaps: in the third case start_index is 1 from the inside, not 9, and
    // end_index 2 comes from the outside. A missing title takes the trimmed URL. Entries with
    // neither title nor URL, and entries that are not objects, are skipped.
    const Case cases[] = {
        { R"([{"url_citation":{"url":"  https://a.example  "},"start_index":3}])",
            { { QStringLiteral("https://a.example"), QStringLiteral("https://a.example"), std::nullopt, 3,
                std::nullopt } } },
        { R"([{"search_result":{"name":"名","link":"https://b.example"},"start_index":5}])",
            { { QStringLiteral("名"), QStringLiteral("https://b.example"), std::nullopt, 5,
                std::nullopt } } },
        { R"([{"url":{"title":"T","url":"U","start_index":1},"start_index":9,"end_index":2}])",
            { { QStringLiteral("T"), QStringLiteral("U"), std::nullopt, 1, 2 } } },
        { R"([{"title":"own","url":"own-url","snippet":7}])",
            { { QStringLiteral("own"), QStringLiteral("own-url"), QStringLiteral("7"), std::nullopt,
                std::nullopt } } },
        { R"([{"title":"  ","url":null}, 5, "x", {"url_citation":{}}])", {} },
        { "null", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeepSeekProvider::parseAnnotations(Json::parse(c.annotations)), c.expected)
            << c.annotations;
    EXPECT_THROW(DeepSeekProvider::parseAnnotations(Json::parse(R"({"a":1})")), AiClientError);
    EXPECT_THROW(DeepSeekProvider::parseAnnotations(Json::parse(R"([{"title":"t","start_index":"1"}])")),
        AiClientError);
}

TEST(DeepSeekStreamEvents, MessageAnnotationsWinAndCitationsComeOnce)
{
    // Both variables live across all the events below, as they would for one stream: chunks is
    // only appended to, so the expected sizes are running totals.
    bool citationsDone = false;
    std::vector<AiStreamChunk> chunks;
    // An empty result leaves later events free to yield citations.
    DeepSeekProvider::readStreamEvent(
        Json::parse(R"({"choices":[{"delta":{"annotations":[{"title":"","url":""}]}}]})"), citationsDone,
        chunks);
    EXPECT_TRUE(chunks.empty());
    EXPECT_FALSE(citationsDone);
    // "message" is an object without annotations: the delta's are not consulted.
    DeepSeekProvider::readStreamEvent(
        Json::parse(R"({"choices":[{"delta":{"annotations":[{"title":"d","url":"d"}]},"message":{}}]})"),
        citationsDone, chunks);
    EXPECT_TRUE(chunks.empty());
    DeepSeekProvider::readStreamEvent(
        Json::parse(
            R"({"choices":[{"delta":{"content":"c","annotations":[{"title":"d","url":"d"}]},"message":{"annotations":[{"title":"m","url":"m"}]}}]})"),
        citationsDone, chunks);
    // The answer text comes before the citations of the same event. Stopping on a wrong size keeps
    // the indexing below within bounds.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], AiStreamChunk(AnswerChunk { QStringLiteral("c") }));
    EXPECT_EQ(std::get<CitationsChunk>(chunks[1]).citations.front().title, QStringLiteral("m"));
    // Citations were already delivered by the event before, so these are ignored and the total
    // stays at 2.
    DeepSeekProvider::readStreamEvent(
        Json::parse(R"({"choices":[{"delta":{},"message":{"annotations":[{"title":"again","url":"x"}]}}]})"),
        citationsDone, chunks);
    EXPECT_EQ(chunks.size(), 2u);
}

TEST(AiRequestError, TextCarriesTheWordsTheChatLooksFor)
{
    struct Case {
        AiRequestError error;
        const char* contains;
    };
    // Only fragments are compared, so the rest of the wording may change. "timeout" has to appear
    // with or without a detail message, and the underlying cause goes on a line of its own.
    const Case cases[] = {
        { AiRequestError::badResponse(400, std::nullopt), "status code of 400" },
        { AiRequestError(AiRequestError::Kind::ReceiveTimeout, QStringLiteral("x")), "timeout" },
        { AiRequestError(AiRequestError::Kind::ConnectionTimeout), "timeout" },
        { AiRequestError(AiRequestError::Kind::SendTimeout), "timeout" },
        { AiRequestError(AiRequestError::Kind::ConnectionError, QStringLiteral("m"),
              QStringLiteral("SocketException: Failed host lookup")),
            "\nSocketException: Failed host lookup" },
        { AiRequestError::refused(QStringLiteral("未同意")), "未同意" },
        { AiRequestError(AiRequestError::Kind::RequestCancelled), "request cancelled" },
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.error.text().contains(QString::fromUtf8(c.contains))) << c.error.text().toStdString();
        EXPECT_EQ(std::string(c.error.what()), c.error.text().toStdString());
    }
}

TEST(AccountBalance, SymbolFollowsTheCurrency)
{
    EXPECT_EQ((AccountBalance { 12.5, QStringLiteral("CNY"), true }).display(), QStringLiteral("¥12.50"));
    // The currency code is matched without regard to case, and amounts are shown with two
    // decimals.
    EXPECT_EQ((AccountBalance { 1, QStringLiteral("usd"), true }).display(), QStringLiteral("$1.00"));
    EXPECT_EQ((AccountBalance { 0.005, QStringLiteral("EUR"), true }).symbol(), QStringLiteral("¥"));
}
