/*
 * Runs DeepSeekProvider over HTTP against a LocalAiServer on this machine and checks both sides of
 * the exchange: the requests the server recorded and the values or errors the provider made of the
 * replies. A test queues a reply under a path, builds a client through makeClient, then finishes
 * the call with await, collect or requestErrorOf. A reply has to be queued before the call that
 * uses it, and replies under one path are used in the order they were queued. The body builder,
 * the receive timeout and some connection texts are tested as plain static functions, with no
 * request sent.
 */
#include "ai/deepseek_provider.h"
#include "stream_collector.h"
#include "support/local_ai_server.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using Step = LocalAiResponse::Step;

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace deepseek_provider_test {

namespace {

// GoogleTest builds a new fixture for each test, so recorded requests and leftover replies of one
// test cannot reach the next.
class DeepSeekProviderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Builds a client bound to the local server. `setup` can change other options, but not the
    // base URL, which is written after it has run. The key is fixed, and tests look for it in the
    // Authorization header.
    std::unique_ptr<DeepSeekProvider> makeClient(
        std::function<void(DeepSeekProviderOptions&)> setup = {}, AiTimeouts timeouts = {})
    {
        DeepSeekProviderOptions options;
        // Calling an empty std::function throws std::bad_function_call, and empty is the default
        // here.
        if (setup)
            setup(options);
        // Kept after `setup`, so that no test can point the client away from the local server by
        // accident.
        options.baseUrl = server.baseUrl();
        return std::make_unique<DeepSeekProvider>(
            QStringLiteral("sk-secret-key"), std::move(options), timeouts);
    }

    // Clients are locals of the test bodies, so they are destroyed before this member and the
    // server outlives them.
    LocalAiServer server;
};

// One message with the user role and no attachments. The default text is not ASCII, so requests
// built from it also exercise UTF-8.
QList<AiMessage> oneUserMessage(const QString& text = QStringLiteral("你好"))
{
    return { AiMessage { QStringLiteral("user"), text, {} } };
}

} // namespace

