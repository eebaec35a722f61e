/*
 * Checks how a payload is cut into base64 chunks with pauses between groups, and how the receiver
 * decodes such chunks into a temporary file per device. sendAll runs the sender against callbacks
 * that record chunks and pauses instead of using a network or waiting. appendChunk feeds chunks to
 * a receiver and reads back the finished file. The receiver tests go on to the ways a run can end:
 * completed, removed, too large or malformed. After a dropped run the receiver has to see that
 * run's last chunk before it accepts a new one.
 */
#include "sync/transport/chunked_bytes_receiver.h"
#include "sync/transport/chunked_payload_sender.h"

#include "platform/private_temp_folder.h"
#include "support/qt_helpers.h"
#include "sync/temporary_database_file.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QDir>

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
    // How many chunks had been sent when each pause began, so { 16, 32 } means one pause after the
    // 16th chunk and one after the 32nd.
    std::vector<std::size_t> pausesAfter;
};

// Each chunk travels as "1:" or "0:" (its last flag) and its text.
QByteArray tagged(const QString& chunk, bool last)
{
    // The flag prefix is two characters long, which sendAll relies on when it strips it with
    // mid(2). Base64 is plain ASCII, so Latin-1 loses nothing.
    return (last ? QByteArray("1:") : QByteArray("0:")) + chunk.toLatin1();
}

// The pause callback checks the requested delay and returns at once, so long payloads run without
// real waiting. The record is held by shared pointer because both callbacks write to it.
SendRecord sendAll(const QByteArray& bytes)
{
    auto run = std::make_shared<SendRecord>();
    const ChunkedPayloadSender sender([run](std::chrono::milliseconds delay) -> QCoro::Task<void> {
        EXPECT_EQ(delay, std::chrono::milliseconds(20));
        // Chunks are recorded as they are sent, so the size at this moment is the number already
        // on the wire.
        run->pausesAfter.push_back(run->chunks.size());
        co_return;
    });
    run->returned = await(sender.sendBytes(bytes, tagged, [run](QByteArray message) -> QCoro::Task<void> {
        run->chunks.push_back({ QString::fromLatin1(message.mid(2)), message.startsWith("1:") });
        co_return;
    }));
    return *run;
}

// Sets these files apart from others in the private folder, and receiverFiles() finds them by it.
const QString kPrefix = QStringLiteral("chunk-receiver-test-");

// The bytes of the transfer that `chunk` completes; none while it runs on.
std::optional<QByteArray> appendChunk(
    ChunkedBytesReceiver& receiver, const QString& deviceId, const QString& chunk, bool last)
{
    // The returned pointer owns the file. It is released when this function returns, after the
    // bytes have been read, so a finished transfer leaves nothing behind.
    const std::shared_ptr<TemporaryDatabaseFile> file = receiver.append(deviceId, chunk, last);
    if (!file)
        return std::nullopt;
    return fileBytes(file->path());
}

// The files of this test's transfers in the private temporary folder, with their sizes.
QMap<QString, qint64> receiverFiles()
{
    QMap<QString, qint64> files;
    for (const QFileInfo& info :
        QDir(PrivateTempFolder::path()).entryInfoList({ kPrefix + "*" }, QDir::Files))
        files.insert(info.fileName(), info.size());
    return files;
}

// A repeating but position-dependent pattern: 7, 138, 18 and so on, with a period of 251 bytes. A
// chunk of 24576 bytes is not a multiple of 251, so neighbouring chunks differ (the first starts
// with 7, the second with 137) and swapped or repeated ones would show.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

// Even with nothing to send, one message has to go out, since only a chunk flagged as last lets
// the receiver finish its file.
TEST(ChunkedPayloadSenderTest, AnEmptyPayloadIsOneEmptyLastChunk)
{
    const SendRecord run = sendAll(QByteArray());
    EXPECT_EQ(run.returned, 1);
    ASSERT_EQ(run.chunks.size(), 1u);
    EXPECT_EQ(run.chunks[0].text, "");
    EXPECT_TRUE(run.chunks[0].last);

    ChunkedBytesReceiver receiver(kPrefix);
    const auto whole = appendChunk(receiver, "dev-b", run.chunks[0].text, true);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->isEmpty());
}

// Covers sizes at and just past a chunk and a group of 16. One byte over 24576 makes a second
// chunk of 4 characters, padding included. A pause comes only between groups: 16 chunks have none,
// 17 have one, and 33 have two.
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
        ChunkedBytesReceiver receiver(kPrefix);
        std::optional<QByteArray> whole;
        for (std::size_t i = 0; i < run.chunks.size(); ++i) {
            EXPECT_EQ(run.chunks[i].last, i + 1 == run.chunks.size());
            if (i + 1 < run.chunks.size()) {
                // Only the last chunk may be shorter. Full chunks hold whole groups of four base64
                // characters, so each can be decoded by itself.
                EXPECT_EQ(run.chunks[i].text.size(), ChunkedPayloadSender::kChunkChars);
            }
            whole = appendChunk(receiver, "dev-b", run.chunks[i].text, run.chunks[i].last);
            // The receiver must hand out a file at the last chunk and not before.
            EXPECT_EQ(whole.has_value(), run.chunks[i].last);
        }
        ASSERT_TRUE(whole.has_value());
        EXPECT_TRUE(*whole == bytes);
    }
}

