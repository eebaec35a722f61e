#pragma once

#include <QString>

// The optional request features a service may refuse. The chat state records disabled
// features by these names.
enum class AiFeature { thinking, search, image, file };

inline QString aiFeatureName(AiFeature feature)
{
    switch (feature) {
    case AiFeature::thinking:
        return QStringLiteral("thinking");
    case AiFeature::search:
        return QStringLiteral("search");
    case AiFeature::image:
        return QStringLiteral("image");
    case AiFeature::file:
        return QStringLiteral("file");
    }
    return QString();
}
