/*
 * Pins down how a chunk stream ends: by finishing, failing, being cancelled, or being destroyed
 * while a reader waits. The fixture's tests drive the real client against a local HTTP server; the
 * others drive the fake provider, whose scripts are queued before the call that uses them. Tests
 * that need no pause read with collect(), while those that act during a wait start Reader as a
 * separate coroutine and turn the event loop with waitUntil() and pumpEvents(). On both sides,
 * destroying a stream under a waiting reader gives RequestCancelled, and a failure that came first
 * outlives a later cancel().
 */
#include "ai/ai_request_error.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "stream_collector.h"
#include "support/fake_ai_provider.h"
#include "support/fake_chunk_stream.h"
#include "support/local_ai_server.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

QList<AiMessage> oneUserMessage()
{
    return { AiMessage { QStringLiteral("user"), QStringLiteral("hi"), {} } };
}

// Reads `stream` to its end on a coroutine of its own, the way a chat runner does.
struct Reader {
    // Filled while the stream is still being read, so a test can inspect the pieces so far before
    // `done` is set.
    CollectedStream result;
    bool done = false;

    // The coroutine writes through `this` after suspending, so the Reader must outlive the read;
    // `stream` is borrowed, and a test may destroy it meanwhile.
    QCoro::Task<void> run(AiChunkStream* stream)
    {
        co_await collectInto(stream, &result);
        done = true;
    }
};

class AiChunkStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    std::unique_ptr<GenericOpenAiCompatibleProvider> makeClient()
    {
        return std::make_unique<GenericOpenAiCompatibleProvider>(
            QStringLiteral("sk-stream-key"), server.baseUrl(), QStringLiteral("m"), QStringLiteral("本地"));
    }

    // A service that sends one piece and then goes quiet.
    void enqueueStall()
    {
        server.enqueue(QStringLiteral("/chat/completions"),
            LocalAiResponse::streamed([this](std::shared_ptr<LocalAiStreamWriter> w) {
                // Kept so that the test can later see whether the client let go of the connection;
                // null until the server handles the request.
                writer = w;
                w->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("一"))));
            }));
    }

    LocalAiServer server;
    std::shared_ptr<LocalAiStreamWriter> writer;
};

} // namespace

TEST_F(AiChunkStreamTest, DestroyingAStreamWhileANextWaitsEndsThatWait)
{
    enqueueStall();
    auto client = makeClient();
    std::unique_ptr<AiChunkStream> stream = client->sendMessageStream(oneUserMessage(), {});
    Reader reader;
    QCoro::Task<void> reading = reader.run(stream.get());
    // One collected piece means the reader has gone on to a second next(), which has nothing to
    // return.
    ASSERT_TRUE(waitUntil([&] { return reader.result.chunks.size() == 1; }));
    // Gives a wait that ends wrongly the time to show itself before the check.
    pumpEvents(50ms);
    ASSERT_FALSE(reader.done) << "the service is silent: the reader waits";
    stream.reset();
    ASSERT_TRUE(waitUntil([&] { return reader.done; })) << "the waiting next() must not stay suspended";
    // Destruction ends the wait as a cancellation, so the reader cannot mistake the cut-off answer
    // for a complete one.
    const auto error = reader.result.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::RequestCancelled);
    EXPECT_TRUE(waitUntil([&] { return writer && !writer->isOpen(); })) << "the connection is released";
}

TEST_F(AiChunkStreamTest, CancelBeforeTheFirstNextSendsNothing)
{
    auto client = makeClient();
    std::unique_ptr<AiChunkStream> stream = client->sendMessageStream(oneUserMessage(), {});
    stream->cancel();
    const auto error = collect(*stream).requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::RequestCancelled);
    // A request sent late would arrive during this pause, so the empty list below is not just a
    // matter of checking too soon.
    pumpEvents(50ms);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AiChunkStreamTest, CancelAfterAFailureKeepsTheFailure)
{
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::json(Json::parse(R"({"error":{"message":"Insufficient Balance"}})"), 402));
    auto client = makeClient();
    std::unique_ptr<AiChunkStream> stream = client->sendMessageStream(oneUserMessage(), {});
    const auto first = collect(*stream).requestError();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->statusCode, 402);
    // The stream is already over here; were cancel() to overwrite its ending, the second collect()
    // would report RequestCancelled instead of the 402.
    stream->cancel();
    const auto again = collect(*stream).requestError();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, AiRequestError::Kind::BadResponse);
    EXPECT_EQ(again->statusCode, 402);
}

TEST(FakeAiProviderTest, YieldsScriptedPiecesAndRecordsTheCall)
{
    FakeAiProvider provider;
    AiCitation source { QStringLiteral("标题"), QStringLiteral("https://a.example"), std::nullopt, 0, 1 };
    provider.enqueueStream()
        ->thinking(QStringLiteral("想"))
        .answer(QStringLiteral("答"), 20ms)
        .citations({ source })
        .finish();
    AiRequestOptions options;
    options.thinking = true;
    std::unique_ptr<AiChunkStream> stream = provider.sendMessageStream(oneUserMessage(), options);
    ASSERT_EQ(provider.streams().size(), 1);
    EXPECT_FALSE(provider.streams()[0]->started()) << "nothing goes out before the first next()";
    const CollectedStream result = collect(*stream);
    EXPECT_FALSE(result.error);
    // Comparing the whole vector fixes the order and the type of the pieces as well as their text.
    const std::vector<AiStreamChunk> expected = { ThinkingChunk { QStringLiteral("想") },
        AnswerChunk { QStringLiteral("答") }, CitationsChunk { { source } } };
    EXPECT_EQ(result.chunks, expected);
    ASSERT_EQ(provider.streamCalls().size(), 1);
    EXPECT_TRUE(provider.streamCalls()[0].options.thinking);
    EXPECT_EQ(provider.streamCalls()[0].messages[0].content, QStringLiteral("hi"));
    EXPECT_TRUE(provider.streams()[0]->over());
    EXPECT_EQ(collect(*stream).chunks.size(), 0u) << "an ended stream stays ended";
}

