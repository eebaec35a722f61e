#include "ai/memory_settings.h"

#include "platform/shared_preferences.h"

MemorySettings MemorySettings::fromPrefs(const SharedPreferences& prefs)
{
    MemorySettings settings;
    settings.keepRatio = prefs.getDouble(keepRatioKey()).value_or(settings.keepRatio);
    settings.maxSummaryChars = prefs.getInt(maxSummaryCharsKey()).value_or(settings.maxSummaryChars);
    settings.minImportanceKeep = prefs.getDouble(minImportanceKeepKey()).value_or(settings.minImportanceKeep);
    return settings;
}

QCoro::Task<bool> MemorySettings::save(std::shared_ptr<SharedPreferences> prefs) const
{
    const MemorySettings values = *this;
    const bool ratioSaved = co_await prefs->setDouble(keepRatioKey(), values.keepRatio);
    if (!ratioSaved)
        co_return false;
    const bool lengthSaved = co_await prefs->setInt(maxSummaryCharsKey(), values.maxSummaryChars);
    if (!lengthSaved)
        co_return false;
    const bool thresholdSaved = co_await prefs->setDouble(minImportanceKeepKey(), values.minImportanceKeep);
    co_return thresholdSaved;
}
