#pragma once

#include "ai/ai_service_config.h"
#include "ai/memory_settings.h"
#include "base/json.h"
#include "core/data_recipient.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "settings/sync_mode.h"
#include "settings/theme_mode.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SharedPreferences;
class SecretStore;

// Typed access to the app's settings in the preferences store. Getters read the store's
// in-memory copy on every call (nothing is cached here), so a value written by anyone is seen at
// once; absent values, and values of another kind, read as their defaults. Setters complete when
// the write was persisted and give the store's success flag; they never refresh a provider: the
// caller invalidates the one that exposes the setting. Secrets never pass through here except
// the API key, which goes through AiServiceConfig and the SecretStore.
class SettingsRepository {
public:
    SettingsRepository(std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets);

    const std::shared_ptr<SharedPreferences>& prefs() const { return prefs_; }
    const std::shared_ptr<SecretStore>& secretStore() const { return secrets_; }

    // Keys of this repository.
    static QString defaultModelKey() { return QStringLiteral("morrowick.default_model"); }
    static QString globalSystemPromptKey() { return QStringLiteral("morrowick.global_system_prompt"); }
    static QString cachedModelIdsKey() { return QStringLiteral("morrowick.cached_model_ids"); }
    static QString cachedCustomModelIdsKey() { return QStringLiteral("morrowick.cached_custom_model_ids"); }
    static QString memoryBlacklistKey() { return QStringLiteral("morrowick.memory_blacklist"); }
    static QString autoCurateCountKey(const QString& conversationId);
    static QString autoCurateLastKey(const QString& conversationId);
    static QString memoryCursorKey(const QString& conversationId);
    static QString slideAnchorKey(const QString& conversationId);
    static QString chatRenderLimitKey() { return QStringLiteral("morrowick.chat_render_limit"); }
    static QString fontUiKey() { return QStringLiteral("morrowick.font_ui"); }
    static QString fontAiKey() { return QStringLiteral("morrowick.font_ai"); }
    static QString fontUserKey() { return QStringLiteral("morrowick.font_user"); }
    static QString accentColorKey() { return QStringLiteral("morrowick.accent_color"); }
    static QString themeModeKey() { return QStringLiteral("morrowick.theme_mode"); }
    static QString agreementAcceptedKey(const PlatformComplianceConfig& config);
    // What the acceptance of every agreement version is stored under, the version following.
    static QString agreementAcceptedKeyPrefix() { return QStringLiteral("morrowick.agreement_accepted_"); }

    static QString defaultModelId() { return QStringLiteral("deepseek-flash"); }
    static constexpr qint64 defaultChatRenderLimit = 20;

    // Device identity.
    QCoro::Task<LocalIdentity> loadOrCreateIdentity();
    QCoro::Task<bool> setDeviceName(QString name);

    // AI service.
    AiServiceConfig loadAiServiceConfig() const;
    QCoro::Task<bool> saveAiServiceConfig(AiServiceConfig config);
    bool isApiKeyConfigured() const;

    // Model lists fetched from the services.
    QStringList cachedDeepSeekModels() const;
    // The custom list when it holds an id, else the official one.
    QStringList cachedCustomModels() const;
    QCoro::Task<bool> setCachedDeepSeekModels(QStringList ids);
    QCoro::Task<bool> setCachedCustomModels(QStringList ids);

    QString globalModel() const;
    QCoro::Task<bool> setGlobalModel(QString modelId);
    QString globalRolePrompt() const;
    QCoro::Task<bool> setGlobalRolePrompt(QString prompt);

    // Memory.
    QString memoryBlacklistRaw() const;
    QStringList memoryBlacklist() const;
    QCoro::Task<bool> setMemoryBlacklistRaw(QString raw);
    MemorySettings memorySettings() const;
    QCoro::Task<bool> saveMemorySettings(MemorySettings settings);
    qint64 lastAutoCurateMs(const QString& conversationId) const;
    // The in-memory count is raised before the first suspension, so two increments of one
    // conversation never lose a count.
    QCoro::Task<qint64> incrementAutoCurateCount(QString conversationId);
    // Count to 0, then the time; the second write after the first completed.
    QCoro::Task<bool> resetAutoCurate(QString conversationId, qint64 timeMs);
    std::optional<qint64> memoryCursor(const QString& conversationId) const;
    QCoro::Task<bool> setMemoryCursor(QString conversationId, qint64 timeMs);

    // Chat.
    std::optional<QString> slideAnchor(const QString& conversationId) const;
    QCoro::Task<bool> setSlideAnchor(QString conversationId, QString anchor);
    qint64 chatRenderLimit() const;

    // Fonts: a record is the object {"family", "path", "label"} with three text members.
    // Anything else stored under the key reads as no font.
    QCoro::Task<std::optional<Json>> readFontRecord(QString key) const;
    // Absent removes the key. Throws std::invalid_argument for a record without the three texts.
    QCoro::Task<bool> saveFontRecord(QString key, std::optional<Json> record);
    static QString encodeFontRecord(const QString& family, const QString& path, const QString& label);
    // The record's three members in their order, or nothing when one is missing or not text.
    static std::optional<Json> fontRecordFrom(const Json& value);

    // Appearance.
    std::optional<QColor> accentColor() const;
    QCoro::Task<bool> setAccentColor(std::optional<QColor> color);
    ThemeMode themeMode() const;
    QCoro::Task<bool> setThemeMode(ThemeMode mode);

    // Stores "cos" only when the edition allows cloud sync and the mode is cos.
    QCoro::Task<bool> setSyncMode(SyncMode mode, PlatformComplianceConfig config);

    // Agreement and consent.
    bool isAgreementAccepted(const PlatformComplianceConfig& config) const;
    QCoro::Task<bool> setAgreementAccepted(PlatformComplianceConfig config);
    bool isDataRecipientAllowed(DataRecipient recipient, const PlatformComplianceConfig& config) const;
    // Throws ConsentSaveError when the store refuses the write.
    QCoro::Task<void> setDataRecipientAllowed(DataRecipient recipient, bool allowed);

private:
    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<SecretStore> secrets_;
};
