/*
 * Assembles the privacy policy text from bundled assets according to the edition.
 */
#include "features/compliance/data/privacy_text_provider.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/app_assets.h"

const di::AsyncProvider<QString> privacyTextProvider(
    "privacyTextProvider", [](di::Ref ref) -> QCoro::Task<QString> {
        const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
        QString text = loadAssetText(QStringLiteral("assets/legal/privacy.md"));
        // The line break keeps the addendum's first line from running on from the main text's last
        // line when that has no break of its own.
        if (config.cloudSyncAllowed)
            text += QLatin1Char('\n') + loadAssetText(QStringLiteral("assets/legal/privacy_cos.md"));
        co_return text;
    });
