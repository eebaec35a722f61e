#pragma once

#include <QString>

// Why a sync the user asked for will not run, each with the way out. A button that starts a
// sync shows one of these in place of "the sync has started".
struct SyncRefusal {
    // The default sync behaviour is "none": a restore sets it so, and so may the user.
    static QString paused()
    {
        return QStringLiteral(
            "同步已暂停（默认同步行为为「不同步」），请到「全局设置 → 默认同步行为」重新打开同步");
    }
    static QString noPairedDevice()
    {
        return QStringLiteral("尚未配对任何设备，请先生成配对码给对方，或输入对方的配对码");
    }
    // A peer-to-peer sync asked for while the cloud is the sync route.
    static QString cloudMode()
    {
        return QStringLiteral("当前同步方案为腾讯云 COS，P2P 直连已关闭，请到「全局设置 → 同步方案」切换");
    }
    static QString stopping() { return QStringLiteral("同步服务正在关闭，请稍后重试"); }
};
