/*
 * Runs the provider against a local HTTP server and checks both what it sends and how it reads the
 * answers. A test usually queues a response for a path, calls the client, and then compares the
 * collected chunks, the reply or the error, and at times the requests the server recorded. The
 * answer has to be in place before the call, and each request uses up one queued answer. Request
 * bodies are also checked without the server, through the static body builder.
 */
#include "ai/generic_open_ai_compatible_provider.h"
#include "stream_collector.h"
#include "support/local_ai_server.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace generic_open_ai_compatible_provider_test {

namespace {

// GoogleTest builds a new fixture for each test, so the recorded requests and queued answers of
// one test don't reach the next.
class GenericProviderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // listening server.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Reads the server's base URL, so it may be called only once SetUp has started the server. The
    // result is a local of the test body and is therefore destroyed before the server, which
    // belongs to the fixture.
    std::unique_ptr<GenericOpenAiCompatibleProvider> makeClient(
        const QString& model = QStringLiteral("Qwen/Qwen3"),
        GenericOpenAiCompatibleProviderOptions options = {}, AiTimeouts timeouts = {})
    {
        // A trailing "/" on the base URL is dropped.
        return std::make_unique<GenericOpenAiCompatibleProvider>(QStringLiteral("sk-other-key"),
            server.baseUrl() + QStringLiteral("/"), model, QStringLiteral("硅基流动"), std::move(options),
            timeouts);
    }

    LocalAiServer server;
};

// The empty third member means a message without attachments, which is sent with plain string
// content.
QList<AiMessage> oneUserMessage(const QString& text = QStringLiteral("hi"))
{
    return { AiMessage { QStringLiteral("user"), text, {} } };
}

} // namespace

TEST_F(GenericProviderTest, RequestBodyRules)
{
    // Sets every option the table looks at, so the expected bodies show which ones are changed or
    // left out. Temperature 3 comes out as 2.0, maxTokens 8 as "max_tokens":8, and thinking and
    // reasoningEffort leave no trace.
    AiRequestOptions searchAndThinking;
    searchAndThinking.webSearch = true;
    searchAndThinking.thinking = true;
    searchAndThinking.reasoningEffort = QStringLiteral("max");
    searchAndThinking.temperature = 3;
    searchAndThinking.maxTokens = 8;
    // One attachment of each form: a data URL that holds the image itself, and a bare file id.
    // Only the first can be turned into an image_url part.
    const AiMessage withImageAndFile { QStringLiteral("user"), QStringLiteral("看图"),
        { QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("file-123") } };
    const AiMessage withFileOnly { QStringLiteral("user"), QStringLiteral("看文件"),
        { QStringLiteral("file-123") } };
    struct Case {
        const char* name;
        QString model;
        AiRequestOptions options;
        QList<AiMessage> messages;
        const char* expected;
    };
    // The search tool depends on the model name, whatever its case: "Pro/DEEPSEEK-ai/V3" gets
    // deepseek_web_search, while "Qwen/Qwen3" gets no tools member for the same options. With
    // default options the temperature is 1.0 and max_tokens is absent. Once the file id is dropped
    // and no image is left, content goes back from an array of parts to a string.
    const Case cases[] = {
        { "DeepSeek model in capitals with search", QStringLiteral("Pro/DEEPSEEK-ai/V3"), searchAndThinking,
            oneUserMessage(),
            R"({"model":"Pro/DEEPSEEK-ai/V3","messages":[{"role":"user","content":"hi"}],"tools":[{"type":"deepseek_web_search"}],"temperature":2.0,"max_tokens":8})" },
        { "other model with search", QStringLiteral("Qwen/Qwen3"), searchAndThinking, oneUserMessage(),
            R"({"model":"Qwen/Qwen3","messages":[{"role":"user","content":"hi"}],"temperature":2.0,"max_tokens":8})" },
        { "image kept, file id dropped", QStringLiteral("m"), {}, { withImageAndFile },
            R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"看图"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}],"temperature":1.0})" },
        { "only a file id: plain text", QStringLiteral("m"), {}, { withFileOnly },
            R"({"model":"m","messages":[{"role":"user","content":"看文件"}],"temperature":1.0})" },
    };
    // Compares the dumped text, not parsed JSON, so the order of the members and the form 2.0
    // instead of 2 count as well.
    for (const Case& c : cases)
        EXPECT_EQ(jsonDump(GenericOpenAiCompatibleProvider::buildRequestBody(c.model, c.messages, c.options))
                      .toStdString(),
            std::string(c.expected))
            << c.name;
}

