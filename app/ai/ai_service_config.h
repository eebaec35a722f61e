#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class SharedPreferences;
class SecretStore;

// The one AI service the app talks to: base URL, API key and display name.
struct AiServiceConfig {
    // Empty means the official DeepSeek API.
    QString baseUrl;
    QString apiKey;
    QString serviceName;

    static QString baseUrlKey() { return QStringLiteral("morrowick.api_base_url"); }
    static QString serviceNameKey() { return QStringLiteral("morrowick.api_service_name"); }
    static QString endpointsKey() { return QStringLiteral("morrowick.ai_endpoints.v1"); }
    // Where an older version kept the whole service; nothing reads it now.
    static QString legacyServiceKey() { return QStringLiteral("morrowick.ai_service_v1"); }

    // Base URLs of the presets offered by the settings screen.
    static QString deepSeekOfficialBaseUrl() { return QStringLiteral("https://api.deepseek.com"); }
    static QString siliconFlowBaseUrl() { return QStringLiteral("https://api.siliconflow.cn/v1"); }
    static QString deepSeekOfficialHost() { return QStringLiteral("api.deepseek.com"); }

    // Reads the stores; a blank base URL falls back to the first saved endpoint when valid.
    static AiServiceConfig load(const SharedPreferences& prefs, const SecretStore& secrets);
    // Writes the key (secret store), then the base URL and the name, each trimmed. Throws when
    // the key cannot be stored; gives false when a preference write was not persisted.
    QCoro::Task<bool> save(
        std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets) const;

    // Whether the official DeepSeek service is configured: by the host of the parsed URL, so a
    // look-alike such as "https://evil.example/api.deepseek.com" is not taken for it.
    bool isDeepSeek() const;
    QString normalizedBaseUrl() const;

    bool operator==(const AiServiceConfig&) const = default;
};
