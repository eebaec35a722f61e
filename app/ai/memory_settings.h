#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class SharedPreferences;

// The user's global tuning of long-term memory. Values are kept as the sliders set them.
struct MemorySettings {
    double keepRatio = 0.5;
    qint64 maxSummaryChars = 20;
    double minImportanceKeep = 0.5;

    static QString keepRatioKey() { return QStringLiteral("morrowick.memory.keep_ratio"); }
    static QString maxSummaryCharsKey() { return QStringLiteral("morrowick.memory.max_summary_chars"); }
    static QString minImportanceKeepKey() { return QStringLiteral("morrowick.memory.min_importance_keep"); }

    // Absent values, and values of another kind, read as the defaults.
    static MemorySettings fromPrefs(const SharedPreferences& prefs);
    // Writes the three values in order, each after the previous one was persisted; gives false
    // (and stops) at the first write that was not.
    QCoro::Task<bool> save(std::shared_ptr<SharedPreferences> prefs) const;

    bool operator==(const MemorySettings&) const = default;
};
