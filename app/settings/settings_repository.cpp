/*
 * Translates between preference entries and typed settings: a getter looks up a key and fills in
 * the default, and a setter brings its value into stored form and passes on the outcome of the
 * write. Device identity, AI configuration, memory settings and consent are delegated to their own
 * types, which receive the shared preferences and, for the AI configuration, the secret store.
 * Settings that belong to a conversation use a fixed prefix followed by its id as the key. Fonts
 * and the accent colour need the most conversion, so they have checks or packing of their own.
 */
#include "settings/settings_repository.h"

#include "ai/memory_blacklist.h"
#include "core/files/font_record.h"
#include "core/files/font_service.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "data/store/outside_stamps.h"
#include "platform/shared_preferences.h"

#include <stdexcept>

SettingsRepository::SettingsRepository(
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets)
    : prefs_(std::move(prefs))
    , secrets_(std::move(secrets))
{
}

QString SettingsRepository::autoCurateCountKey(const QString& conversationId)
{
    return QStringLiteral("morrowick.memory.auto_curate_count.") + conversationId;
}

QString SettingsRepository::autoCurateLastKey(const QString& conversationId)
{
    return QStringLiteral("morrowick.memory.auto_curate_last.") + conversationId;
}

QString SettingsRepository::memoryCursorKey(const QString& conversationId)
{
    return QStringLiteral("morrowick.memory_cursor.") + conversationId;
}

QString SettingsRepository::slideAnchorKey(const QString& conversationId)
{
    return QStringLiteral("morrowick.slide_anchor.") + conversationId;
}

// The version is part of the key, so each version is accepted separately. After accepting version
// "3", a config with version "4" finds no entry and reads as not accepted.
QString SettingsRepository::agreementAcceptedKey(const PlatformComplianceConfig& config)
{
    return agreementAcceptedKeyPrefix() + config.agreementVersion;
}

// ---- identity ------------------------------------------------------------------------------

QCoro::Task<LocalIdentity> SettingsRepository::loadOrCreateIdentity()
{
    return LocalIdentity::loadOrCreate(prefs_);
}

QCoro::Task<bool> SettingsRepository::setDeviceName(QString name)
{
    return prefs_->setString(LocalIdentity::deviceNameKey(), LocalIdentity::fitName(name.trimmed()));
}

// ---- AI service ----------------------------------------------------------------------------

AiServiceConfig SettingsRepository::loadAiServiceConfig() const
{
    return AiServiceConfig::load(*prefs_, *secrets_);
}

QCoro::Task<bool> SettingsRepository::saveAiServiceConfig(AiServiceConfig config)
{
    // Awaited here instead of returning the inner task: config is a parameter, and this
    // coroutine's frame keeps it alive until its save has completed.
    co_return co_await config.save(prefs_, secrets_);
}

bool SettingsRepository::isApiKeyConfigured() const
{
    return !loadAiServiceConfig().apiKey.isEmpty();
}

QStringList SettingsRepository::cachedDeepSeekModels() const
{
    return prefs_->getStringList(cachedModelIdsKey()).value_or(QStringList());
}

QStringList SettingsRepository::cachedCustomModels() const
{
    const QStringList custom = prefs_->getStringList(cachedCustomModelIdsKey()).value_or(QStringList());
    // An absent list and a stored empty one are treated alike, so clearing the custom ids brings
    // the official list back. The result can still be empty when neither is stored.
    return custom.isEmpty() ? cachedDeepSeekModels() : custom;
}

QCoro::Task<bool> SettingsRepository::setCachedDeepSeekModels(QStringList ids)
{
    return prefs_->setStringList(cachedModelIdsKey(), std::move(ids));
}

QCoro::Task<bool> SettingsRepository::setCachedCustomModels(QStringList ids)
{
    return prefs_->setStringList(cachedCustomModelIdsKey(), std::move(ids));
}

QString SettingsRepository::globalModel() const
{
    const QString stored = prefs_->getString(defaultModelKey()).value_or(QString()).trimmed();
    // Blank counts as unset: setGlobalModel("  ") stores empty text, and the next read gives
    // "deepseek-flash" again.
    return stored.isEmpty() ? defaultModelId() : stored;
}

QCoro::Task<bool> SettingsRepository::setGlobalModel(QString modelId)
{
    return prefs_->setString(defaultModelKey(), modelId.trimmed());
}

QString SettingsRepository::globalRolePrompt() const
{
    return prefs_->getString(globalSystemPromptKey()).value_or(QString()).trimmed();
}

