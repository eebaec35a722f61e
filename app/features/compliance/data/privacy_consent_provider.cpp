/*
 * Answers whether data may go to a recipient through four fixed providers that share one rule,
 * consentOf. The edition's configuration is consulted first, and the stored consent only when the
 * configuration leaves the question open.
 */
#include "features/compliance/data/privacy_consent_provider.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "providers/settings_providers.h"

namespace {

QCoro::Task<bool> consentOf(di::Ref ref, DataRecipient recipient)
{
    const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
    // Comes before the general permission below: in an edition with neither cloud sync nor
    // per-recipient consent, tencentCos must give false, not true.
    if (recipient == DataRecipient::tencentCos && !config.cloudSyncAllowed)
        co_return false;
    if (!config.perRecipientConsent)
        co_return true;
    std::shared_ptr<SettingsRepository> repo = co_await ref.watchAsync(settingsRepositoryProvider);
    co_return repo->isDataRecipientAllowed(recipient, config);
}

const di::AsyncProvider<bool> deepSeekConsent(
    "privacyConsentProvider(deepSeek)", [](di::Ref ref) { return consentOf(ref, DataRecipient::deepSeek); });
const di::AsyncProvider<bool> customAiEndpointConsent("privacyConsentProvider(customAiEndpoint)",
    [](di::Ref ref) { return consentOf(ref, DataRecipient::customAiEndpoint); });
const di::AsyncProvider<bool> tencentCosConsent("privacyConsentProvider(tencentCos)",
    [](di::Ref ref) { return consentOf(ref, DataRecipient::tencentCos); });
const di::AsyncProvider<bool> deviceSyncConsent("privacyConsentProvider(deviceSync)",
    [](di::Ref ref) { return consentOf(ref, DataRecipient::deviceSync); });

} // namespace

// Returns a reference to one of the objects above, so a caller that invalidates and a caller that
// watches the same recipient meet at the same provider.
const di::AsyncProvider<bool>& privacyConsentProvider(DataRecipient recipient)
{
    switch (recipient.value()) {
    case DataRecipient::deepSeek:
        return deepSeekConsent;
    case DataRecipient::customAiEndpoint:
        return customAiEndpointConsent;
    case DataRecipient::tencentCos:
        return tencentCosConsent;
    case DataRecipient::deviceSync:
        break;
    }
    return deviceSyncConsent;
}