TEST_F(DeepSeekProviderTest, StreamSendsTheFullRequestAndYieldsEveryKindInOrder)
{
    // Title and URL are padded with spaces on purpose: the citation expected below has them
    // trimmed, while the indexes come from beside `url_citation`, not from inside it.
    Json annotations = Json::parse(
        R"([{"url_citation":{"title":" 标题 ","url":" https://a.example/x ","snippet":"摘录"},"start_index":0,"end_index":2}])");
    // The first step holds only an event name and a keep-alive comment, so it yields no chunk. The
    // done event stands in the middle to show that reading goes on after it: the answer piece
    // behind it is still expected. The annotations come twice but must give a single citations
    // chunk.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events({
            { "event: message\n: keep-alive\n\n" },
            { LocalAiServer::event(LocalAiServer::deltaEvent(QStringLiteral("想"), std::nullopt)) },
            { LocalAiServer::event(LocalAiServer::deltaEvent(QStringLiteral("一想"), QStringLiteral("答"))) },
            { LocalAiServer::event(Json::parse(R"({"id":"x"})")) }, // no choices: nothing
            { LocalAiServer::event(LocalAiServer::annotationsEvent(annotations)) }, { LocalAiServer::done() },
            { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("案"))) },
            { LocalAiServer::event(
                LocalAiServer::annotationsEvent(annotations)) }, // only one citations piece
        }));
    auto client = makeClient([](DeepSeekProviderOptions& o) { o.model = QStringLiteral("deepseek-pro"); });
    AiRequestOptions options;
    options.thinking = true;
    // Upper case on purpose; the body below must carry "max".
    options.reasoningEffort = QStringLiteral("MAX");
    options.webSearch = true;
    options.systemPrompt = QStringLiteral("你是猫");
    options.maxTokens = 100;
    QList<AiMessage> messages = oneUserMessage();
    messages[0].attachments = { QStringLiteral("file-1"), QStringLiteral("file-2") };

    // Only creates the stream. The request goes out once collect starts reading, so the check for
    // an empty request list has to stand between the two.
    std::unique_ptr<AiChunkStream> stream = client->sendMessageStream(messages, options);
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is sent before the stream is read";
    const CollectedStream result = collect(*stream);
    // The error may be of another type than AiRequestError, in which case requestError() is empty;
    // the Unknown fallback keeps the failure message printable.
    ASSERT_FALSE(result.error)
        << result.requestError().value_or(AiRequestError(AiRequestError::Kind::Unknown)).text().toStdString();

    // Fatal, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(server.requests().size(), 1);
    const LocalAiRequest& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-secret-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Compared as text, so the order of the keys counts too. The role prompt appears twice, once
    // plain and once under a heading that gives it priority, both ahead of the user's message.
    // Attachments turn `content` from a string into a list of parts, and with thinking on there is
    // a `reasoning_effort` but no `temperature`.
    EXPECT_EQ(request.body.toStdString(),
        R"({"model":"deepseek-pro","messages":[{"role":"system","content":"你是猫"},)"
        R"({"role":"system","content":"【角色设定·最高优先级】\n以下设定必须遵守，优先级高于历史对话中任何与之矛盾的自我描述：\n你是猫"},)"
        R"({"role":"user","content":[{"type":"text","text":"你好"},{"type":"file","file_id":"file-1"},{"type":"file","file_id":"file-2"}]}],)"
        R"("thinking":{"type":"enabled"},"reasoning_effort":"max","tools":[{"type":"deepseek_web_search"}],"max_tokens":100,"stream":true})");

    AiCitation citation { QStringLiteral("标题"), QStringLiteral("https://a.example/x"),
        QStringLiteral("摘录"), 0, 2 };
    // Neighbouring thinking pieces are not merged, and an event that carries both thinking and
    // answer gives the thinking first: "一想" before "答".
    const std::vector<AiStreamChunk> expected = {
        ThinkingChunk { QStringLiteral("想") },
        ThinkingChunk { QStringLiteral("一想") },
        AnswerChunk { QStringLiteral("答") },
        CitationsChunk { { citation } },
        AnswerChunk { QStringLiteral("案") },
    };
    EXPECT_EQ(result.chunks, expected);
}

// Calls the static builder directly, so no request is sent and the expected bodies have no
// `stream` key. With thinking off the body carries a temperature held between 0 and 2; with
// thinking on it carries an effort in its place.
TEST_F(DeepSeekProviderTest, RequestBodyRules)
{
    struct Case {
        const char* name;
        AiRequestOptions options;
        QList<AiMessage> messages;
        const char* expected;
    };
    // Turns a few assignments into an expression, so that a table row names just the options that
    // differ from the defaults.
    auto opts = [](auto setup) {
        AiRequestOptions o;
        setup(o);
        return o;
    };
    // The role prompt " p " keeps its spaces and, with no messages to go before, appears once
    // instead of twice. An attachment forces the list form of `content`, and its text part stays
    // even when the text is empty.
    const Case cases[] = {
        { "defaults", {}, oneUserMessage(QStringLiteral("hi")),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"thinking":{"type":"disabled"},"temperature":1.0})" },
        { "temperature above range", opts([](AiRequestOptions& o) { o.temperature = 2.7; }),
            oneUserMessage(QStringLiteral("hi")),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"thinking":{"type":"disabled"},"temperature":2.0})" },
        { "temperature below range, zero limit", opts([](AiRequestOptions& o) {
             // -1 is raised to 0.0, as 2.7 is lowered to 2.0 in the row above. A limit of 0 counts
             // as no limit, so `max_tokens` is left out.
             o.temperature = -1;
             o.maxTokens = 0;
         }),
            oneUserMessage(QStringLiteral("hi")),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"thinking":{"type":"disabled"},"temperature":0.0})" },
        { "unknown effort", opts([](AiRequestOptions& o) {
             // The effort is written only when thinking is on. "medium" is not passed through but
             // becomes "high", whereas "max" is kept in the stream test above.
             o.thinking = true;
             o.reasoningEffort = QStringLiteral("medium");
         }),
            oneUserMessage(QStringLiteral("hi")),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"thinking":{"type":"enabled"},"reasoning_effort":"high"})" },
        { "empty role prompt adds nothing", opts([](AiRequestOptions& o) { o.systemPrompt = QString(); }),
            oneUserMessage(QStringLiteral("hi")),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"thinking":{"type":"disabled"},"temperature":1.0})" },
        { "role prompt without messages",
            opts([](AiRequestOptions& o) { o.systemPrompt = QStringLiteral(" p "); }), {},
            R"({"model":"m","messages":[{"role":"system","content":" p "}],"thinking":{"type":"disabled"},"temperature":1.0})" },
        { "empty text with an attachment", {},
            { AiMessage { QStringLiteral("user"), QString(), { QStringLiteral("f") } } },
            R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":""},{"type":"file","file_id":"f"}]}],"thinking":{"type":"disabled"},"temperature":1.0})" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonDump(DeepSeekProvider::buildRequestBody(QStringLiteral("m"), c.messages, c.options))
                      .toStdString(),
            std::string(c.expected))
            << c.name;
}