QCoro::Task<bool> SettingsRepository::setGlobalRolePrompt(QString prompt)
{
    return prefs_->setString(globalSystemPromptKey(), prompt.trimmed());
}

// ---- memory --------------------------------------------------------------------------------

QString SettingsRepository::memoryBlacklistRaw() const
{
    // Comes back exactly as stored, unlike the trimmed role prompt; memoryBlacklist does the
    // parsing.
    return prefs_->getString(memoryBlacklistKey()).value_or(QString());
}

QStringList SettingsRepository::memoryBlacklist() const
{
    return MemoryBlacklist::parse(memoryBlacklistRaw());
}

QCoro::Task<bool> SettingsRepository::setMemoryBlacklistRaw(QString raw)
{
    return prefs_->setString(memoryBlacklistKey(), std::move(raw));
}

MemorySettings SettingsRepository::memorySettings() const
{
    return MemorySettings::fromPrefs(*prefs_);
}

QCoro::Task<bool> SettingsRepository::saveMemorySettings(MemorySettings settings)
{
    // As in saveAiServiceConfig, the frame holds settings until their save completes.
    co_return co_await settings.save(prefs_);
}

qint64 SettingsRepository::lastAutoCurateMs(const QString& conversationId) const
{
    // A time past now plus the allowed skew is none this device kept (a package from a device
    // whose clock runs ahead brought it, or this clock was set back): it holds no curation off.
    const qint64 last = prefs_->getInt(autoCurateLastKey(conversationId)).value_or(0);
    // A rejected time reads as 0, the same as no curation yet, and the entry itself stays until
    // resetAutoCurate overwrites it. With a limit of 1000, a stored 1000 is kept and 1001 gives 0.
    return last > OutsideStamps::latestMs() ? 0 : last;
}

QCoro::Task<qint64> SettingsRepository::incrementAutoCurateCount(QString conversationId)
{
    const QString key = autoCurateCountKey(conversationId);
    // An absent count starts at 0, so the first call gives 1. With 4 stored, two overlapping calls
    // give 5 and 6: the second reads what the first has already put in memory, and each returns
    // its own local value.
    const qint64 next = prefs_->getInt(key).value_or(0) + 1;
    // setInt changes the in-memory value before it first suspends.
    co_await prefs_->setInt(key, next);
    co_return next;
}

QCoro::Task<bool> SettingsRepository::resetAutoCurate(QString conversationId, qint64 timeMs)
{
    // Each result goes into its own variable so that the time is written even when the count was
    // not stored; joining the two awaits with && would skip the second write. True needs both.
    const bool countStored = co_await prefs_->setInt(autoCurateCountKey(conversationId), 0);
    const bool timeStored = co_await prefs_->setInt(autoCurateLastKey(conversationId), timeMs);
    co_return countStored&& timeStored;
}

std::optional<qint64> SettingsRepository::memoryCursor(const QString& conversationId) const
{
    // An absent cursor stays distinct from a stored 0.
    return prefs_->getInt(memoryCursorKey(conversationId));
}

QCoro::Task<bool> SettingsRepository::setMemoryCursor(QString conversationId, qint64 timeMs)
{
    return prefs_->setInt(memoryCursorKey(conversationId), timeMs);
}

// ---- chat ----------------------------------------------------------------------------------

std::optional<QString> SettingsRepository::slideAnchor(const QString& conversationId) const
{
    return prefs_->getString(slideAnchorKey(conversationId));
}

QCoro::Task<bool> SettingsRepository::setSlideAnchor(QString conversationId, QString anchor)
{
    return prefs_->setString(slideAnchorKey(conversationId), std::move(anchor));
}

qint64 SettingsRepository::chatRenderLimit() const
{
    // A stored number comes back as it is; the default stands in for an absent one, not for one
    // out of range.
    return prefs_->getInt(chatRenderLimitKey()).value_or(defaultChatRenderLimit);
}

// ---- fonts ---------------------------------------------------------------------------------

std::optional<Json> SettingsRepository::fontRecordFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    // A fresh object is filled instead of copying the value, so extra members are dropped: a
    // record that also holds "size" comes back without it. Empty texts pass, since the type is
    // checked and not the content.
    Json record = Json::object();
    for (const char* name : { "family", "path", "label" }) {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        record[name] = *it;
    }
    return record;
}

