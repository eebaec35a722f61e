/*
 * Makes one trial request with a service configuration and turns the outcome into a text for the
 * user, or into nothing on success. DeepSeek goes through its own client; other services are asked
 * for their model list. A failed request is caught and worded by its type, and a reply that
 * arrives still has to look like a model list.
 */
#include "features/settings/ui/api_connection_test.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_client_error.h"
#include "ai/ai_http_client.h"
#include "ai/ai_request_error.h"
#include "ai/chat_completions.h"
#include "ai/deepseek_provider.h"
#include "base/json.h"

#include <chrono>
#include <memory>

namespace {

QString compatibleFailureText(const QString& label, const std::exception_ptr& failure)
{
    // Throws the kept exception again to sort it by type. The specific types stand before
    // std::exception, and the last handler takes whatever is left.
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        // A status code means the server did answer. 401 and 403 are worded as a key problem,
        // while a 500 names the service and the status.
        if (error.statusCode) {
            const int status = *error.statusCode;
            if (status == 401 || status == 403)
                return QStringLiteral("网络正常，但 API Key 无效或无权限（HTTP %1）").arg(status);
            return label + QStringLiteral(" 返回 HTTP %1").arg(status);
        }
        // Without a status there was no usable answer; the error's message is shown, or its cause
        // when the message is empty.
        const QString message = error.message.value_or(QString());
        return QStringLiteral("无法连接 ") + label + QStringLiteral("：")
            + (message.isEmpty() ? error.cause.value_or(QString()) : message);
    } catch (const AiClientError& error) {
        return QStringLiteral("连接测试失败：") + error.text();
    } catch (const std::exception& error) {
        return QStringLiteral("连接测试失败：") + QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("连接测试失败：unknown error");
    }
}

bool isModelList(const std::optional<Json>& reply)
{
    if (!reply || !reply->is_object())
        return false;
    // Only the shape counts: an empty "data" array passes, a missing one or an object in its place
    // does not.
    const auto data = reply->find("data");
    return data != reply->end() && data->is_array();
}

} // namespace

QCoro::Task<std::optional<QString>> testApiServiceConnection(
    AiServiceConfig config, AiClientEnvironment environment)
{
    if (config.isDeepSeek()) {
        DeepSeekProviderOptions options;
        options.baseUrl = environment.deepSeekBaseUrl;
        auto client = std::make_shared<DeepSeekProvider>(config.apiKey, options, environment.timeouts);
        auto testing = client->testConnection();
        const std::optional<QString> result = co_await std::move(testing);
        co_return result;
    }
    // The name appears in the failure texts, so an empty one gets a neutral word.
    const QString label = config.serviceName.isEmpty() ? QStringLiteral("该服务") : config.serviceName;
    auto http = std::make_shared<AiHttpClient>(AiHttpClient::Settings {
        config.normalizedBaseUrl(), config.apiKey, AuthorizationCheck(), environment.timeouts.connect });
    std::exception_ptr failure;
    AiHttpResult result;
    try {
        AiHttpRequest request;
        request.path = QStringLiteral("/models");
        // This limit and the account query limit below pass through the same scaling, so one
        // environment setting adjusts both.
        request.receiveTimeout = environment.timeouts.scaled(std::chrono::seconds(120));
        request.deadline
            = callDeadline(request.receiveTimeout, environment.timeouts.scaled(AiCallLimits::accountQuery));
        auto fetching = http->fetch(std::move(request));
        result = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return compatibleFailureText(label, failure);
    // A web page served with a success status ends here, and the text points the user to the
    // address rather than to the key.
    if (!isModelList(result.json))
        co_return QStringLiteral("连接测试失败：") + label
            + QStringLiteral(" 的回复不是模型列表，请检查 API 地址（通常以 /v1 结尾）");
    co_return std::nullopt;
}
