/*
 * Checks how the saved interface font becomes a family name. The setting is a font record kept as
 * JSON text in the shared preferences. The family provider, read through a container, gives the
 * record's family, or nothing when there is no usable record.
 */
#include "base/di/provider_container.h"
#include "core/files/font_record.h"
#include "core/files/font_service.h"
#include "core/shared_prefs_provider.h"
#include "providers/settings_providers.h"
#include "providers/ui_font_family_provider.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "theme/app_theme.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

TEST(UiFontFamilyProvider, NoInterfaceFontGivesNone)
{
    di::ProviderContainer container;
    EXPECT_EQ(await(container.readAsync(uiFontFamilyProvider)), std::nullopt);
}

TEST(UiFontFamilyProvider, ASavedFontIsRegisteredAndResolvesToQtsFamily)
{
    // The font is a system file that not every machine has, so the test is skipped there instead
    // of failing.
    if (!QFileInfo::exists(kSystemFont))
        GTEST_SKIP() << "needs " << kSystemFont;
    const QString copy = FontService::fontsDir() + "/Mono_1.ttf";
    ASSERT_TRUE(QFile::copy(kSystemFont, copy));

    di::ProviderContainer container;
    auto prefs = await(container.readAsync(sharedPrefsProvider));
    const FontRecord record { "custom_Mono", copy, "Mono" };
    await(prefs->setString("morrowick.font_ui", QString::fromUtf8(jsonDump(record.toJson()))));

    // The provider gives the record's own name, custom_Mono. Only resolveFamily and the theme turn
    // it into the family name the font file carries, DejaVu Sans Mono.
    EXPECT_EQ(await(container.readAsync(uiFontFamilyProvider)), QString("custom_Mono"));
    EXPECT_EQ(FontService::resolveFamily("custom_Mono"), "DejaVu Sans Mono");
    EXPECT_EQ(AppTheme::fontFamilies(QString("custom_Mono")).first(), "DejaVu Sans Mono");

    // Removing the setting and invalidating the font provider reaches the family provider.
    await(prefs->remove("morrowick.font_ui"));
    container.invalidate(fontUiProvider);
    EXPECT_EQ(await(container.readAsync(uiFontFamilyProvider)), std::nullopt);
}

TEST(UiFontFamilyProvider, AnUnreadableRecordGivesNone)
{
    di::ProviderContainer container;
    auto prefs = await(container.readAsync(sharedPrefsProvider));
    // The record has no label, which is enough to make it unreadable as a whole.
    await(prefs->setString("morrowick.font_ui", R"({"family":"custom_X","path":"/x.ttf"})"));
    EXPECT_EQ(await(container.readAsync(uiFontFamilyProvider)), std::nullopt);
}

} // namespace