TEST_F(GenericProviderTest, StreamIsLenientAboutEventsItCannotRead)
{
    // Puts events that can't be used before, between and after good ones, to show that skipping
    // one doesn't end the stream. The annotations event is well formed but adds no chunk.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events({
            { "data: {\"choices\":[{\"delta\":{\"content\":\"cut\n\n" }, // cut-off JSON: skipped
            { "data: \"just a string\"\r\n\r\n" }, // not an object: skipped
            { "data: {\"choices\":[]}\n\n" }, // empty choices: skipped
            { LocalAiServer::event(LocalAiServer::deltaEvent(QStringLiteral("思"), QStringLiteral("答"))) },
            { "data: {\"choices\":[{\"message\":{\"content\":\"整\"}}]}\n\n" }, // message serves as delta
            { LocalAiServer::event(
                LocalAiServer::annotationsEvent(Json::parse(R"([{"title":"t","url":"u"}])"))) },
            { LocalAiServer::done() },
        }));
    auto client = makeClient();
    AiRequestOptions options;
    options.thinking = true;
    auto stream = client->sendMessageStream(oneUserMessage(), options);
    const CollectedStream result = collect(*stream);
    EXPECT_FALSE(result.error);
    // A delta with both reasoning and content gives two chunks, the thinking one first. The six
    // events before the end mark therefore leave three chunks.
    const std::vector<AiStreamChunk> expected = {
        ThinkingChunk { QStringLiteral("思") },
        AnswerChunk { QStringLiteral("答") },
        AnswerChunk { QStringLiteral("整") },
    };
    EXPECT_EQ(result.chunks, expected);

    const LocalAiRequest& request = server.requests().front();
    EXPECT_EQ(request.path, "/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-other-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The streamed body is the usual one with "stream":true at its end. Thinking was switched on
    // above, yet no member for it is sent.
    EXPECT_EQ(request.body.toStdString(),
        R"({"model":"Qwen/Qwen3","messages":[{"role":"user","content":"hi"}],"temperature":1.0,"stream":true})");
}

TEST_F(GenericProviderTest, StreamEndsOnMembersOfTheWrongType)
{
    // Unlike the skipped events of the previous test, these are valid JSON objects whose members
    // have the wrong type. An empty choices array is passed over, but an object in its place, a
    // number as a choice, a string as delta or an array as reasoning_content ends the stream with
    // a client error.
    const QByteArray events[] = {
        "data: {\"choices\":{}}\n\n",
        "data: {\"choices\":[5]}\n\n",
        "data: {\"choices\":[{\"delta\":\"x\"}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":[]}}]}\n\n",
    };
    auto client = makeClient();
    for (const QByteArray& event : events) {
        // Each stream gets a single event and no end mark, so the error has to come from that
        // event.
        server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::events({ { event } }));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        EXPECT_TRUE(collect(*stream).clientError()) << event.toStdString();
    }
}

TEST_F(GenericProviderTest, ErrorBodiesAreDecodedStrictly)
{
    struct Case {
        QByteArray body;
        QString expected;
    };
    // The byte 0xFF can't occur in UTF-8, so the second body can't be decoded and a fixed message
    // takes its place. The first is valid text and is kept word for word.
    const Case cases[] = {
        { R"({"error":{"message":"Model does not exist"}})",
            QStringLiteral(R"({"error":{"message":"Model does not exist"}})") },
        { "bad \xff byte", QStringLiteral("服务端返回了无法解析的错误体") },
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, 400));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        const auto error = collect(*stream).requestError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode, 400);
        // Json(QString) makes a JSON string, so the body is expected as undecoded text even when
        // it looks like an object.
        EXPECT_EQ(error->body, Json(c.expected));
        EXPECT_TRUE(error->text().contains(QStringLiteral("status code of 400")));
    }
}

