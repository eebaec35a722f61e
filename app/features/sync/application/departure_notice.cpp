/*
 * Finds out where this device's deletions would travel and words the warning for it. reachOf()
 * does the waiting; its caller passes the result to warning(), which like importClosing() depends
 * on its arguments alone. Both text functions treat a count of zero or less as nothing to lose, so
 * they agree when given the same count.
 */
#include "features/sync/application/departure_notice.h"

#include "base/di/provider_container.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "sync/cos_config.h"
#include "sync/paired_device_store.h"
#include "sync/sync_providers.h"

QCoro::Task<DepartureNotice::Reach> DepartureNotice::reachOf(di::ProviderContainer* container)
{
    // The mode decides first: in cloud mode the paired devices are not looked at, and an
    // incomplete bucket configuration gives `none` even if some are paired.
    if (container->read(syncModeProvider) == SyncMode::cos) {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
        const CosConfig config = CosConfig::fromPrefs(*repo->prefs(), repo->secretStore().get());
        co_return config.isComplete() ? Reach::cloud : Reach::none;
    }
    try {
        auto reading = container->readAsync(pairedDevicesProvider);
        const QList<PairedDevice> devices = co_await std::move(reading);
        co_return devices.isEmpty() ? Reach::none : Reach::paired;
    } catch (const PairedDeviceListError&) {
        // A list that cannot be read may still name devices this one syncs with.
        co_return Reach::paired;
    }
}

QString DepartureNotice::warning(int departing, Reach reach, Cause cause)
{
    if (departing <= 0)
        return {};
    const bool import = cause == Cause::import;
    // The first arg() fills %1, the second fills %2 and %3 together. With 3, paired and import the
    // whole text reads "本机有 3 个会话不在这个文件里：导入后会从本机删除，下次同步时也会从所有已配对的设备上删除。"
    const QString here = QStringLiteral("本机有 %1 个会话不在%2里：%3后会从本机删除")
                             .arg(departing)
                             .arg(import ? QStringLiteral("这个文件") : QStringLiteral("这份备份"),
                                 import ? QStringLiteral("导入") : QStringLiteral("回溯"));
    // A restore pauses both sync paths: its deletions go out once the user turns them on again.
    const QString next = import ? QStringLiteral("下次同步时") : QStringLiteral("恢复同步后");
    switch (reach) {
    case Reach::paired:
        return here + QStringLiteral("，") + next + QStringLiteral("也会从所有已配对的设备上删除。");
    case Reach::cloud:
        return here + QStringLiteral("，") + next
            + QStringLiteral("也会从云端及经云端同步的其他设备上删除。");
    case Reach::none:
        // Leaves the switch for the closing sentence below, which names no time for the next sync
        // and so does not use `next`.
        break;
    }
    return here + QStringLiteral("；以后与其他设备同步时，它们在那些设备上也会被删除。");
}

QString DepartureNotice::importClosing(int departing)
{
    if (departing <= 0)
        return QStringLiteral("导入前会强制为当前数据创建安全备份，以便随时回溯。确认继续吗？");
    return QStringLiteral(
        "导入前会强制为当前数据创建安全备份（「备份与回溯」中标为「导入前」），届时这些会话只保留在"
        "这份备份里。确认继续吗？");
}
