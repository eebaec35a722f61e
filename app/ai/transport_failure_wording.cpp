#include "ai/transport_failure_wording.h"

#include "ai/ai_request_error.h"

#include <QStringList>

namespace {

using Transport = AiRequestError::Transport;

enum class Cause { lookupFailed, refused, unreachable, tls, timedOut };

const QString kSomeService = QStringLiteral("所选 AI 服务");

// "api.example.com:8443" -> "api.example.com"; "[::1]:8080" -> "[::1]".
QString hostOf(const QString& server)
{
    if (server.startsWith(QLatin1Char('[')))
        return server.left(server.indexOf(QLatin1Char(']')) + 1);
    return server.section(QLatin1Char(':'), 0, 0);
}

QString networkChecks()
{
    return QStringLiteral("请检查：① 是否已联网 ② 切换到 Wi-Fi 或流量重试 ③ 部分网络需关闭 VPN/代理。");
}

QString wordingFor(Cause cause, const std::optional<QString>& server)
{
    const bool known = server && !server->isEmpty();
    switch (cause) {
    case Cause::lookupFailed:
        if (!known)
            return QStringLiteral("网络无法连接：无法解析所选 AI 服务的域名。\n") + networkChecks();
        return QStringLiteral("网络无法连接：无法解析 ") + hostOf(*server)
            + QStringLiteral("（域名解析失败）。\n请检查：① 是否已联网 ② API 地址里的域名是否写对 ③ "
                             "切换到 Wi-Fi 或流量重试 ④ 部分网络需关闭 VPN/代理。");
    case Cause::refused:
        return QStringLiteral("无法连接 ") + (known ? *server : kSomeService)
            + QStringLiteral(
                "：对方拒绝了连接（这个地址上没有正在运行的 AI 服务，或端口不对）。\n请确认该服务"
                "已启动，并检查「全局设置 → AI 服务」里的地址和端口。");
    case Cause::unreachable:
        return QStringLiteral("网络无法连接：到 ") + (known ? *server : kSomeService)
            + QStringLiteral(" 的网络不可达。\n") + networkChecks();
    case Cause::tls:
        return QStringLiteral("无法与 ") + (known ? *server : kSomeService)
            + QStringLiteral(" 建立安全连接：证书不受信任或 TLS 握手失败。\n请检查 API "
                             "地址是否写对；公司、学校的网络或代理可能拦截了 HTTPS 连接。");
    case Cause::timedOut:
        if (!known)
            return QStringLiteral("网络连接超时，请检查网络后重试。");
        return QStringLiteral("网络连接超时：") + *server
            + QStringLiteral(" 没有在限定时间内回应，请检查网络后重试。");
    }
    return QString();
}

std::optional<Cause> causeOf(const AiRequestError& error)
{
    switch (error.kind) {
    case AiRequestError::Kind::ConnectionTimeout:
    case AiRequestError::Kind::SendTimeout:
    case AiRequestError::Kind::ReceiveTimeout:
        return Cause::timedOut;
    default:
        break;
    }
    switch (error.transport) {
    case Transport::lookupFailed:
        return Cause::lookupFailed;
    case Transport::refused:
        return Cause::refused;
    case Transport::unreachable:
        return Cause::unreachable;
    case Transport::tls:
        return Cause::tls;
    case Transport::none:
    case Transport::closed:
    case Transport::other:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> transportFailureWording(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        // An answer arrived: its status, not the transport, says what went wrong.
        if (error.statusCode)
            return std::nullopt;
        if (const std::optional<Cause> cause = causeOf(error))
            return wordingFor(*cause, error.server);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> transportFailureWordingOfText(const QString& s)
{
    auto has = [&s](const char* word) { return s.contains(QLatin1String(word)); };
    if (has("failed host lookup") || has("no address associated"))
        return wordingFor(Cause::lookupFailed, std::nullopt);
    if (has("connection refused"))
        return wordingFor(Cause::refused, std::nullopt);
    if (has("handshakeexception") || has("tls handshake"))
        return wordingFor(Cause::tls, std::nullopt);
    if (has("socketexception"))
        return wordingFor(Cause::unreachable, std::nullopt);
    return std::nullopt;
}
