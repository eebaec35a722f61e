#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class SharedPreferences;

// When the cloud runs start by themselves: on a timer, every few chat rounds, at start-up.
struct CosAutoSyncConfig {
    bool intervalEnabled = true;
    qint64 intervalMinutes = 10;
    bool roundsEnabled = false;
    qint64 rounds = 5;
    bool startupEnabled = true;

    static QString intervalEnabledKey() { return QStringLiteral("morrowick.cos.auto_interval_enabled"); }
    static QString intervalMinutesKey() { return QStringLiteral("morrowick.cos.auto_interval_minutes"); }
    static QString roundsEnabledKey() { return QStringLiteral("morrowick.cos.auto_rounds_enabled"); }
    static QString roundsKey() { return QStringLiteral("morrowick.cos.auto_rounds"); }
    static QString startupEnabledKey() { return QStringLiteral("morrowick.cos.auto_startup_enabled"); }

    static constexpr qint64 minIntervalMinutes = 1;
    static constexpr qint64 maxIntervalMinutes = 1440;
    static constexpr qint64 minRounds = 1;
    static constexpr qint64 maxRounds = 100;

    // Values are used as stored, unclamped: whoever uses a number bounds it again.
    static CosAutoSyncConfig fromPrefs(const SharedPreferences& prefs);
    // Writes all five in order, the interval clamped to 1..1440 minutes and the rounds to
    // 1..100; false (and stops) at the first write that was not persisted.
    QCoro::Task<bool> save(std::shared_ptr<SharedPreferences> prefs) const;

    bool operator==(const CosAutoSyncConfig&) const = default;
};
