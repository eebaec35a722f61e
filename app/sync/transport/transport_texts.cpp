/*
 * Supplies the Chinese sentences shown when a sync fails or is skipped; only unreachable() splices
 * in a runtime value, the host, inside full-width brackets.
 */
#include "sync/transport/transport_texts.h"

QString TransportTexts::unreachable(const QString& host)
{
    return QStringLiteral("无法连接配对服务器（") + host + QStringLiteral("）");
}

// Ends in a full-width colon, so the detail can follow directly without a separator.
QString TransportTexts::signalingErrorPrefix()
{
    return QStringLiteral("信令错误：");
}

QString TransportTexts::parseFailedPrefix()
{
    return QStringLiteral("同步数据解析/合并失败：");
}

QString TransportTexts::remotePaused()
{
    return QStringLiteral("对方已暂停同步（对方的默认同步行为为「不同步」），本次未同步");
}

QString TransportTexts::offline()
{
    return QStringLiteral("对方不在线（未连接配对服务器），请在对方设备上打开应用后重试");
}

QString TransportTexts::noProof()
{
    return QStringLiteral(
        "对方未回应身份验证（可能仍是旧版本，或其编号已被他人占用），为保护本机网络地址，未发起连接");
}

QString TransportTexts::idTaken()
{
    return QStringLiteral("本机在配对服务器上的编号已被他人占用，请稍后重试");
}

QString TransportTexts::idStillHeld()
{
    return QStringLiteral("配对服务器仍保留着本机上一次的连接，约 1 分钟后会自动重新连接，请稍后重试");
}
