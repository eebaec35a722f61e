/*
 * Holds the fixed table of offered AI services, finds an entry by id or by stored configuration,
 * and checks the address typed for a custom service. Both lookups return references into the one
 * static table, so a caller may keep them without copying.
 */
#include "features/settings/ui/api_service_option.h"

#include "ai/ai_service_config.h"

#include <QUrl>

DataRecipient ApiServiceOption::recipient() const
{
    // SiliconFlow falls under the custom endpoint too, so it has the same recipient as an address
    // of the user's own.
    return id == QLatin1String("deepseek") ? DataRecipient::deepSeek : DataRecipient::customAiEndpoint;
}

const QList<ApiServiceOption>& ApiServiceOption::all()
{
    static const QList<ApiServiceOption> options {
        { QStringLiteral("deepseek"), QStringLiteral("DeepSeek 官方"),
            AiServiceConfig::deepSeekOfficialBaseUrl() },
        { QStringLiteral("siliconflow"), QStringLiteral("硅基流动"), AiServiceConfig::siliconFlowBaseUrl() },
        { QStringLiteral("custom"), QStringLiteral("自定义（OpenAI 兼容）"), QString() },
    };
    return options;
}

const ApiServiceOption& ApiServiceOption::byId(const QString& id)
{
    for (const ApiServiceOption& option : all()) {
        if (option.id == id)
            return option;
    }
    return all().front();
}

const ApiServiceOption& ApiServiceOption::forConfig(const AiServiceConfig& config)
{
    // The order decides: an address of the user's own that contains "siliconflow" comes back as
    // SiliconFlow, and only another non-blank one counts as custom. A blank address ends at
    // DeepSeek.
    if (config.isDeepSeek())
        return byId(QStringLiteral("deepseek"));
    if (config.baseUrl.contains(QLatin1String("siliconflow")))
        return byId(QStringLiteral("siliconflow"));
    if (!config.baseUrl.trimmed().isEmpty())
        return byId(QStringLiteral("custom"));
    return byId(QStringLiteral("deepseek"));
}

QString exampleCustomEndpointUrl()
{
    return QStringLiteral("https://api.example.com/v1");
}

QString validateCustomEndpointUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QString example = exampleCustomEndpointUrl();
    if (trimmed.isEmpty())
        return QStringLiteral("请填写自定义 API 地址（例如 ") + example + QStringLiteral("）");
    for (const QChar c : trimmed) {
        if (c.isSpace())
            return QStringLiteral("API 地址不能包含空格或换行");
    }
    const QString schemeMessage
        = QStringLiteral("请输入有效的 API 地址（需以 http:// 或 https:// 开头，例如 ") + example
        + QStringLiteral("）");
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return schemeMessage;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return schemeMessage;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return schemeMessage;
    if (host != QLatin1String("localhost") && !host.contains(QLatin1Char('.'))
        && !host.contains(QLatin1Char(':')))
        return QStringLiteral("请输入包含有效域名或 IP 的 API 地址（例如 ") + example + QStringLiteral("）");
    return QString();
}
