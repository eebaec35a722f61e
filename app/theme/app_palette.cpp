/*
 * Defines the two built-in palettes, compares palettes and derives an accented one. applyAccent()
 * works on a copy and changes only the two primary colours, so the brightness and the amber set
 * stay those of the palette passed in.
 */
#include "theme/app_palette.h"

namespace {
// fromRgba() keeps the alpha byte, which QColor's QRgb constructor ignores.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}
} // namespace

AppPalette AppPalette::light()
{
    AppPalette p;
    p.primary = argb(0xFF2E6BF6);
    p.primarySoft = argb(0xFFEAF1FF);
    p.background = argb(0xFFF7F9FC);
    p.surface = argb(0xFFFFFFFF);
    p.outline = argb(0xFFE3E8F0);
    p.textPrimary = argb(0xFF1A2233);
    p.textSecondary = argb(0xFF6B7688);
    p.danger = argb(0xFFE5484D);
    p.brightness = Brightness::light;
    p.anchorSurface = argb(0xFFFFF6DC);
    p.anchorBorder = argb(0xFFE0A30A);
    p.anchorText = argb(0xFF6B4A00);
    p.anchorAccent = argb(0xFFB87900);
    return p;
}

AppPalette AppPalette::dark()
{
    AppPalette p;
    p.primary = argb(0xFF6FA0FF);
    p.primarySoft = argb(0xFF1B3358);
    p.background = argb(0xFF0E1A2B);
    p.surface = argb(0xFF16263D);
    p.outline = argb(0xFF2A435F);
    p.textPrimary = argb(0xFFE8F0FA);
    p.textSecondary = argb(0xFF9BB0C9);
    p.danger = argb(0xFFFF6B6E);
    p.brightness = Brightness::dark;
    p.anchorSurface = argb(0xFF3A2E0E);
    p.anchorBorder = argb(0xFFC9971B);
    p.anchorText = argb(0xFFFFE9A8);
    p.anchorAccent = argb(0xFFF0C44A);
    return p;
}

// Compares rgba() values, because QColor's own comparison also tells apart equal colours stored in
// different colour models. A field added to the struct must be added here too, or a change in it
// goes unnoticed.
bool AppPalette::operator==(const AppPalette& o) const
{
    return primary.rgba() == o.primary.rgba() && primarySoft.rgba() == o.primarySoft.rgba()
        && background.rgba() == o.background.rgba() && surface.rgba() == o.surface.rgba()
        && outline.rgba() == o.outline.rgba() && textPrimary.rgba() == o.textPrimary.rgba()
        && textSecondary.rgba() == o.textSecondary.rgba() && danger.rgba() == o.danger.rgba()
        && brightness == o.brightness && anchorSurface.rgba() == o.anchorSurface.rgba()
        && anchorBorder.rgba() == o.anchorBorder.rgba() && anchorText.rgba() == o.anchorText.rgba()
        && anchorAccent.rgba() == o.anchorAccent.rgba();
}

AppPalette applyAccent(const AppPalette& palette, const std::optional<QColor>& accent)
{
    if (!accent)
        return palette;
    AppPalette result = palette;
    result.primary = *accent;
    // The tint is about 22% opaque on a dark palette (56 of 255) and 12% on a light one (31 of
    // 255).
    QColor soft = *accent;
    // The alpha replaces the accent's own, so a translucent accent still gets the fixed tint.
    soft.setAlpha(palette.isDark() ? 0x38 : 0x1F);
    result.primarySoft = soft;
    return result;
}
