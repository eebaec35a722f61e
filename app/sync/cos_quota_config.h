#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class SharedPreferences;

// How much backup history the cloud may hold.
struct CosQuotaConfig {
    double value = 500;
    // "kb", "mb", "tb" or "pb"; any other text counts as megabytes.
    QString unit = QStringLiteral("mb");

    static QString valueKey() { return QStringLiteral("morrowick.cos.quota_value"); }
    static QString unitKey() { return QStringLiteral("morrowick.cos.quota_unit"); }
    // The most a quota can be, whatever was typed.
    static constexpr qint64 maxBytes = 1099511627776LL;

    static CosQuotaConfig fromPrefs(const SharedPreferences& prefs);
    // Writes the value (as a double), then the unit; false when a write was not persisted.
    QCoro::Task<bool> save(std::shared_ptr<SharedPreferences> prefs) const;

    // The quota in bytes, rounded; 0 (no limit) for nothing or less, at most `maxBytes`.
    qint64 bytes() const;

    bool operator==(const CosQuotaConfig&) const = default;
};
