/*
 * Drives the parser that turns the raw bytes of an event stream into payload strings. Bytes go in
 * through feed in pieces of any size, payloads of finished lines are appended to the caller's
 * list, and finish has to follow the last piece so that a line without an end still counts. The
 * inputs are cut at awkward places because a network read may stop in the middle of a line or a
 * character.
 */
#include "ai/ai_client_error.h"
#include "ai/sse_line_parser.h"

#include <gtest/gtest.h>

namespace {

// Feeds `pieces` one after another and returns every payload, body end included.
QStringList framePieces(const QList<QByteArray>& pieces)
{
    SseLineParser parser;
    QStringList payloads;
    for (const QByteArray& piece : pieces)
        parser.feed(piece, payloads);
    parser.finish(payloads);
    return payloads;
}

} // namespace

TEST(SseLineParser, FramesPayloadsAcrossLineEndsAndSplits)
{
    // Three bytes in UTF-8. The split case below sends them in three pieces, so decoding piece by
    // piece would break the character.
    const QByteArray ni = QByteArray("你");
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        QStringList expected;
    };
    // CR, LF and CRLF all end a line, even when a CRLF falls across two pieces. A data line is a
    // payload of its own, whereas the SSE standard joins the data lines of one event with a line
    // break. [DONE] is dropped but does not stop the reading.
    const Case cases[] = {
        { "LF", { "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n" }, { "{\"a\":1}", "{\"b\":2}" } },
        { "CRLF", { "data: one\r\n\r\ndata: two\r\n" }, { "one", "two" } },
        { "CR only", { "data: one\r\rdata: two\r" }, { "one", "two" } },
        { "CR and LF split across pieces", { "data: one\r", "\ndata: two\n" }, { "one", "two" } },
        { "CR at the end, then a new line", { "data: one\r", "data: two\n" }, { "one", "two" } },
        { "line split byte by byte", { "da", "ta", ":", " x", "y", "z\n" }, { "xyz" } },
        { "multi-byte character split", { "data: " + ni.left(1), ni.mid(1, 1), ni.mid(2) + "好\n" },
            { QStringLiteral("你好") } },
        { "no space after the colon, spaces trimmed", { "data:abc\ndata:   def  \n" }, { "abc", "def" } },
        { "other lines ignored", { "event: x\n: comment\nid: 3\n\nretry: 5\ndata: ok\n" }, { "ok" } },
        { "empty payload and DONE dropped, later lines still read", { "data:\ndata: [DONE]\ndata: after\n" },
            { "after" } },
        { "unterminated last line counts at the end", { "data: one\ndata: tail" }, { "one", "tail" } },
        { "a multi-line event gives one payload per data line", { "data: a\ndata: b\n\n" }, { "a", "b" } },
        { "DATA in capitals is not a data line", { "DATA: x\n" }, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(framePieces(c.pieces), c.expected) << c.name;
}

TEST(SseLineParser, MalformedUtf8IsAnError)
{
    // Bad bytes count even in a comment line, whose text is otherwise ignored. The last input can
    // fail only in finish, since until then the rest of the character might still arrive.
    const QList<QByteArray> broken[] = {
        { "data: \xff\xfe\n" }, { ": comment \xc3\x28\n" },
        { "data: \xe4\xbd" }, // cut-off character at the end of the body
    };
    for (const QList<QByteArray>& pieces : broken)
        EXPECT_THROW(framePieces(pieces), AiClientError);
}

TEST(SseLineParser, HoldsBackOnlyTheUnfinishedLine)
{
    SseLineParser parser;
    QStringList payloads;
    parser.feed("data: one\ndata: tw", payloads);
    EXPECT_EQ(payloads, QStringList { "one" });
    // The eight bytes are "data: tw", six for the prefix and two of the payload.
    EXPECT_EQ(parser.pendingBytes(), 8);
    parser.feed("o\n", payloads);
    EXPECT_EQ(payloads, (QStringList { "one", "two" }));
    EXPECT_EQ(parser.pendingBytes(), 0);
}