// 17 chunks make one full group and a single chunk after the pause, the smallest case in which
// building during a pause can be seen.
TEST(ChunkedPayloadSenderTest, EachGroupIsBuiltWhileThePauseBeforeItRuns)
{
    // Steps in order: "b<i>" built, "s<i>" sent, "p" a pause started, "w" a pause over.
    auto steps = std::make_shared<QStringList>();
    const ChunkedPayloadSender sender([steps](std::chrono::milliseconds) -> QCoro::Task<void> {
        steps->append("p");
        // A real suspension is needed here: it gives control back to the sender, which can then
        // build the next group before "w" is recorded. A pause that finished at once would leave
        // no gap to observe.
        auto waiting = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(waiting);
        steps->append("w");
    });
    int built = 0;
    int sent = 0;
    const int count = await(sender.sendBytes(
        payload(24576 * 17),
        [&](const QString& chunk, bool last) {
            steps->append(QStringLiteral("b%1").arg(built++));
            return tagged(chunk, last);
        },
        [&](QByteArray) -> QCoro::Task<void> {
            steps->append(QStringLiteral("s%1").arg(sent++));
            co_return;
        }));
    EXPECT_EQ(count, 17);
    QStringList expected;
    // The first group is built completely before any of it is sent, hence b0 to b15 and then s0 to
    // s15, not alternating.
    for (int i = 0; i < 16; ++i)
        expected << QStringLiteral("b%1").arg(i);
    for (int i = 0; i < 16; ++i)
        expected << QStringLiteral("s%1").arg(i);
    // The 17th chunk is built inside the pause and sent only once it is over.
    expected << "p"
             << "b16"
             << "w"
             << "s16";
    EXPECT_EQ(*steps, expected);
}

// The exception from the second send has to come out of sendBytes, and the third chunk must not be
// attempted, so the counter stops at 2.
TEST(ChunkedPayloadSenderTest, AFailingSendEndsTheRun)
{
    const ChunkedPayloadSender sender([](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
    auto sent = std::make_shared<int>(0);
    EXPECT_THROW(await(sender.sendBytes(payload(24576 * 3), tagged,
                     [sent](QByteArray) -> QCoro::Task<void> {
                         if (++*sent == 2)
                             throw std::runtime_error("channel gone");
                         co_return;
                     })),
        std::runtime_error);
    EXPECT_EQ(*sent, 2);
}

// Two transfers are interleaved to show that they are kept apart by device. An empty chunk is
// valid at the start, and as the last one it ends the run without adding bytes.
TEST(ChunkedBytesReceiverTest, EmptyChunksAndSeparateDevicesAndKinds)
{
    ChunkedBytesReceiver receiver(kPrefix);
    EXPECT_FALSE(appendChunk(receiver, "dev-b", "", false).has_value());
    EXPECT_FALSE(appendChunk(receiver, "dev-c", "AAE=", false).has_value());
    EXPECT_FALSE(appendChunk(receiver, "dev-b", "AQID", false).has_value());
    const auto b = appendChunk(receiver, "dev-b", "", true);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, QByteArray("\x01\x02\x03", 3));
    const auto c = appendChunk(receiver, "dev-c", "", true);
    ASSERT_TRUE(c.has_value());
    // The explicit length matters: the first byte is zero, and a plain C string would end there.
    EXPECT_EQ(*c, QByteArray("\x00\x01", 2));
    EXPECT_FALSE(receiver.hasPartial("dev-b"));
}

// Sizes 0 to 69 pass through each remainder of three several times: 0 gives no padding, 1 gives
// "==" and 2 gives "=". Size 0 is the empty text.
TEST(ChunkedBytesReceiverTest, DecodesEveryPaddingShapeAsQtDoes)
{
    for (qsizetype size = 0; size < 70; ++size) {
        const QByteArray bytes = payload(size);
        ChunkedBytesReceiver receiver(kPrefix);
        const auto whole = appendChunk(receiver, "dev-b", QString::fromLatin1(bytes.toBase64()), true);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(*whole, bytes) << size;
    }
}

TEST(ChunkedBytesReceiverTest, RemovingADeviceStartsItsNextTransferEmpty)
{
    ChunkedBytesReceiver receiver(kPrefix);
    appendChunk(receiver, "dev-b", "AQID", false);
    receiver.remove("dev-b");
    const auto whole = appendChunk(receiver, "dev-b", "BAU=", true);
    ASSERT_TRUE(whole.has_value());
    // Only the two bytes of "BAU=". Had the removed part survived, there would be five.
    EXPECT_EQ(*whole, QByteArray("\x04\x05", 2));
}

TEST(ChunkedBytesReceiverTest, AnOversizedRunIsDroppedUpToItsLastChunk)
{
    // The limit of 6 counts decoded bytes, not base64 characters.
    ChunkedBytesReceiver receiver(kPrefix, 6);
    EXPECT_FALSE(appendChunk(receiver, "dev-b", "AQID", false).has_value());
    try {
        // Three bytes are already held and this chunk decodes to four, so the total of 7 passes
        // the limit of 6.
        appendChunk(receiver, "dev-b", "BAUGBw==", false);
        FAIL() << "a transfer past the limit was kept";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), ChunkedBytesReceiver::tooLargeText());
    }
    // The rest of that run, its last chunk included, is discarded without another report.
    EXPECT_FALSE(appendChunk(receiver, "dev-b", "AQID", false).has_value());
    // Returns nothing although it is flagged as last, but it closes the dropped run, so the same
    // text below begins a new one.
    EXPECT_FALSE(appendChunk(receiver, "dev-b", "AQID", true).has_value());
    // The next run is whole again; another device was never affected.
    const auto next = appendChunk(receiver, "dev-b", "AQID", true);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 3);
    // Eight characters decode to exactly 6 bytes: reaching the limit is allowed, only passing it
    // is not.
    EXPECT_EQ(appendChunk(receiver, "dev-c", "AQIDBAUG", true)->size(), 6);
}

