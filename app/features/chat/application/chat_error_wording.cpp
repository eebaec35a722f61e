/*
 * Turns a caught failure into the text a chat user reads, and computes two kinds of token limits.
 * friendlyChatError lower-cases the failure's own text and the service's message, which
 * serverMessage digs out of an AiRequestError body, and tests both against fixed words. Transport
 * wording comes first, then the service's refusals, then bare status codes; the first match
 * returns, so the order of the tests decides the wording. translateServerMessage runs a shorter
 * chain of its own and supplies the tail of the 400 and fallback texts.
 */
#include "features/chat/application/chat_error_wording.h"

#include "ai/ai_json_reading.h"
#include "ai/ai_request_error.h"
#include "ai/failure_text.h"
#include "ai/model_catalog.h"
#include "ai/transport_failure_wording.h"
#include "base/json.h"
#include "base/outside_text.h"
#include "core/state_error.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// A raw body shown to the user is cut after this many characters.
constexpr qsizetype kRawBodyLimit = 300;

// The comparison is case-sensitive, so callers pass lower-cased text and the word lists must be
// written in lower case.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    return std::any_of(
        words.begin(), words.end(), [&](const char* w) { return text.contains(QLatin1String(w)); });
}

bool contains(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word));
}

QString cutRawBody(const QString& body)
{
    return outside_text::cut(body, kRawBodyLimit);
}

// The "error.message" of a decoded JSON object, else its "message"; with `errorItself`, else the
// "error" value as text. Cut like a raw body: the server's text is shown as it stands.
std::optional<QString> messageOfObject(const Json& object, bool errorItself)
{
    // "error" may be an object or a plain value. An object without a "message" falls through to
    // the top-level "message": {"error":{"code":5},"message":"no"} gives "no".
    const Json* error = aijson::member(object, "error");
    if (error && error->is_object()) {
        if (const Json* message = aijson::member(*error, "message"))
            return cutRawBody(aijson::toText(*message));
    }
    if (const Json* message = aijson::member(object, "message"))
        return cutRawBody(aijson::toText(*message));
    // Reached only when neither message exists. A body that was already decoded may end here; one
    // decoded from text does not, because its caller still has the raw text to show.
    if (errorItself && error)
        return cutRawBody(aijson::toText(*error));
    return std::nullopt;
}

std::optional<QString> serverMessageOfBody(const Json& body)
{
    if (body.is_object())
        return messageOfObject(body, true);
    // A body that is not an object is read as text, which may itself hold JSON. Only text starting
    // with a brace is worth parsing; anything else is shown raw, and blank text counts as no
    // message.
    const QString text = aijson::toText(body).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('{'))) {
        try {
            const Json decoded = jsonParse(text);
            if (decoded.is_object()) {
                // An object without either message is not an error here: control leaves the try
                // block and the whole raw text is shown, so the text {"error":"busy"} appears with
                // its braces.
                if (auto message = messageOfObject(decoded, false))
                    return message;
            }
        } catch (const std::exception&) {
            // Not JSON after all: shown raw below.
        }
    }
    return cutRawBody(text);
}

