/*
 * Decides from the wording of an error whether the service refused one feature of a request, and
 * says which feature that was and what to tell the user. The exception is flattened into one text,
 * lowered in case and run through an ordered table of rules, where the first match gives the
 * result. No match gives nothing, so the failure is then not tied to a feature.
 */
#include "ai/feature_failure.h"

#include "ai/failure_text.h"

#include <vector>

AiFeature FeatureFailure::feature() const
{
    switch (m_value) {
    case Value::imageRejected:
        return AiFeature::image;
    case Value::fileRejected:
        return AiFeature::file;
    // Two values share one feature: both search failures concern the same option and differ only
    // in the notice.
    case Value::searchToolFormatRejected:
    case Value::searchRejected:
        return AiFeature::search;
    case Value::thinkingRejected:
        // Thinking leaves the switch and takes the return below it, so the function has a value to
        // return on every path.
        break;
    }
    return AiFeature::thinking;
}

QString FeatureFailure::notice() const
{
    switch (m_value) {
    case Value::imageRejected:
        return QStringLiteral("当前模型不支持识别图片，已移除图片后重试");
    case Value::fileRejected:
        return QStringLiteral("当前模型不支持文件输入，已移除文件后重试");
    case Value::searchToolFormatRejected:
        return QStringLiteral("当前模型/服务不支持联网搜索工具，已关闭搜索后重试");
    case Value::searchRejected:
        return QStringLiteral("当前模型/服务不支持联网搜索，已关闭搜索后重试");
    case Value::thinkingRejected:
        break;
    }
    return QStringLiteral("当前模型不支持深度思考，已关闭思考后重试");
}

namespace {

// Matching is by substring and respects case, so the phrases must be written in lower case to
// match the lowered text. The word "tools" also counts as "tool".
bool containsAny(const QString& text, const std::vector<const char*>& phrases)
{
    for (const char* phrase : phrases) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

// One rule: an optional word that must be present, and phrases of which one must be present.
// A rule without word holds on a phrase alone.
struct Rule {
    const char* word;
    std::vector<const char*> phrases;
    FeatureFailure::Value result;
};

} // namespace

std::optional<FeatureFailure> recognizeFeatureFailureText(const QString& text)
{
    using V = FeatureFailure::Value;
    // The order decides between overlapping rules: an image complaint that also mentions
    // thinking is about the image, and a malformed tool definition is not a missing tool.
    static const Rule rules[] = {
        { "image", { "not supported", "unsupported", "does not support", "invalid" }, V::imageRejected },
        { nullptr, { "images are not supported", "image_input", "vision is not supported" },
            V::imageRejected },
        { "file", { "not supported", "unsupported", "does not support" }, V::fileRejected },
        { nullptr, { "file_input", "document is not supported" }, V::fileRejected },
        { "tool", { "function", "is invalid", "is missing", "must be", "expected" },
            V::searchToolFormatRejected },
        { "tool",
            { "not supported", "unsupported", "unrecognized", "invalid", "unknown", "unavailable",
                "not available" },
            V::searchRejected },
        { "web_search",
            { "not supported", "unsupported", "unknown", "invalid", "unavailable", "not available" },
            V::searchRejected },
        { nullptr, { "tools is not supported", "tool_calls is not supported" }, V::searchRejected },
        { "thinking",
            { "not supported", "unsupported", "unrecognized", "invalid", "unknown", "not allowed",
                "unavailable" },
            V::thinkingRejected },
        { "reasoning_effort", { "not supported", "unsupported", "invalid", "unknown", "unavailable" },
            V::thinkingRejected },
        { nullptr, { "thinking is not supported", "reasoning is not enabled" }, V::thinkingRejected },
        { "prefix must be empty", { "assistant" }, V::thinkingRejected },
    };
    const QString lower = text.toLower();
    if (lower.isEmpty())
        return std::nullopt;
    // "Tool type is invalid" stops at the first tool rule and means a rejected format, while
    // "unknown tool type" matches none of its phrases and falls to the next rule, a rejected
    // search.
    for (const Rule& rule : rules) {
        if (rule.word && !lower.contains(QLatin1String(rule.word)))
            continue;
        if (containsAny(lower, rule.phrases))
            return FeatureFailure(rule.result);
    }
    return std::nullopt;
}

std::optional<FeatureFailure> recognizeFeatureFailure(const std::exception_ptr& failure)
{
    QString text = failureText(failure);
    // Message and body are searched as one text, so a rule's word may come from one and its phrase
    // from the other. The space keeps the last word of the message from running into the first of
    // the body.
    if (const auto body = failureBodyText(failure))
        text += QLatin1Char(' ') + *body;
    return recognizeFeatureFailureText(text);
}