// Probes both sides of each step. The upper bounds are inclusive: a length of 200000 still gets
// 120 s, and one more gives 300 s.
TEST_F(DeepSeekProviderTest, ReceiveTimeoutGrowsWithTheBody)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(DeepSeekProvider::receiveTimeoutForBodyLength(200000), 120s);
    EXPECT_EQ(DeepSeekProvider::receiveTimeoutForBodyLength(200001), 300s);
    EXPECT_EQ(DeepSeekProvider::receiveTimeoutForBodyLength(800000), 300s);
    EXPECT_EQ(DeepSeekProvider::receiveTimeoutForBodyLength(800001), 600s);
}

// A streamed call reports an error status through the stream, with no chunks before it. The body
// is kept as a string even when it is labelled JSON, unlike in the non-streamed call tested next.
TEST_F(DeepSeekProviderTest, ErrorStatusesEndTheStreamWithTheirBodyAndStatusText)
{
    struct Case {
        int status;
        QByteArray body;
        QByteArray contentType;
        QString expectedBody;
    };
    // The empty body of the 500 must arrive as an empty string, not as a missing body. In the 503
    // row the byte 0xFF is not valid UTF-8 and has to become U+FFFD instead of making the decoding
    // fail.
    const Case cases[] = {
        { 400, R"({"error":{"message":"Invalid model"}})", "application/json",
            R"({"error":{"message":"Invalid model"}})" },
        { 401, R"({"error":{"message":"Authentication Fails"}})", "application/json",
            R"({"error":{"message":"Authentication Fails"}})" },
        { 402, "Insufficient Balance", "text/plain", "Insufficient Balance" },
        { 429, "rate limited", "text/plain", "rate limited" },
        { 500, "", "text/plain", "" },
        { 503, "bad \xff byte", "text/plain", QStringLiteral("bad \uFFFD byte") },
    };
    // One client serves the whole table, so each row also shows that the failure before it left
    // the client usable.
    auto client = makeClient();
    for (const Case& c : cases) {
        server.enqueue(
            QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, c.status, c.contentType));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        const CollectedStream result = collect(*stream);
        EXPECT_TRUE(result.chunks.empty());
        const auto error = result.requestError();
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(error->kind, AiRequestError::Kind::BadResponse);
        EXPECT_EQ(error->statusCode, c.status);
        // Tests the optional before looking inside it, and is fatal because the next line reads
        // the body as a string.
        ASSERT_TRUE(error->body && error->body->is_string());
        EXPECT_EQ(error->body->get<QString>(), c.expectedBody);
        const QString text = error->text();
        EXPECT_TRUE(text.contains(QStringLiteral("status code of %1").arg(c.status))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1")));
        EXPECT_FALSE(text.contains(QStringLiteral("sk-secret-key")));
    }
}

