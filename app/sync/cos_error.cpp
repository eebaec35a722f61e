/*
 * Picks the user's message by the failure's kind first, then by phrases in its cause, and
 * otherwise gives a general connection message. The cause's own text is never copied into the
 * result.
 */
#include "sync/cos_error.h"

#include "ai/ai_request_error.h"

CosError CosError::transport(const AiRequestError& failure)
{
    using Kind = AiRequestError::Kind;
    switch (failure.kind) {
    case Kind::ConnectionTimeout:
    case Kind::SendTimeout:
    case Kind::ReceiveTimeout:
        return CosError(QStringLiteral("COS 服务没有及时响应（请求超时），请检查网络后重试"));
    case Kind::RequestCancelled:
        return CosError(QStringLiteral("COS 请求已取消"));
    default:
        break;
    }
    // A missing cause becomes empty text, matches none of the case-sensitive phrases below and
    // ends at the general message.
    const QString cause = failure.cause.value_or(QString());
    if (cause.contains(QLatin1String("Failed host lookup")))
        return CosError(QStringLiteral("无法解析 COS 服务地址，请检查网络和 Region"));
    if (cause.startsWith(QLatin1String("HandshakeException")))
        return CosError(QStringLiteral("无法与 COS 建立安全连接（证书校验失败）"));
    if (cause.contains(QLatin1String("Connection closed")))
        return CosError(QStringLiteral("与 COS 的连接意外中断，请重试"));
    return CosError(QStringLiteral("无法连接 COS 服务，请检查网络"));
}
