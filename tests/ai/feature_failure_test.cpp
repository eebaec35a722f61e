/*
 * Passes refusals written by hand through recognizeFeatureFailure and compares the recognised
 * value, if there is one, with the expected one. The refusals travel as exception pointers:
 * refusal() wraps a status and a JSON body in an AiRequestError, and errorBody() shapes that body.
 * Some texts fit more than one feature, so the table also fixes which one wins. A separate test
 * pins the feature and the exact Chinese notice that belong to each fixed value.
 */
#include "ai/ai_request_error.h"
#include "ai/feature_failure.h"
#include "base/json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using V = FeatureFailure::Value;

// make_exception_ptr gives the pointer the recogniser takes without a throw and a catch here.
std::exception_ptr refusal(int status, const Json& body)
{
    return std::make_exception_ptr(AiRequestError::badResponse(status, body));
}

// Yields {"error":{"message":…,"type":"invalid_request_error"}}. The type text must not trigger a
// match by itself: the "plain refusal" row carries it too and expects nothing.
Json errorBody(const char* message)
{
    return Json { { "error", { { "message", message }, { "type", "invalid_request_error" } } } };
}

} // namespace

TEST(FeatureFailure, FixedValuesAndNotices)
{
    struct Case {
        FeatureFailure failure;
        AiFeature feature;
        const char* notice;
    };
    const Case cases[] = {
        { FeatureFailure::imageRejected(), AiFeature::image, "当前模型不支持识别图片，已移除图片后重试" },
        { FeatureFailure::fileRejected(), AiFeature::file, "当前模型不支持文件输入，已移除文件后重试" },
        { FeatureFailure::searchToolFormatRejected(), AiFeature::search,
            "当前模型/服务不支持联网搜索工具，已关闭搜索后重试" },
        { FeatureFailure::searchRejected(), AiFeature::search,
            "当前模型/服务不支持联网搜索，已关闭搜索后重试" },
        { FeatureFailure::thinkingRejected(), AiFeature::thinking,
            "当前模型不支持深度思考，已关闭思考后重试" },
    };
    // The notices are compared in full, so rewording one means changing its row here as well.
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.feature(), c.feature);
        EXPECT_EQ(c.failure.notice(), QString::fromUtf8(c.notice));
    }
    EXPECT_EQ(aiFeatureName(AiFeature::thinking), QStringLiteral("thinking"));
    EXPECT_EQ(aiFeatureName(AiFeature::search), QStringLiteral("search"));
}

TEST(FeatureFailure, RecognisesRefusalsInOrder)
{
    struct Case {
        const char* what;
        // May be null: the last row passes an empty pointer and expects no recognition, not a
        // crash.
        std::exception_ptr failure;
        // nullopt means that the failure must not be put down to any feature.
        std::optional<V> expected;
    };
    // Several rows come in pairs that mark the edge of a rule. "Unsupported file type" counts as a
    // file refusal but "Invalid file id" does not, while "Invalid image URL" does count for
    // images. "The prefix must be empty" matches only when thinking is named too. A text naming
    // both image and thinking gives imageRejected, so the image check has to come first.
    const Case cases[] = {
        // The error's own text says nothing about images; the body does.
        { "images in the body", refusal(400, errorBody("Images are not supported by this model")),
            V::imageRejected },
        { "invalid image url", refusal(400, errorBody("Invalid image URL: must be a data url")),
            V::imageRejected },
        { "image_input", refusal(400, errorBody("image_input is disabled for this deployment")),
            V::imageRejected },
        { "vision", refusal(400, errorBody("Vision is not supported")), V::imageRejected },
        { "unsupported file", refusal(400, errorBody("Unsupported file type: .xyz")), V::fileRejected },
        { "invalid file is not a file refusal", refusal(400, errorBody("Invalid file id")), std::nullopt },
        { "file_input", refusal(400, errorBody("file_input disabled")), V::fileRejected },
        { "document", refusal(400, errorBody("This document is not supported")), V::fileRejected },
        // Rule 5 comes before rule 6: a malformed tool definition.
        { "tool function missing", refusal(400, errorBody("tools[0].function is missing")),
            V::searchToolFormatRejected },
        { "tool type expected", refusal(400, errorBody("tools[0].type: expected 'function'")),
            V::searchToolFormatRejected },
        { "unknown tool", refusal(400, errorBody("Unknown tool type: web_search")), V::searchRejected },
        { "tools not available", refusal(400, errorBody("Tool use is not available for this model")),
            V::searchRejected },
        { "web_search unavailable", refusal(400, errorBody("web_search unavailable in this region")),
            V::searchRejected },
        { "tool_calls", refusal(400, errorBody("tool_calls is not supported")), V::searchRejected },
        { "image wins over thinking", refusal(400, errorBody("image unsupported; thinking unsupported")),
            V::imageRejected },
        { "thinking not allowed", refusal(400, errorBody("Parameter thinking is not allowed")),
            V::thinkingRejected },
        { "reasoning_effort unknown", refusal(400, errorBody("Unknown parameter: 'reasoning_effort'")),
            V::thinkingRejected },
        { "reasoning not enabled", refusal(400, errorBody("reasoning is not enabled for this key")),
            V::thinkingRejected },
        { "assistant prefix", refusal(400, errorBody("The assistant prefix must be empty when thinking")),
            V::thinkingRejected },
        { "prefix alone", refusal(400, errorBody("The prefix must be empty")), std::nullopt },
        { "upper case", refusal(400, errorBody("IMAGES ARE NOT SUPPORTED")), V::imageRejected },
        { "streamed body is text",
            refusal(400, Json(std::string(R"({"error":{"message":"Thinking is not supported"}})"))),
            V::thinkingRejected },
        { "plain refusal", refusal(400, errorBody("Something else went wrong")), std::nullopt },
        { "no body", std::make_exception_ptr(AiRequestError::badResponse(400, std::nullopt)), std::nullopt },
        { "other error types are read by their text",
            std::make_exception_ptr(std::runtime_error("Thinking Is Not Supported here")),
            V::thinkingRejected },
        { "no error", std::exception_ptr(), std::nullopt },
    };
    for (const Case& c : cases) {
        const auto recognised = recognizeFeatureFailure(c.failure);
        // A mismatch ends the test here, so the dereference of c.expected below happens only when
        // both sides hold a value. The rows after a mismatch are then not run.
        ASSERT_EQ(recognised.has_value(), c.expected.has_value()) << c.what;
        if (recognised) {
            EXPECT_EQ(recognised->value(), *c.expected) << c.what;
        }
    }
}
