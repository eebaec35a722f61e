/*
 * Fixes the stored form of citations: a Base64 block of JSON appended to the answer text. Encoding
 * is compared character by character, because answers already stored must stay readable. Decoding
 * separates text and citations again and has to cope with damaged blocks, and strip must yield the
 * same text as decode. The last test covers the numbered markers placed inside an answer at the
 * citations' start offsets.
 */
#include "ai/citation_codec.h"
#include "base/json.h"

#include <gtest/gtest.h>

namespace {

AiCitation citation(const QString& title, const QString& url, std::optional<qint64> start = std::nullopt)
{
    AiCitation c;
    c.title = title;
    c.url = url;
    c.startIndex = start;
    return c;
}

// Wraps raw bytes without checking them, so the decoding tests can build payloads that are not
// UTF-8, not JSON or not a list.
QString block(const QByteArray& json)
{
    return QStringLiteral("<citations_b64>") + QString::fromLatin1(json.toBase64())
        + QStringLiteral("</citations_b64>");
}

} // namespace

TEST(CitationCodec, EncodesTheExactStoredBlock)
{
    // The title is chosen for its bytes: the first ">" is byte 18 of the JSON and ends a
    // three-byte group, so its low six bits, 62, become the "+" of the standard alphabet.
    AiCitation full = citation(QStringLiteral("结果>>"), QStringLiteral("https://a.example/x"));
    full.snippet = QStringLiteral("摘要");
    full.startIndex = 1;
    full.endIndex = 2;
    struct Case {
        QList<AiCitation> citations;
        QString stored;
    };
    const Case cases[] = {
        // Key order, compact JSON with the characters themselves, standard alphabet ("+"), padding.
        { { full, citation(QString(), QStringLiteral("https://b.example/")), citation(QString(), QString()) },
            QStringLiteral(
                "答案\n<citations_b64>W3sidGl0bGUiOiLnu5Pmnpw+"
                "PiIsInVybCI6Imh0dHBzOi8vYS5leGFtcGxlL3giLCJzbmlwcGV0Ijoi5pGY6KaBIiwic3RhcnRfaW5kZXgiOjEsImVu"
                "ZF9pbmRleCI6Mn0seyJ0aXRsZSI6IiIsInVybCI6Imh0dHBzOi8vYi5leGFtcGxlLyJ9XQ==</citations_b64>") },
        // "/" of the standard alphabet.
        { { [&] {
               AiCitation c = full;
               // "?" lands on the same byte 18, and its low six bits are 63, which the standard
               // alphabet writes as "/" and the URL-safe one as "_".
               c.title = QStringLiteral("深度?");
               return c;
           }(),
              citation(QString(), QStringLiteral("https://b.example/")) },
            QStringLiteral(
                "答案\n<citations_b64>W3sidGl0bGUiOiLmt7HluqY/"
                "IiwidXJsIjoiaHR0cHM6Ly9hLmV4YW1wbGUveCIsInNuaXBwZXQiOiLmkZjopoEiLCJzdGFydF9pbmRleCI6MSwiZW5k"
                "X2"
                "luZGV4IjoyfSx7InRpdGxlIjoiIiwidXJsIjoiaHR0cHM6Ly9iLmV4YW1wbGUvIn1d</citations_b64>") },
        // Nothing worth keeping: no block and no line feed.
        { { citation(QString(), QString()), citation(QString(), QString()) }, QStringLiteral("答案") },
        { {}, QStringLiteral("答案") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CitationCodec::encode(QStringLiteral("答案"), c.citations), c.stored);
}

TEST(CitationCodec, DecodesWhateverCanBeRead)
{
    const QByteArray two
        = R"([{"title":"甲","url":"https://a.example/"},{"title":"乙","url":"https://b.example/"}])";
    struct Case {
        const char* what;
        QString stored;
        QString content;
        QStringList titles;
    };
    // Without a complete pair of tags in the right order the text comes back untouched, trailing
    // blanks included. With one, the block goes even if its payload is unreadable, along with the
    // white space before it and any text after it. Elements that are not objects are skipped, but
    // an object with a member of the wrong type ends the reading: "甲" is kept, "丙" behind the bad
    // title is not.
    const Case cases[] = {
        { "no block", QStringLiteral("只有答案  "), QStringLiteral("只有答案  "), {} },
        { "opening tag without closing tag", QStringLiteral("答案\n<citations_b64>W10="),
            QStringLiteral("答案\n<citations_b64>W10="), {} },
        { "closing tag only before the opening tag",
            QStringLiteral("答</citations_b64>案\n<citations_b64>W10="),
            QStringLiteral("答</citations_b64>案\n<citations_b64>W10="), {} },
        { "two citations", QStringLiteral("答案\n") + block(two), QStringLiteral("答案"), { "甲", "乙" } },
        { "blank lines before, text after the block",
            QStringLiteral("答案 \n\n\n") + block(two) + QStringLiteral("之后的文字"), QStringLiteral("答案"),
            { "甲", "乙" } },
        { "payload surrounded by white space",
            QStringLiteral("答案\n<citations_b64>\n ") + QString::fromLatin1(two.toBase64())
                + QStringLiteral(" \n</citations_b64>"),
            QStringLiteral("答案"), { "甲", "乙" } },
        { "payload not base64", QStringLiteral("答案\n<citations_b64>不是base64!</citations_b64>"),
            QStringLiteral("答案"), {} },
        { "url-safe alphabet is not ours",
            QStringLiteral("答案\n<citations_b64>W3sidGl0bGUiOiLmt7HluqY_In1d</citations_b64>"),
            QStringLiteral("答案"), {} },
        { "bytes not UTF-8", QStringLiteral("答案\n") + block(QByteArray("[{\"title\":\"\xff\"}]")),
            QStringLiteral("答案"), {} },
        { "not JSON", QStringLiteral("答案\n") + block("[{\"title\":"), QStringLiteral("答案"), {} },
        { "JSON but not a list", QStringLiteral("答案\n") + block(R"({"title":"甲"})"),
            QStringLiteral("答案"), {} },
        { "second title is a number",
            QStringLiteral("答案\n")
                + block(R"([{"title":"甲","url":""},{"title":7,"url":""},{"title":"丙"}])"),
            QStringLiteral("答案"), { "甲" } },
        { "elements that are not objects are skipped",
            QStringLiteral("答案\n")
                + block(R"([1,"x",null,{"title":"甲"},[],{"title":"乙","start_index":12.9}])"),
            QStringLiteral("答案"), { "甲", "乙" } },
        { "empty payload", QStringLiteral("答案\n<citations_b64></citations_b64>"), QStringLiteral("答案"),
            {} },
    };
    for (const Case& c : cases) {
        const CitationDecoded decoded = CitationCodec::decode(c.stored);
        EXPECT_EQ(decoded.content, c.content) << c.what;
        QStringList titles;
        for (const AiCitation& citation : decoded.citations)
            titles << citation.title;
        EXPECT_EQ(titles, c.titles) << c.what;
        EXPECT_EQ(CitationCodec::strip(c.stored), c.content) << c.what;
    }
    // The table compares titles only, so the start offset is checked here: 12.9 is cut to 12.
    const auto truncated = CitationCodec::decode(
        QStringLiteral("答案\n") + block(R"([{"title":"甲"},{"title":"乙","start_index":12.9}])"));
    ASSERT_EQ(truncated.citations.size(), 2);
    EXPECT_EQ(truncated.citations[1].startIndex, 12);
}

TEST(CitationCodec, RoundTripsKeptCitations)
{
    // Quotes, an emoji, "&" and a line feed all need to survive both JSON escaping and Base64.
    AiCitation full
        = citation(QStringLiteral("标题 \"引号\" 与 emoji 😀"), QStringLiteral("https://a.example/?q=1&r=2"));
    full.snippet = QStringLiteral("摘要\n第二行");
    // 0 is a real offset and must not come back as absent.
    full.startIndex = 0;
    full.endIndex = 40;
    const AiCitation urlOnly = citation(QString(), QStringLiteral("https://b.example/"));
    const AiCitation titleOnly = citation(QStringLiteral("只有标题"), QString(), 3);
    const QString answer = QStringLiteral("第一段。\n\n第二段 with **markdown**");
    const QString stored
        = CitationCodec::encode(answer, { full, citation(QString(), QString()), urlOnly, titleOnly });
    const CitationDecoded decoded = CitationCodec::decode(stored);
    EXPECT_EQ(decoded.content, answer);
    // The citation with neither title nor URL is dropped; the others keep their order.
    EXPECT_EQ(decoded.citations, (QList<AiCitation> { full, urlOnly, titleOnly }));
}

TEST(CitationCodec, PlacesOneMarkerPerOffset)
{
    const QString text = QStringLiteral("0123456789abcdefghij"); // 20 code units
    // A marker's number is the citation's place in this list, counted from 1, so the second one
    // uses up its number although it has no offset and gets no marker. The first and third share
    // offset 10, and the first wins. Offsets refer to the original text: the marker inserted at 3
    // does not shift the one at 10.
    const QList<AiCitation> citations {
        citation(QStringLiteral("一"), QString(), 10),
        citation(QStringLiteral("二"), QString()),
        citation(QStringLiteral("三"), QString(), 10),
        citation(QStringLiteral("四"), QString(), 3),
    };
    EXPECT_EQ(
        CitationCodec::withInlineMarkers(text, citations), QStringLiteral("012〔4〕3456789〔1〕abcdefghij"));

    struct Case {
        qint64 offset;
        QString expected;
    };
    // The emoji takes two code units, so the text is 4 units long and offsets 0 to 3 get a marker;
    // -1 and 4 fall outside and leave the text unchanged.
    const Case cases[] = {
        { 0, QStringLiteral("〔1〕ab😀") },
        { 3, QStringLiteral("ab〔1〕😀") }, // inside the surrogate pair: placed before it
        { 4, QStringLiteral("ab😀") }, // the text length
        { -1, QStringLiteral("ab😀") }, { 2, QStringLiteral("ab〔1〕😀") }, // offsets count UTF-16 units
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CitationCodec::withInlineMarkers(
                      QStringLiteral("ab😀"), { citation(QStringLiteral("t"), QString(), c.offset) }),
            c.expected)
            << c.offset;
    }
    EXPECT_EQ(CitationCodec::withInlineMarkers(text, {}), text);
}
