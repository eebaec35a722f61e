#include "ai/generic_open_ai_compatible_provider.h"
#include "stream_collector.h"
#include "support/local_ai_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class GenericProviderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    std::unique_ptr<GenericOpenAiCompatibleProvider> makeClient(
        const QString& model = QStringLiteral("Qwen/Qwen3"),
        GenericOpenAiCompatibleProviderOptions options = {})
    {
        // A trailing "/" on the base URL is dropped.
        return std::make_unique<GenericOpenAiCompatibleProvider>(QStringLiteral("sk-other-key"),
            server.baseUrl() + QStringLiteral("/"), model, QStringLiteral("硅基流动"), std::move(options));
    }

    LocalAiServer server;
};

QList<AiMessage> oneUserMessage(const QString& text = QStringLiteral("hi"))
{
    return { AiMessage { QStringLiteral("user"), text, {} } };
}

} // namespace

TEST_F(GenericProviderTest, RequestBodyRules)
{
    AiRequestOptions searchAndThinking;
    searchAndThinking.webSearch = true;
    searchAndThinking.thinking = true;
    searchAndThinking.reasoningEffort = QStringLiteral("max");
    searchAndThinking.temperature = 3;
    searchAndThinking.maxTokens = 8;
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
    for (const Case& c : cases)
        EXPECT_EQ(jsonDump(GenericOpenAiCompatibleProvider::buildRequestBody(c.model, c.messages, c.options))
                      .toStdString(),
            std::string(c.expected))
            << c.name;
}

TEST_F(GenericProviderTest, StreamIsLenientAboutEventsItCannotRead)
{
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
    EXPECT_EQ(request.body.toStdString(),
        R"({"model":"Qwen/Qwen3","messages":[{"role":"user","content":"hi"}],"temperature":1.0,"stream":true})");
}

TEST_F(GenericProviderTest, StreamEndsOnMembersOfTheWrongType)
{
    const QByteArray events[] = {
        "data: {\"choices\":{}}\n\n",
        "data: {\"choices\":[5]}\n\n",
        "data: {\"choices\":[{\"delta\":\"x\"}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":[]}}]}\n\n",
    };
    auto client = makeClient();
    for (const QByteArray& event : events) {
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
    file.write("\xff\xd8\xff");
    file.close();
    int asked = 0;
    GenericOpenAiCompatibleProviderOptions options;
    options.authorizationCheck = [&] {
        ++asked;
        return std::optional<QString>(QStringLiteral("refused"));
    };
    auto client = makeClient(QStringLiteral("m"), options);
    const UploadedFile uploaded = await(client->uploadFile(image));
    EXPECT_EQ(uploaded.id, QStringLiteral("data:image/jpeg;base64,/9j/"));
    EXPECT_EQ(uploaded.name, QStringLiteral("Photo.JPG"));
    EXPECT_EQ(uploaded.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(server.requests().isEmpty());

    const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
    try {
        await(client->uploadFile(pdf));
        ADD_FAILURE() << "a PDF must be refused";
    } catch (const AiClientError& error) {
        EXPECT_EQ(error.kind(), AiClientError::Kind::UnsupportedOperation);
        EXPECT_EQ(
            error.text(), QStringLiteral("硅基流动 仅支持图片，不支持文件「") + pdf + QStringLiteral("」"));
    }
    EXPECT_THROW(await(client->uploadFile(dir.filePath(QStringLiteral("missing.png")))), AiClientError);
}

TEST_F(GenericProviderTest, ModelListFallsBackAndKeepsChatModels)
{
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(R"({"error":"type not supported"})"), 400));
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(
            R"({"data":[{"id":"BAAI/bge-m3-embedding"},{"id":"Qwen/Qwen3"},{"id":""},"x",{"id":"FunAudio/TTS-1"},{"id":"Qwen/Qwen3"}]})")));
    auto client = makeClient();
    EXPECT_EQ(await(client->fetchModels()), (QStringList { "Qwen/Qwen3", "Qwen/Qwen3" }));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].query, "type=text");
    EXPECT_EQ(server.requests()[1].query, "");

    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(R"({"data":[{"id":"deepseek-ai/DeepSeek-V3"}]})")));
    EXPECT_EQ(await(client->fetchModels()), QStringList { "deepseek-ai/DeepSeek-V3" });
    EXPECT_EQ(server.requests().size(), 3) << "a usable first answer needs no second request";

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    GenericOpenAiCompatibleProvider offline(QStringLiteral("k"),
        QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("m"), QStringLiteral("x"));
    EXPECT_TRUE(await(offline.fetchModels()).isEmpty());
}
