/*
 * Resolves colour roles to concrete colours and does the alpha and mixing arithmetic for painting
 * code. The palette is fetched on each call and nothing is kept, so a caller that stores the
 * result misses a later theme change. withAlpha() and blend() work on the colours they are given
 * and never look at the theme.
 */
#include "ui/color_role.h"

#include "theme/active_theme.h"
#include "theme/app_theme.h"

#include <algorithm>

namespace ui {

QColor color(ColorRole role)
{
    const AppPalette p = ActiveTheme::palette();
    switch (role) {
    case ColorRole::primary:
        return p.primary;
    case ColorRole::primarySoft:
        return p.primarySoft;
    case ColorRole::onPrimary:
        return AppTheme::onPrimary(p);
    case ColorRole::background:
        return p.background;
    case ColorRole::surface:
        return p.surface;
    case ColorRole::outline:
        return p.outline;
    case ColorRole::textPrimary:
        return p.textPrimary;
    case ColorRole::textSecondary:
        return p.textSecondary;
    case ColorRole::danger:
        return p.danger;
    case ColorRole::dangerText:
        return p.isDark() ? p.danger : QColor::fromRgba(0xFFC62828);
    case ColorRole::onDanger:
        return QColor(Qt::white);
    case ColorRole::warning:
        return p.isDark() ? QColor::fromRgba(0xFFF0B45A) : QColor::fromRgba(0xFFB25E00);
    case ColorRole::warningSurface:
        return p.isDark() ? QColor::fromRgba(0xFF3A2C12) : QColor::fromRgba(0xFFFFF4E5);
    case ColorRole::warningBorder:
        return p.isDark() ? QColor::fromRgba(0xFF80601F) : QColor::fromRgba(0xFFFFD9A8);
    case ColorRole::warningText:
        return p.isDark() ? QColor::fromRgba(0xFFFFDCA8) : QColor::fromRgba(0xFF8A4A00);
    }
    return p.textPrimary;
}

QColor withAlpha(QColor c, qreal opacity)
{
    // Multiplies the alpha already there instead of replacing it: 0.5 with opacity 0.5 gives 0.25.
    c.setAlphaF(std::clamp(c.alphaF() * opacity, 0.0, 1.0));
    return c;
}

QColor blend(const QColor& base, const QColor& over, qreal amount)
{
    // The alpha of `over` counts too: amount 0.5 and alpha 0.5 move each channel a quarter of the
    // way; base keeps its own alpha.
    const qreal a = std::clamp(amount * over.alphaF(), 0.0, 1.0);
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * a,
        base.greenF() + (over.greenF() - base.greenF()) * a, base.blueF() + (over.blueF() - base.blueF()) * a,
        base.alphaF());
}

} // namespace ui
