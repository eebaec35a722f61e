/*
 * Checks the sentences a user sees when a chat request fails, along with the token budgets that
 * sit beside them. Small helpers build failures as std::exception_ptr, the form the wording
 * functions take, so a test needs neither a network nor a thrown exception. friendlyChatError is
 * compared with exact texts; serverMessage, translateServerMessage and collectErrorText, which
 * give the server's words, their translation and the raw text, are then tested separately. Length
 * limits are probed on both sides of the boundary. The tests share constants and helpers but no
 * changing state, so their order does not matter.
 */
#include "ai/ai_client_error.h"
#include "ai/ai_request_error.h"
#include "ai/citation_codec.h"
#include "base/json.h"
#include "core/state_error.h"
#include "features/chat/application/chat_error_wording.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Kind = AiRequestError::Kind;

// The body takes three forms here: std::nullopt for an answer without a body, a Json object for a
// parsed one, and a Json string for raw text. A raw text may itself hold JSON, which the wording
// code is expected to look into.
std::exception_ptr refusal(int status, std::optional<Json> body = std::nullopt)
{
    return std::make_exception_ptr(AiRequestError::badResponse(status, std::move(body)));
}

// The nested shape, with the text under error.message. Other shapes, such as a top-level message
// or an error that is a plain string, are written out in the tests that need them.
Json errorBody(const std::string& message)
{
    return Json { { "error", { { "message", message }, { "type", "invalid_request_error" } } } };
}

// The kind alone does not settle the wording. A ConnectionError becomes the lookup, refused,
// timeout or broken-stream text depending on words in its message or cause, so the English strings
// passed in here are part of what is tested. A null cause becomes std::nullopt, not an empty
// string.
std::exception_ptr transport(Kind kind, const char* message, const char* cause = nullptr)
{
    return std::make_exception_ptr(AiRequestError(kind, QString::fromUtf8(message),
        cause ? std::optional<QString>(QString::fromUtf8(cause)) : std::nullopt));
}

// A failure that names no server says "所选 AI 服务", never a host that was not asked.
const char* kNameLookup = "网络无法连接：无法解析所选 AI 服务的域名。\n请检查：① 是否已联网 ② 切换到 Wi-Fi "
                          "或流量重试 ③ 部分网络需关闭 VPN/代理。";
// The space after "无法连接" belongs to the text: the same sentence also takes a host and port in the
// place of "所选 AI 服务", and the comparison is exact.
const char* kRefused
    = "无法连接 所选 AI 服务：对方拒绝了连接（这个地址上没有正在运行的 AI "
      "服务，或端口不对）。\n请确认该服务已启动，并检查「全局设置 → AI 服务」里的地址和端口。";
const char* kTimeout = "网络连接超时，请检查网络后重试。";
const char* kBrokenStream
    = "连接在网络传输中途断开了（网络波动或服务端提前关闭）。\n这通常不是内容问题，重试一次即可；如果反复出现"
      "，请检查网络是否稳"
      "定，或换用更短的问题重试（长回答 + 深度思考更容易中途断流）。\n（本次未生成完整回答）";
// Adjacent literals are joined without a separator, so the places where the source wraps mean
// nothing. Line breaks in the shown text come from the written \n alone, and moving one changes
// the expected message.
const char* kImagesRefused
    = "当前模型不支持识别图片，但这次对话的历史里带着图片/文件，服务端拒绝了请求。\n解决办法：① "
      "换回支持图片的模型，或 ② 开一个新对话不带图片重新问，或 ③ "
      "把带图的那条消息撤回后重试。\n（本次请求被拒绝，未产生回答）";
const char* kUnknownModel
    = "选择的模型不存在或已被服务端下线。\n请到「全局设置 → "
      "默认模型」重新选择一个当前服务可用的模型；会话设置里单独指定过模型的也要一并改掉。";
const char* kContextTooLong
    = "输入超出了模型能接收的长度。\n请到「会话设置 → 上下文上限」调低一档（例如从 512K 降到 "
      "256K），或先手动压缩这个对话再重试。\n（本次没有生成回答，未计费）";
// The fallback for a 400 whose body is absent or blank. When the server does give a reason, the
// same opening is followed by that reason, translated if it is known.
const char* kBadRequest = "请求被服务端拒绝（400）：请求格式或附件不受支持，请检查文件类型与大小。";

} // namespace

