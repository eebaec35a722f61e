/*
 * Checks the app's colours and fonts from the raw palettes up to the built theme. The palette
 * tests compare the light and dark bases with literal values, then apply an accent to them and
 * look for changes outside the two primary colours. The later tests go through ActiveTheme, whose
 * palette and interface font are shared state that AppColors and AppTheme::build read. Tests that
 * change this state set it back before they end, since others in the same process would see it.
 */
#include "theme/active_theme.h"
#include "theme/app_colors.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"

#include <gtest/gtest.h>

namespace {

// Pairs a colour's name with a pointer to that member, so one loop can read the same colour from
// different palettes with `palette.*member`.
struct Field {
    const char* name;
    QColor AppPalette::*member;
};

// The accent test compares just the colours listed here, so one added to AppPalette needs an entry
// to be covered. The names must match the strings used in the tests below.
const Field kFields[] = {
    { "primary", &AppPalette::primary },
    { "primarySoft", &AppPalette::primarySoft },
    { "background", &AppPalette::background },
    { "surface", &AppPalette::surface },
    { "outline", &AppPalette::outline },
    { "textPrimary", &AppPalette::textPrimary },
    { "textSecondary", &AppPalette::textSecondary },
    { "danger", &AppPalette::danger },
    { "anchorSurface", &AppPalette::anchorSurface },
    { "anchorBorder", &AppPalette::anchorBorder },
    { "anchorText", &AppPalette::anchorText },
    { "anchorAccent", &AppPalette::anchorAccent },
};

TEST(AppPalette, BasePalettesHoldTheirColours)
{
    struct Case {
        const char* field;
        QRgb light;
        QRgb dark;
    };
    // Values are 0xAARRGGBB, so the leading FF means fully opaque. The loop walks these rows, not
    // kFields: an entry there without a row here goes unchecked.
    const Case cases[] = {
        { "primary", 0xFF2E6BF6, 0xFF6FA0FF },
        { "primarySoft", 0xFFEAF1FF, 0xFF1B3358 },
        { "background", 0xFFF7F9FC, 0xFF0E1A2B },
        { "surface", 0xFFFFFFFF, 0xFF16263D },
        { "outline", 0xFFE3E8F0, 0xFF2A435F },
        { "textPrimary", 0xFF1A2233, 0xFFE8F0FA },
        { "textSecondary", 0xFF6B7688, 0xFF9BB0C9 },
        { "danger", 0xFFE5484D, 0xFFFF6B6E },
        { "anchorSurface", 0xFFFFF6DC, 0xFF3A2E0E },
        { "anchorBorder", 0xFFE0A30A, 0xFFC9971B },
        { "anchorText", 0xFF6B4A00, 0xFFFFE9A8 },
        { "anchorAccent", 0xFFB87900, 0xFFF0C44A },
    };
    const AppPalette light = AppPalette::light();
    const AppPalette dark = AppPalette::dark();
    for (const Case& c : cases) {
        // Wrapping the name in std::string compares the text; == on two const char* would compare
        // addresses.
        const auto field = std::find_if(std::begin(kFields), std::end(kFields),
            [&](const Field& f) { return std::string(f.name) == c.field; });
        // Has to be an ASSERT: going on with the end iterator would dereference past the array.
        ASSERT_NE(field, std::end(kFields)) << c.field;
        EXPECT_EQ((light.*(field->member)).rgba(), c.light) << c.field;
        EXPECT_EQ((dark.*(field->member)).rgba(), c.dark) << c.field;
    }
    EXPECT_FALSE(light.isDark());
    EXPECT_TRUE(dark.isDark());
}

TEST(AppPalette, AccentReplacesPrimaryAndTintsTheSoftPrimary)
{
    struct Case {
        const char* name;
        AppPalette base;
        QRgb accent;
        QRgb expectedSoft;
    };
    // The soft primary keeps the accent's RGB and takes its alpha from the base: 0x1F (31 of 255)
    // on light, 0x38 (56) on dark.
    const Case cases[] = {
        { "light, opaque accent", AppPalette::light(), 0xFF10A37F, 0x1F10A37F },
        { "dark, opaque accent", AppPalette::dark(), 0xFF10A37F, 0x3810A37F },
        // The soft primary's alpha is fixed, whatever the accent's own.
        { "light, translucent accent", AppPalette::light(), 0x80FF0000, 0x1FFF0000 },
    };
    for (const Case& c : cases) {
        // fromRgba keeps the alpha byte, which the translucent case relies on; the QColor(QRgb)
        // constructor would ignore it.
        const AppPalette result = applyAccent(c.base, QColor::fromRgba(c.accent));
        EXPECT_EQ(result.primary.rgba(), c.accent) << c.name;
        EXPECT_EQ(result.primarySoft.rgba(), c.expectedSoft) << c.name;
        for (const Field& f : kFields) {
            if (std::string(f.name) == "primary" || std::string(f.name) == "primarySoft")
                continue;
            EXPECT_EQ((result.*(f.member)).rgba(), (c.base.*(f.member)).rgba()) << c.name << " " << f.name;
        }
        // Brightness is not a QColor, so kFields cannot hold it and it is compared separately.
        EXPECT_EQ(result.brightness, c.base.brightness) << c.name;
    }
}

TEST(AppPalette, NoAccentLeavesThePaletteUnchanged)
{
    EXPECT_EQ(applyAccent(AppPalette::light(), std::nullopt), AppPalette::light());
    EXPECT_EQ(applyAccent(AppPalette::dark(), std::nullopt), AppPalette::dark());
}

TEST(AppColors, ReadTheActivePalette)
{
    // Nothing in this suite has built a root view yet.
    EXPECT_FALSE(AppColors::isDark());
    EXPECT_EQ(ActiveTheme::palette(), AppPalette::light());
    ActiveTheme::setPalette(AppPalette::dark());
    EXPECT_TRUE(AppColors::isDark());
    EXPECT_EQ(AppColors::background().rgba(), 0xFF0E1A2Bu);
    EXPECT_EQ(AppColors::anchorAccent().rgba(), 0xFFF0C44Au);
    // Puts back the light palette the test started from.
    ActiveTheme::setPalette(AppPalette::light());
    EXPECT_FALSE(AppColors::isDark());
    EXPECT_EQ(AppColors::primary().rgba(), 0xFF2E6BF6u);
}

TEST(AppTheme, FilledButtonTextDependsOnBrightness)
{
    EXPECT_EQ(AppTheme::onPrimary(AppPalette::dark()).rgba(), 0xFF0A1424u);
    EXPECT_EQ(AppTheme::onPrimary(AppPalette::light()).rgba(), 0xFFFFFFFFu);
    const AppTheme dark = AppTheme::build(AppPalette::dark());
    EXPECT_EQ(dark.palette.color(QPalette::HighlightedText).rgba(), 0xFF0A1424u);
    EXPECT_EQ(dark.palette.color(QPalette::Window).rgba(), 0xFF0E1A2Bu);
    // The same colour as 0xFF0A1424 in decimal: 0x0A is 10, 0x14 is 20, 0x24 is 36, alpha 255.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("rgba(10,20,36,255)")));
}

TEST(AppTheme, FontFamiliesEndInTheCjkFallbacksInOrder)
{
    const QStringList fallbacks { "NotoSansSC", "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei",
        "Noto Sans CJK SC", "system-ui", "sans-serif" };
    const QStringList withoutFont = AppTheme::fontFamilies(std::nullopt);
    // Without an interface font one family still precedes the fallbacks; its name is left open,
    // and mid(1) skips it.
    ASSERT_EQ(withoutFont.size(), fallbacks.size() + 1);
    EXPECT_EQ(withoutFont.mid(1), fallbacks);

    const QStringList withFont = AppTheme::fontFamilies(QStringLiteral("Some Family"));
    EXPECT_EQ(withFont.first(), QStringLiteral("Some Family"));
    EXPECT_EQ(withFont.mid(1), fallbacks);
}

TEST(AppTheme, BuildReadsTheInterfaceFontFromTheRuntime)
{
    ActiveTheme::setUiFontFamily(QStringLiteral("Interface Family"));
    EXPECT_EQ(
        AppTheme::build(AppPalette::light()).font.families().first(), QStringLiteral("Interface Family"));
    // Clears the override, so the next build must stop using it.
    ActiveTheme::setUiFontFamily(std::nullopt);
    EXPECT_NE(
        AppTheme::build(AppPalette::light()).font.families().first(), QStringLiteral("Interface Family"));
}

} // namespace
