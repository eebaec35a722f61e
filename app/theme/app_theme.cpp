/*
 * Turns an AppPalette into what Qt widgets take: a QPalette, a font and a style sheet, all made
 * together by build(). applyTo() then puts the palette and font on a widget and on the tooltips.
 * The style sheet is only stored, for widgets to set on themselves.
 */
#include "theme/app_theme.h"

#include "core/files/font_service.h"
#include "theme/active_theme.h"

#include <QFontDatabase>
#include <QToolTip>
#include <QWidget>

namespace {

// Alpha is written on the same 0 to 255 scale as the colours: the light palette's primary becomes
// rgba(46,107,246,255).
QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

const QStringList& cjkFallbacks()
{
    static const QStringList families {
        QStringLiteral("NotoSansSC"),
        QStringLiteral("PingFang SC"),
        QStringLiteral("Hiragino Sans GB"),
        QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("system-ui"),
        QStringLiteral("sans-serif"),
    };
    return families;
}

} // namespace

// Depends on the brightness alone: dark text suits the dark palette's pale primary, white the
// light palette's stronger one. An accent does not alter the choice.
QColor AppTheme::onPrimary(const AppPalette& palette)
{
    return palette.isDark() ? QColor::fromRgba(0xFF0A1424) : QColor(Qt::white);
}

QStringList AppTheme::fontFamilies(const std::optional<QString>& uiFontFamily)
{
    QStringList families;
    // A family that is set but empty counts as none and gives the system font.
    if (uiFontFamily && !uiFontFamily->isEmpty())
        families << FontService::resolveFamily(*uiFontFamily);
    else
        families << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    families << cjkFallbacks();
    // The first occurrence stays, so an interface font that is also a fallback keeps its place at
    // the front.
    families.removeDuplicates();
    return families;
}

AppTheme AppTheme::build(const AppPalette& p)
{
    AppTheme theme;
    theme.source = p;

    QPalette& q = theme.palette;
    const QColor onPrimary = AppTheme::onPrimary(p);
    // All three groups get the same colours, so a window does not change its look when it loses
    // focus.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        q.setColor(group, QPalette::Window, p.background);
        q.setColor(group, QPalette::WindowText, p.textPrimary);
        q.setColor(group, QPalette::Base, p.surface);
        q.setColor(group, QPalette::AlternateBase, p.primarySoft);
        q.setColor(group, QPalette::Text, p.textPrimary);
        q.setColor(group, QPalette::PlaceholderText, p.textSecondary);
        q.setColor(group, QPalette::Button, p.surface);
        q.setColor(group, QPalette::ButtonText, p.textPrimary);
        q.setColor(group, QPalette::BrightText, p.danger);
        q.setColor(group, QPalette::Highlight, p.primary);
        q.setColor(group, QPalette::HighlightedText, onPrimary);
        q.setColor(group, QPalette::Link, p.primary);
        q.setColor(group, QPalette::LinkVisited, p.primary);
        q.setColor(group, QPalette::ToolTipBase, p.surface);
        q.setColor(group, QPalette::ToolTipText, p.textPrimary);
        q.setColor(group, QPalette::Light, p.surface);
        q.setColor(group, QPalette::Midlight, p.outline);
        q.setColor(group, QPalette::Mid, p.outline);
        q.setColor(group, QPalette::Dark, p.outline);
        q.setColor(group, QPalette::Shadow, p.outline);
    }
    // Must follow the loop, which also writes the Disabled group and would overwrite these greyed
    // texts.
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        q.setColor(QPalette::Disabled, role, p.textSecondary);

    theme.font.setFamilies(fontFamilies(ActiveTheme::uiFontFamily()));
    theme.font.setPixelSize(14);

    const QString primary = css(p.primary);
    const QString surface = css(p.surface);
    const QString outline = css(p.outline);
    const QString text = css(p.textPrimary);
    // The markers are filled in the order of the arguments: %1 surface, %2 outline, %3 primary, %4
    // the text on primary, %5 the normal text. A new colour goes at the end, or the rules above it
    // change meaning.
    theme.styleSheet = QStringLiteral(R"(
*[card="true"] { background-color: %1; border: 1px solid %2; border-radius: 12px; }
QPushButton[filled="true"] { background-color: %3; color: %4; border: none; border-radius: 10px; padding: 8px 16px; }
QPushButton[filled="true"]:disabled { background-color: %2; }
*[dialog="true"] { background-color: %1; border: none; border-radius: 16px; }
*[topBar="true"] { background-color: %1; color: %5; }
*[textStyle="titleLarge"] { font-size: 20px; font-weight: 600; }
*[textStyle="titleMedium"] { font-size: 16px; font-weight: 600; }
*[textStyle="titleSmall"] { font-size: 14px; font-weight: 600; }
*[textStyle="bodyLarge"] { font-size: 16px; }
*[textStyle="bodyMedium"] { font-size: 14px; }
*[textStyle="bodySmall"] { font-size: 12px; }
QToolTip { background-color: %1; color: %5; border: 1px solid %2; }
)")
                           .arg(surface, outline, primary, css(onPrimary), text);
    return theme;
}

void AppTheme::applyTo(QWidget* root) const
{
    // Without a root nothing happens at all; the tooltips keep their look too.
    if (!root)
        return;
    // Palette and font only: a style sheet on the root would stop Qt from handing the palette
    // down to widgets created later. Widgets that use the role rules set styleSheet on
    // themselves and rebuild it on their PaletteChange.
    root->setPalette(palette);
    root->setFont(font);
    // Tooltips are windows of their own that read only QToolTip's palette, never the root's:
    // without this they stay in the platform's yellow whatever the theme.
    QToolTip::setPalette(palette);
    // A copy, so that the smaller size does not reach the font of the theme itself.
    QFont tipFont = font;
    tipFont.setPixelSize(12);
    QToolTip::setFont(tipFont);
}
