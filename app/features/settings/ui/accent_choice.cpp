/*
 * Holds the fixed list of accent colours and compares an entry with a stored accent.
 */
#include "features/settings/ui/accent_choice.h"

const QList<AccentChoice>& AccentChoice::all()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<AccentChoice> choices {
        { QStringLiteral("默认深海蓝"), std::nullopt },
        { QStringLiteral("青碧"), QColor::fromRgba(0xFF0EA5A5) },
        { QStringLiteral("紫罗兰"), QColor::fromRgba(0xFF8B5CF6) },
        { QStringLiteral("暖橙"), QColor::fromRgba(0xFFF59E0B) },
        { QStringLiteral("朱红"), QColor::fromRgba(0xFFE5484D) },
        { QStringLiteral("松绿"), QColor::fromRgba(0xFF10B981) },
    };
    return choices;
}

bool AccentChoice::matches(const std::optional<QColor>& stored) const
{
    if (!color || !stored)
        return !color && !stored;
    // Compares packed values because QColor's own equality also looks at the colour model and
    // 16-bit channels.
    return color->rgba() == stored->rgba();
}