// Covers sendMessage, whose result is one finished message. The default options give the model
// "deepseek-flash" and a body without `stream`.
TEST_F(DeepSeekProviderTest, NonStreamedCallUsesDefaultsAndDecodesErrorBodies)
{
    auto client = makeClient();
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("答案"))));
    EXPECT_EQ(
        await(client->sendMessage(oneUserMessage(QStringLiteral("q")))).content, QStringLiteral("答案"));
    EXPECT_EQ(server.requests().back().body.toStdString(),
        R"({"model":"deepseek-flash","messages":[{"role":"user","content":"q"}],"thinking":{"type":"disabled"},"temperature":1.0})");

    // Here the JSON error body is decoded into an object, so the message inside can be reached by
    // key.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::json(Json::parse(R"({"error":{"message":"bad"}})"), 400));
    auto error = requestErrorOf(client->sendMessage(oneUserMessage()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode, 400);
    ASSERT_TRUE(error->body && error->body->is_object());
    EXPECT_EQ((*error->body)["error"]["message"], "bad");

    struct Case {
        QByteArray body;
        bool fails;
        QString content;
    };
    // These replies have status 200, so a failure comes from reading the body. An empty body, an
    // empty `choices` and a `choices` that is no list are errors; a missing `choices` or a null
    // content is accepted and gives empty text.
    const Case replies[] = {
        { "", true, {} },
        { R"({"choices":[]})", true, {} },
        { R"({"choices":"x"})", true, {} },
        { R"({"id":"no choices"})", false, {} },
        { R"({"choices":[{"message":{"content":null}}]})", false, {} },
    };
    for (const Case& c : replies) {
        // Queued once per row and used up by the single call in either branch, which keeps replies
        // and rows in step.
        server.enqueue(
            QStringLiteral("/chat/completions"), LocalAiResponse::text(c.body, 200, "application/json"));
        if (c.fails) {
            EXPECT_THROW(await(client->sendMessage(oneUserMessage())), AiClientError) << c.body.toStdString();
        } else {
            EXPECT_EQ(await(client->sendMessage(oneUserMessage())).content, c.content);
        }
    }
}

// Puts a broken event between two good ones. What came before it stays delivered, the stream ends
// with a client error, and the piece after it is never read into the answer.
TEST_F(DeepSeekProviderTest, StrictAboutBrokenEvents)
{
    struct Case {
        const char* name;
        QByteArray badEvent;
    };
    // An empty `choices` list is an error here, although an event with no `choices` key at all is
    // passed over silently, as the first stream test shows.
    const Case cases[] = {
        { "cut-off JSON", "data: {\"choices\":[{\"delta\":\n\n" },
        { "not an object", "data: [1,2]\n\n" },
        { "empty choices", "data: {\"choices\":[]}\n\n" },
        { "content of the wrong type", "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n" },
        { "annotations of the wrong type",
            "data: {\"choices\":[{\"delta\":{},\"message\":{\"annotations\":\"x\"}}]}\n\n" },
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        server.enqueue(QStringLiteral("/chat/completions"),
            LocalAiResponse::events({
                { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("前"))) },
                { c.badEvent },
                { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("后"))) },
            }));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        const CollectedStream result = collect(*stream);
        EXPECT_EQ(result.answer(), QStringLiteral("前")) << c.name;
        EXPECT_TRUE(result.clientError()) << c.name;
    }
}