TEST_F(GenericProviderTest, NonStreamedRepliesReadLeniently)
{
    struct Case {
        QByteArray body;
        bool fails;
        QString content;
    };
    // Something missing or null reads as an empty answer: an empty body, a null choice, a null
    // message. An empty choices array and content that is a number are errors instead. The line
    // between the two is finer than "bad input fails", so a change to the reader should be checked
    // against each row.
    const Case cases[] = {
        { R"({"choices":[{"message":{"content":"好"}}]})", false, QStringLiteral("好") },
        { "", false, {} },
        { R"({"choices":[null]})", false, {} },
        { R"({"choices":[{"message":null}]})", false, {} },
        { R"({"choices":[]})", true, {} },
        { R"({"choices":[{"message":{"content":1}}]})", true, {} },
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        server.enqueue(
            QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, 200, "application/json"));
        // Only one branch runs for a row, so the one answer queued above is used up and none is
        // left over for the next row.
        if (c.fails)
            EXPECT_THROW(await(client->sendMessage(oneUserMessage())), AiClientError) << c.body.toStdString();
        else
            EXPECT_EQ(await(client->sendMessage(oneUserMessage())).content, c.content)
                << c.body.toStdString();
    }
}

TEST_F(GenericProviderTest, ImageUploadIsLocal)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("Photo.JPG"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three bytes fill exactly one base64 group: FF D8 FF becomes "/9j/" without padding, which is
    // the tail of the id expected below.
    file.write("\xff\xd8\xff");
    // Closing flushes the buffered bytes to disk; the upload opens the file by its path and would
    // otherwise risk reading it empty.
    file.close();
    int asked = 0;
    GenericOpenAiCompatibleProviderOptions options;
    // Would refuse if asked. The upload still succeeds and the counter stays at 0, because turning
    // an image into a data URL sends nothing that needs consent.
    options.authorizationCheck = [&] {
        ++asked;
        return std::optional<QString>(QStringLiteral("refused"));
    };
    auto client = makeClient(QStringLiteral("m"), options);
    const UploadedFile uploaded = await(client->uploadFile(image));
    // The id is the whole image as a data URL, ready to be used as a message attachment. The type
    // is image/jpeg although the extension is in capitals, and the name keeps its original case.
    EXPECT_EQ(uploaded.id, QStringLiteral("data:image/jpeg;base64,/9j/"));
    EXPECT_EQ(uploaded.name, QStringLiteral("Photo.JPG"));
    EXPECT_EQ(uploaded.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(server.requests().isEmpty());

    // This file is never created. The expected kind is UnsupportedOperation, so the type must be
    // refused before a missing file is reported.
    const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
    try {
        await(client->uploadFile(pdf));
        // Reached only if the upload doesn't throw; without it the test would pass silently in
        // that case.
        ADD_FAILURE() << "a PDF must be refused";
    } catch (const AiClientError& error) {
        EXPECT_EQ(error.kind(), AiClientError::Kind::UnsupportedOperation);
        EXPECT_EQ(
            error.text(), QStringLiteral("硅基流动 仅支持图片，不支持文件「") + pdf + QStringLiteral("」"));
    }
    // An accepted type doesn't excuse a missing file: this must fail with an AiClientError and not
    // give an empty data URL.
    EXPECT_THROW(await(client->uploadFile(dir.filePath(QStringLiteral("missing.png")))), AiClientError);
}

TEST_F(GenericProviderTest, ModelListFallsBackAndKeepsChatModels)
{
    // Answers the first request, the one with type=text. The 400 makes the client ask again
    // without the query.
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(R"({"error":"type not supported"})"), 400));
    // Of the six entries only the two "Qwen/Qwen3" ones remain. The embedding and TTS models, the
    // empty id and the bare string "x" are dropped, while the duplicate stays and the order is
    // kept.
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(
            R"({"data":[{"id":"BAAI/bge-m3-embedding"},{"id":"Qwen/Qwen3"},{"id":""},"x",{"id":"FunAudio/TTS-1"},{"id":"Qwen/Qwen3"}]})")));
    auto client = makeClient();
    EXPECT_EQ(await(client->fetchModels()), (QStringList { "Qwen/Qwen3", "Qwen/Qwen3" }));
    // Fatal, because the next lines index the first two requests.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].query, "type=text");
    EXPECT_EQ(server.requests()[1].query, "");

    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(R"({"data":[{"id":"deepseek-ai/DeepSeek-V3"}]})")));
    EXPECT_EQ(await(client->fetchModels()), QStringList { "deepseek-ai/DeepSeek-V3" });
    // The count runs over the whole test: two requests from the fallback above plus one now.
    EXPECT_EQ(server.requests().size(), 3) << "a usable first answer needs no second request";

    // Listening on port 0 lets the system pick a free port. Closing the socket again leaves a port
    // number where a connection should be refused, without relying on a fixed one.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    GenericOpenAiCompatibleProvider offline(QStringLiteral("k"),
        QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("m"), QStringLiteral("x"));
    // An unreachable service gives an empty list here, not an exception.
    EXPECT_TRUE(await(offline.fetchModels()).isEmpty());
}

