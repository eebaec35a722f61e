/*
 * Loads, saves and classifies the chat service's settings. Loading reads the base URL, key and
 * name from their own entries and turns to the saved endpoint list only when the base URL is
 * blank. Saving writes those three entries and leaves the list alone, so a non-blank saved URL
 * takes precedence over it from then on.
 */
#include "ai/ai_service_config.h"

#include "ai/ai_endpoint.h"
#include "base/json.h"
#include "core/secret_store.h"
#include "platform/shared_preferences.h"

#include <QUrl>

AiServiceConfig AiServiceConfig::load(const SharedPreferences& prefs, const SecretStore& secrets)
{
    AiServiceConfig config;
    config.baseUrl = prefs.getString(baseUrlKey()).value_or(QString()).trimmed();
    config.apiKey = secrets.read(SecretStore::deepSeekApiKey()).trimmed();
    config.serviceName = prefs.getString(serviceNameKey()).value_or(QString()).trimmed();
    if (!config.baseUrl.isEmpty())
        return config;

    const QString endpoints = prefs.getString(endpointsKey()).value_or(QString());
    if (endpoints.isEmpty())
        return config;
    try {
        const Json list = jsonParse(endpoints);
        if (!list.is_array() || list.empty() || !list.front().is_object())
            return config;
        const AiEndpoint endpoint = AiEndpoint::fromJson(list.front());
        if (!endpoint.isValid())
            return config;
        // Nothing is assigned before this point, so a list that fails to parse or validate leaves
        // the key and name read above in place.
        config.baseUrl = endpoint.baseUrl;
        if (!endpoint.apiKey.isEmpty())
            config.apiKey = endpoint.apiKey;
        if (!endpoint.name.isEmpty())
            config.serviceName = endpoint.name;
    } catch (const std::exception&) {
        // A damaged list is ignored; it stays stored as it is.
    }
    return config;
}

QCoro::Task<bool> AiServiceConfig::save(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets) const
{
    // The members are copied before the first co_await; the rest of the coroutine no longer
    // touches this object.
    const QString key = apiKey.trimmed();
    const QString url = baseUrl.trimmed();
    const QString name = serviceName.trimmed();
    co_await secrets->write(SecretStore::deepSeekApiKey(), key);
    const bool urlSaved = co_await prefs->setString(baseUrlKey(), url);
    const bool nameSaved = co_await prefs->setString(serviceNameKey(), name);
    // The name is written even when the URL was not persisted, so false can mean that only one of
    // them failed.
    co_return urlSaved&& nameSaved;
}

bool AiServiceConfig::isDeepSeek() const
{
    const QString trimmed = baseUrl.trimmed();
    if (trimmed.isEmpty())
        return true;
    // A URL typed without a scheme is still read as host first.
    const QString withScheme
        = trimmed.contains(QStringLiteral("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    // Without the added scheme, "api.deepseek.com/v1" would parse as a path with an empty host and
    // fail the comparison.
    const QUrl url(withScheme, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    return url.host().compare(deepSeekOfficialHost(), Qt::CaseInsensitive) == 0;
}

QString AiServiceConfig::normalizedBaseUrl() const
{
    return normalizeBaseUrl(baseUrl);
}