// Two replies are queued up front and read by two streams in that order: the first is whole but
// cut inside a character, the second breaks off for good.
TEST_F(DeepSeekProviderTest, SplitCharacterAndDroppedConnection)
{
    const QByteArray event
        = LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("你好")));
    // "你" is the three bytes E4 BD A0, so the first piece ends with E4 and the second starts with
    // BD A0. Decoding each piece by itself would spoil the character. This relies on the event
    // holding raw UTF-8: with escaped text indexOf would give -1 and `cut` would be 0.
    const qsizetype cut = event.indexOf("\xe4\xbd\xa0") + 1; // inside the first character
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events({ { event.left(cut) }, { event.mid(cut), 30 } }));
    // The last piece stops inside a JSON string and the connection is then dropped. The unfinished
    // event must neither reach the answer nor be reported as bad JSON; the expected error is the
    // lost connection.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::events(
            { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("半"))) },
                { "data: {\"choices\":[{\"delta\":{\"content\":\"截", 20 } },
            /*dropAtEnd=*/true));
    auto client = makeClient();

    auto whole = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream first = collect(*whole);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.answer(), QStringLiteral("你好"));

    auto dropped = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream second = collect(*dropped);
    EXPECT_EQ(second.answer(), QStringLiteral("半"));
    const auto error = second.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::ConnectionError);
    EXPECT_TRUE(error->text().contains(QStringLiteral("Connection closed while receiving data")))
        << error->text().toStdString();
}

// Three cases: silence before the headers of a stream, the same for the balance call, and a slow
// but steady stream that must not time out.
TEST_F(DeepSeekProviderTest, ReceiveTimeoutIsAboutSilenceNotLength)
{
    // 120 s scaled down to 300 ms.
    auto client = makeClient({}, AiTimeouts { .scale = 0.0025 });
    LocalAiResponse silent = LocalAiResponse::events(
        { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("x"))) } });
    // Ten times the scaled limit of 300 ms, so the timeout strikes while the client is still
    // waiting for the headers.
    silent.headerDelayMs = 3000;
    server.enqueue(QStringLiteral("/chat/completions"), silent);
    auto stream = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream timedOut = collect(*stream);
    const auto error = timedOut.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::ReceiveTimeout);
    EXPECT_TRUE(error->text().contains(QStringLiteral("timeout")));

    // The balance's own 15 s limit, scaled likewise to under 40 ms.
    LocalAiResponse slowBalance = LocalAiResponse::json(Json::parse(R"({"is_available":true})"));
    // The scaled limit is 15 s × 0.0025 = 37.5 ms, far below this delay.
    slowBalance.headerDelayMs = 2000;
    server.enqueue(QStringLiteral("/user/balance"), slowBalance);
    const auto balanceError = requestErrorOf(client->fetchBalance());
    ASSERT_TRUE(balanceError);
    EXPECT_EQ(balanceError->kind, AiRequestError::Kind::ReceiveTimeout);

    // Pieces keep arriving well within the limit, for longer than the limit in total.
    QList<Step> steps;
    // Eight pieces 60 ms apart take about 480 ms, which is over the 300 ms limit, while each gap
    // stays well under it. A limit on the total time would fail here.
    for (int i = 0; i < 8; ++i)
        steps.append(
            { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("a"))), 60 });
    server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::events(steps));
    auto slow = client->sendMessageStream(oneUserMessage(), {});
    const CollectedStream result = collect(*slow);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.answer(), QStringLiteral("aaaaaaaa"));
}

TEST_F(DeepSeekProviderTest, CancelClosesTheConnectionAtOnce)
{
    // Filled in by the reply handler and kept after it returns, so the test can watch the server's
    // end of the connection. It is null until the request arrives.
    std::shared_ptr<LocalAiStreamWriter> writer;
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
            writer = w;
            w->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("一"))));
            // ...and then the service goes quiet.
        }));
    auto client = makeClient();
    auto stream = client->sendMessageStream(oneUserMessage(), {});
    // Fires while collect is waiting, which needs collect to keep the event loop running. The 100
    // ms leave time for the first piece to arrive, so that the answer is "一" and not empty.
    QTimer::singleShot(100, [&] { stream->cancel(); });
    const CollectedStream result = collect(*stream);
    EXPECT_EQ(result.answer(), QStringLiteral("一"));
    const auto error = result.requestError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::RequestCancelled);
    // The server may notice the closed socket a little after the client cancels, hence the
    // polling. The null test comes first because the handler might not have run.
    EXPECT_TRUE(waitUntil([&] { return writer && !writer->isOpen(); }));
    EXPECT_GE(server.closedConnections(), 1);
}