TEST_F(GenericProviderTest, ConsentRefusalSendsNothing)
{
    std::optional<QString> refusal = QStringLiteral("请先同意向硅基流动发送数据");
    GenericOpenAiCompatibleProviderOptions options;
    // Captures refusal by reference, so the reset() further down changes what this same client is
    // told. The variable is declared before the client and outlives it.
    options.authorizationCheck = [&] { return refusal; };
    auto client = makeClient(QStringLiteral("m"), options);
    // A good answer is in place from the start, so the empty model list below can come only from
    // the refusal and not from a server with nothing to say.
    server.setStanding(
        QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[{"id":"m"}]})")));

    auto stream = client->sendMessageStream(oneUserMessage(), {});
    const auto streamError = collect(*stream).requestError();
    ASSERT_TRUE(streamError);
    // The refusal arrives as a request error with its text unchanged, although no request was
    // made. Streamed and plain sends report it this way, while fetchModels just returns an empty
    // list.
    EXPECT_EQ(streamError->kind, AiRequestError::Kind::Unknown);
    EXPECT_EQ(streamError->message, refusal);
    const auto replyError = requestErrorOf(client->sendMessage(oneUserMessage()));
    ASSERT_TRUE(replyError);
    EXPECT_EQ(replyError->message, refusal);
    EXPECT_TRUE(await(client->fetchModels()).isEmpty());
    // Has to stand before the reset, since the call after it does reach the server.
    EXPECT_TRUE(server.requests().isEmpty());

    refusal.reset(); // consent given later: the same client may send again
    EXPECT_EQ(await(client->fetchModels()), QStringList { "m" });
}

TEST_F(GenericProviderTest, ReceiveTimeoutEndsASilentStream)
{
    // 180 s -> 360 ms
    auto client = makeClient(QStringLiteral("m"), {}, AiTimeouts { .scale = 0.002 });
    // The first event goes out at once and the second 3000 ms later, far beyond the 360 ms limit,
    // so the timeout falls in the gap between them.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events({ { LocalAiServer::event(
                                      LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("先"))) },
            { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("迟"))), 3000 } }));
    auto stream = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream result = collect(*stream);
    // Text received before the timeout is still delivered; the error follows it and doesn't
    // replace it.
    EXPECT_EQ(result.answer(), QStringLiteral("先"));
    const auto error = result.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::ReceiveTimeout);
    EXPECT_TRUE(error->text().contains(QStringLiteral("timeout")));
    // The text may hold no digit at all, so a duration such as 360 can't show up in it.
    EXPECT_FALSE(error->text().contains(QRegularExpression(QStringLiteral("[0-9]"))))
        << error->text().toStdString();
}