TEST(ChunkedBytesReceiverTest, AMalformedChunkDropsItsRun)
{
    // Wrong characters, lengths that are not a multiple of four, and padding in the wrong place,
    // including a padded group followed by more data. QByteArray::fromBase64 skips invalid
    // characters by default, so several of these would pass a lenient decoder unnoticed.
    const QString malformed[]
        = { "@@@@", "AQ=D", "字符字符", "AQI", "A===", "====", "=AAA", "AQID\n", "AQ==AQID" };
    for (const QString& bad : malformed) {
        SCOPED_TRACE(bad.toStdString());
        ChunkedBytesReceiver receiver(kPrefix);
        // Starts the run with a good chunk, so that the bad one has earlier bytes to drop.
        appendChunk(receiver, "dev-b", "AQID", false);
        try {
            appendChunk(receiver, "dev-b", bad, false);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), ChunkedBytesReceiver::malformedText());
        }
        // The bytes after a gap would make a corrupt file: the run never completes.
        EXPECT_FALSE(appendChunk(receiver, "dev-b", "BAU=", true).has_value());
        // The identical call now succeeds, because the one before it carried the last flag and
        // ended the dropped run.
        EXPECT_TRUE(appendChunk(receiver, "dev-b", "BAU=", true).has_value());
    }
}

TEST(ChunkedBytesReceiverTest, ChunksGoToTheirFileAsTheyArriveAndTheFileGoesWithItsRun)
{
    // The later checks compare complete listings, so a file with this prefix left by an earlier
    // test would upset them.
    ASSERT_TRUE(receiverFiles().isEmpty());
    ChunkedBytesReceiver receiver(kPrefix);
    EXPECT_FALSE(receiver.append("dev-b", "AQID", false));
    // The bytes are on disk before the transfer ends, not held until its last chunk.
    EXPECT_EQ(receiverFiles().values(), QList<qint64> { 3 });
    EXPECT_FALSE(receiver.append("dev-b", "BAU=", false));
    // The two bytes of "BAU=" were added to the same file: one entry that grew from 3 to 5.
    EXPECT_EQ(receiverFiles().values(), QList<qint64> { 5 });
    // A transfer cut off (the connection closed) leaves no file behind.
    receiver.remove("dev-b");
    EXPECT_TRUE(receiverFiles().isEmpty());

    // Neither does a dropped run.
    EXPECT_FALSE(receiver.append("dev-b", "AQID", false));
    EXPECT_THROW(receiver.append("dev-b", "@@@@", false), std::runtime_error);
    EXPECT_TRUE(receiverFiles().isEmpty());
    // Ends the run dropped above. Without it the next "AQID" would be discarded as part of that
    // run.
    EXPECT_FALSE(receiver.append("dev-b", "", true));

    // A finished transfer's file lasts as long as its holder, and is private to this user.
    std::shared_ptr<TemporaryDatabaseFile> file = receiver.append("dev-b", "AQID", false);
    EXPECT_FALSE(file);
    file = receiver.append("dev-b", "BAU=", true);
    ASSERT_TRUE(file);
    // Once finished, the transfer is no longer the receiver's, and the file depends on the
    // returned pointer alone.
    EXPECT_FALSE(receiver.hasPartial("dev-b"));
    EXPECT_EQ(fileBytes(file->path()), QByteArray("\x01\x02\x03\x04\x05", 5));
    EXPECT_FALSE(QFileInfo(file->path()).permissions().testAnyFlags(QFile::ReadGroup | QFile::ReadOther));
    // Releasing the last holder deletes the file. If the receiver had kept a pointer too, the file
    // would still be listed below.
    file.reset();
    EXPECT_TRUE(receiverFiles().isEmpty());

    // Clearing everything (the transport going) removes every partial file.
    receiver.append("dev-b", "AQID", false);
    receiver.append("dev-c", "AQID", false);
    EXPECT_EQ(receiverFiles().size(), 2);
    // Unlike remove(), this takes no device: both partial files have to go in one call.
    receiver.clearAll();
    EXPECT_TRUE(receiverFiles().isEmpty());
}

} // namespace