// The check runs for each request and not once when the client is built, so a change of consent
// takes effect on an existing client.
TEST_F(DeepSeekProviderTest, ConsentIsAskedBeforeEveryRequest)
{
    // Empty means allowed; a text means refused, with that text as the reason. The check captures
    // the variable by reference, so assigning to it later changes the next answer.
    std::optional<QString> refusal;
    auto client
        = makeClient([&](DeepSeekProviderOptions& o) { o.authorizationCheck = [&] { return refusal; }; });
    server.setStanding(QStringLiteral("/chat/completions"),
        LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("ok"))));
    EXPECT_EQ(await(client->sendMessage(oneUserMessage())).content, QStringLiteral("ok"));

    refusal = QStringLiteral("请先同意向 DeepSeek 发送数据");
    // Taken after the allowed call, so an unchanged count at the end proves that none of the three
    // refused calls reached the server.
    const int before = server.requests().size();
    auto error = requestErrorOf(client->sendMessage(oneUserMessage()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::Unknown);
    EXPECT_EQ(error->message, refusal);
    auto stream = client->sendMessageStream(oneUserMessage(), {});
    // The fallback is built without a message, so a stream that ended with no request error would
    // fail this comparison too.
    EXPECT_EQ(
        collect(*stream).requestError().value_or(AiRequestError(AiRequestError::Kind::BadResponse)).message,
        refusal);
    EXPECT_TRUE(requestErrorOf(client->fetchBalance()));
    EXPECT_EQ(server.requests().size(), before);
}

// Uploads real files from a temporary directory, then covers a reply without an id and a file that
// does not exist.
TEST_F(DeepSeekProviderTest, UploadsChooseThePurposeAndSendAMultipartForm)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        const char* purpose;
    };
    // The purpose depends on the extension, whatever its case: "report.PDF" gives
    // text_recognition, and the other names here give user_data.
    const Case cases[] = {
        { QStringLiteral("photo.JPG"), "user_data" },
        { QStringLiteral("report.PDF"), "text_recognition" },
        { QStringLiteral("notes.txt"), "user_data" },
        { QStringLiteral("archive.tar.gz"), "user_data" },
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes\0of " + c.name.toUtf8());
        // Closing flushes Qt's write buffer; uploadFile gets only the path and might otherwise
        // find a file that is still empty.
        file.close();
        server.enqueue(QStringLiteral("/files"),
            LocalAiResponse::json(Json::parse(R"({"id":"file-9","mime_type":"image/jpeg"})")));
        const UploadedFile uploaded = await(client->uploadFile(path));
        // The id and the MIME type come from the reply: even the PDF is reported as image/jpeg,
        // because the server said so. The name comes from the local path, as the reply has none.
        EXPECT_EQ(uploaded.id, QStringLiteral("file-9"));
        EXPECT_EQ(uploaded.name, c.name);
        EXPECT_EQ(uploaded.mimeType, QStringLiteral("image/jpeg"));

        const LocalAiRequest& request = server.requests().back();
        EXPECT_EQ(request.path, "/files");
        // Only the start is compared, since the boundary that follows is chosen by the sender.
        EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data; boundary="))
            << request.header("content-type").toStdString();
        EXPECT_EQ(request.header("authorization"), "Bearer sk-secret-key");
        const auto fields = request.multipartFields();
        ASSERT_EQ(fields.size(), 2);
        EXPECT_EQ(fields[0].name, "purpose");
        EXPECT_EQ(fields[0].body, c.purpose) << c.name.toStdString();
        EXPECT_EQ(fields[1].name, "file");
        EXPECT_EQ(fields[1].fileName, c.name.toUtf8());
        // The part's type stays the same for each of the extensions in the table.
        EXPECT_EQ(fields[1].contentType, "application/octet-stream");
        EXPECT_EQ(fields[1].body, "bytes\0of " + c.name.toUtf8());
    }

    // The loop left "notes.txt" in the directory, so the failure comes from the missing `id` in
    // the reply and not from the file.
    server.enqueue(QStringLiteral("/files"), LocalAiResponse::json(Json::parse(R"({"object":"file"})")));
    EXPECT_THROW(await(client->uploadFile(dir.filePath(QStringLiteral("notes.txt")))), AiClientError);

    // The unchanged count shows that a missing file is noticed before anything is sent. A try
    // block is used instead of EXPECT_THROW because the error's kind and text are checked as well.
    const int before = server.requests().size();
    try {
        await(client->uploadFile(dir.filePath(QStringLiteral("missing.png"))));
        ADD_FAILURE() << "a missing file must fail";
    } catch (const AiClientError& error) {
        EXPECT_EQ(error.kind(), AiClientError::Kind::FileSystem);
        EXPECT_TRUE(error.text().contains(QStringLiteral("Upload target not found")));
        EXPECT_TRUE(error.text().contains(QStringLiteral("missing.png")));
    }
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(DeepSeekProviderTest, ModelListKeepsDuplicatesAndDropsBlankIds)
{
    // Traced entry by entry: the first id is kept, the blank one is dropped, " deepseek-pro " is
    // trimmed, the bare "x" is skipped as it is no object, and the repeated id is kept in its
    // place.
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(
            R"({"data":[{"id":"deepseek-flash"},{"id":"  "},{"id":" deepseek-pro "},"x",{"id":"deepseek-flash"}]})")));
    auto client = makeClient();
    EXPECT_EQ(
        await(client->fetchModels()), (QStringList { "deepseek-flash", "deepseek-pro", "deepseek-flash" }));
    EXPECT_EQ(server.requests().back().method, "GET");

    // An empty body counts as an empty list, but a `data` that is an object is an error, and a
    // status of 500 is a request error.
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::text("", 200, "application/json"));
    EXPECT_TRUE(await(client->fetchModels()).isEmpty());
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":{}})")));
    EXPECT_THROW(await(client->fetchModels()), AiClientError);
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"error":{}})"), 500));
    EXPECT_TRUE(requestErrorOf(client->fetchModels()));
}