TEST_F(GenericProviderTest, AConnectionDroppedMidStreamIsABrokenStream)
{
    // The second step breaks off inside a JSON string, with no blank line to end the event, and
    // then the connection drops. That unfinished event must add nothing: the answer stays at the
    // text of the first one.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events(
            { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("半"))) },
                { "data: {\"choices\":[{\"delta\":{\"content\":\"截", 20 } },
            /*dropAtEnd=*/true));
    auto client = makeClient();
    auto stream = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream result = collect(*stream);
    EXPECT_EQ(result.answer(), QStringLiteral("半"));
    const auto error = result.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::ConnectionError);
    EXPECT_TRUE(error->text().contains(QStringLiteral("Connection closed while receiving data")));
}

TEST_F(GenericProviderTest, ErrorStatusesKeepTheirBodies)
{
    struct Case {
        int status;
        QByteArray body;
    };
    // The 429 body is plain text, not JSON, and has to survive just like the others.
    const Case cases[] = {
        { 401, R"({"error":{"message":"Invalid API key"}})" },
        { 402, R"({"error":{"message":"Insufficient Balance"}})" },
        { 429, "Too Many Requests: rate limit reached" },
        { 500, R"({"error":{"message":"internal error"}})" },
    };
    auto client = makeClient();
    // One client serves all the rows, so a failed request must leave it able to send the next.
    for (const Case& c : cases) {
        server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, c.status));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        const CollectedStream result = collect(*stream);
        EXPECT_TRUE(result.chunks.empty());
        const auto error = result.requestError();
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(error->kind, AiRequestError::Kind::BadResponse);
        EXPECT_EQ(error->statusCode, c.status);
        // Holds for the streamed call, where the body is kept as text. For the plain reply further
        // down only its presence is checked.
        EXPECT_EQ(error->body, Json(QString::fromUtf8(c.body)));
        EXPECT_TRUE(error->text().contains(QStringLiteral("status code of %1").arg(c.status)));

        // Queued a second time because the streamed call has used up the first answer.
        server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, c.status));
        const auto replyError = requestErrorOf(client->sendMessage(oneUserMessage()));
        ASSERT_TRUE(replyError) << c.status;
        EXPECT_EQ(replyError->statusCode, c.status);
        EXPECT_TRUE(replyError->body.has_value());
    }
}

TEST_F(GenericProviderTest, AnErrorBodyThatBreaksOffKeepsItsStatus)
{
    auto client = makeClient();
    // The raw string ends at the first )" so part is {"error":{"message":"over, which is JSON cut
    // off inside a string, 25 bytes long.
    const QByteArray part = R"({"error":{"message":"over)";
    // Announced longer than it is: the body breaks off.
    LocalAiResponse broken = LocalAiResponse::text(part, 503, "application/json");
    // Promises 65 bytes where 25 are sent, which is how the client can tell that the body is
    // incomplete.
    broken.announcedLength = part.size() + 40;
    // Without a length, closing is the body's normal end: the text arrives whole.
    LocalAiResponse closeDelimited
        = LocalAiResponse::streamed([part](std::shared_ptr<LocalAiStreamWriter> writer) {
              writer->write(part);
              writer->finish();
          });
    closeDelimited.status = 503;
    closeDelimited.chunked = false;
    struct Case {
        const char* name;
        LocalAiResponse answer;
        QString body;
    };
    // Both rows send the same bytes and differ only in how the end of the body is marked. The
    // first gives the fixed message, the second the text itself, and both must keep status 503.
    const Case cases[] = {
        { "broken off", broken, QStringLiteral("服务端返回了无法解析的错误体") },
        { "ended by closing", closeDelimited, QString::fromUtf8(part) },
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) { // the truncation arrives with the header at times
            server.enqueue(QStringLiteral("/chat/completions"), c.answer);
            auto stream = client->sendMessageStream(oneUserMessage(), {});
            const auto error = collect(*stream).requestError();
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->statusCode, 503) << c.name;
            EXPECT_EQ(error->body, Json(c.body)) << c.name;
        }
    }

    // A successful reply that breaks off is a broken connection, not a short answer.
    const QByteArray reply = jsonDump(LocalAiServer::completion(QStringLiteral("完整的回答")));
    // Sends half of a valid completion but announces its full size. With status 200 there is no
    // error body to save, so the cut has to surface as a connection error.
    LocalAiResponse cut = LocalAiResponse::text(reply.left(reply.size() / 2), 200, "application/json");
    cut.announcedLength = reply.size();
    server.setStanding(QStringLiteral("/chat/completions"), cut);
    const auto error = requestErrorOf(client->sendMessage(oneUserMessage()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::ConnectionError);
}

