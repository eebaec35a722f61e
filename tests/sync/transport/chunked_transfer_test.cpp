#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"

#include "support/qt_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SentChunk {
    QString text;
    bool last;
};

// What one sendBytes run put on the wire, and after which chunk each pause came.
struct SendRecord {
    int returned = 0;
    std::vector<SentChunk> chunks;
    std::vector<std::size_t> pausesAfter;
};

SendRecord sendAll(const QByteArray& bytes)
{
    auto run = std::make_shared<SendRecord>();
    const ChunkedPayloadSender sender([run](std::chrono::milliseconds delay) -> QCoro::Task<void> {
        EXPECT_EQ(delay, std::chrono::milliseconds(20));
        run->pausesAfter.push_back(run->chunks.size());
        co_return;
    });
    run->returned = await(sender.sendBytes(bytes, [run](QString chunk, bool last) -> QCoro::Task<void> {
        run->chunks.push_back({ std::move(chunk), last });
        co_return;
    }));
    return *run;
}

QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

TEST(ChunkedPayloadSenderTest, AnEmptyPayloadIsOneEmptyLastChunk)
{
    const SendRecord run = sendAll(QByteArray());
    EXPECT_EQ(run.returned, 1);
    ASSERT_EQ(run.chunks.size(), 1u);
    EXPECT_EQ(run.chunks[0].text, "");
    EXPECT_TRUE(run.chunks[0].last);

    ChunkedBytesReceiver receiver;
    const auto whole = receiver.append("dev-b", run.chunks[0].text, true);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->isEmpty());
}

TEST(ChunkedPayloadSenderTest, ChunkBoundariesAndPauses)
{
    struct Case {
        qsizetype bytes;
        std::size_t chunks;
        qsizetype lastChunkChars;
        std::vector<std::size_t> pausesAfter;
    };
    // 24576 bytes are exactly 32768 base64 characters.
    const Case cases[] = {
        { 24576, 1, 32768, {} },
        { 24577, 2, 4, {} },
        { 24576 * 16, 16, 32768, {} },
        { 24576 * 16 + 1, 17, 4, { 16 } },
        { 24576 * 33, 33, 32768, { 16, 32 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray bytes = payload(c.bytes);
        const SendRecord run = sendAll(bytes);
        EXPECT_EQ(std::size_t(run.returned), c.chunks);
        ASSERT_EQ(run.chunks.size(), c.chunks);
        EXPECT_EQ(run.chunks.back().text.size(), c.lastChunkChars);
        EXPECT_EQ(run.pausesAfter, c.pausesAfter);
        ChunkedBytesReceiver receiver;
        std::optional<QByteArray> whole;
        for (std::size_t i = 0; i < run.chunks.size(); ++i) {
            EXPECT_EQ(run.chunks[i].last, i + 1 == run.chunks.size());
            if (i + 1 < run.chunks.size()) {
                EXPECT_EQ(run.chunks[i].text.size(), ChunkedPayloadSender::kChunkChars);
            }
            whole = receiver.append("dev-b", run.chunks[i].text, run.chunks[i].last);
            EXPECT_EQ(whole.has_value(), run.chunks[i].last);
        }
        ASSERT_TRUE(whole.has_value());
        EXPECT_TRUE(*whole == bytes);
    }
}

TEST(ChunkedPayloadSenderTest, AFailingSendEndsTheRun)
{
    const ChunkedPayloadSender sender([](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
    auto sent = std::make_shared<int>(0);
    EXPECT_THROW(await(sender.sendBytes(payload(24576 * 3),
                     [sent](QString, bool) -> QCoro::Task<void> {
                         if (++*sent == 2)
                             throw std::runtime_error("channel gone");
                         co_return;
                     })),
        std::runtime_error);
    EXPECT_EQ(*sent, 2);
}

TEST(ChunkedBytesReceiverTest, EmptyChunksAndSeparateDevicesAndKinds)
{
    ChunkedBytesReceiver receiver;
    EXPECT_FALSE(receiver.append("dev-b", "", false).has_value());
    EXPECT_FALSE(receiver.append("dev-c", "AAE=", false).has_value());
    EXPECT_FALSE(receiver.append("dev-b", "AQID", false).has_value());
    const auto b = receiver.append("dev-b", "", true);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, QByteArray("\x01\x02\x03", 3));
    const auto c = receiver.append("dev-c", "", true);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, QByteArray("\x00\x01", 2));
    EXPECT_FALSE(receiver.hasPartial("dev-b"));
}

TEST(ChunkedBytesReceiverTest, DecodesEveryPaddingShapeAsQtDoes)
{
    for (qsizetype size = 0; size < 70; ++size) {
        const QByteArray bytes = payload(size);
        ChunkedBytesReceiver receiver;
        const auto whole = receiver.append("dev-b", QString::fromLatin1(bytes.toBase64()), true);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(*whole, bytes) << size;
    }
}

TEST(ChunkedBytesReceiverTest, RemovingADeviceStartsItsNextTransferEmpty)
{
    ChunkedBytesReceiver receiver;
    receiver.append("dev-b", "AQID", false);
    receiver.remove("dev-b");
    const auto whole = receiver.append("dev-b", "BAU=", true);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, QByteArray("\x04\x05", 2));
}

TEST(ChunkedBytesReceiverTest, AnOversizedRunIsDroppedUpToItsLastChunk)
{
    ChunkedBytesReceiver receiver(6);
    EXPECT_FALSE(receiver.append("dev-b", "AQID", false).has_value());
    try {
        receiver.append("dev-b", "BAUGBw==", false);
        FAIL() << "a transfer past the limit was kept";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), ChunkedBytesReceiver::tooLargeText());
    }
    // The rest of that run, its last chunk included, is discarded without another report.
    EXPECT_FALSE(receiver.append("dev-b", "AQID", false).has_value());
    EXPECT_FALSE(receiver.append("dev-b", "AQID", true).has_value());
    // The next run is whole again; another device was never affected.
    const auto next = receiver.append("dev-b", "AQID", true);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 3);
    EXPECT_EQ(receiver.append("dev-c", "AQIDBAUG", true)->size(), 6);
}

TEST(ChunkedBytesReceiverTest, AMalformedChunkDropsItsRun)
{
    const QString malformed[]
        = { "@@@@", "AQ=D", "字符字符", "AQI", "A===", "====", "=AAA", "AQID\n", "AQ==AQID" };
    for (const QString& bad : malformed) {
        SCOPED_TRACE(bad.toStdString());
        ChunkedBytesReceiver receiver;
        receiver.append("dev-b", "AQID", false);
        try {
            receiver.append("dev-b", bad, false);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), ChunkedBytesReceiver::malformedText());
        }
        // The bytes after a gap would make a corrupt file: the run never completes.
        EXPECT_FALSE(receiver.append("dev-b", "BAU=", true).has_value());
        EXPECT_TRUE(receiver.append("dev-b", "BAU=", true).has_value());
    }
}

} // namespace