TEST_F(DeepSeekProviderTest, BalanceChoosesCnyAndShowsTwoDecimals)
{
    struct Case {
        const char* reply;
        double amount;
        const char* currency;
        bool available;
        const char* display;
    };
    // CNY wins even when listed second; without it the first entry is taken. "cny" also gets the ¥
    // sign but is returned as sent. The total may be text or a number, and "abc" counts as 0. A
    // missing currency is read as CNY, a missing `is_available` as false. Rounding affects only
    // the display: 7.456 shows as ¥7.46 while the amount stays 7.456.
    const Case cases[] = {
        { R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.00"},{"currency":"CNY","total_balance":"12.5"}]})",
            12.5, "CNY", true, "¥12.50" },
        { R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3"},{"currency":"EUR","total_balance":"4"}]})",
            3, "USD", true, "$3.00" },
        { R"({"balance_infos":[{"currency":"cny","total_balance":"7.456"}]})", 7.456, "cny", false, "¥7.46" },
        { R"({"is_available":false,"balance_infos":[{"currency":"CNY","total_balance":"abc"}]})", 0, "CNY",
            false, "¥0.00" },
        { R"({"is_available":true,"balance_infos":[]})", 0, "CNY", true, "¥0.00" },
        { R"({"balance_infos":[{"total_balance":2}]})", 2, "CNY", false, "¥2.00" },
        { "", 0, "CNY", false, "¥0.00" },
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        server.enqueue(
            QStringLiteral("/user/balance"), LocalAiResponse::text(c.reply, 200, "application/json"));
        const AccountBalance balance = await(client->fetchBalance());
        EXPECT_DOUBLE_EQ(balance.amount, c.amount) << c.reply;
        EXPECT_EQ(balance.currency, QString::fromUtf8(c.currency)) << c.reply;
        EXPECT_EQ(balance.isAvailable, c.available) << c.reply;
        EXPECT_EQ(balance.display(), QString::fromUtf8(c.display)) << c.reply;
    }
    EXPECT_EQ(server.requests().back().path, "/user/balance");
    // A missing `is_available` is tolerated, but one of the wrong type is an error.
    server.enqueue(
        QStringLiteral("/user/balance"), LocalAiResponse::json(Json::parse(R"({"is_available":"yes"})")));
    EXPECT_THROW(await(client->fetchBalance()), AiClientError);
}

