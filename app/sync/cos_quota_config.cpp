/*
 * Stores the backup quota as a number and a unit, and turns the pair into bytes. Neither is
 * checked on loading or saving; bytes() deals with odd values.
 */
#include "sync/cos_quota_config.h"

#include "platform/shared_preferences.h"

#include <cmath>

CosQuotaConfig CosQuotaConfig::fromPrefs(const SharedPreferences& prefs)
{
    CosQuotaConfig config;
    config.value = prefs.getDouble(valueKey()).value_or(config.value);
    config.unit = prefs.getString(unitKey()).value_or(config.unit);
    return config;
}

QCoro::Task<bool> CosQuotaConfig::save(std::shared_ptr<SharedPreferences> prefs) const
{
    // Copied because this object may be gone when the coroutine resumes.
    const CosQuotaConfig values = *this;
    auto savingValue = prefs->setDouble(valueKey(), values.value);
    const bool valueSaved = co_await std::move(savingValue);
    if (!valueSaved)
        co_return false;
    auto savingUnit = prefs->setString(unitKey(), values.unit);
    co_return co_await std::move(savingUnit);
}

qint64 CosQuotaConfig::bytes() const
{
    double unitSize = 1048576.0;
    if (unit == QLatin1String("kb"))
        unitSize = 1024.0;
    else if (unit == QLatin1String("tb"))
        unitSize = 1099511627776.0;
    else if (unit == QLatin1String("pb"))
        unitSize = 1125899906842624.0;
    // 500 with "mb" gives 524288000.
    const double rounded = std::round(value * unitSize);
    // Also catches a value that is not a number.
    if (!(rounded > 0))
        return 0;
    // Compared before the cast, since converting a double beyond the range of qint64 is undefined.
    // 1 "pb" ends here at maxBytes.
    if (rounded >= double(maxBytes))
        return maxBytes;
    return qint64(rounded);
}
