#include "theme/app_colors.h"

#include "app_runtime.h"
#include "theme/app_palette.h"

QColor AppColors::primary()
{
    return AppRuntime::palette().primary;
}
QColor AppColors::primarySoft()
{
    return AppRuntime::palette().primarySoft;
}
QColor AppColors::background()
{
    return AppRuntime::palette().background;
}
QColor AppColors::surface()
{
    return AppRuntime::palette().surface;
}
QColor AppColors::outline()
{
    return AppRuntime::palette().outline;
}
QColor AppColors::textPrimary()
{
    return AppRuntime::palette().textPrimary;
}
QColor AppColors::textSecondary()
{
    return AppRuntime::palette().textSecondary;
}
QColor AppColors::danger()
{
    return AppRuntime::palette().danger;
}
bool AppColors::isDark()
{
    return AppRuntime::palette().isDark();
}
QColor AppColors::anchorSurface()
{
    return AppRuntime::palette().anchorSurface;
}
QColor AppColors::anchorBorder()
{
    return AppRuntime::palette().anchorBorder;
}
QColor AppColors::anchorText()
{
    return AppRuntime::palette().anchorText;
}
QColor AppColors::anchorAccent()
{
    return AppRuntime::palette().anchorAccent;
}
