/*
 * Loads the automatic sync settings from the preferences and writes them back, one key per
 * setting. Numbers are read as stored and brought into range only on saving. The writes run one
 * after another and stop at the first failure, so a false result can leave the earlier keys
 * already changed.
 */
#include "sync/cos_auto_sync_config.h"

#include "platform/shared_preferences.h"

#include <algorithm>

CosAutoSyncConfig CosAutoSyncConfig::fromPrefs(const SharedPreferences& prefs)
{
    CosAutoSyncConfig config;
    // A key not yet stored keeps the value the new config starts with.
    config.intervalEnabled = prefs.getBool(intervalEnabledKey()).value_or(config.intervalEnabled);
    config.intervalMinutes = prefs.getInt(intervalMinutesKey()).value_or(config.intervalMinutes);
    config.roundsEnabled = prefs.getBool(roundsEnabledKey()).value_or(config.roundsEnabled);
    config.rounds = prefs.getInt(roundsKey()).value_or(config.rounds);
    config.startupEnabled = prefs.getBool(startupEnabledKey()).value_or(config.startupEnabled);
    return config;
}

QCoro::Task<bool> CosAutoSyncConfig::save(std::shared_ptr<SharedPreferences> prefs) const
{
    // Copied before the first suspension, so the later writes don't depend on this object still
    // being alive or unchanged.
    const CosAutoSyncConfig values = *this;
    auto savingIntervalSwitch = prefs->setBool(intervalEnabledKey(), values.intervalEnabled);
    if (!co_await std::move(savingIntervalSwitch))
        co_return false;
    auto savingInterval = prefs->setInt(
        intervalMinutesKey(), std::clamp(values.intervalMinutes, minIntervalMinutes, maxIntervalMinutes));
    if (!co_await std::move(savingInterval))
        co_return false;
    auto savingRoundsSwitch = prefs->setBool(roundsEnabledKey(), values.roundsEnabled);
    if (!co_await std::move(savingRoundsSwitch))
        co_return false;
    auto savingRounds = prefs->setInt(roundsKey(), std::clamp(values.rounds, minRounds, maxRounds));
    if (!co_await std::move(savingRounds))
        co_return false;
    auto savingStartup = prefs->setBool(startupEnabledKey(), values.startupEnabled);
    co_return co_await std::move(savingStartup);
}