// Takes the message in its original case, because the model names captured from it are shown to
// the user.
QString modelNameMessage(const QString& text)
{
    // The list may contain commas, so the group runs up to the last comma before "but you passed":
    // from "names are a-1, b-2, but you passed c" it captures "a-1, b-2". Without a match the
    // message simply leaves the list out.
    static const QRegularExpression available(
        QStringLiteral("are ([^,]+(?:,[^,]+)*), but you passed"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = available.match(text);
    QString result = QStringLiteral("模型名无效或已下线");
    if (match.hasMatch())
        result += QStringLiteral("（可用：") + match.captured(1) + QStringLiteral("）");
    return result + QStringLiteral("。请到设置里重新选择可用模型。");
}

} // namespace

std::optional<QString> serverMessage(const std::exception_ptr& failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so the null check must stay ahead of
    // it.
    if (!failure)
        return std::nullopt;
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses
        // select by type. No exception leaves this block, as the last clause turns other types
        // into "no message".
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        if (!error.body)
            return std::nullopt;
        return serverMessageOfBody(*error.body);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> translateServerMessage(const std::optional<QString>& message)
{
    if (!message || message->trimmed().isEmpty())
        return std::nullopt;
    const QString& text = *message;
    const QString l = text.toLower();
    // Must stay ahead of the file rule below: "Image file not supported" satisfies both and should
    // get the image wording.
    if (contains(l, "images are not supported") || (contains(l, "image") && contains(l, "not supported")))
        return QStringLiteral(
            "当前模型不支持图片：历史对话里的图片无法随消息一起提交。请换支持图片的模型，或新开一个不带"
            "图片的对话。");
    if (contains(l, "supported api model names") || (contains(l, "model") && contains(l, "you passed")))
        return modelNameMessage(text);
    // "Context size exceeded" matches through the second half, since "exceed" also covers
    // "exceeded" and "exceeds".
    if (containsAny(l, { "maximum context", "context length" })
        || (contains(l, "context") && contains(l, "exceed")))
        return QStringLiteral("输入超出模型上下文上限，请调低\"上下文上限\"或压缩对话后重试。");
    if (containsAny(l, { "insufficient balance", "insufficient" }))
        return QStringLiteral("账户余额不足，请充值后重试。");
    if (containsAny(l, { "rate limit", "too many requests" }))
        return QStringLiteral("请求过于频繁，请稍后再试。");
    if (containsAny(l, { "invalid api key", "unauthorized", "authentication" }))
        return QStringLiteral("API Key 无效或无权限，请到全局设置重新填写。");
    if ((contains(l, "file") && contains(l, "not supported")) || contains(l, "unsupported file"))
        return QStringLiteral("附件格式不受支持，请换用 PDF、Word、图片或纯文本文件。");
    if (containsAny(l, { "file too large", "too large" }))
        return QStringLiteral("文件过大，服务端拒绝接收。");
    // An unknown message goes back untrimmed and in its original case, not as the lower-cased copy
    // used for matching.
    return text;
}

QString friendlyChatError(const std::exception_ptr& failure)
{
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const StateError& error) {
            // A StateError with an empty message would leave the user with nothing to read, so it
            // continues into the rules below.
            if (!error.message().isEmpty())
                return error.message();
        } catch (...) {
            // Any other failure gets the generic wording below.
        }
    }

    // s is the failure's own text, where the status number is looked for; ml is the service's
    // message. Without a message ml is empty and matches none of the words, so the rules need no
    // null checks.
    const QString text = failureText(failure);
    const QString s = text.toLower();
    const std::optional<QString> m = serverMessage(failure);
    const QString ml = m ? m->toLower() : QString();

    // Transport failures first: whatever a server may have said, the network is what to fix.
    // They name the server actually asked and what happened there.
    if (const std::optional<QString> wording = transportFailureWording(failure))
        return *wording;
    if (const std::optional<QString> wording = transportFailureWordingOfText(s))
        return *wording;
    // Catches time-outs that neither transport wording above recognised. Keep it ahead of the
    // status rules, which would otherwise claim a text that also contains one of their numbers.
    if (containsAny(s, { "connection timed out", "timeout" }))
        return QStringLiteral("网络连接超时，请检查网络后重试。");
    if (containsAny(
            s, { "connection closed", "closed while receiving", "connection reset", "abnormal connection" })
        || (contains(s, "httpexception") && contains(s, "receiving data")))
        return QStringLiteral(
            "连接在网络传输中途断开了（网络波动或服务端提前关闭）。\n这通常不是内容问题，重试一次即可；"
            "如果反复出现，请检查网络是否稳定，或换用更短的问题重试（长回答 + "
            "深度思考更容易中途断流）。\n（本次未生成完整回答）");
    if (contains(ml, "images are not supported") || (contains(ml, "image") && contains(ml, "not supported"))
        || contains(ml, "does not support image"))
        return QStringLiteral(
            "当前模型不支持识别图片，但这次对话的历史里带着图片/文件，服务端拒绝了请求。\n解决办法：① "
            "换回支持图片的模型，或 ② 开一个新对话不带图片重新问，或 ③ "
            "把带图的那条消息撤回后重试。\n（本次请求被拒绝，未产生回答）");
    // "model" alone is too common to decide anything, so it needs a second word: "The model x-1
    // does not exist" matches, "The model is busy" does not.
    if (contains(ml, "supported api model names")
        || (contains(ml, "model")
            && containsAny(ml, { "not found", "does not exist", "not exist", "unknown", "invalid" }))
        || containsAny(ml, { "invalid model", "model_not_found" }))
        return QStringLiteral(
            "选择的模型不存在或已被服务端下线。\n请到「全局设置 → "
            "默认模型」重新选择一个当前服务可用的模型；会话设置里单独指定过模型的也要一并改掉。");
    // Looks in both texts, since the length complaint can stand in the failure's own text or in
    // the service's message.
    if ((contains(s, "context") && containsAny(s, { "length", "window", "too long" }))
        || containsAny(ml, { "maximum context", "context length" }))
        return QStringLiteral(
            "输入超出了模型能接收的长度。\n请到「会话设置 → 上下文上限」调低一档（例如从 512K 降到 "
            "256K），或先手动压缩这个对话再重试。\n（本次没有生成回答，未计费）");

    // Computed once for the two places that quote the service: the 400 answer and the final
    // fallback. For a 400 with "File type not supported" the user reads the 400 prefix followed by
    // the attachment-format sentence.
    const std::optional<QString> t = translateServerMessage(m);
    // The status is found as plain digits anywhere in the text, so another number containing "400"
    // would match too. The refusals above usually arrive with a status as well and must be tested
    // before it.
    if (contains(s, "400")) {
        if (t)
            return QStringLiteral("请求被服务端拒绝（400）：") + *t;
        return QStringLiteral("请求被服务端拒绝（400）：请求格式或附件不受支持，请检查文件类型与大小。");
    }
    if (containsAny(s, { "401", "unauthorized" }))
        return QStringLiteral("API Key 无效或已过期，请到全局设置重新填写。");
    if (containsAny(s, { "402", "insufficient" }))
        return QStringLiteral("账户余额不足，请充值后重试。");
    if (contains(s, "413"))
        return QStringLiteral("文件太大，服务端拒绝接收（413）。图片上限 64MiB，文档 100MiB，文本 32MiB。");
    if (contains(s, "429"))
        return QStringLiteral("请求过于频繁，请稍后再试。");
    if (containsAny(s, { "500", "502", "503" }))
        return QStringLiteral("AI 服务暂时不可用，请稍后重试。");
    // Falls back step by step: the translated message, then the service's message, then the
    // failure's own text.
    return QStringLiteral("发送失败：") + (t ? *t : m ? *m : text);
}