TEST(FriendlyChatError, MapsEveryFailureToOneMessage)
{
    // One character over the limit of 300. The full string must come back as 300 characters plus
    // "…", while its first 300 must come back uncut and without the ellipsis, which together fix
    // the limit exactly.
    const QString rawBody301 = QString(301, QLatin1Char('x'));
    struct Case {
        const char* what;
        std::exception_ptr failure;
        QString message;
    };
    // Status and message interact, so rows come in groups that differ in one of them. The same
    // status 400 leads to the image, model, context or generic text by its message, while 401, 402
    // and 429 have a text of their own. With 404, which has none, the result is "发送失败：" plus the
    // best text found, as in {"error":{"code":7}}, where the error object itself is shown for want
    // of a message.
    const Case cases[] = {
        // Texts meant for the user pass through as they stand.
        { "group without members",
            std::make_exception_ptr(StateError(QStringLiteral("群聊还没有成员，请到会话设置里添加成员"))),
            QStringLiteral("群聊还没有成员，请到会话设置里添加成员") },
        { "consent",
            std::make_exception_ptr(
                StateError(QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。"))),
            QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。") },
        { "state error without text", std::make_exception_ptr(StateError(QString())),
            QStringLiteral("发送失败：") },
        // Transport failures, whatever the service said.
        { "host lookup",
            transport(Kind::ConnectionError, "The connection failed.",
                "SocketException: Failed host lookup: 'api.example.com'"),
            QString::fromUtf8(kNameLookup) },
        { "refused connection",
            transport(Kind::ConnectionError, "The connection failed.", "SocketException: Connection refused"),
            QString::fromUtf8(kRefused) },
        { "receive timeout",
            transport(Kind::ReceiveTimeout, "No data was received in time (receive timeout)."),
            QString::fromUtf8(kTimeout) },
        { "connection timed out", transport(Kind::ConnectionError, "Connection timed out"),
            QString::fromUtf8(kTimeout) },
        { "closed while receiving",
            transport(Kind::ConnectionError, "The connection broke.",
                "HttpException: Connection closed while receiving data"),
            QString::fromUtf8(kBrokenStream) },
        { "reset", transport(Kind::ConnectionError, "The connection broke.", "Connection reset by peer"),
            QString::fromUtf8(kBrokenStream) },
        // What the service said.
        { "images", refusal(400, errorBody("Images are not supported by this model")),
            QString::fromUtf8(kImagesRefused) },
        { "model not exist", refusal(400, errorBody("Model Not Exist")), QString::fromUtf8(kUnknownModel) },
        { "model list", refusal(400, errorBody("Supported API model names are a, b, but you passed c")),
            QString::fromUtf8(kUnknownModel) },
        { "maximum context length before the 400 rule",
            refusal(400,
                errorBody("This model's maximum context length is 65536 tokens. However, you requested 70000 "
                          "tokens.")),
            QString::fromUtf8(kContextTooLong) },
        { "400 with an unknown message", refusal(400, errorBody("Something odd about the request")),
            QStringLiteral("请求被服务端拒绝（400）：Something odd about the request") },
        { "400 with a known message", refusal(400, errorBody("File too large")),
            QStringLiteral("请求被服务端拒绝（400）：文件过大，服务端拒绝接收。") },
        { "400 without body", refusal(400), QString::fromUtf8(kBadRequest) },
        { "400 with a blank body", refusal(400, Json(std::string("   "))), QString::fromUtf8(kBadRequest) },
        { "401", refusal(401, errorBody("Authentication Fails")),
            QStringLiteral("API Key 无效或已过期，请到全局设置重新填写。") },
        { "402", refusal(402, errorBody("Insufficient Balance")),
            QStringLiteral("账户余额不足，请充值后重试。") },
        { "413", refusal(413),
            QStringLiteral("文件太大，服务端拒绝接收（413）。图片上限 64MiB，文档 100MiB，文本 32MiB。") },
        { "429", refusal(429, errorBody("Rate limit reached")),
            QStringLiteral("请求过于频繁，请稍后再试。") },
        { "500", refusal(500), QStringLiteral("AI 服务暂时不可用，请稍后重试。") },
        { "502", refusal(502, Json(std::string("<html>Bad Gateway</html>"))),
            QStringLiteral("AI 服务暂时不可用，请稍后重试。") },
        { "503", refusal(503), QStringLiteral("AI 服务暂时不可用，请稍后重试。") },
        // Everything else: the translated server message, the message, or the failure's text.
        { "other status, translated", refusal(404, errorBody("Too many requests, slow down")),
            QStringLiteral("发送失败：请求过于频繁，请稍后再试。") },
        { "other status, untranslated", refusal(404, errorBody("Nothing here")),
            QStringLiteral("发送失败：Nothing here") },
        { "top-level message", refusal(404, Json { { "message", "Top-level text" } }),
            QStringLiteral("发送失败：Top-level text") },
        { "error as a string", refusal(404, Json { { "error", "plain error value" } }),
            QStringLiteral("发送失败：plain error value") },
        { "error object without message", refusal(404, Json { { "error", { { "code", 7 } } } }),
            QStringLiteral("发送失败：{\"code\":7}") },
        { "streamed JSON body",
            refusal(404, Json(std::string(R"({"error":{"message":"Streamed refusal"}})"))),
            QStringLiteral("发送失败：Streamed refusal") },
        { "streamed body that only looks like JSON", refusal(404, Json(std::string("{not json"))),
            QStringLiteral("发送失败：{not json") },
        { "raw body of 301 characters", refusal(404, Json(rawBody301.toStdString())),
            QStringLiteral("发送失败：") + rawBody301.left(300) + QStringLiteral("…") },
        { "raw body of 300 characters", refusal(404, Json(rawBody301.left(300).toStdString())),
            QStringLiteral("发送失败：") + rawBody301.left(300) },
        { "client error",
            std::make_exception_ptr(
                AiClientError(AiClientError::Kind::Format, QStringLiteral("FormatException: bad reply"))),
            QStringLiteral("发送失败：FormatException: bad reply") },
        { "any other exception", std::make_exception_ptr(std::runtime_error("boom")),
            QStringLiteral("发送失败：boom") },
    };
    // EXPECT rather than ASSERT, so a wrong row does not hide those after it; the printed name
    // tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(friendlyChatError(c.failure), c.message) << c.what;
}

TEST(FriendlyChatError, TimeoutWinsOverTheServerMessage)
{
    AiRequestError error(
        Kind::ReceiveTimeout, QStringLiteral("No data was received in time (receive timeout)."));
    // On its own, this body would give the unknown-model text, as the table above shows for a 400.
    // Attached to a receive timeout it must lose, because the transport kind is looked at before
    // the server's words.
    error.body = errorBody("Model Not Exist");
    EXPECT_EQ(friendlyChatError(std::make_exception_ptr(error)), QString::fromUtf8(kTimeout));
}

TEST(FriendlyChatError, RawBodyIsNeverCutInsideACharacter)
{
    // 299 letters and an emoji: cutting at 300 code units would split the emoji.
    const QString body = QString(299, QLatin1Char('x')) + QStringLiteral("😀 and more");
    // The emoji is a surrogate pair filling code units 300 and 301. Keeping 300 units would leave
    // half of it, so the cut moves back to 299 and the ellipsis follows: 300 units in the result
    // rather than 301.
    EXPECT_EQ(serverMessage(refusal(404, Json(body.toStdString()))),
        QString(299, QLatin1Char('x')) + QStringLiteral("…"));
    // No server message is std::nullopt, not an empty string, both for a failure that is no
    // AiRequestError and for a refusal without a body. Callers can thus tell "nothing said" from a
    // text.
    EXPECT_EQ(serverMessage(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
    EXPECT_EQ(serverMessage(refusal(404)), std::nullopt);
}

// The server's message, of any length and wherever it stands in the body, is shown cut like a
// raw body.
TEST(FriendlyChatError, AServerMessageOfAnyLengthIsCut)
{
    // 1 << 20 is 1,048,576 characters. The parentheses matter: with braces, std::string would take
    // the two values as a list of characters instead of a count and a fill.
    const std::string far(1 << 20, 'm');
    const QString cut = QString(300, QLatin1Char('m')) + QStringLiteral("…");
    // The first three bodies are parsed objects. The last two are the same shapes dumped to text
    // and wrapped as a Json string, so they must be parsed again before the message is found, and
    // the cut must apply after that step too.
    const Json bodies[] = {
        Json { { "error", { { "message", far } } } },
        Json { { "message", far } },
        Json { { "error", far } },
        Json(Json { { "error", { { "message", far } } } }.dump()),
        Json(Json { { "message", far } }.dump()),
    };
    for (const Json& body : bodies) {
        EXPECT_EQ(serverMessage(refusal(400, body)), cut) << body.dump().substr(0, 30);
        // A status of 400 puts its own words in front of the message, hence contains() instead of
        // equality. The search for 301 letters in a row catches a message that is cut one too late
        // or added a second time in full.
        const QString shown = friendlyChatError(refusal(400, body));
        EXPECT_TRUE(shown.contains(cut)) << shown.left(80).toStdString();
        EXPECT_FALSE(shown.contains(QString(301, QLatin1Char('m'))));
    }
}

TEST(FriendlyChatError, TranslatesKnownServerMessages)
{
    struct Case {
        std::optional<QString> message;
        std::optional<QString> translated;
    };
    // A missing or blank message gives std::nullopt, and an unknown one comes back unchanged. For
    // the model list, the names between "are" and ", but" are carried into the translation:
    // "deepseek-chat, deepseek-reasoner" appears in the brackets. "Unknown model: you passed
    // gpt-4" offers no list, so the brackets are left out altogether.
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { QStringLiteral("  \n"), std::nullopt },
        { QStringLiteral("image input not supported"),
            QStringLiteral("当前模型不支持图片：历史对话里的图片无法随消息一起提交。请换支持图片的模型，或新"
                           "开一个不带图片的对话。") },
        { QStringLiteral(
              "Supported API model names are deepseek-chat, deepseek-reasoner, but you passed gpt-4"),
            QStringLiteral("模型名无效或已下线（可用：deepseek-chat, "
                           "deepseek-reasoner）。请到设置里重新选择可用模型。") },
        { QStringLiteral("Unknown model: you passed gpt-4"),
            QStringLiteral("模型名无效或已下线。请到设置里重新选择可用模型。") },
        { QStringLiteral("Input would exceed the context"),
            QStringLiteral("输入超出模型上下文上限，请调低\"上下文上限\"或压缩对话后重试。") },
        { QStringLiteral("Insufficient Balance"), QStringLiteral("账户余额不足，请充值后重试。") },
        { QStringLiteral("Too Many Requests"), QStringLiteral("请求过于频繁，请稍后再试。") },
        { QStringLiteral("Invalid API key provided"),
            QStringLiteral("API Key 无效或无权限，请到全局设置重新填写。") },
        { QStringLiteral("Unsupported file format"),
            QStringLiteral("附件格式不受支持，请换用 PDF、Word、图片或纯文本文件。") },
        { QStringLiteral("Payload too large"), QStringLiteral("文件过大，服务端拒绝接收。") },
        { QStringLiteral("Something else"), QStringLiteral("Something else") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(translateServerMessage(c.message), c.translated)
            << c.message.value_or("(none)").toStdString();
}

TEST(ChatErrorWording, CollectsTheTextAndTheBody)
{
    // The body is a Json string, yet the collected text must end in its bare characters. Dumping
    // it like an object would add quotation marks and fail the endsWith check below.
    const auto failure = refusal(400, Json(std::string("raw body text")));
    const QString text = collectErrorText(failure);
    EXPECT_TRUE(text.contains(QLatin1String("status code of 400"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QLatin1String(" raw body text"))) << text.toStdString();
    // An object body is appended as compact JSON after one space. The comparison covers key order
    // and spacing, so a change to how bodies are dumped shows up here.
    EXPECT_TRUE(
        collectErrorText(refusal(400, errorBody("Bad thing")))
            .endsWith(QLatin1String(R"( {"error":{"message":"Bad thing","type":"invalid_request_error"}})")));
    EXPECT_EQ(
        collectErrorText(std::make_exception_ptr(std::runtime_error("plain"))), QStringLiteral("plain"));
}

TEST(ChatErrorWording, OutputAndMemoryBudgets)
{
    // Efforts at or below 0 share the smallest budget and 1 doubles it. From 2 the budget is
    // 16384, and the 7 checks that a higher effort does not raise it further.
    const std::pair<qint64, qint64> efforts[]
        = { { -1, 4096 }, { 0, 4096 }, { 1, 8192 }, { 2, 16384 }, { 7, 16384 } };
    for (const auto& [effort, tokens] : efforts)
        EXPECT_EQ(suggestedMaxOutputTokens(effort), tokens) << effort;

    // The budget is 8% of the window, rounded to the nearest whole number and held between 3000
    // and 12000. So 128000 gives 10240; 32000 would give 2560 and is raised to 3000; 1000000 would
    // give 80000 and is lowered to 12000. The last two rows pin the rounding: 8000.48 becomes 8000
    // and 8000.56 becomes 8001.
    const std::pair<qint64, qint64> windows[] = {
        { 128000, 10240 },
        { 64000, 5120 },
        { 1000000, 12000 },
        { 32000, 3000 },
        { 100006, 8000 },
        { 100007, 8001 },
    };
    for (const auto& [window, budget] : windows)
        EXPECT_EQ(memoryAuxBudgetForWindow(window), budget) << window;
    // Here the window is found from the model name first. 10240 is what a window of 128000 yields,
    // and an unknown name gets the same. The name with spaces and mixed case shows that it is
    // normalised before the lookup.
    EXPECT_EQ(memoryAuxBudget(QStringLiteral("deepseek-chat")), 10240);
    EXPECT_EQ(memoryAuxBudget(QStringLiteral("deepseek-flash")), 12000);
    EXPECT_EQ(memoryAuxBudget(QStringLiteral(" DeepSeek-PRO ")), 12000); // an alias of a 1M model
    EXPECT_EQ(memoryAuxBudget(QStringLiteral("custom-model")), 10240);
}