TEST(FakeAiProviderTest, FailsAfterThePiecesBeforeTheFailure)
{
    FakeAiProvider provider;
    provider.enqueueStream()
        ->answer(QStringLiteral("半"))
        .fail(AiRequestError(AiRequestError::Kind::ConnectionError, QStringLiteral("The connection errored"),
            QStringLiteral("HttpException: Connection closed while receiving data")));
    std::unique_ptr<AiChunkStream> stream = provider.sendMessageStream(oneUserMessage(), {});
    const CollectedStream result = collect(*stream);
    EXPECT_EQ(result.answer(), QStringLiteral("半"));
    ASSERT_TRUE(result.requestError());
    EXPECT_EQ(result.requestError()->kind, AiRequestError::Kind::ConnectionError);
    stream->cancel();
    EXPECT_EQ(collect(*stream).requestError()->kind, AiRequestError::Kind::ConnectionError)
        << "cancel keeps the failure that ended the stream";

    // Nothing is queued for this second call, and its stream ends with an error instead of leaving
    // the reader waiting.
    std::unique_ptr<AiChunkStream> unscripted = provider.sendMessageStream(oneUserMessage(), {});
    EXPECT_TRUE(collect(*unscripted).error);
}

TEST(FakeAiProviderTest, AStallWaitsForTheTestOrForCancelOrDestruction)
{
    FakeAiProvider provider;
    // One script per ending, since each sendMessageStream() below uses one up; none calls
    // finish(), so the reader stalls after its first piece.
    for (int i = 0; i < 3; ++i)
        provider.enqueueStream()->answer(QStringLiteral("先"));
    enum class End { MorePushed, Cancelled, Destroyed };
    for (End end : { End::MorePushed, End::Cancelled, End::Destroyed }) {
        std::unique_ptr<AiChunkStream> stream = provider.sendMessageStream(oneUserMessage(), {});
        // The shared feed outlives the stream, which lets the last case ask destroyed() after the
        // reset.
        std::shared_ptr<FakeStreamFeed> feed = provider.streams().back();
        Reader reader;
        QCoro::Task<void> reading = reader.run(stream.get());
        ASSERT_TRUE(waitUntil([&] { return feed->waiting(); }));
        EXPECT_EQ(feed->taken(), 1);
        pumpEvents(20ms);
        EXPECT_FALSE(reader.done);
        switch (end) {
        case End::MorePushed:
            // Pushing to a feed whose reader waits resumes it, so the answer grows from 先 to 先后.
            feed->answer(QStringLiteral("后")).finish();
            break;
        case End::Cancelled:
            stream->cancel();
            break;
        case End::Destroyed:
            stream.reset();
            EXPECT_TRUE(feed->destroyed());
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return reader.done; }));
        if (end == End::MorePushed) {
            EXPECT_FALSE(reader.result.error);
            EXPECT_EQ(reader.result.answer(), QStringLiteral("先后"));
        } else {
            ASSERT_TRUE(reader.result.requestError());
            EXPECT_EQ(reader.result.requestError()->kind, AiRequestError::Kind::RequestCancelled);
            EXPECT_EQ(reader.result.answer(), QStringLiteral("先"));
        }
    }
}

TEST(FakeAiProviderTest, RepliesAndUploadsAreScriptedToo)
{
    FakeAiProvider provider(QStringLiteral("假服务"));
    EXPECT_EQ(provider.displayName(), QStringLiteral("假服务"));
    // Queued outcomes are used in order: the first sendMessage() gets the text, the second the
    // 429.
    provider.enqueueReply(QStringLiteral("{\"memories\":[]}"));
    provider.enqueueReplyError(AiRequestError::badResponse(429, Json("rate limited")));
    EXPECT_EQ(await(provider.sendMessage(oneUserMessage())).content, QStringLiteral("{\"memories\":[]}"));
    EXPECT_EQ(requestErrorOf(provider.sendMessage(oneUserMessage()))->statusCode, 429);
    // Both queued outcomes are spent by now, so the handler answers the third call, echoing its
    // system prompt.
    provider.setReplyHandler(
        [](const FakeAiProvider::Call& call) { return call.options.systemPrompt.value_or(QString()); });
    AiRequestOptions options;
    options.systemPrompt = QStringLiteral("角色");
    EXPECT_EQ(await(provider.sendMessage(oneUserMessage(), options)).content, QStringLiteral("角色"));
    EXPECT_EQ(provider.replyCalls().size(), 3);

    const UploadedFile uploaded = await(provider.uploadFile(QStringLiteral("/tmp/x/报告.pdf")));
    EXPECT_EQ(uploaded.id, QStringLiteral("fake-file-1"));
    EXPECT_EQ(uploaded.name, QStringLiteral("报告.pdf"));
    provider.setUploadHandler([](const QString&) -> UploadedFile { throw std::runtime_error("disk"); });
    EXPECT_THROW(await(provider.uploadFile(QStringLiteral("b.png"))), std::runtime_error);
    // The second upload is recorded even though its handler threw.
    EXPECT_EQ(
        provider.uploads(), (QStringList { QStringLiteral("/tmp/x/报告.pdf"), QStringLiteral("b.png") }));
}
