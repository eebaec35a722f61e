#pragma once

#include "ai/model_info.h"

#include <QList>
#include <QStringList>

#include <optional>

// The built-in DeepSeek models, aliases, and the context-limit choices. Stateless.
class ModelCatalog {
public:
    static constexpr qint64 defaultContextWindow = 128000;

    static const QList<ModelInfo>& builtIns();
    static const QList<qint64>& contextTiers();

    // Trimmed; a known alias (matched case-insensitively) becomes its catalogue id.
    static QString canonicalize(const QString& modelId);
    // Built-ins first, then each remote id once (trimmed, canonical, blanks skipped).
    static QList<ModelInfo> merge(const QStringList& remoteIds);
    static QList<ModelInfo> fromRemoteOnly(const QStringList& remoteIds);
    // Exact, case-sensitive lookup among the built-ins.
    static std::optional<ModelInfo> find(const QString& modelId);
    static qint64 windowFor(const QString& modelId);
    // The tiers that fit the model's window; a window below the smallest tier is its own tier.
    static QList<qint64> tiersFor(const QString& modelId);
    // "64K", "1000K", "1M", "1.5M".
    static QString contextLimitLabel(qint64 tokens);

private:
    static void appendRemote(QList<ModelInfo>& list, const QStringList& remoteIds);
};

// The short form of a token count with the given suffixes for thousands and millions.
QString tokenCountLabel(qint64 tokens, const QString& thousands, const QString& millions);