// testConnection asks for the model list and turns the outcome into a text for the user; nullopt
// means success. HTTP errors come back as text and are not thrown.
TEST_F(DeepSeekProviderTest, ConnectionTestTexts)
{
    auto client = makeClient();
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[]})")));
    EXPECT_EQ(await(client->testConnection()), std::nullopt);
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"error":{}})"), 401));
    EXPECT_EQ(
        await(client->testConnection()), QStringLiteral("网络正常，但 API Key 无效或无权限（HTTP 401）"));
    server.enqueue(QStringLiteral("/models"), LocalAiResponse::text("oops", 500));
    EXPECT_EQ(await(client->testConnection()), QStringLiteral("DeepSeek 返回 HTTP 500"));

    // Nobody listens on this port any more.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. The number must be read before close(), because
    // serverPort() returns 0 once the socket no longer listens.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    DeepSeekProviderOptions offlineOptions;
    offlineOptions.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Built directly, because makeClient would replace the base URL with that of the running
    // server.
    DeepSeekProvider offline(QStringLiteral("k"), offlineOptions);
    const std::optional<QString> text = await(offline.testConnection());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith(QStringLiteral("无法连接 DeepSeek："))) << text->toStdString();
    EXPECT_FALSE(text->contains(QString::number(port)));

    // Made by hand, so the DNS text can be tested without a real failed lookup, whose outcome
    // would depend on the network.
    const AiRequestError lookup(AiRequestError::Kind::ConnectionError,
        QStringLiteral("The connection errored: Failed host lookup"),
        QStringLiteral("SocketException: Failed host lookup"));
    EXPECT_EQ(DeepSeekProvider::connectionTestText(std::make_exception_ptr(lookup)),
        QStringLiteral("手机无法解析 ") + DeepSeekProvider::officialHost()
            + QStringLiteral("（DNS 失败）。请检查网络，或换 Wi-Fi / 流量。"));
    // An exception that is no client error still gives a text, made of a general prefix and its
    // what().
    EXPECT_EQ(DeepSeekProvider::connectionTestText(std::make_exception_ptr(std::runtime_error("boom"))),
        QStringLiteral("连接测试失败：boom"));
}

// Sends content that text handling would damage and compares it byte by byte with what the server
// received.
TEST_F(DeepSeekProviderTest, BinaryUploadsArriveByteForByte)
{
    // Each byte value occurs four times, 1024 bytes in all. With the 1000 NULs and the 20 bytes of
    // the last append, the file holds 2044 bytes.
    QByteArray bytes;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
    bytes.append(QByteArray(1000, '\0'));
    // Looks like a multipart delimiter line, but must pass as file data because it does not match
    // the real boundary.
    bytes.append("\r\n--not-a-boundary\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("数据.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    server.enqueue(QStringLiteral("/files"), LocalAiResponse::json(Json::parse(R"({"id":"file-bin"})")));
    auto client = makeClient();
    const UploadedFile uploaded = await(client->uploadFile(path));
    EXPECT_EQ(uploaded.id, QStringLiteral("file-bin"));
    // The reply has no `mime_type`, so the field stays empty and is not guessed from the file
    // name.
    EXPECT_EQ(uploaded.mimeType, std::nullopt);
    const auto fields = server.requests().back().multipartFields();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[1].fileName, QStringLiteral("数据.bin").toUtf8());
    // The sizes are compared first, so a cut-off upload shows two numbers; the contents are
    // compared as a bool to keep the raw bytes out of the failure output.
    EXPECT_EQ(fields[1].body.size(), bytes.size());
    EXPECT_TRUE(fields[1].body == bytes) << "the file's bytes, NULs included, arrive unchanged";
}

} // namespace deepseek_provider_test