TEST_F(GenericProviderTest, MultiLineEventsAndCarriageReturnLineEnds)
{
    // The first event carries an answer only, the second reasoning and an answer, so every framing
    // below must give the same three chunks.
    const QByteArray one = jsonDump(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("一")));
    const QByteArray two = jsonDump(LocalAiServer::deltaEvent(QStringLiteral("想"), QStringLiteral("二")));
    struct Case {
        const char* name;
        QList<LocalAiResponse::Step> steps;
    };
    // Event streams may end a line with LF, CR or CR LF. In the first row two data lines share one
    // event and each is still read as its own JSON object. In the last row the CR ends one write
    // and its LF opens the next, 20 ms later; together they are a single line end and not a blank
    // line.
    const Case cases[] = {
        { "two data lines in one event", { { "data: " + one + "\ndata: " + two + "\n\n" } } },
        { "carriage returns only", { { "data: " + one + "\r\rdata: " + two + "\r\r" } } },
        { "carriage return split from its line feed",
            { { "data: " + one + "\r" }, { "\ndata: " + two + "\r\n\r\n", 20 } } },
    };
    auto client = makeClient();
    const std::vector<AiStreamChunk> expected = { AnswerChunk { QStringLiteral("一") },
        ThinkingChunk { QStringLiteral("想") }, AnswerChunk { QStringLiteral("二") } };
    for (const Case& c : cases) {
        // Runs every row with chunked transfer and again with a body ended by closing the
        // connection, since line handling must not depend on how the bytes are framed.
        for (bool chunked : { true, false }) {
            LocalAiResponse response = LocalAiResponse::events(c.steps);
            response.chunked = chunked;
            server.enqueue(QStringLiteral("/chat/completions"), response);
            auto stream = client->sendMessageStream(oneUserMessage(), {});
            const CollectedStream result = collect(*stream);
            EXPECT_FALSE(result.error) << c.name;
            EXPECT_EQ(result.chunks, expected) << c.name << (chunked ? " (chunked)" : " (close-delimited)");
        }
    }
}

TEST_F(GenericProviderTest, ImagesWithNulBytesSurviveTheDataUrl)
{
    // Makes 564 bytes in all: the 8-byte PNG signature, 300 zero bytes and then each byte value
    // once. Code that treats the data as a C string would stop at the first zero.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(QByteArray(300, '\0'));
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pic.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    auto client = makeClient();
    const UploadedFile uploaded = await(client->uploadFile(path));
    const QString prefix = QStringLiteral("data:image/png;base64,");
    ASSERT_TRUE(uploaded.id.startsWith(prefix));
    // Cuts off the prefix and decodes the rest, so a lost or altered byte shows up wherever it
    // sits, and so does a wrong length.
    EXPECT_TRUE(QByteArray::fromBase64(uploaded.id.mid(prefix.size()).toLatin1()) == bytes);
}

} // namespace generic_open_ai_compatible_provider_test
