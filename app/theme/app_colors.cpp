/*
 * Each call fetches a copy of the active palette and picks one field from it, keeping nothing in
 * between. A caller that stores the result keeps the old colour after a theme change.
 */
#include "theme/app_colors.h"

#include "theme/active_theme.h"
#include "theme/app_palette.h"

QColor AppColors::primary()
{
    return ActiveTheme::palette().primary;
}
QColor AppColors::primarySoft()
{
    return ActiveTheme::palette().primarySoft;
}
QColor AppColors::background()
{
    return ActiveTheme::palette().background;
}
QColor AppColors::surface()
{
    return ActiveTheme::palette().surface;
}
QColor AppColors::outline()
{
    return ActiveTheme::palette().outline;
}
QColor AppColors::textPrimary()
{
    return ActiveTheme::palette().textPrimary;
}
QColor AppColors::textSecondary()
{
    return ActiveTheme::palette().textSecondary;
}
QColor AppColors::danger()
{
    return ActiveTheme::palette().danger;
}
// Follows the palette's brightness tag, not its actual colours, so applying an accent does not
// change it.
bool AppColors::isDark()
{
    return ActiveTheme::palette().isDark();
}
QColor AppColors::anchorSurface()
{
    return ActiveTheme::palette().anchorSurface;
}
QColor AppColors::anchorBorder()
{
    return ActiveTheme::palette().anchorBorder;
}
QColor AppColors::anchorText()
{
    return ActiveTheme::palette().anchorText;
}
QColor AppColors::anchorAccent()
{
    return ActiveTheme::palette().anchorAccent;
}