QString collectErrorText(const std::exception_ptr& failure)
{
    QString text = failureText(failure);
    if (const auto body = failureBodyText(failure))
        text += QLatin1Char(' ') + *body;
    return text;
}

qint64 suggestedMaxOutputTokens(qint64 thinkingEffort)
{
    // The clamp makes out-of-range efforts usable: -1 counts as 0 and gives 4096, 7 counts as 2
    // and gives 16384. The default branch therefore stands for effort 2 alone.
    switch (std::clamp<qint64>(thinkingEffort, 0, 2)) {
    case 0:
        return 4096;
    case 1:
        return 8192;
    default:
        return 16384;
    }
}

qint64 memoryAuxBudgetForWindow(qint64 window)
{
    // A window of 100000 gives 8000. Below 37500 the lower bound applies (16000 would give 1280,
    // so 3000), and above 150000 the upper one (200000 would give 16000, so 12000).
    return std::clamp<qint64>(std::llround(double(window) * 0.08), 3000, 12000);
}

qint64 memoryAuxBudget(const QString& modelId)
{
    // The id is canonicalized first, so the window is looked up under the catalog's form of the
    // name.
    return memoryAuxBudgetForWindow(ModelCatalog::windowFor(ModelCatalog::canonicalize(modelId)));
}