QString SettingsRepository::encodeFontRecord(const QString& family, const QString& path, const QString& label)
{
    Json record = Json::object();
    record["family"] = family;
    record["path"] = path;
    record["label"] = label;
    return QString::fromUtf8(jsonDump(record));
}

QCoro::Task<std::optional<Json>> SettingsRepository::readFontRecord(QString key) const
{
    const QString text = prefs_->getString(key).value_or(QString());
    // An absent key and an empty text both mean no font, so the parser does not see either.
    if (text.isEmpty())
        co_return std::nullopt;
    std::optional<Json> record;
    try {
        record = fontRecordFrom(jsonParse(text));
    } catch (const JsonParseError&) {
        co_return std::nullopt;
    }
    // A saved font is registered as soon as its setting is read, so that the family resolves
    // wherever it is used; a font that cannot be registered still comes back as the record.
    if (record) {
        auto registering = FontService::loadSavedFont(FontRecord::fromJson(*record));
        co_await std::move(registering);
    }
    co_return record;
}

QCoro::Task<bool> SettingsRepository::saveFontRecord(QString key, std::optional<Json> record)
{
    if (!record)
        co_return co_await prefs_->remove(key);
    // The checked copy is stored, not the caller's object, so members beyond the three do not
    // reach the preferences. An invalid record throws before any write, which leaves the previous
    // font in place; the caller sees the exception when awaiting the task.
    const auto checked = fontRecordFrom(*record);
    if (!checked)
        throw std::invalid_argument("A font record needs the text members family, path and label");
    co_return co_await prefs_->setString(key, QString::fromUtf8(jsonDump(*checked)));
}

// ---- appearance ----------------------------------------------------------------------------

std::optional<QColor> SettingsRepository::accentColor() const
{
    const auto stored = prefs_->getInt(accentColorKey());
    if (!stored)
        return std::nullopt;
    // The number packs alpha, red, green and blue from the highest byte down, while QColor takes
    // alpha last. 0xFF336699 gives red 51, green 102, blue 153 and alpha 255; without the top
    // byte, 0x336699 reads as fully transparent.
    const qint64 v = *stored;
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), int((v >> 24) & 0xFF));
}

QCoro::Task<bool> SettingsRepository::setAccentColor(std::optional<QColor> color)
{
    if (!color)
        co_return co_await prefs_->remove(accentColorKey());
    // Unsigned arithmetic matters here: an alpha of 255 shifted by 24 does not fit a signed 32-bit
    // int. Widening the unsigned result keeps the stored number positive, so 0xFF336699 is stored
    // as 4281558681, which accentColor unpacks again.
    const quint32 argb = quint32(color->alpha()) << 24 | quint32(color->red()) << 16
        | quint32(color->green()) << 8 | quint32(color->blue());
    co_return co_await prefs_->setInt(accentColorKey(), qint64(argb));
}

ThemeMode SettingsRepository::themeMode() const
{
    // An absent entry becomes empty text, which themeModeFromName reads as system.
    return themeModeFromName(prefs_->getString(themeModeKey()).value_or(QString()));
}

QCoro::Task<bool> SettingsRepository::setThemeMode(ThemeMode mode)
{
    return prefs_->setString(themeModeKey(), themeModeName(mode));
}

QCoro::Task<bool> SettingsRepository::setSyncMode(SyncMode mode, PlatformComplianceConfig config)
{
    // A cos request that the config does not allow is stored as p2p and not refused, so the
    // success flag tells that something was written, not which mode.
    const SyncMode stored = config.cloudSyncAllowed && mode == SyncMode::cos ? SyncMode::cos : SyncMode::p2p;
    co_return co_await prefs_->setString(syncModeKey(), syncModeName(stored));
}

// ---- agreement and consent -----------------------------------------------------------------

bool SettingsRepository::isAgreementAccepted(const PlatformComplianceConfig& config) const
{
    return prefs_->getBool(agreementAcceptedKey(config)).value_or(false);
}

QCoro::Task<bool> SettingsRepository::setAgreementAccepted(PlatformComplianceConfig config)
{
    // Adds the entry for this version and leaves those of other versions untouched.
    co_return co_await prefs_->setBool(agreementAcceptedKey(config), true);
}

bool SettingsRepository::isDataRecipientAllowed(
    DataRecipient recipient, const PlatformComplianceConfig& config) const
{
    return recipient.isAllowedFor(*prefs_, config);
}

QCoro::Task<void> SettingsRepository::setDataRecipientAllowed(DataRecipient recipient, bool allowed)
{
    return recipient.setAllowed(prefs_, allowed);
}
