#include "ai/model_catalog.h"

#include <algorithm>
#include <cmath>

QString tokenCountLabel(qint64 tokens, const QString& thousands, const QString& millions)
{
    if (tokens < 1000000)
        return QString::number(qint64(std::round(double(tokens) / 1000.0))) + thousands;
    if (tokens % 1000000 == 0)
        return QString::number(tokens / 1000000) + millions;
    // One decimal, rounded half away from zero like the thousands.
    const qint64 tenths = qint64(std::round(double(tokens) / 100000.0));
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + millions;
}

QString ModelInfo::windowLabel() const
{
    return tokenCountLabel(contextWindow, QStringLiteral("K 上下文"), QStringLiteral("M 上下文"));
}

const QList<ModelInfo>& ModelCatalog::builtIns()
{
    static const QList<ModelInfo> models {
        { QStringLiteral("deepseek-v4-pro"), QStringLiteral("DeepSeek V4 Pro"), 1000000 },
        { QStringLiteral("deepseek-flash"), QStringLiteral("DeepSeek Flash"), 1000000 },
        { QStringLiteral("deepseek-chat"), QStringLiteral("deepseek-chat（V3.2）"), 128000 },
        { QStringLiteral("deepseek-reasoner"), QStringLiteral("deepseek-reasoner（V3.2 思考）"), 128000 },
    };
    return models;
}

const QList<qint64>& ModelCatalog::contextTiers()
{
    static const QList<qint64> tiers { 64000, 128000, 256000, 512000, 1000000 };
    return tiers;
}

QString ModelCatalog::canonicalize(const QString& modelId)
{
    const QString trimmed = modelId.trimmed();
    const QString lower = trimmed.toLower();
    if (lower == QLatin1String("deepseek-pro"))
        return QStringLiteral("deepseek-v4-pro");
    if (lower == QLatin1String("deepseek-v4-flash"))
        return QStringLiteral("deepseek-flash");
    return trimmed;
}

void ModelCatalog::appendRemote(QList<ModelInfo>& list, const QStringList& remoteIds)
{
    for (const QString& raw : remoteIds) {
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString id = canonicalize(trimmed);
        const bool known
            = std::any_of(list.cbegin(), list.cend(), [&](const ModelInfo& m) { return m.id == id; });
        if (!known)
            list.push_back({ id, id, defaultContextWindow });
    }
}

QList<ModelInfo> ModelCatalog::merge(const QStringList& remoteIds)
{
    QList<ModelInfo> list = builtIns();
    appendRemote(list, remoteIds);
    return list;
}

QList<ModelInfo> ModelCatalog::fromRemoteOnly(const QStringList& remoteIds)
{
    QList<ModelInfo> list;
    appendRemote(list, remoteIds);
    return list;
}

std::optional<ModelInfo> ModelCatalog::find(const QString& modelId)
{
    for (const ModelInfo& model : builtIns()) {
        if (model.id == modelId)
            return model;
    }
    return std::nullopt;
}

qint64 ModelCatalog::windowFor(const QString& modelId)
{
    const auto model = find(modelId);
    return model ? model->contextWindow : defaultContextWindow;
}

QList<qint64> ModelCatalog::tiersFor(const QString& modelId)
{
    const qint64 window = windowFor(modelId);
    QList<qint64> tiers;
    for (qint64 tier : contextTiers()) {
        if (tier <= window)
            tiers.push_back(tier);
    }
    if (tiers.isEmpty())
        tiers.push_back(window);
    return tiers;
}

QString ModelCatalog::contextLimitLabel(qint64 tokens)
{
    return tokenCountLabel(tokens, QStringLiteral("K"), QStringLiteral("M"));
}
